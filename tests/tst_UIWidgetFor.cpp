// Input adaptors: the relays each widget kind fires, in which order, and which of them
// setValue silences; value and text per kind; bindings, buddies, dependencies.
#include "ui/UIIBinding.h"
#include "ui/UIWidgetFor.h"

#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Writes every relay event it hears into a log, as the relay kind's number.
class Recorder : public QObject
{
    Q_OBJECT

public:
    // LoggingBinding can be given a pointer to this same list, so relay events and binding calls
    // appear in one sequence.
    QStringList log;

    // The order of these calls matters: slots on one relay run in the order they were connected,
    // and the expected logs are written for ascending kinds.
    void listenTo(UIIUserInput* input)
    {
        input->connect(this, SLOT(edited()), UIIUserInput::Edited);
        input->connect(this, SLOT(finished()), UIIUserInput::EditingFinished);
        input->connect(this, SLOT(changed()), UIIUserInput::Changed);
        input->connect(this, SLOT(focusLost()), UIIUserInput::FocusLost);
        input->connect(this, SLOT(setByProgram()), UIIUserInput::SetByProgram);
        input->connect(this, SLOT(committed()), UIIUserInput::Committed);
    }

public slots:
    void edited() { log << "0"; }
    void finished() { log << "1"; }
    void changed() { log << "2"; }
    void focusLost() { log << "3"; }
    void setByProgram() { log << "10"; }
    void committed() { log << "11"; }
    void extra() { log << "extra"; }
};

// A binding that only writes its calls into the recorder's log.
class LoggingBinding : public QObject, public UIIBinding
{
public:
    // Keeps only the pointer, so the list has to be alive whenever the binding is called.
    explicit LoggingBinding(QStringList* log) : m_log(log) {}
    void updateUI() override { *m_log << "updateUI"; }
    void updateProperty() override { *m_log << "update"; }
    // Passes the interface's call on to QObject, which makes the input the owner that deletes this
    // binding.
    void setParent(QObject* parent) override { QObject::setParent(parent); }
    void setInput(UIIUserInput* input) override { m_input = input; }
    void validate() override { *m_log << "validate"; }

    UIIUserInput* m_input = nullptr;

private:
    QStringList* m_log;
};

// One adaptor of each kind, set up as a panel would: ranges, decimals, items.
UIIWidget* makeInput(const QString& kind)
{
    // The caller owns the result. Kinds are matched by name, and a name not matched here gives a
    // line edit, which is how "line" works.
    if (kind == "check")
        return new UIWidgetFor<QCheckBox>;
    if (kind == "combo") {
        auto* c = new UIWidgetFor<QComboBox>;
        c->addItem("zero", 0);
        c->addItem("one", 1);
        c->addItem("two", 2);
        return c;
    }
    if (kind == "spin") {
        auto* s = new UIWidgetFor<QSpinBox>;
        // Wide enough for the 42 set by a test and for single steps around it, so no key press is
        // swallowed at a limit.
        s->setRange(-10, 200);
        return s;
    }
    if (kind == "double") {
        auto* d = new UIWidgetFor<QDoubleSpinBox>;
        d->setRange(-10, 100);
        d->setDecimals(2);
        return d;
    }
    return new UIWidgetFor<QLineEdit>;
}

} // namespace

// Qt Test runs the private slots, pairing each _data slot with the test of the same name. Log
// entries are relay numbers, mixed with the binding's calls where a LoggingBinding shares the
// list.
class TestUIWidgetFor : public QObject
{
    Q_OBJECT

private slots:
    void userEditRunsRelaysInOrder_data();
    void userEditRunsRelaysInOrder();
    void setValueSilencesUserRelays_data();
    void setValueSilencesUserRelays();
    void setValueOfShownValueOnlyFiresSetByProgram_data();
    void setValueOfShownValueOnlyFiresSetByProgram();
    void valueAndText();
    void comboBoxWithoutItems();
    void comboBoxAddItemsInKeyOrder();
    void comboBoxKindsOneAndTwoShareOneRelay();
    void connectToKindWithoutRelayDoesNothing();
    void focusOutOfBoundLineEditCommitsThenValidates();
    void setBindingTwiceReplacesTheFirst();
    void setBindingHooksUpdateOnCommitted();
    void setEnabledFollowsBuddy();
    void dependsOnForwardsEditingFinished();
    void comboBoxRefusesValidatorsAndDependencies();
    void showErrorPutsTipAtWidget();
};

