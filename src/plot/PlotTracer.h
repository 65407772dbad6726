// One cursor on one graph: a crosshair item that sits on the graph's data at a chosen key,
// exposed to the panels as a user input whose value is the cursor's point (QPointF).
#pragma once

#include "ui/UIIUserInput.h"

#include <QObject>
#include <QPointer>
#include <QPointF>
#include <QString>

#include <qcustomplot.h>

class UISignalRelay;

class PlotTracer : public QObject, public UIIUserInput
{
public:
    PlotTracer(QCPGraph* graph, const QString& name);
    ~PlotTracer() override;

    QCPGraph* graph() const { return m_pGraph; }

    // Whether this tracer's graph is the one its cursor number is shown on.
    void setActive(bool active);
    bool isSelected() const;
    // Selects the tracer when its visible item is the topmost item at pos.
    bool pick(const QPointF& pos);
    void deselect();
    // Follows new data on the graph: moves to the stored key and tells the readings.
    void refresh();
    void setInterpolating(bool interpolating);

    // UIIUserInput
    QVariant value() const override;
    QString text() const override;
    // value holds a QPointF whose x is a pixel position on the plot.
    void setValue(const QVariant& value) override;
    void setEnabled(bool enabled) override;
    bool isEnabled() const override;
    void addValidator(boost::shared_ptr<UIIValidator> validator) override;
    void dependsOn(UIIUserInput* other) override;
    QObject* object() override;
    QWidget* widget() override;
    void connect(const QObject* receiver, const char* member, int kind) override;
    void setBinding(UIIBinding* binding) override;
    void showError(const QString& message) override;

private:
    bool hasData() const;
    void followGraph();
    void updateVisibility();

    // The item belongs to the plot, which may delete it first when the whole widget goes.
    QPointer<QCPItemTracer> m_pItem;
    QCPGraph* m_pGraph;
    UISignalRelay* m_pRelay;
    QString m_name;
    bool m_enabled;
    bool m_active;
};
