/*
 * Shows one message box at a time and reports when the box of a communication error is closed. The
 * boxes made here go through open(), which first dismisses the box there is; a script's box comes
 * from UIDialogs and is dismissed and remembered in the same way. m_errorOf and m_scriptText say
 * what the open box is about, so that a repeated error or text adds no second box.
 */
#include "app/TarsilErrorBox.h"

#include "ui/UIDialogs.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QTimer>

namespace {

const int ErrorBoxCloseMs = 3000;

} // namespace

TarsilErrorBox::TarsilErrorBox(QWidget* parent) : QObject(parent), m_pParent(parent) {}

// Makes the box and remembers it, but does not show it: the caller finishes it first. A connection
// above 0 makes it an error box whose closing emits closed(); 0 makes a plain one.
QMessageBox* TarsilErrorBox::open(QMessageBox::Icon icon, const QString& title, const QString& text, int connection)
{
    // One box at a time: the one open gives way, without what its closing would do.
    dismiss();
    auto* box = new QMessageBox(icon, title, text, QMessageBox::NoButton, m_pParent);
    m_pBox = box;
    m_errorOf = connection;
    box->setWindowModality(Qt::ApplicationModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (connection > 0) {
        QPushButton* button = box->addButton(QMessageBox::Cancel);
        button->setText(QStringLiteral("Disconnect"));
        // finished comes from the button and from the timer's accept() alike, so an error box of
        // connection 3 ends in closed(3) either way.
        connect(box, &QDialog::finished, this, [this, connection] {
            m_errorOf = 0;
            emit closed(connection);
        });
    } else {
        box->addButton(QMessageBox::Ok);
    }
    return box;
}

void TarsilErrorBox::showRefusal(const QString& title, const QString& text)
{
    open(QMessageBox::Critical, title, text, 0)->open();
}

void TarsilErrorBox::showError(const QString& message, int connection)
{
    // Dropping further errors also keeps the first box's timer running, so a burst of errors
    // cannot put off the disconnection.
    if (m_pBox && m_errorOf == connection)
        return;
    QMessageBox* box = open(QMessageBox::Critical, QStringLiteral("Communication error"),
                            QStringLiteral("A problem was encountered while processing packet data from the connected "
                                           "device:\n")
                                + message,
                            connection);
    // A communication error closes its box by itself, ending in a disconnection; an unplug's box
    // stays until the user closes it (showUnplugged stops the timer).
    auto* closeTimer = new QTimer(box);
    closeTimer->setObjectName(QStringLiteral("closeTimer"));
    closeTimer->setSingleShot(true);
    connect(closeTimer, &QTimer::timeout, box, &QMessageBox::accept);
    closeTimer->start(ErrorBoxCloseMs);
    box->open();
}

// An error box still open is closed by open(), and its timer, a child of that box, goes with it.
void TarsilErrorBox::showUnplugged(bool kept, bool runCutShort)
{
    QString text = runCutShort ? QStringLiteral("The instrument was disconnected during the run.")
                               : QStringLiteral("The instrument was disconnected.");
    if (kept)
        text += QStringLiteral("\nThe graph keeps what was recorded until then, and its CSV and PNG buttons save it. It "
                               "stays until \"Main menu\" is pressed or, once saved, until the instrument is "
                               "connected again.");
    QMessageBox* box = open(QMessageBox::Warning, QStringLiteral("Instrument disconnected"), text, 0);
    for (QAbstractButton* button : box->buttons())
        button->setText(QStringLiteral("Close"));
    box->open();
}

void TarsilErrorBox::showScript(const QString& text)
{
    // The text stays remembered after the user closes the box, so m_pBox has to be tested as well.
    if (text.isEmpty() || (m_pBox && m_scriptText == text))
        return;
    dismiss();
    QWidget* box = UIDialogs::informCritical(m_pParent, QStringLiteral("Script"), text);
    if (!box)
        return;
    m_pBox = box;
    m_scriptText = text;
}

void TarsilErrorBox::dismiss()
{
    m_errorOf = 0;
    m_scriptText.clear();
    if (QWidget* box = m_pBox) {
        m_pBox = nullptr;
        // Cut before close(), which would otherwise emit finished and so closed() for a box that
        // only gives way.
        disconnect(box, nullptr, this, nullptr);
        box->close();
    }
}
