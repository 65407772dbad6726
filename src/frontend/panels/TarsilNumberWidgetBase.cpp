#include "frontend/panels/TarsilNumberWidgetBase.h"

#include "frontend/TarsilRequestDispatcherBase.h"
#include "frontend/panels/RestartEvent.h"
#include "frontend/panels/TarsilPanelIcons.h"
#include "frontend/panels/TarsilRunHold.h"

#include "plot/PlotNumberWidget.h"
#include "plot/PlotScaleOffsetStaticPostProcessor.h"
#include "settings/VariantConversion.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <boost/make_shared.hpp>

namespace {

// The read-outs are meant to be read from across the lab: text of about 50 pixels on a
// 96 dpi screen, given in points so it grows with the desktop's scaling.
QFont bigFont(const QWidget* widget)
{
    QFont font = widget->font();
    font.setPointSizeF(37.5);
    return font;
}

QLabel* bigLabel(const QWidget* panel, const QString& text)
{
    QLabel* label = new QLabel(text);
    label->setFont(bigFont(panel));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

TarsilNumberWidgetBase::TarsilNumberWidgetBase(QWidget* parent, const TarsilNumberWidgetSettings& settings,
                                               const QMap<int, TarsilDataPresentationSettings>& presentations,
                                               boost::shared_ptr<TarsilRequestDispatcherBase> dispatcher,
                                               PlotDataStream* stream)
    : QWidget(parent),
      m_pStream(stream),
      m_dispatcher(dispatcher),
      m_settings(settings),
      m_presentations(presentations),
      m_pClearButton(nullptr)
{
    // A new panel means a script was opened: it measures again, whatever Stop came before.
    TarsilRunHold::release(m_pStream);
    QGridLayout* grid = new QGridLayout(this);
    const int sources = variantToInt(m_settings.value(TarsilNumberWidgetSettings::SampleSources));
    const int digits = variantToInt(m_settings.value(TarsilNumberWidgetSettings::DecimalDigits));
    const int order[] = {1, 2, 512, 4, 8, 16, 64, 128, 256};
    const int lcdHeight = QFontMetrics(bigFont(this)).height();
    for (int flag : order) {
        if (!(sources & flag))
            continue;
        const TarsilDataPresentationSettings p = m_presentations.value(flag, TarsilDataPresentationSettings());
        PlotNumberWidget* readOut = new PlotNumberWidget(this, digits + 5, digits, m_pStream, flag, true);
        readOut->setMinimumHeight(lcdHeight);
        readOut->setSegmentStyle(QLCDNumber::Flat);
        if (!(p.yScaling() == 1.0) || p.yModulus() != 1 || !(p.yOffset() == 0.0))
            readOut->addPostProcessor(boost::make_shared<PlotScaleOffsetStaticPostProcessor>(
                p.yModulus(), p.yScaling(), p.yOffset(), 1.0));
        const int row = grid->rowCount();
        grid->addWidget(bigLabel(this, p.label()), row, 0);
        grid->addWidget(readOut, row, 1);
        grid->addWidget(bigLabel(this, variantToString(p.value(TarsilDataPresentationSettings::YDescription))),
                        row, 2);
        grid->setRowStretch(row, 1);
        m_readOuts.append(qMakePair(flag, readOut));
    }
    grid->setColumnStretch(1, 1);

    if (m_settings.value(TarsilNumberWidgetSettings::ShowClearCounterWidget).toBool()) {
        QHBoxLayout* buttonRow = new QHBoxLayout;
        buttonRow->addStretch();
        m_pClearButton = new QPushButton;
        m_pClearButton->setIcon(TarsilPanelIcons::icon(QStringLiteral(":zero.png")));
        m_pClearButton->setToolTip(tr("Clear counters"));
        const int size = TarsilPanelIcons::scaled(this, 32);
        m_pClearButton->setIconSize(QSize(size, size));
        buttonRow->addWidget(m_pClearButton);
        grid->addLayout(buttonRow, grid->rowCount(), 0, 1, 3);
        QObject::connect(m_pClearButton, &QPushButton::pressed, this, &TarsilNumberWidgetBase::onClearCounters);
    }

    if (m_pStream)
        m_pStream->addStateObserver(this);
}

TarsilNumberWidgetBase::~TarsilNumberWidgetBase()
{
    if (m_pStream)
        m_pStream->removeStateObserver(this);
}

void TarsilNumberWidgetBase::startMeasurement()
{
    startAcquisition();
    if (m_pStream)
        m_pStream->start(1);
}

void TarsilNumberWidgetBase::stateChanged(int state)
{
    if (state == PlotDataStream::Idle)
        QCoreApplication::postEvent(this, new RestartEvent);
}

void TarsilNumberWidgetBase::streamDestroyed(PlotDataStream*)
{
    m_pStream = nullptr;
}

void TarsilNumberWidgetBase::customEvent(QEvent* event)
{
    // After the user's Stop the panel waits until the user starts again.
    if (event->type() == QEvent::Type(RestartEvent::Type) && !TarsilRunHold::isHeld(m_pStream))
        startMeasurement();
}

void TarsilNumberWidgetBase::onClearCounters()
{
    clearCounters();
}
