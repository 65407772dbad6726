// The pieces every supply model's layout is built from: the "Power supply" box, spin boxes,
// read-only fields, the output switches and the waveform form of the waveform supplies. Each
// model's layout class (TarsilPSUAltoLayout, ...) derives from this one privately, so it names
// the pieces without qualification; tr() translates in the panel's own context.
#pragma once

#include "ui/UIPropertyBinding.h"
#include "ui/UIWidgetFor.h"

#include <QCoreApplication>
#include <QFormLayout>
#include <QList>
#include <QString>
#include <QVBoxLayout>

class QObject;
class QPushButton;
class QWidget;

class TarsilPSULayoutParts
{
    Q_DECLARE_TR_FUNCTIONS(TarsilPSUWidget)

public:
    // The dynamic property of an output switch: the supply state the next press acts on
    // ("off", "on" or "error").
    static constexpr const char* StateProperty = "State";

protected:
    typedef UIWidgetFor<QComboBox> Combo;
    typedef UIWidgetFor<QSpinBox> SpinBox;
    typedef UIWidgetFor<QDoubleSpinBox> DoubleSpinBox;
    typedef UIWidgetFor<QLineEdit> LineEdit;

    template <class Traits>
    static void bind(UIIUserInput* input, Properties<Traits>& values, int id)
    {
        input->setBinding(new UIPropertyBinding<Traits>(&values, id));
    }

    static SpinBox* spinBox(int minimum, int maximum);
    static DoubleSpinBox* doubleSpinBox(double minimum, double maximum, double step,
                                        int decimals = 2);
    // A read-only field that shows a value of the supply state.
    static LineEdit* readOnlyField();
    // An output switch, its "State" "off".
    static QPushButton* switchButton(const QString& text);
    // The panel's outer layout with the "Power supply" box; returns the box's own layout.
    static QVBoxLayout* powerSupplyBox(QWidget* panel);

    // The set-point form of the waveform supplies (Wavo, Ondo): the waveform choice and offset,
    // amplitude and frequency, bound to the set point's Waveform and the three values after it.
    // Amplitude and frequency are enabled for the shaped waveforms only. Every edit calls slot
    // on receiver.
    struct Waveform
    {
        QString name;
        int code;
    };

    template <class Voltage>
    static void addWaveformForm(QVBoxLayout* boxLayout, Voltage& setPoint,
                                const QList<Waveform>& waveforms, double offsetMinimum,
                                double offsetMaximum, double amplitudeMaximum, QObject* receiver,
                                const char* slot)
    {
        QFormLayout* form = new QFormLayout;
        boxLayout->addLayout(form);
        Combo* waveform = new Combo;
        for (const Waveform& entry : waveforms)
            waveform->addItem(entry.name, entry.code);
        form->addRow(tr("Waveform"), waveform);
        DoubleSpinBox* offset = doubleSpinBox(offsetMinimum, offsetMaximum, 1);
        form->addRow(tr("Offset [V]"), offset);
        DoubleSpinBox* amplitude = doubleSpinBox(0, amplitudeMaximum, 1);
        form->addRow(tr("Amplitude [V]"), amplitude);
        DoubleSpinBox* frequency = doubleSpinBox(0.1, 50, 1);
        form->addRow(tr("Frequency [Hz]"), frequency);

        DoubleSpinBox* values[] = { offset, amplitude, frequency };
        bind(waveform, setPoint, Voltage::Waveform);
        for (int i = 0; i < 3; ++i)
            bind(values[i], setPoint, Voltage::Offset + i);
        waveform->connect(receiver, slot, UIIUserInput::Edited);
        for (DoubleSpinBox* box : values)
            box->connect(receiver, slot, UIIUserInput::Edited);
        for (const Waveform& entry : waveforms) {
            if (entry.code == 0) {
                waveform->disableWhen(amplitude, 0);
                waveform->disableWhen(frequency, 0);
            } else {
                waveform->enableWhen(amplitude, entry.code);
                waveform->enableWhen(frequency, entry.code);
            }
        }
    }
};
