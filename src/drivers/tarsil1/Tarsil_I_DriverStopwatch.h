#pragma once

#include <Properties>

#include <QByteArray>

class QDomNode;
class XmlScriptResult;

class Tarsil_I_DriverStopwatchTraits
{
};

// The setup of a Tarsil I stopwatch run: read with command 0x41 (5 bytes), sent with the start
// command 0x21. A script sets it with a "stopwatch" element.
class Tarsil_I_DriverStopwatch : public Tarsil_I_DriverStopwatchTraits,
                                 public Properties<Tarsil_I_DriverStopwatchTraits>
{
public:
    enum Property { StopwatchDuration = 0, StopwatchDeadtime = 1, EventEdge = 2, Trigger = 3 };

    enum { BlockLength = 5 };

    Tarsil_I_DriverStopwatch();
    explicit Tarsil_I_DriverStopwatch(const QByteArray& data);
    Tarsil_I_DriverStopwatch(const QDomNode& element, XmlScriptResult& result);

    QByteArray toRawData() const;

    // Length in seconds of one count of the stopwatch timer (4 MHz).
    static double tickSeconds();
    // StopwatchDuration in seconds.
    double durationSeconds() const;

    void write(QDataStream& stream) const override;
    void read(QDataStream& stream) override;

private:
    void setDefaults();
};
