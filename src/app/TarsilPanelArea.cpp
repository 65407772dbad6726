#include "app/TarsilPanelArea.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// A value input that the wheel would change: a spin box, a combo box or a slider.
bool takesWheel(QObject* input)
{
    return qobject_cast<QAbstractSpinBox*>(input) || qobject_cast<QComboBox*>(input)
           || (qobject_cast<QAbstractSlider*>(input) && !qobject_cast<QScrollBar*>(input));
}

} // namespace

TarsilPanelArea::TarsilPanelArea(QWidget* parent)
    : QScrollArea(parent), m_pPanelContainer(new QWidget), m_pLayout(new QVBoxLayout)
{
    m_pPanelContainer->setLayout(m_pLayout);
    m_pLayout->setContentsMargins(0, 0, 0, 0);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setWidget(m_pPanelContainer);
}

void TarsilPanelArea::addPanel(QWidget* panel, Qt::Alignment alignment, int stretch)
{
    m_panels.append(panel);
    m_pLayout->addWidget(panel, stretch, alignment);
    notePanelsChanged();
}

void TarsilPanelArea::removePanels()
{
    for (QWidget* panel : m_panels) {
        panel->hide();
        panel->deleteLater();
    }
    m_panels.clear();
    notePanelsChanged();
}

void TarsilPanelArea::notePanelsChanged()
{
    if (m_panelsChangePending)
        return;
    m_panelsChangePending = true;
    QMetaObject::invokeMethod(this, [this] { sendPanelsChanged(0); }, Qt::QueuedConnection);
}

void TarsilPanelArea::sendPanelsChanged(int waited)
{
    // Once the new panels are shown, so that their sizes count: a widget added to a shown
    // layout is shown through a queued call, which may come after this one.
    const int MaxWaits = 10;
    for (QWidget* panel : qAsConst(m_panels)) {
        const bool showPending = panel->isHidden() && !panel->testAttribute(Qt::WA_WState_ExplicitShowHide);
        if (showPending && m_pPanelContainer->isVisible() && waited < MaxWaits) {
            QMetaObject::invokeMethod(this, [this, waited] { sendPanelsChanged(waited + 1); }, Qt::QueuedConnection);
            return;
        }
    }
    m_panelsChangePending = false;
    guardAgainstScrollingValues();
    emit panelsChanged();
}

void TarsilPanelArea::guardAgainstScrollingValues()
{
    for (QWidget* panel : qAsConst(m_panels)) {
        for (QWidget* input : panel->findChildren<QWidget*>()) {
            if (takesWheel(input))
                input->installEventFilter(this);
        }
    }
}

bool TarsilPanelArea::eventFilter(QObject* watched, QEvent* event)
{
    // The wheel scrolls the panel area: an input that the user has not clicked into passes it
    // on instead of changing its value (and with it an instrument setting) under the pointer.
    // (The area watches its own container and scroll bars too: they keep their wheel.)
    if (event->type() == QEvent::Wheel && takesWheel(watched)) {
        auto* input = qobject_cast<QWidget*>(watched);
        QScrollBar* bar = verticalScrollBar();
        if (input && !input->hasFocus() && bar->isVisible()) {
            QCoreApplication::sendEvent(bar, event);
            return true;
        }
    }
    return QScrollArea::eventFilter(watched, event);
}

QSize TarsilPanelArea::shortfall() const
{
    const QSize wanted = m_pPanelContainer->sizeHint().expandedTo(m_pPanelContainer->minimumSizeHint());
    return wanted - maximumViewportSize();
}

void TarsilPanelArea::showPlaceholder()
{
    auto* placeholder = new QWidget;
    auto* layout = new QVBoxLayout(placeholder);
    layout->addStretch(1);
    auto* label = new QLabel;
    // Refusals quote the instrument's and the firmware check's texts: shown as written.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    m_pPlaceholderLabel = label;
    layout->addWidget(label);
    layout->addStretch(1);
    addPanel(placeholder, Qt::AlignCenter);
}

QString TarsilPanelArea::placeholderText() const
{
    return m_pPlaceholderLabel && m_panels.contains(m_pPlaceholderLabel->parentWidget()) ? m_pPlaceholderLabel->text()
                                                                                         : QString();
}

void TarsilPanelArea::setPlaceholder(const QString& text, bool refusal)
{
    QLabel* label = m_pPlaceholderLabel;
    if (!label)
        return;
    QFont font = QApplication::font(label);
    font.setWeight(75);
    // The short notices are twice the default size; a refusal's text, often several lines,
    // keeps the default size and wraps.
    if (!refusal) {
        // A font set in points has no pixel size: double the point size then.
        if (font.pixelSize() > 0)
            font.setPixelSize(font.pixelSize() * 2);
        else
            font.setPointSizeF(font.pointSizeF() * 2);
    }
    label->setFont(font);
    label->setWordWrap(refusal);
    // Lines of a refusal wrap only where they are wider than a reading width.
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = qMax(widest, QFontMetrics(font).horizontalAdvance(line));
    label->setMinimumWidth(refusal ? qMin(widest + 1, QFontMetrics(font).averageCharWidth() * 80) : 0);
    label->setText(text);
    notePanelsChanged();
}
