// Input as the window system delivers it, posted from any thread: a key press (F35, which
// nothing in the program uses) that the probe takes back before any widget sees it, noting when
// it arrived. A window that waits in a loop of its own, or holds the user's input, takes it up
// only once that wait is over.
//
//     TestInputProbe probe(window.windowHandle());
//     probe.onTaken = [&](int number) { ... what holds now ... };   // in the window's thread
//     const int first = probe.post();                             // from any thread
//     QTRY_VERIFY(probe.taken(first));
#pragma once

#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QVector>
#include <QWindow>

#include <functional>

class TestInputProbe : public QObject
{
public:
    explicit TestInputProbe(QWindow* window);
    ~TestInputProbe() override;

    // Posts a probe (from any thread); its number, counted from 1.
    int post();
    // Posts a left click at a point of the window (local and global position, taken in the
    // window's thread beforehand), from any thread: it goes to whatever is there when the
    // window takes it up.
    void click(const QPoint& local, const QPoint& global);
    // Whether the window has taken up that probe.
    bool taken(int number) const;
    // How long that probe waited to be taken up, in ms; -1 while it waits.
    qint64 waitedMs(int number) const;
    // Called in the window's thread as each probe is taken up, with its number.
    std::function<void(int)> onTaken;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWindow> m_window;
    mutable QMutex m_mutex;
    QElapsedTimer m_clock;
    QVector<qint64> m_postedAt;
    QVector<qint64> m_takenAt;
};
