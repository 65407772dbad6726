// How soon the window takes up the user's input at every moment of a connection: with a
// simulated Tarsil II that answers, and with one whose nine reads at the connection get no answer
// (each times out after 4 s, one after another). A thread posts a key press as the window system
// posts it, every 20 ms, from the moment the instrument is found until the reads are over; the
// window notes how long each waited before it was taken up. Printed per state of the connection:
// the probes posted in it, and the median, 99th percentile and longest wait. The target: every
// probe taken up within 500 ms.
//
//     build/bench/bench_connection
#include "app/TarsilConnectionSequence.h"
#include "app/TarsilContext.h"
#include "app/TarsilMainWidget.h"
#include "app/TarsilMainWindow.h"
#include "app/TarsilScriptListWidget.h"
#include "frontend/tarsil2/Tarsil_II_RequestDispatcher.h"
#include "ftdi/FtdiBackend.h"
#include "seam/TarsilSimulatedInstrument.h"
#include "sim/FtdiSimPacketInstrument.h"
#include "TestInputProbe.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

namespace {

const int ProbeEveryMs = 20;

void measure(bool muted)
{
    QString error;
    const std::unique_ptr<TarsilSimulatedInstrument> simulated =
        TarsilSimulatedInstrument::install(QStringLiteral("tarsil2"), &error);
    if (!simulated) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return;
    }
    typedef Tarsil_II_RequestDispatcher D;
    if (muted) {
        for (int command : {D::ReadSampling, D::ReadPWMFrequency, D::ReadPWM1, D::ReadPWM2, D::ReadDAC1, D::ReadDAC2,
                            D::ReadTriggerLevel, D::ReadUserData, D::ReadDACCalibration})
            simulated->instrument().setMuted(quint8(command), true);
    }
    QElapsedTimer total;
    total.start();
    {
        TarsilMainWindow window(QStringList{QStringLiteral("Tarsil")});
        window.show();
        TarsilConnectionSequence* sequence = window.mainWidget()->connection();
        std::atomic<int> state{int(sequence->state())};
        QObject::connect(sequence, &TarsilConnectionSequence::stateChanged, [&] { state = int(sequence->state()); });
        TestInputProbe prober(window.windowHandle());
        // The state of the connection as each probe was posted, by its number (from 1).
        std::vector<int> postedIn;
        std::atomic<bool> stop{false};
        std::thread poster([&] {
            while (!stop) {
                postedIn.push_back(state);
                prober.post();
                std::this_thread::sleep_for(std::chrono::milliseconds(ProbeEveryMs));
            }
        });
        window.context()->connectionState.onTimeout();

        // Until the instrument is ready and every read is over (answered or timed out).
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, [&] {
            if (sequence->state() == TarsilConnectionSequence::Ready
                && window.context()->connectionState.driver()->isIdle())
                loop.quit();
        });
        check.start(100);
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        loop.exec();
        stop = true;
        poster.join();
        QEventLoop settle;
        QTimer::singleShot(500, &settle, &QEventLoop::quit);
        settle.exec();

        std::map<int, std::vector<qint64>> waits;
        int untaken = 0;
        for (int number = 1; number <= int(postedIn.size()); ++number) {
            const qint64 waited = prober.waitedMs(number);
            if (waited < 0)
                ++untaken;
            else
                waits[postedIn[number - 1]].push_back(waited);
        }
        std::printf("%s: ready with every read over after %.1f s; %d probes not taken up\n",
                    muted ? "reads unanswered" : "instrument answers", total.elapsed() / 1000.0, untaken);
        std::printf("  %-30s %7s %9s %9s %9s\n", "state", "probes", "median", "99th pct", "longest");
        for (auto& entry : waits) {
            std::vector<qint64>& w = entry.second;
            std::sort(w.begin(), w.end());
            std::printf("  %-30s %7zu %7lld ms %7lld ms %7lld ms\n",
                        qPrintable(TarsilConnectionSequence::stateName(TarsilConnectionSequence::State(entry.first))),
                        w.size(),
                        w[w.size() / 2], w[std::min(w.size() - 1, w.size() * 99 / 100)], w.back());
        }
    }
    FtdiBackend::setInstance(FtdiBackendPtr());
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    measure(false);
    measure(true);
    return 0;
}