// What one user edit of each kind runs, in order (Recorder listens in ascending kind order,
// so on a combo box the shared relay 1/2 reaches "1" before "2").
void TestUIWidgetFor::userEditRunsRelaysInOrder_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("expected");
    // One toggle both commits and finishes, so a single key press reaches relays 11, 2, 0 and 1.
    QTest::newRow("check box: space") << "check" << QStringList{ "11", "2", "0", "1" };
    QTest::newRow("combo box: down") << "combo" << QStringList{ "11", "1", "2", "0" };
    // Return makes Qt's spin boxes announce the value once more before editingFinished.
    QTest::newRow("spin box: up, return") << "spin" << QStringList{ "11", "2", "0", "11", "2", "0", "1" };
    QTest::newRow("double spin box: up, return") << "double" << QStringList{ "11", "2", "0", "11", "2", "0", "1" };
    // Typing fires only 0 and 2; the commit on 11 waits for Return and comes just before 1.
    QTest::newRow("line edit: x, return") << "line" << QStringList{ "0", "2", "11", "1" };
}

void TestUIWidgetFor::userEditRunsRelaysInOrder()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, expected);
    std::unique_ptr<UIIWidget> input(makeInput(kind));
    Recorder rec;
    rec.listenTo(input.get());
    // Keys must go to the QWidget itself, as UIIWidget is only the interface to it.
    QWidget* w = input->widget();
    if (kind == "check") {
        QTest::keyClick(w, Qt::Key_Space);
    } else if (kind == "combo") {
        QTest::keyClick(w, Qt::Key_Down);
    } else if (kind == "line") {
        QTest::keyClick(w, Qt::Key_X);
        QTest::keyClick(w, Qt::Key_Return);
    } else {
        QTest::keyClick(w, Qt::Key_Up);
        QTest::keyClick(w, Qt::Key_Return);
    }
    // Joined into one string so that a failure prints the whole sequence and not just the first
    // entry that differs.
    QCOMPARE(rec.log.join(','), expected.join(','));
}

// setValue with a new value: the listeners of kinds 0 and 11 stay silent (not on a line edit,
// whose setText feeds neither), relay 10 fires once.
void TestUIWidgetFor::setValueSilencesUserRelays_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QStringList>("expected");
    // Each row's value differs from what a new input shows, so a Qt change signal is certain to
    // occur.
    QTest::newRow("check box") << "check" << QVariant(true) << QStringList{ "2", "1", "10" };
    QTest::newRow("combo box") << "combo" << QVariant(2) << QStringList{ "1", "2", "10" };
    // No 1 here: setting a number does not count as finishing an edit, while check and combo boxes
    // report 1 on a change of state or item.
    QTest::newRow("spin box") << "spin" << QVariant(42) << QStringList{ "2", "10" };
    QTest::newRow("double spin box") << "double" << QVariant(4.5) << QStringList{ "2", "10" };
    QTest::newRow("line edit") << "line" << QVariant("abc") << QStringList{ "2", "10" };
}

void TestUIWidgetFor::setValueSilencesUserRelays()
{
    QFETCH(QString, kind);
    QFETCH(QVariant, value);
    QFETCH(QStringList, expected);
    std::unique_ptr<UIIWidget> input(makeInput(kind));
    Recorder rec;
    rec.listenTo(input.get());
    input->setValue(value);
    QCOMPARE(rec.log, expected);
    QCOMPARE(input->value(), value);

    // The relays are open again for the user afterwards.
    rec.log.clear();
    // Each key must cause a commit from the state just set: the combo box is at its last item and
    // can only go up, the spin box steps from 42 to 41, and a line edit commits on Return without
    // new text.
    if (kind == "check")
        QTest::keyClick(input->widget(), Qt::Key_Space);
    else if (kind == "combo")
        QTest::keyClick(input->widget(), Qt::Key_Up);
    else if (kind == "line")
        QTest::keyClick(input->widget(), Qt::Key_Return);
    else
        QTest::keyClick(input->widget(), Qt::Key_Down);
    // Relay 11 must be heard again; if setValue left it blocked, later user edits would never
    // reach a binding.
    QVERIFY2(rec.log.contains("11"), qPrintable(rec.log.join(',')));
}

