#pragma once

#include "device/DeviceResult.h"

#include <QObject>
#include <QPointer>

class BootloaderInformationRead;
class DeviceDriver;

// Reads the signature of an instrument just connected: asks its bootloader to exit, lets it
// settle for 500 ms and reads its device information block, which also tells its firmware
// version more precisely. Every step starts on the event that ends the last one (a reply, a
// time-out, the pause's timer), so the window goes on meanwhile.
class TarsilSignatureRead : public QObject
{
    Q_OBJECT

public:
    explicit TarsilSignatureRead(QObject* parent = nullptr);
    ~TarsilSignatureRead() override;

    void start(DeviceDriver* driver);
    // Stops it without finished() (the connection ended).
    void cancel();
    bool isRunning() const { return !m_pRead.isNull(); }

    // What a refused signature read says, in the placeholder and its box.
    static QString refusal(const DeviceResult& failure);

signals:
    // The read ended: ok, or why it failed.
    void finished(const DeviceResult& result);

private:
    QPointer<BootloaderInformationRead> m_pRead;
};
