/*
 * Creates the preset widgets and the framed box the model layouts fill; the widgets have no parent
 * until a layout takes them in.
 */
#include "controls/TarsilPSULayoutParts.h"

#include <QGroupBox>
#include <QPushButton>
#include <QWidget>

TarsilPSULayoutParts::SpinBox* TarsilPSULayoutParts::spinBox(int minimum, int maximum)
{
    SpinBox* box = new SpinBox;
    box->setRange(minimum, maximum);
    box->setSingleStep(1);
    return box;
}

TarsilPSULayoutParts::DoubleSpinBox* TarsilPSULayoutParts::doubleSpinBox(double minimum,
                                                                         double maximum,
                                                                         double step, int decimals)
{
    DoubleSpinBox* box = new DoubleSpinBox;
    // Decimals come first because setRange() rounds the limits to the precision in force at that
    // moment.
    box->setDecimals(decimals);
    box->setRange(minimum, maximum);
    box->setSingleStep(step);
    return box;
}

TarsilPSULayoutParts::LineEdit* TarsilPSULayoutParts::readOnlyField()
{
    LineEdit* field = new LineEdit;
    field->setReadOnly(true);
    return field;
}

QPushButton* TarsilPSULayoutParts::switchButton(const QString& text)
{
    QPushButton* button = new QPushButton(text);
    button->setProperty(StateProperty, QStringLiteral("off"));
    return button;
}

QVBoxLayout* TarsilPSULayoutParts::powerSupplyBox(QWidget* panel)
{
    // Constructing the layout on the panel installs it there, and a widget holds one layout, so
    // this runs once per panel. It also makes the box a direct child, which setCalibrationNote()
    // searches for.
    QVBoxLayout* outer = new QVBoxLayout(panel);
    outer->setContentsMargins(0, 0, 0, 0);
    QGroupBox* box = new QGroupBox(QObject::tr("Power supply"));
    outer->addWidget(box);
    return new QVBoxLayout(box);
}