void TestUIWidgetFor::setValueOfShownValueOnlyFiresSetByProgram_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QVariant>("value");
    // The values are what makeInput() leaves showing: unchecked, first item, 0 and 0.0. The line
    // edit is not part of this table.
    QTest::newRow("check box") << "check" << QVariant(false);
    QTest::newRow("combo box") << "combo" << QVariant(0);
    QTest::newRow("spin box") << "spin" << QVariant(0);
    QTest::newRow("double spin box") << "double" << QVariant(0.0);
}

void TestUIWidgetFor::setValueOfShownValueOnlyFiresSetByProgram()
{
    QFETCH(QString, kind);
    QFETCH(QVariant, value);
    std::unique_ptr<UIIWidget> input(makeInput(kind));
    Recorder rec;
    rec.listenTo(input.get());
    auto* binding = new LoggingBinding(&rec.log);
    input->setBinding(binding);
    // Drops the "updateUI" that setBinding logs, leaving only what setValue causes.
    rec.log.clear();
    input->setValue(value);
    // No Qt signal: relay 10 fires and the binding writes the value back once, directly.
    QStringList expected{ "update", "10" };
    if (kind != "check")
        expected = QStringList{ "10", "update" };
    QCOMPARE(rec.log, expected);
}

void TestUIWidgetFor::valueAndText()
{
    UIWidgetFor<QDoubleSpinBox> d;
    // The default maximum of a QDoubleSpinBox is 99.99, which would limit the value below.
    d.setRange(0, 1e9);
    d.setValue(1234567.0);
    // The adaptor's text uses six significant digits, so 1234567 reads 1.23457e+06; value() still
    // returns a double and should be used where precision counts.
    QCOMPARE(d.text(), QString("1.23457e+06"));
    QCOMPARE(d.value().userType(), int(QMetaType::Double));

    UIWidgetFor<QSpinBox> s;
    s.setRange(-10, 10);
    s.setValue(-5);
    QCOMPARE(s.text(), QString("-5"));
    QCOMPARE(s.value(), QVariant(-5));
    s.setValue(QVariant(99)); // out of range: the spin box limits it
    QCOMPARE(s.value(), QVariant(10));
    s.setValue(QVariant("-7"));
    QCOMPARE(s.value(), QVariant(-7));

    UIWidgetFor<QCheckBox> c;
    c.setTristate(true);
    c.setCheckState(Qt::PartiallyChecked);
    // Partially checked counts as off: only the fully checked state gives "On" and true.
    QCOMPARE(c.text(), QString("Off"));
    QCOMPARE(c.value(), QVariant(false));
    c.setValue(true);
    QCOMPARE(c.text(), QString("On"));
    QCOMPARE(c.value(), QVariant(true));

    UIWidgetFor<QLineEdit> l;
    l.setValue(2.5);
    QCOMPARE(l.text(), QString("2.5"));
    // A line edit returns text whatever type was set, so the number 2.5 comes back as the string
    // "2.5".
    QCOMPARE(l.value(), QVariant(QString("2.5")));

    UIWidgetFor<QComboBox> b;
    b.addItem("ten", 10);
    b.addItem("twenty", 20);
    b.setValue(20);
    QCOMPARE(b.text(), QString("twenty"));
    // The value is the item's data and the text its label; setValue searches by data.
    QCOMPARE(b.value(), QVariant(20));
}

void TestUIWidgetFor::comboBoxWithoutItems()
{
    UIWidgetFor<QComboBox> b;
    Recorder rec;
    rec.listenTo(&b);
    QVERIFY(!b.value().isValid());
    QCOMPARE(b.text(), QString());
    b.setValue(3);
    QCOMPARE(b.currentIndex(), -1);
    // With no item to select, setValue ends without firing a relay, not even 10, and the index
    // stays at -1.
    QVERIFY(rec.log.isEmpty());
}

