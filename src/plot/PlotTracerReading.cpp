#include "plot/PlotTracerReading.h"

#include <QPointF>

PlotTracerReading::PlotTracerReading(UIIUserInput* tracer, int axis)
    : m_pTracerA(tracer)
    , m_pTracerB(nullptr)
    , m_axis(axis)
{
    setUp();
}

PlotTracerReading::PlotTracerReading(UIIUserInput* tracerA, UIIUserInput* tracerB, int axis)
    : m_pTracerA(tracerA)
    , m_pTracerB(tracerB)
    , m_axis(axis)
{
    setUp();
}

void PlotTracerReading::setUp()
{
    m_pTracerA->connect(this, SLOT(onTracerChanged()), UIIUserInput::Changed);
    if (m_pTracerB)
        m_pTracerB->connect(this, SLOT(onTracerChanged()), UIIUserInput::Changed);
    setReadOnly(true);
    setFrame(false);
    setAlignment(Qt::AlignRight);
    // As wide as the widest text of five significant digits, so that a table of readings
    // keeps all its columns in view.
    // (The line edit keeps 2 pixels on each side of its text.)
    const QMargins margins = textMargins();
    setFixedWidth(fontMetrics().horizontalAdvance(QStringLiteral("-1.2346e-05")) + margins.left() + margins.right()
                  + 6);
}

void PlotTracerReading::onTracerChanged()
{
    const QPointF a = m_pTracerA->value().toPointF();
    const QPointF b = m_pTracerB ? m_pTracerB->value().toPointF() : QPointF(0.0, 0.0);
    double d = 0.0;
    if (m_axis == 0)
        d = a.x() - b.x();
    else if (m_axis == 1)
        d = a.y() - b.y();
    else
        Q_ASSERT_X(false, "PlotTracerReading", "axis must be 0 or 1");
    setValue(QVariant(QString::number(d, 'g', 5)));
}
