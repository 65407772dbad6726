/*
 * Writes timestamped lines about a running program, so that a test can follow it from outside.
 * fromEnvironment opens the file or yields null; watch then writes a first snapshot of the window
 * and hooks up the later sources: signals of the status bar, the connection and the updater, and
 * an event filter on the application for dialogs. All of them end in write, which guards the one
 * file with a mutex. watch needs the QApplication and a finished window, since the snapshot reads
 * the widgets as they stand.
 */
#include "seam/TarsilTestTrace.h"

#include "device/USBConnectionState.h"
#include "update/PackageFirmwareUpdater.h"
#include "update/PackageFirmwareUpdaterDialog.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLabel>
#include <QPushButton>
#include <QMainWindow>
#include <QMessageBox>
#include <QMutexLocker>
#include <QScrollArea>
#include <QStatusBar>

const char* const TarsilTestTrace::EnvironmentVariable = "TARSIL_TEST_TRACE";

// Null has two meanings: with the variable unset or empty *error stays untouched, and only a
// failed open fills it. error is dereferenced unchecked there, so it must point to a string.
std::shared_ptr<TarsilTestTrace> TarsilTestTrace::fromEnvironment(QString* error)
{
    const QString path = qEnvironmentVariable(EnvironmentVariable);
    if (path.isEmpty())
        return nullptr;
    // The constructor is private, which std::make_shared could not reach, hence the plain new.
    std::shared_ptr<TarsilTestTrace> trace(new TarsilTestTrace(path));
    if (!trace->m_file.isOpen()) {
        *error = QStringLiteral("%1: cannot write \"%2\"").arg(QLatin1String(EnvironmentVariable), path);
        return nullptr;
    }
    trace->write(QStringLiteral("start"));
    return trace;
}

TarsilTestTrace::TarsilTestTrace(const QString& path) : m_file(path)
{
    m_clock.start();
    // A failed open is not reported here; fromEnvironment detects it through isOpen.
    m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text | QIODevice::Unbuffered);
}

TarsilTestTrace::~TarsilTestTrace() = default;

// A text of two lines a and b written 1500 ms after the start as kind "status" gives "1500 status
// a\nb" on one line. The time is taken before the lock, so lines from two threads can stand
// slightly out of time order.
void TarsilTestTrace::write(const QString& kind, const QString& text)
{
    QString line = QString::number(m_clock.elapsed()) + QLatin1Char(' ') + kind;
    // replace works in place, hence the copy of the const text. An empty text adds nothing, not
    // even the separating blank.
    if (!text.isEmpty())
        line += QLatin1Char(' ') + QString(text).replace(QLatin1Char('\n'), QLatin1String("\\n"));
    line += QLatin1Char('\n');
    // Held over both write and flush, so lines from different threads do not mix.
    QMutexLocker lock(&m_mutex);
    m_file.write(line.toUtf8());
    m_file.flush();
}

// To be called once: a second call would connect the signals again and double their lines. With
// this as context object, Qt drops the connections when the trace is destroyed.
void TarsilTestTrace::watch(QMainWindow* window, USBConnectionState* connection, PackageFirmwareUpdater* updater)
{
    writeWindowContents(window);
    qApp->installEventFilter(this);
    connect(window->statusBar(), &QStatusBar::messageChanged, this, [this](const QString& message) {
        // The status bar also emits this signal, with an empty text, when a message is cleared.
        if (!message.isEmpty())
            write(QStringLiteral("status"), message);
    });
    connect(connection, &USBConnectionState::connectionStatusChanged, this, [this, connection] {
        if (!connection->isConnected()) {
            write(QStringLiteral("connection"), QStringLiteral("off"));
            return;
        }
        const DevicePtr device = connection->device();
        const DeviceVersion version = connection->firmwareVersion();
        write(QStringLiteral("connection"), QStringLiteral("on %1 %2.%3")
                                                .arg(device ? device->serialNumber() : QString())
                                                .arg(version.major)
                                                .arg(version.minor));
    });
    // updater may be null, and then no firmware lines appear. The dialog does not exist yet, so
    // its signal can be connected only once dialogCreated hands it over.
    if (updater) {
        connect(updater, &PackageFirmwareUpdater::dialogCreated, this, [this](PackageFirmwareUpdaterDialog* dialog) {
            connect(dialog, &PackageFirmwareUpdaterDialog::messageChanged, this,
                    [this](const QString& text) { write(QStringLiteral("firmware"), text); });
        });
    }
}

