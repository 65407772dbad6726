/*
 * Shows the latest probe readings and the driver extension in read-only fields and switches the
 * supply on and off. Readings are pushed in: the widget registers as result observer with the
 * interpreter, which calls newResult, and each value goes to the field stored under its channel
 * number. The extension field follows the Document through a property binding instead. The buttons
 * send their commands straight to the dispatcher. The registration lasts until the destructor,
 * unless interpreterDestroyed ends it earlier.
 */
#include "frontend/mod/Tarsil_Mod_DebugWidget.h"

#include "frontend/mod/Tarsil_Mod_Document.h"
#include "frontend/mod/Tarsil_Mod_RequestDispatcher.h"
#include "frontend/mod/Tarsil_Mod_Resource.h"

#include "ui/UIPropertyBinding.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The field is created without a parent; it gets one when addRow puts it into the form, which is
// already nested in the widget's own layout.
UIWidgetFor<QLineEdit>* readOnlyField()
{
    UIWidgetFor<QLineEdit>* field = new UIWidgetFor<QLineEdit>;
    field->setReadOnly(true);
    field->setMinimumWidth(500);
    return field;
}

} // namespace

Tarsil_Mod_DebugWidget::Tarsil_Mod_DebugWidget(
    QWidget* parent, Tarsil_Mod_Document* document,
    const boost::shared_ptr<Tarsil_Mod_RequestDispatcher>& dispatcher, PlotDataStream* stream,
    const boost::shared_ptr<Tarsil_Mod_StreamInterpreter>& interpreter)
    : QWidget(parent), m_pInterpreter(interpreter), m_pDispatcher(dispatcher), m_pExtension(nullptr)
{
    Q_UNUSED(stream);
    QVBoxLayout* layout = new QVBoxLayout(this);
    QHBoxLayout* formRow = new QHBoxLayout;
    QFormLayout* form = new QFormLayout;
    formRow->addStretch(1);
    formRow->addLayout(form);
    formRow->addStretch(1);
    layout->addLayout(formRow);

    m_pExtension = readOnlyField();
    form->addRow(QStringLiteral("Extension"), m_pExtension);
    // Without a Document the extension field has no binding and stays empty.
    if (document) {
        m_pExtension->setBinding(new UIPropertyBinding<Tarsil_Mod_DriverExtensionTraits>(
            &document->getExtension(), Tarsil_Mod_DriverExtension::Name));
    }
    // One row per channel. The channel number is the key in m_readouts, and newResult and readout
    // look fields up by it.
    for (int channel = 0; channel < Tarsil_Mod_StreamInterpreter::ChannelCount; ++channel) {
        UIWidgetFor<QLineEdit>* field = readOnlyField();
        form->addRow(Tarsil_Mod_Resource::probeName(channel), field);
        m_readouts.insert(channel, field);
    }

    QHBoxLayout* buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    QPushButton* powerOn = new QPushButton(QStringLiteral("Power on"), this);
    QPushButton* powerOff = new QPushButton(QStringLiteral("Power off"), this);
    buttonRow->addWidget(powerOn);
    buttonRow->addWidget(powerOff);
    buttonRow->addStretch(1);
    layout->addLayout(buttonRow);
    layout->addStretch(1);

    Q_ASSERT(m_pInterpreter);
    // Registered once all fields exist, so the first result already finds its readouts.
    if (m_pInterpreter)
        m_pInterpreter->addResultObserver(this);
    // Reacts to pressed, so the command goes out when the button goes down and not when it is
    // released.
    connect(powerOn, &QPushButton::pressed, this, &Tarsil_Mod_DebugWidget::onPowerOn);
    connect(powerOff, &QPushButton::pressed, this, &Tarsil_Mod_DebugWidget::onPowerOff);
}

Tarsil_Mod_DebugWidget::~Tarsil_Mod_DebugWidget()
{
    // The interpreter is shared and can outlive this widget; left registered, it would call a
    // destroyed observer.
    if (m_pInterpreter)
        m_pInterpreter->removeResultObserver(this);
}

void Tarsil_Mod_DebugWidget::newResult(const QMap<int, double>& reading, bool supplyOn)
{
    Q_UNUSED(supplyOn);
    // A partial reading is fine: channels missing from it keep their last text, and keys without a
    // field are skipped.
    for (auto it = reading.constBegin(); it != reading.constEnd(); ++it) {
        // Rounded to hundredths before formatting: 3.14159 becomes 314 and shows as 3.14. A
        // reading of -0.001 becomes the integer 0 and shows as 0.00, without a minus sign. qRound
        // returns an int, so a hundred times the reading has to fit into one.
        if (UIWidgetFor<QLineEdit>* field = m_readouts.value(it.key()))
            field->setValue(QString::number(qRound(it.value() * 100.0) / 100.0, 'f', 2));
    }
}

void Tarsil_Mod_DebugWidget::interpreterDestroyed(Tarsil_Mod_StreamInterpreter* interpreter)
{
    Q_UNUSED(interpreter);
    // With the pointer empty, the destructor no longer tries to remove the observer.
    m_pInterpreter.reset();
}

QString Tarsil_Mod_DebugWidget::readout(int channel) const
{
    const UIWidgetFor<QLineEdit>* field = m_readouts.value(channel);
    // An unknown channel gives an empty string. The qualified call reads the text of QLineEdit
    // itself, whatever UIWidgetFor may add.
    return field ? field->QLineEdit::text() : QString();
}

QString Tarsil_Mod_DebugWidget::extensionText() const
{
    // Needs no null check, because the constructor creates this field even without a Document.
    return m_pExtension->QLineEdit::text();
}

void Tarsil_Mod_DebugWidget::onPowerOn()
{
    Q_ASSERT(m_pDispatcher);
    // Sent without payload and without owner. The readouts do not change here, only when the next
    // result arrives.
    if (m_pDispatcher)
        m_pDispatcher->send(Tarsil_Mod_RequestDispatcher::SupplyOn, QByteArray(), nullptr);
}

void Tarsil_Mod_DebugWidget::onPowerOff()
{
    Q_ASSERT(m_pDispatcher);
    if (m_pDispatcher)
        m_pDispatcher->send(Tarsil_Mod_RequestDispatcher::SupplyOff, QByteArray(), nullptr);
}
