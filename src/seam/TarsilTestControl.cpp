#include "seam/TarsilTestControl.h"

#include "seam/TarsilSimulatedInstrument.h"
#include "seam/TarsilTestSaveAnswer.h"
#include "seam/TarsilTestTrace.h"
#include "frontend/panels/TarsilGraphWidgetBase.h"
#include "plot/Plot.h"
#include "plot/PlotDataStream.h"
#include "plot/PlotSeries.h"
#include "sim/FtdiSimPacketInstrument.h"

#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QTimer>

#include <unistd.h>

const char* const TarsilTestControl::EnvironmentVariable = "TARSIL_TEST_CONTROL";

namespace {

// The graph panels of the main windows, in the order they were built.
QList<TarsilGraphWidgetBase*> graphPanels()
{
    QList<TarsilGraphWidgetBase*> panels;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<QMainWindow*>(widget))
            panels += window->findChildren<TarsilGraphWidgetBase*>();
    }
    return panels;
}

// Presses the start/stop button of the first graph panel that accepts; false when none does.
template <typename Accepts>
bool pressStartStop(Accepts accepts)
{
    for (TarsilGraphWidgetBase* panel : graphPanels()) {
        QPushButton* button = panel->startStopButton();
        if (button && button->isEnabled() && accepts(panel)) {
            button->click();
            return true;
        }
    }
    return false;
}

// Whether a run of the panel's data stream is still going on. After the user's Stop the panel
// says "Stopped" and offers its export at once, while the run's last data and its end are
// still on their way: its recording is whole only once the stream is idle.
bool runGoingOn(TarsilGraphWidgetBase* panel)
{
    for (int id : panel->plot()->seriesIds()) {
        const boost::shared_ptr<PlotSeries> series = panel->plot()->series(id);
        if (series && series->stream() && series->stream()->state() != PlotDataStream::Idle)
            return true;
    }
    return false;
}

} // namespace

std::unique_ptr<TarsilTestControl> TarsilTestControl::fromEnvironment(TarsilSimulatedInstrument* instrument,
                                                                      const std::shared_ptr<TarsilTestTrace>& trace,
                                                                      QString* error)
{
    const QString value = qEnvironmentVariable(EnvironmentVariable).trimmed();
    if (value.isEmpty())
        return nullptr;
    if (value != QLatin1String("stdin")) {
        *error = QStringLiteral("%1: \"%2\" is not \"stdin\"").arg(QLatin1String(EnvironmentVariable), value);
        return nullptr;
    }
    return std::unique_ptr<TarsilTestControl>(new TarsilTestControl(instrument, trace));
}

TarsilTestControl::TarsilTestControl(TarsilSimulatedInstrument* instrument, const std::shared_ptr<TarsilTestTrace>& trace)
    : m_instrument(instrument), m_trace(trace), m_notifier(new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this))
{
    connect(m_notifier, &QSocketNotifier::activated, this, &TarsilTestControl::readInput);
}

TarsilTestControl::~TarsilTestControl() = default;

void TarsilTestControl::readInput()
{
    char buffer[512];
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (count <= 0) {
        // End of input (or an error): nothing more will come.
        m_notifier->setEnabled(false);
        return;
    }
    m_input.append(buffer, int(count));
    int end;
    while ((end = m_input.indexOf('\n')) >= 0) {
        const QByteArray line = m_input.left(end).trimmed();
        m_input.remove(0, end + 1);
        if (!line.isEmpty())
            run(line);
    }
}

void TarsilTestControl::traceAfterTimers(int ms, const QString& text)
{
    // A precise timer fires after every timer of this thread that fell due before it (due
    // timers fire in the order of their deadlines); then three queued calls, each made when the
    // one before it ran, let the events that those timers posted arrive (posted events of one
    // priority arrive in order).
    QTimer::singleShot(ms, Qt::PreciseTimer, this, [this, text] { traceAfterHops(3, text); });
}

