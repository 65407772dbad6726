#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>

class TarsilRequestDispatcherBase;
struct TarsilContext;

// Reads settings of the connected instrument into its family's Document and waits for the
// replies as the events they are: finished() comes once every read was answered (or failed at
// the driver), or once the time allowed has passed. Nothing waits in a loop: the window goes on
// answering the user meanwhile. Whoever started it cancels it when the connection ends.
//
// The time allowed counts from the moment the reads are posted. When it is up, the reads still
// queued at the driver are taken off the queue, and the replies of those already sent are given
// up: should one come later, it is not decoded, so that it cannot overwrite what was set since
// (a script opened meanwhile).
class TarsilSettingsRead : public QObject
{
    Q_OBJECT

public:
    // Every setting the Document keeps (the Tarsil Mod: its extension board), or only what a
    // script does not set: the calibration and user data.
    enum What { AllSettings, Calibration };

    explicit TarsilSettingsRead(TarsilContext* context, QObject* parent = nullptr);
    ~TarsilSettingsRead() override;

    // Posts the connected family's reads and waits at most limitMs for their replies. Reads the
    // Document still waited for from an earlier read are given up first. When the family reads
    // nothing, finished() follows from the event loop, complete.
    void start(What what, int limitMs);
    // Stops waiting, without finished(); the reads still to come are given up.
    void cancel();
    bool isRunning() const { return m_running; }
    // What the last start read.
    What what() const { return m_what; }

    // After finished(): every reply came and none failed.
    bool complete() const { return m_unreadCommands.isEmpty(); }
    // After finished(): a read of the instrument's calibration got no answer (or failed).
    bool calibrationUnread() const;
    // After finished(): a read of a setting other than the calibration got no answer (or failed).
    bool settingUnread() const;
    // After finished(): what a user calls the settings that could not be read, in the order of
    // their command bytes.
    QStringList unread() const;

signals:
    void finished();

private:
    void onOwnerAnswered(const void* owner);
    void onTimeUp();
    void finish();
    void stopWaiting();

    TarsilContext* m_pContext;
    QPointer<TarsilRequestDispatcherBase> m_pDispatcher;
    const void* m_pOwner = nullptr;
    int m_family = 0;
    What m_what = AllSettings;
    QTimer m_timeLimit;
    bool m_running = false;
    QSet<char> m_unreadCommands;
};