void TestUIWidgetFor::comboBoxAddItemsInKeyOrder()
{
    UIWidgetFor<QComboBox> b;
    b.addItem("first", 0);
    QMap<QString, QVariant> items;
    items.insert("2 ms", 2);
    items.insert("10 ms", 10);
    items.insert("1 s", 1000);
    b.addItems(items);
    QCOMPARE(b.count(), 4);
    QCOMPARE(b.itemText(0), QString("first"));
    // QMap orders its keys as text: "1 s" precedes "10 ms" because a space sorts before "0", and
    // "2 ms" comes last although 2 is the smallest number. addItems appends after existing items.
    QCOMPARE(b.itemText(1), QString("1 s"));
    QCOMPARE(b.itemText(2), QString("10 ms"));
    QCOMPARE(b.itemText(3), QString("2 ms"));
    QCOMPARE(b.itemData(2), QVariant(10));
    QVERIFY(b.itemIcon(2).isNull());
}

void TestUIWidgetFor::comboBoxKindsOneAndTwoShareOneRelay()
{
    std::unique_ptr<UIIWidget> b(makeInput("combo"));
    Recorder rec;
    b->connect(&rec, SLOT(finished()), UIIUserInput::EditingFinished);
    b->connect(&rec, SLOT(changed()), UIIUserInput::Changed);
    QTest::keyClick(b->widget(), Qt::Key_Down);
    // One change of item runs both slots once, in the order they were connected, since the two
    // kinds lead to the same relay.
    QCOMPARE(rec.log, (QStringList{ "1", "2" }));
}

void TestUIWidgetFor::connectToKindWithoutRelayDoesNothing()
{
    std::unique_ptr<UIIWidget> s(makeInput("spin"));
    Recorder rec;
    // Kinds 4 to 9, and 12 below, have no relay. Connecting to them is ignored, and the set, step
    // and Return that follow must not reach the slot.
    for (int kind = 4; kind <= 9; ++kind)
        s->connect(&rec, SLOT(extra()), kind);
    s->connect(&rec, SLOT(extra()), 12);
    s->setValue(5);
    QTest::keyClick(s->widget(), Qt::Key_Up);
    QTest::keyClick(s->widget(), Qt::Key_Return);
    QVERIFY(rec.log.isEmpty());
}

// Losing the focus after typing: the line edit commits (11 with its call), finishes (1), then
// the binding checks its value set, then relay 3 fires.
void TestUIWidgetFor::focusOutOfBoundLineEditCommitsThenValidates()
{
    UIWidgetFor<QLineEdit> l;
    Recorder rec;
    rec.listenTo(&l);
    l.setBinding(new LoggingBinding(&rec.log));
    QTest::keyClicks(&l, "7");
    // Removes the 0 and 2 logged by typing, and the binding's first refresh.
    rec.log.clear();
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    // Sent directly, so the test does not depend on the window system granting real focus.
    QApplication::sendEvent(&l, &out);
    QCOMPARE(rec.log, (QStringList{ "11", "update", "1", "validate", "3" }));
}

void TestUIWidgetFor::setBindingTwiceReplacesTheFirst()
{
    UIWidgetFor<QSpinBox> s;
    s.setRange(0, 100);
    QStringList firstLog, secondLog;
    // QPointer turns null when its object is deleted, which is how the test sees that the old
    // binding is gone.
    QPointer<LoggingBinding> first = new LoggingBinding(&firstLog);
    s.setBinding(first);
    QCOMPARE(first->parent(), static_cast<QObject*>(&s));
    // Comparing as UIIUserInput pointers lets the compiler adjust the address to that base class.
    QCOMPARE(first->m_input, static_cast<UIIUserInput*>(&s));
    QCOMPARE(firstLog, QStringList{ "updateUI" });
    auto* second = new LoggingBinding(&secondLog);
    s.setBinding(second);
    // Replacing a binding deletes the old one during the call, so a caller must not keep using a
    // pointer to it.
    QVERIFY(first.isNull());
    QCOMPARE(secondLog, QStringList{ "updateUI" });
    secondLog.clear();
    QTest::keyClick(&s, Qt::Key_Up);
    QCOMPARE(secondLog, QStringList{ "update" });
}

// The binding's update hangs on relay 11: it runs after relay 11's listeners, before relay 2.
void TestUIWidgetFor::setBindingHooksUpdateOnCommitted()
{
    UIWidgetFor<QCheckBox> c;
    Recorder rec;
    rec.listenTo(&c);
    c.setBinding(new LoggingBinding(&rec.log));
    rec.log.clear();
    QTest::keyClick(&c, Qt::Key_Space);
    // Recorder connected to relay 11 before the binding did, hence "11" before "update". Listeners
    // of 2, 0 and 1 run later and find the property already updated.
    QCOMPARE(rec.log, (QStringList{ "11", "update", "2", "0", "1" }));
}

