#pragma once

#include "TestWait.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

// Watches over a call that must never wait on the FIFO at path. When the call has not returned
// (done()) within TestWait::LimitMs, the guard records that it hung and frees it: it opens the
// FIFO for writing without waiting, which succeeds only while a reader has it open, and closes
// it again, so that the reader sees the end of the file. A test thus fails instead of hanging.
// (A call that waits on the FIFO waits for ever; one that does not returns well before the
// limit even on a loaded machine: a shorter patience took a slow call for a hung one.)
class TestFifoGuard
{
public:
    explicit TestFifoGuard(const QString& path) : m_path(QFile::encodeName(path)), m_thread([this] { watch(); }) {}
    ~TestFifoGuard() { done(); }
    TestFifoGuard(const TestFifoGuard&) = delete;
    TestFifoGuard& operator=(const TestFifoGuard&) = delete;

    // The call has returned; true when it had to be freed.
    bool done()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        return m_hung;
    }

private:
    void watch()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_changed.wait_for(lock, std::chrono::milliseconds(TestWait::LimitMs), [this] { return m_done; }))
            return;
        m_hung = true;
        while (!m_done) {
            const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
            m_changed.wait_for(lock, std::chrono::milliseconds(50), [this] { return m_done; });
        }
    }

    QByteArray m_path;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    bool m_hung = false;
    std::thread m_thread;
};
