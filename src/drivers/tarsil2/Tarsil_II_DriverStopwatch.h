#pragma once

#include <Properties>

#include <QByteArray>

class QDomNode;
class XmlScriptResult;

class Tarsil_II_DriverStopwatchTraits
{
};

// The setup of a Tarsil II stopwatch run: its reply to command 0x41 is 4 bytes; it is sent with
// the start command 0x21. A script sets it with a "stopwatch" element.
class Tarsil_II_DriverStopwatch : public Tarsil_II_DriverStopwatchTraits,
                                  public Properties<Tarsil_II_DriverStopwatchTraits>
{
public:
    enum Property { StopwatchDuration = 0, EventEdge = 1, Trigger = 2 };

    enum { BlockLength = 4 };

    Tarsil_II_DriverStopwatch();
    explicit Tarsil_II_DriverStopwatch(const QByteArray& data);
    Tarsil_II_DriverStopwatch(const QDomNode& element, XmlScriptResult& result);

    QByteArray toRawData() const;

    // Length in seconds of one count of the stopwatch timer (32 MHz).
    static double tickSeconds();

    void write(QDataStream& stream) const override;
    void read(QDataStream& stream) override;

private:
    void setDefaults();
};