void TestUIWidgetFor::setEnabledFollowsBuddy()
{
    QWidget parent;
    auto* s = new UIWidgetFor<QSpinBox>;
    s->setParent(&parent);
    QLabel* first = new QLabel("first", &parent);
    QLabel* label = new QLabel("label", &parent);
    s->setBuddy(first);
    s->setBuddy(label);
    s->setEnabled(false);
    QVERIFY(!s->isEnabled());
    QVERIFY(!label->isEnabled());
    // An input has one buddy: the second setBuddy replaced the first, so the first label no longer
    // follows.
    QVERIFY(first->isEnabled());
    s->setEnabled(true);
    QVERIFY(s->isEnabled());
    QVERIFY(label->isEnabled());

    // A label removed before its input: enabling the input touches nothing destroyed.
    delete label;
    s->setEnabled(false);
    QVERIFY(!s->isEnabled());
    s->setEnabled(true);
    QVERIFY(s->isEnabled());
}

void TestUIWidgetFor::dependsOnForwardsEditingFinished()
{
    std::unique_ptr<UIIWidget> other(makeInput("spin"));
    std::unique_ptr<UIIWidget> me(makeInput("line"));
    Recorder rec;
    me->connect(&rec, SLOT(finished()), UIIUserInput::EditingFinished);
    me->dependsOn(other.get());
    QTest::keyClick(other->widget(), Qt::Key_Up);
    // Stepping fires 11, 2 and 0 on the other input but not 1, and only 1 is passed on.
    QVERIFY(rec.log.isEmpty());
    QTest::keyClick(other->widget(), Qt::Key_Return);
    // Return fires relay 1 of the spin box, which triggers relay 1 of the line edit although
    // nobody edited the line.
    QCOMPARE(rec.log, QStringList{ "1" });
    me.reset(); // the dependent goes first: the other input carries on alone
    QTest::keyClick(other->widget(), Qt::Key_Return);
}

void TestUIWidgetFor::comboBoxRefusesValidatorsAndDependencies()
{
#ifdef QT_NO_DEBUG
    // Programming errors: with checks compiled out the combo box ignores the call and releases
    // the validator it was given.
    class Never : public UIIValidator
    {
    public:
        UIValidationResult validate(const QVariant&) override { return { "never", false, 0 }; }
    };
    std::unique_ptr<UIIWidget> b(makeInput("combo"));
    boost::shared_ptr<UIIValidator> v(new Never);
    b->addValidator(v);
    // The count is back to the test's own reference, so the box kept no copy.
    QCOMPARE(v.use_count(), 1L);
    QTest::keyClick(b->widget(), Qt::Key_Down);
    // The key press still moves from item 0 to item 1 although the validator answers false each
    // time.
    QCOMPARE(b->value(), QVariant(1));
#else
    QSKIP("consistency checks stop a debug build");
#endif
}

void TestUIWidgetFor::showErrorPutsTipAtWidget()
{
    QWidget parent;
    auto* l = new UIWidgetFor<QLineEdit>;
    l->setParent(&parent);
    // Moved away from the origin so that the tip's offset can be checked with positive
    // coordinates.
    l->move(40, 30);
    l->showError("Wrong");
    QLabel* tip = nullptr;
    // The tip is a child of the input's parent, not of the input, and its "InfoTip" property tells
    // it from other labels.
    for (QLabel* label : parent.findChildren<QLabel*>()) {
        if (label->property("InfoTip").isValid())
            tip = label;
    }
    QVERIFY(tip);
    QCOMPARE(tip->toolTip(), QString("Wrong"));
    // The tip sits 12 pixels left of and 8 above the input's corner: 40 - 12 = 28 and 30 - 8 = 22.
    QCOMPARE(tip->pos(), QPoint(28, 22));
    QVERIFY(!tip->pixmap(Qt::ReturnByValue).isNull());
    QCOMPARE(tip->size(), QSize(14, 14));
}

// Provides main() and the application object. The moc include must follow because Recorder and the
// test class are declared in this source file.
QTEST_MAIN(TestUIWidgetFor)
#include "tst_UIWidgetFor.moc"
