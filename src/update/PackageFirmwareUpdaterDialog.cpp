/*
 * Builds the update window once and then changes it in place as the run reports its steps. The
 * constructor decides whether the bar and its label exist, and the later methods test those two
 * pointers, so callers make the same calls either way. Progress updates process events themselves,
 * while a new step text only sets the label, recentres the window and emits a signal.
 */
#include "update/PackageFirmwareUpdaterDialog.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

PackageFirmwareUpdaterDialog::PackageFirmwareUpdaterDialog(QWidget* parent, bool showProgress)
    : QDialog(parent), m_pMessageLabel(nullptr), m_pProgressLabel(nullptr), m_pProgressBar(nullptr)
{
    QVBoxLayout* layout = new QVBoxLayout(this);

    QLabel* warning = new QLabel(tr("Do not unplug the device!"), this);
    QFont font = warning->font();
    font.setWeight(75);
    // Truncates to whole points: 9 becomes 13, not 13.5.
    font.setPointSize(int(font.pointSize() * 1.5));
    warning->setFont(font);
    warning->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    layout->addWidget(warning, 0, Qt::AlignHCenter);

    m_pMessageLabel = new QLabel(this);
    layout->addWidget(m_pMessageLabel, 0, Qt::AlignHCenter);

    if (showProgress) {
        layout->addSpacing(50);
        m_pProgressBar = new QProgressBar(this);
        m_pProgressBar->setRange(0, 100);
        layout->addWidget(m_pProgressBar);
        m_pProgressLabel = new QLabel(this);
        layout->addWidget(m_pProgressLabel, 0, Qt::AlignHCenter);
    }
    layout->addStretch(1);

    setWindowTitle(tr("Firmware update"));
    setModal(true);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint & ~Qt::WindowCloseButtonHint);
}

PackageFirmwareUpdaterDialog::~PackageFirmwareUpdaterDialog() {}

void PackageFirmwareUpdaterDialog::setMessage(const QString& text)
{
    m_pMessageLabel->setText(text);
    QScreen* screen = nullptr;
    // The parent's top-level window has no handle until its native window is created; the primary
    // screen then serves.
    if (parentWidget() && parentWidget()->window()->windowHandle())
        screen = parentWidget()->window()->windowHandle()->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        move(screen->geometry().center() - rect().center());
    emit messageChanged(text);
}

QString PackageFirmwareUpdaterDialog::message() const
{
    return m_pMessageLabel->text();
}

QString PackageFirmwareUpdaterDialog::progressText() const
{
    return m_pProgressLabel ? m_pProgressLabel->text() : QString();
}

void PackageFirmwareUpdaterDialog::setProgress(const QString& text, int percent)
{
    if (m_pProgressLabel) {
        m_pProgressLabel->setText(text);
        // Pending events run here, so the text repaints before the caller goes on, and other slots
        // may run too.
        QCoreApplication::processEvents();
    }
    if (m_pProgressBar) {
        m_pProgressBar->setValue(percent);
        QCoreApplication::processEvents();
    }
}

void PackageFirmwareUpdaterDialog::finish()
{
    // A repeated call, or one without a bar, does nothing. The label outlives the bar, so
    // progressText keeps its last text.
    if (!m_pProgressBar)
        return;
    m_pProgressBar->setValue(100);
    m_pProgressBar->deleteLater();
    m_pProgressBar = nullptr;
}