void TarsilTestControl::traceAfterHops(int hops, const QString& text)
{
    if (hops > 0) {
        QMetaObject::invokeMethod(this, [this, hops, text] { traceAfterHops(hops - 1, text); }, Qt::QueuedConnection);
        return;
    }
    if (m_trace)
        m_trace->write(QStringLiteral("control"), text);
}

bool TarsilTestControl::run(const QByteArray& line)
{
    const QString text = QString::fromUtf8(line);
    const QString command = text.section(QLatin1Char(' '), 0, 0);
    const QString argument = text.section(QLatin1Char(' '), 1).trimmed();
    bool known = true;
    if (command == QLatin1String("unplug") && m_instrument) {
        m_instrument->unplug();
    } else if (command == QLatin1String("replug") && m_instrument) {
        m_instrument->replug();
    } else if (command == QLatin1String("quiet") && m_instrument) {
        // Done once the simulated instrument streams nothing (a run left going has ended).
        known = !m_instrument->streaming();
    } else if (command == QLatin1String("comm-error") && m_instrument) {
        // No packet starts with these bytes: the packet protocol gives up on the stream.
        known = m_instrument->instrument().pushBytes(QByteArray::fromHex("eeeeeeeeeeeeeeee"));
    } else if (command == QLatin1String("close")) {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* window = qobject_cast<QMainWindow*>(widget))
                window->close();
        }
    } else if (command == QLatin1String("contents") && m_trace) {
        m_trace->writeContents();
    } else if (command == QLatin1String("dismiss")) {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
        else
            known = false;
    } else if (command == QLatin1String("accept")) {
        // Yes to the open question (or its accepting button).
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QAbstractButton* yes = box ? box->button(QMessageBox::Yes) : nullptr;
        if (yes)
            yes->click();
        else if (box)
            box->accept();
        else
            known = false;
    } else if (command == QLatin1String("start")) {
        known = pressStartStop([](TarsilGraphWidgetBase* panel) {
            return panel->startStopPicture() == QLatin1String(":forward.png");
        });
    } else if (command == QLatin1String("stop")) {
        known = pressStartStop([](TarsilGraphWidgetBase* panel) {
            return panel->startStopPicture() == QLatin1String(":stop.png")
                && panel->statusText() == QLatin1String("Running");
        });
    } else if ((command == QLatin1String("mute") || command == QLatin1String("unmute")) && m_instrument) {
        bool ok = false;
        const uint code = argument.toUInt(&ok, 16);
        known = ok && code <= 0xFF;
        if (known)
            m_instrument->instrument().setMuted(quint8(code), command == QLatin1String("mute"));
    } else if (command == QLatin1String("main-menu")) {
        // Traced once the press is handled, after a question it asks has been answered.
        QPushButton* button = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* window = qobject_cast<QMainWindow*>(widget)) {
                for (QPushButton* candidate : window->statusBar()->findChildren<QPushButton*>())
                    if (candidate->text() == QLatin1String("Main menu") && candidate->isVisible())
                        button = candidate;
            }
        }
        known = button && button->isEnabled();
        if (known)
            button->click();
    } else if (command == QLatin1String("export-csv") && !argument.isEmpty()) {
        const QList<TarsilGraphWidgetBase*> panels = graphPanels();
        QPushButton* button = panels.isEmpty() ? nullptr : panels.first()->saveCsvButton();
        known = button && button->isEnabled() && !runGoingOn(panels.first());
        if (known) {
            const TarsilTestSaveAnswer answer(argument);
            button->click();
            known = answer.wasAsked();
        }
    } else if (command == QLatin1String("wait")) {
        bool ok = false;
        const int ms = argument.toInt(&ok);
        if (ok && ms >= 0) {
            traceAfterTimers(ms, text);
            return true;
        }
        known = false;
    } else if (command == QLatin1String("screenshot") && !argument.isEmpty()) {
        QScreen* screen = QGuiApplication::primaryScreen();
        known = screen && screen->grabWindow(0).save(argument, "PNG");
    } else {
        known = false;
    }
    if (m_trace)
        m_trace->write(known ? QStringLiteral("control") : QStringLiteral("control-error"), text);
    return known;
}
