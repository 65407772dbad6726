#include "frontend/panels/TarsilNumberWidgetBase.h"

#include "frontend/TarsilRequestDispatcherBase.h"
#include "frontend/TarsilRunPreparation.h"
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

// The read-outs are meant to be read from across the lab: rows of about 64 pixels (text of
// about 50) when the window has the room, down to about half of that when the other panels
// need it; the texts follow the height the rows get.
const int PreferredRowHeight = 64;
const int MinimumRowHeight = 30;
const double TextPerRowHeight = 0.75;
const int SmallestText = 12;

QLabel* bigLabel(const QString& text)
{
    QLabel* label = new QLabel(text);
    label->setAlignment(Qt::AlignCenter);
    // The row's height sets the text's size, never the other way round.
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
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
    for (int flag : order) {
        if (!(sources & flag))
            continue;
        const TarsilDataPresentationSettings p = m_presentations.value(flag, TarsilDataPresentationSettings());
        PlotNumberWidget* readOut = new PlotNumberWidget(this, digits + 5, digits, m_pStream, flag, true);
        readOut->setMinimumHeight(TarsilPanelIcons::scaled(this, MinimumRowHeight) * 4 / 5);
        readOut->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
        readOut->setSegmentStyle(QLCDNumber::Flat);
        if (!(p.yScaling() == 1.0) || p.yModulus() != 1 || !(p.yOffset() == 0.0))
            readOut->addPostProcessor(boost::make_shared<PlotScaleOffsetStaticPostProcessor>(
                p.yModulus(), p.yScaling(), p.yOffset(), 1.0));
        const int row = grid->rowCount();
        QLabel* name = bigLabel(p.label());
        QLabel* unit = bigLabel(variantToString(p.value(TarsilDataPresentationSettings::YDescription)));
        grid->addWidget(name, row, 0);
        grid->addWidget(readOut, row, 1);
        grid->addWidget(unit, row, 2);
        m_bigLabels << name << unit;
        grid->setRowStretch(row, 1);
        m_readOuts.append(qMakePair(flag, readOut));
    }
    grid->setColumnStretch(1, 1);
    // The calibration note, in a row of its own below the read-outs, while there is one.
    m_pCalibrationNote = new QLabel;
    m_pCalibrationNote->hide();
    grid->addWidget(m_pCalibrationNote, grid->rowCount(), 0, 1, 3);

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

    // The panel takes the height its rows want when the window has it, and gives it up to the
    // plots and the other panels when it has not.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    fitTexts();

    if (m_pStream)
        m_pStream->addStateObserver(this);
}

QSize TarsilNumberWidgetBase::sizeHint() const
{
    return QSize(QWidget::sizeHint().width(), heightFor(PreferredRowHeight));
}

QSize TarsilNumberWidgetBase::minimumSizeHint() const
{
    return QSize(QWidget::minimumSizeHint().width(), heightFor(MinimumRowHeight));
}

int TarsilNumberWidgetBase::heightFor(int rowHeight) const
{
    const QGridLayout* grid = static_cast<const QGridLayout*>(layout());
    const QMargins margins = grid->contentsMargins();
    const int rows = m_readOuts.size();
    int height = margins.top() + margins.bottom() + rows * TarsilPanelIcons::scaled(this, rowHeight)
                 + qMax(0, rows - 1) * grid->verticalSpacing();
    if (m_pClearButton)
        height += m_pClearButton->sizeHint().height() + grid->verticalSpacing();
    if (!m_pCalibrationNote->isHidden())
        height += m_pCalibrationNote->sizeHint().height() + grid->verticalSpacing();
    return height;
}

void TarsilNumberWidgetBase::setCalibrationNote(const QString& note, const QString& explanation)
{
    m_pCalibrationNote->setText(note);
    m_pCalibrationNote->setToolTip(explanation);
    m_pCalibrationNote->setVisible(!note.isEmpty());
    updateGeometry();
    fitTexts();
}

QString TarsilNumberWidgetBase::calibrationNote() const
{
    return m_pCalibrationNote->text();
}

void TarsilNumberWidgetBase::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitTexts();
}

// The labels' text as high as the rows allow: three quarters of a row's height.
void TarsilNumberWidgetBase::fitTexts()
{
    if (m_readOuts.isEmpty())
        return;
    const int preferred = TarsilPanelIcons::scaled(this, PreferredRowHeight);
    int rowHeight = preferred;
    if (testAttribute(Qt::WA_Resized) || isVisible()) {
        const int rows = m_readOuts.size();
        rowHeight = (height() - heightFor(0)) / rows;
        rowHeight = qBound(TarsilPanelIcons::scaled(this, MinimumRowHeight), rowHeight, preferred);
    }
    const int pixels = qMax(TarsilPanelIcons::scaled(this, SmallestText), int(rowHeight * TextPerRowHeight));
    for (QLabel* label : qAsConst(m_bigLabels)) {
        if (label->font().pixelSize() == pixels)
            continue;
        QFont font = label->font();
        font.setPixelSize(pixels);
        label->setFont(font);
    }
}

TarsilNumberWidgetBase::~TarsilNumberWidgetBase()
{
    if (m_pStream)
        m_pStream->removeStateObserver(this);
}

void TarsilNumberWidgetBase::startMeasurement()
{
    // A run that waits for its preparation is started once it is done: the restarts that come
    // meanwhile add nothing.
    if (m_preparing)
        return;
    m_preparing = true;
    TarsilRunPreparation::prepare(m_dispatcher.get(), this, [this] {
        m_preparing = false;
        // The user's Stop meanwhile holds the run; a run someone else began meanwhile is left
        // alone (its end brings the next restart).
        if (!m_pStream || TarsilRunHold::isHeld(m_pStream) || m_pStream->state() != PlotDataStream::Idle)
            return;
        startAcquisition();
        m_pStream->start(1);
    });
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
