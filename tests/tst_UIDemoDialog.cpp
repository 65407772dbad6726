// A small settings dialog of four bound inputs, driven the way a user drives it: mouse clicks,
// Tab and typing. Afterwards the value set holds what the user entered.
#include "TestWait.h"

#include "ui/UIPropertyBinding.h"
#include "ui/UIUserInputRegister.h"
#include "ui/UIWidgetFor.h"

#include <Properties>

#include <QDialog>
#include <QFormLayout>
#include <QLabel>
#include <QStyleOptionButton>
#include <QtTest>

namespace {

struct DemoSettingsTraits
{
};

// A value class as the program declares them: a Traits tag and Properties over it.
class DemoSettings : public DemoSettingsTraits, public Properties<DemoSettingsTraits>
{
public:
    enum { Averaging = 0, Mode = 1, Samples = 2, Label = 3 };

    DemoSettings()
    {
        setValue(Averaging, false);
        setValue(Mode, 0);
        setValue(Samples, 10);
        setValue(Label, QString("untitled"));
    }
};

typedef UIPropertyBinding<DemoSettingsTraits> DemoBinding;

// Builds the inputs and hands them over by name, as the panel builders do.
UIUserInputRegister buildInputs(QFormLayout* form)
{
    UIUserInputRegister reg;
    auto* averaging = new UIWidgetFor<QCheckBox>;
    auto* mode = new UIWidgetFor<QComboBox>;
    mode->addItems({ { "Continuous", 0 }, { "Single shot", 1 }, { "Triggered", 2 } });
    auto* samples = new UIWidgetFor<QSpinBox>;
    samples->setRange(1, 1000);
    auto* label = new UIWidgetFor<QLineEdit>;

    form->addRow("Averaging", averaging);
    form->addRow("Mode", mode);
    form->addRow("Samples", samples);
    form->addRow("Label", label);
    reg.registerInput("averaging", averaging);
    reg.registerInput("mode", mode);
    reg.registerInput("samples", samples);
    reg.registerInput("label", label);
    return reg;
}

class DemoDialog : public QDialog
{
public:
    explicit DemoDialog(DemoSettings* settings)
    {
        auto* form = new QFormLayout(this);
        inputs = buildInputs(form);
        const struct
        {
            const char* name;
            int id;
        } bindings[] = { { "averaging", DemoSettings::Averaging },
                         { "mode", DemoSettings::Mode },
                         { "samples", DemoSettings::Samples },
                         { "label", DemoSettings::Label } };
        for (const auto& b : bindings)
            inputs.input(b.name)->setBinding(new DemoBinding(settings, b.id));

        auto* samples = static_cast<UIWidgetFor<QSpinBox>*>(inputs.input("samples"));
        samples->setBuddy(form->labelForField(samples));
        auto* averaging = static_cast<UIWidgetFor<QCheckBox>*>(inputs.input("averaging"));
        averaging->enableWhen(samples, true);
        averaging->disableWhen(samples, false);
    }

    QWidget* widget(const char* name) { return inputs.input(name)->widget(); }

    UIUserInputRegister inputs;
};

} // namespace

class TestUIDemoDialog : public QObject
{
    Q_OBJECT

private slots:
    void userFillsTheDialog();
};

void TestUIDemoDialog::userFillsTheDialog()
{
    DemoSettings settings;
    DemoDialog dialog(&settings);
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));

    // The inputs show the settings' values; the samples input follows the rule.
    QCOMPARE(dialog.inputs.input("label")->text(), QString("untitled"));
    QCOMPARE(dialog.inputs.input("samples")->text(), QString("10"));
    QVERIFY(!dialog.widget("samples")->isEnabled());

    // Tick "Averaging" with the mouse.
    auto* averaging = static_cast<QCheckBox*>(dialog.widget("averaging"));
    QStyleOptionButton option;
    option.initFrom(averaging);
    const QRect indicator = averaging->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, averaging);
    QTest::mouseClick(averaging, Qt::LeftButton, Qt::NoModifier, indicator.center());
    QCOMPARE(settings.value(DemoSettings::Averaging), QVariant(true));
    QVERIFY(dialog.widget("samples")->isEnabled());
    averaging->setFocus();
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), static_cast<QWidget*>(averaging), TestWait::LimitMs);

    // Tab to "Mode" and pick the second item from the keyboard.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), dialog.widget("mode"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QCOMPARE(settings.value(DemoSettings::Mode), QVariant(2));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    QCOMPARE(settings.value(DemoSettings::Mode), QVariant(1));

    // Tab to "Samples", replace the number.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), dialog.widget("samples"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), "250");
    QCOMPARE(settings.value(DemoSettings::Samples), QVariant(250));

    // Click into "Label", type a name; it is stored only when the edit is finished (here by
    // leaving the field with Tab).
    QWidget* label = dialog.widget("label");
    QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, QPoint(5, label->height() / 2));
    QCOMPARE(QApplication::focusWidget(), label);
    QTest::keyClick(label, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(label, "Run A");
    QCOMPARE(settings.value(DemoSettings::Label), QVariant(QString("untitled")));
    QTest::keyClick(label, Qt::Key_Tab);
    QVERIFY(QApplication::focusWidget() != label);
    QCOMPARE(settings.value(DemoSettings::Label), QVariant(QString("Run A")));

    // Untick "Averaging" with the mouse: samples and its label go grey, the value stays.
    QTest::mouseClick(averaging, Qt::LeftButton, Qt::NoModifier, indicator.center());
    QCOMPARE(settings.value(DemoSettings::Averaging), QVariant(false));
    QVERIFY(!dialog.widget("samples")->isEnabled());
    auto* form = static_cast<QFormLayout*>(dialog.layout());
    QVERIFY(!form->labelForField(dialog.widget("samples"))->isEnabled());

    QCOMPARE(settings.value(DemoSettings::Mode), QVariant(1));
    QCOMPARE(settings.value(DemoSettings::Samples), QVariant(250));
    QCOMPARE(settings.value(DemoSettings::Label), QVariant(QString("Run A")));

    // A device reply changes a setting: the dialog shows it.
    settings.setValue(DemoSettings::Samples, 2000);
    QCOMPARE(dialog.inputs.input("samples")->text(), QString("1000"));
    QCOMPARE(settings.value(DemoSettings::Samples), QVariant(1000));
}

QTEST_MAIN(TestUIDemoDialog)
#include "tst_UIDemoDialog.moc"
