#include "app/TarsilErrorBox.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace {

const int ErrorBoxCloseMs = 3000;

} // namespace

TarsilErrorBox::TarsilErrorBox(QWidget* parent) : QObject(parent), m_pParent(parent) {}

QMessageBox* TarsilErrorBox::open(const QString& title, const QString& text, int connection)
{
    auto* box = new QMessageBox(QMessageBox::Critical, title, text, QMessageBox::NoButton, m_pParent);
    m_pBox = box;
    box->setWindowModality(Qt::ApplicationModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* button = box->addButton(QMessageBox::Cancel);
    button->setText(QStringLiteral("Disconnect"));
    connect(box, &QDialog::finished, this, [this, connection] { emit closed(connection); });
    return box;
}

void TarsilErrorBox::showError(const QString& message, int connection)
{
    if (m_pBox)
        return;
    QMessageBox* box = open(QStringLiteral("Communication error"),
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

void TarsilErrorBox::showUnplugged(bool kept, bool runCutShort)
{
    QMessageBox* box = m_pBox;
    const bool opened = !box;
    if (opened)
        box = open(QString(), QString(), -1);
    if (auto* closeTimer = box->findChild<QTimer*>(QStringLiteral("closeTimer")))
        closeTimer->stop();
    box->setWindowTitle(QStringLiteral("Instrument disconnected"));
    box->setIcon(QMessageBox::Warning);
    QString text = runCutShort ? QStringLiteral("The instrument was disconnected during the run.")
                               : QStringLiteral("The instrument was disconnected.");
    if (kept)
        text += QStringLiteral("\nThe graph keeps what was recorded until then, and its CSV and PNG buttons save it. It "
                               "stays until \"Main menu\" is pressed or, once saved, until the instrument is "
                               "connected again.");
    box->setText(text);
    for (QAbstractButton* button : box->buttons())
        button->setText(QStringLiteral("Close"));
    if (opened)
        box->open();
}

void TarsilErrorBox::dismiss()
{
    if (QMessageBox* box = m_pBox) {
        m_pBox = nullptr;
        disconnect(box, nullptr, this, nullptr);
        box->close();
    }
}
