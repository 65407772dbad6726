#pragma once

#include "app/TarsilErrorBox.h"
#include "app/TarsilSettingsRead.h"
#include "app/TarsilUnplugWatch.h"
#include "device/DeviceResult.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

class DevicePacketErrorEvent;
class QWidget;
class TarsilAutoConnect;
class TarsilSignatureRead;
struct TarsilContext;

// The main widget's road from a plugged-in instrument to one that is ready, and back, as a
// sequence of states that events move on: a device list that changed, a timer, a reply, a
// time-out, a disconnection. Nothing on the way waits in a loop, so the window answers the user
// at every moment.
//
//   NoInstrument  nothing plugged in ("No devices connected!")
//   PluggedIn     an instrument is plugged in; it is connected a second later ("Connecting...")
//   Connecting    it is opened, its firmware checked and its signature read ("Connecting...")
//   Reading       what the window needs of it is read: its settings, the calibration for a
//                 "-script" script, a Tarsil Mod's extension board
//   Ready         it is ready; the settings that could not be read, if any, are named
//   Refused       it stays plugged in but unconnected, or connected but unusable: the reason
//
// The reads end once every reply is in, or 30 s after the connection was made (a Tarsil Mod's
// board, 5 s), however many reads have no answer; their late replies are then dropped. The
// sequence also turns communication errors and unplugs into the error box (TarsilErrorBox).
class TarsilConnectionSequence : public QObject
{
    Q_OBJECT

public:
    enum State { NoInstrument, PluggedIn, Connecting, Reading, Ready, Refused };

    // parent: the main widget, which the boxes belong to.
    TarsilConnectionSequence(TarsilContext* context, QWidget* parent);
    ~TarsilConnectionSequence() override;

    State state() const { return m_state; }
    // What the placeholder and the status bar say of the state.
    QString text() const;
    // In Ready: what a user calls the settings that could not be read; empty when all were.
    QStringList unreadSettings() const { return m_unread; }
    // Counts the connections made, so that what belongs to one connection does not act on the
    // next.
    int connectionNumber() const { return m_connectionCount; }

    // The device list changed, or a connection ended: arms a connection when an instrument is
    // plugged in and none is connected.
    void devicesChanged();
    // The connection state announced a connection of a supported family: its signature is
    // read, then identified() asks the main widget what to read.
    void connected();
    // The connection ended. True when its instrument went away (not with leaving, "Main menu").
    bool disconnected(bool leaving);
    // After an unplug: the box says so (kept: a graph kept its recording; runCutShort: a run was
    // going on).
    void tellUnplugged(bool kept, bool runCutShort);
    // Reads what the window needs (Reading, saying text) and then is Ready: readFinished() once
    // the replies are in, or at the time allowed (limitMs, at most what is left of the 30 s).
    void read(TarsilSettingsRead::What what, const QString& text, int limitMs = -1);
    // After readFinished(): every reply came.
    bool readComplete() const { return m_pRead->complete(); }
    // Ready without reading anything.
    void ready();
    // Disconnects the connected instrument, its run stopped.
    void disconnectInstrument();
    // A communication error that the driver reported.
    void handleError(DevicePacketErrorEvent* error);
    // The window closes: nothing is connected any more by itself, an attempt on its way ends.
    void shutDown();

signals:
    void stateChanged();
    // The connected instrument's signature was read: the main widget says what to read next.
    void identified();
    // The read asked for has ended (the state is Ready).
    void readFinished();

private:
    void setState(State state, const QString& text = QString());
    void onAttemptStarted();
    void onAttemptFailed(const DeviceResult& result, bool unplugged);
    void onSignatureRead(const DeviceResult& result);
    void onReadFinished();
    void onErrorBoxClosed(int connection);
    // Says a refusal: the placeholder until the device list changes again, and a box.
    void refuse(const QString& reason, const QString& title, const QString& boxText);
    int leftOfCeilingMs() const;

    TarsilContext* m_pContext;
    QWidget* m_pParent;
    State m_state = NoInstrument;
    QString m_text;
    QStringList m_unread;
    int m_connectionCount = 0;
    QElapsedTimer m_sinceConnected;
    TarsilAutoConnect* m_pAutoConnect;
    TarsilSignatureRead* m_pSignature;
    TarsilSettingsRead* m_pRead;
    TarsilUnplugWatch m_unplug;
    TarsilErrorBox* m_pErrorBox;
    bool m_shutDown = false;
};