// Writes its four lines in a fixed order, even when a list is empty, so a reader can rely on
// getting all four.
void TarsilTestTrace::writeWindowContents(QMainWindow* window)
{
    QStringList buttons;
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        if (!button->toolTip().isEmpty())
            buttons << button->toolTip() + (button->isEnabled() ? QString() : QStringLiteral("(disabled)"));
    }
    write(QStringLiteral("buttons"), buttons.join(QLatin1Char('|')));

    // The extension boards whose pictures the panel area draws.
    static const char* const boards[] = {"Tarsil-Ext-R", "Tarsil-Ext-RC", "Tarsil-Ext-RC-Osc", "Tarsil-Ext-Bridge"};
    QStringList shown;
    for (QGraphicsView* view : window->findChildren<QGraphicsView*>()) {
        if (!view->scene())
            continue;
        for (QGraphicsItem* item : view->scene()->items()) {
            auto* picture = dynamic_cast<QGraphicsPixmapItem*>(item);
            if (!picture)
                continue;
            // Both pictures are brought to one pixel format, so that the comparison depends on the
            // pixels and not on how each was stored.
            const QImage image = picture->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
            for (const char* board : boards) {
                const QImage expected = QImage(QStringLiteral(":%1.png").arg(QLatin1String(board)))
                                            .convertToFormat(QImage::Format_ARGB32);
                // A missing resource loads as a null image, which would equal the null image of an
                // item without a picture; the check prevents that match. A board drawn twice is
                // listed twice.
                if (!expected.isNull() && image == expected)
                    shown << QLatin1String(board);
            }
        }
    }
    write(QStringLiteral("panels"), shown.join(QLatin1Char(',')));

    // What the panel area holds: the classes of the central widget's visible children, and
    // the texts of its visible labels.
    QStringList widgets;
    QStringList labels;
    if (QWidget* central = window->centralWidget()) {
        // The panels stand in the scrolled panel area of the central widget.
        auto* scrolled = central->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
        // Without a scroll area, or with an empty one, the central widget itself is taken as the
        // panel area.
        QWidget* area = scrolled && scrolled->widget() ? scrolled->widget() : central;
        for (QWidget* child : area->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            // isVisibleTo ignores whether the window itself is on screen yet, so the snapshot also
            // works before the first show.
            if (child->isVisibleTo(window) && !child->isWindow())
                widgets << QString::fromLatin1(child->metaObject()->className());
        }
        // Unlike the widgets above, labels are searched at every depth and from the central
        // widget, so those beside the scroll area count too.
        for (QLabel* label : central->findChildren<QLabel*>()) {
            if (label->window() == window && label->isVisibleTo(window) && !label->text().isEmpty())
                labels << label->text();
        }
    }
    write(QStringLiteral("widgets"), widgets.join(QLatin1Char(',')));
    write(QStringLiteral("labels"), labels.join(QLatin1Char('|')));
}

void TarsilTestTrace::writeContents()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<QMainWindow*>(widget))
            writeWindowContents(window);
    }
}

// Installed on the application, this sees events of all its objects, so the cheap type test comes
// first. The base class result is returned, and the event goes on to its receiver.
bool TarsilTestTrace::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
        auto* dialog = qobject_cast<QDialog*>(watched);
        // Spontaneous events come from the window system, such as minimising and restoring, and
        // are no opening or closing by the program.
        if (dialog && dialog->isWindow() && !event->spontaneous()) {
            if (event->type() == QEvent::Hide) {
                write(QStringLiteral("dialog-closed"), dialog->windowTitle());
            } else {
                auto* box = qobject_cast<QMessageBox*>(dialog);
                write(QStringLiteral("dialog"),
                      dialog->windowTitle() + QStringLiteral(": ") + (box ? box->text() : QString()));
            }
        }
    }
    return QObject::eventFilter(watched, event);
}
