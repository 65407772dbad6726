#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class DevicePacketErrorEvent;
class QMessageBox;
class QWidget;
struct TarsilContext;

// The main widget's road from a plugged-in instrument to a connection and back: it connects a
// plugged-in instrument by itself 1000 ms after the device list changed, reads its signature
// after asking its bootloader to exit, reads its settings before the script list is offered,
// drops the user's input held while it was busy, and turns communication errors into one
// self-closing "Communication error" box that ends in a disconnection; when the error came from
// an unplug, the box says so from the start and stays until the user closes it.
class TarsilConnectionRoad : public QObject
{
    Q_OBJECT

public:
    // parent: the main widget, which the boxes belong to.
    TarsilConnectionRoad(TarsilContext* context, QWidget* parent);

    // The device list changed while no instrument is connected: arms a connection 1000 ms on
    // when an instrument is plugged in (an earlier refusal no longer holds).
    void arm();
    // Disconnects the connected instrument, its run stopped.
    void disconnectInstrument();
    // The instrument was connected: counts the connection and reads its signature; false, with
    // the refusal said, when it cannot be read.
    bool takeConnection();
    // At a disconnection: whether the instrument went away (rather than being disconnected
    // with leaving, by "Main menu", or by an error while still plugged in).
    bool endedByUnplug(bool leaving);
    // The open communication-error box, if any, came from an instrument that was unplugged: it
    // says so, and where the recording is when one was kept.
    void tellUnplugged(bool kept, bool runCutShort);
    // A communication error that the driver reported.
    void handleError(DevicePacketErrorEvent* error);

    // Reads the connected instrument's settings into the family's Document (not for a script
    // from the command line, whose values go to the instrument); with wait, waits, letting
    // events other than the user's run, until the replies are in. False when the connection
    // ended or was replaced meanwhile.
    bool readInstrument(bool wait);
    // Drops the user's input that the window held while it was busy and that was made before
    // what it shows now appeared.
    void dropHeldInput();

    // A connection is armed or on its way (the placeholder says "Connecting...").
    bool isConnecting() const { return m_connecting; }
    // Why the plugged-in instrument was not connected, until the device list changes again.
    QString refusal() const { return m_refusal; }
    // Counts the connections reported, so that what waits knows when its connection was
    // replaced, and the communication-error box ends only the connection its error came from.
    int connectionNumber() const { return m_connectionCount; }

signals:
    // What the placeholder says has changed (connecting, or a refusal).
    void placeholderChanged();

private slots:
    void doConnect();

private:
    // Whether the instrument of the last connection is among the plugged-in ones.
    bool stillPlugged() const;

    TarsilContext* m_pContext;
    QWidget* m_pParent;
    QPointer<QMessageBox> m_pErrorBox;
    QString m_refusal;
    bool m_connecting = false;
    int m_connectionCount = 0;
    // The serial number of the instrument of the last connection.
    QString m_connectedSerial;
    // The driver said the instrument has left (its communication error was "Device not found"),
    // whatever the device list still shows: the disconnection that follows is an unplug.
    bool m_instrumentLeft = false;
};
