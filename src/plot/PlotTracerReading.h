// A read-only field showing one coordinate of a cursor, or its difference between two cursors.
#pragma once

#include "ui/UIWidgetFor.h"

#include <QLineEdit>

class PlotTracerReading : public UIWidgetFor<QLineEdit>
{
    Q_OBJECT

public:
    // axis 0 reads the key (time), 1 the value.
    PlotTracerReading(UIIUserInput* tracer, int axis);
    // Shows tracerA minus tracerB.
    PlotTracerReading(UIIUserInput* tracerA, UIIUserInput* tracerB, int axis);

public slots:
    void onTracerChanged();

private:
    void setUp();

    UIIUserInput* m_pTracerA;
    UIIUserInput* m_pTracerB;
    int m_axis;
};
