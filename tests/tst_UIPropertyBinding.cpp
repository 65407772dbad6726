// Two-way property binding: commits, write-back of the value as the widget shows it, the
// feedback guard, several inputs on one id, and a value set that goes before its inputs.
#include "ui/UIPropertyBinding.h"
#include "ui/UIWidgetFor.h"

#include <Properties>

#include <QLabel>
#include <QtTest>

#include <memory>

namespace {

// Has no members; it only selects the Properties instantiation. The set, its observers and
// UIPropertyBinding must name the same traits type to work together.
struct BindingTestTraits
{
};
typedef Properties<BindingTestTraits> TestSet;

enum { Id = 3, OtherId = 4 };

// Writes down every value stored in the set.
class WriteLog : public TestSet::IChangeObserver
{
public:
    // Registers at once, so the log starts with the next store. Tests that must not see the write
    // made by setBinding create the log after bind().
    explicit WriteLog(TestSet* set) : m_set(set) { set->addObserver(this); }
    // Set and log may go in either order: onDetach clears m_set when the set goes first, and then
    // there is nothing left to unregister from.
    ~WriteLog() override
    {
        if (m_set)
            m_set->removeObserver(this);
    }
    void onChanged(int id, const QVariant& value) override
    {
        // Logs repeated values too, which lets a test count writes rather than only see the final
        // value.
        if (id == Id)
            values << value;
    }
    void onError(int, const QString&) override {}
    void onDetach(TestSet*) override { m_set = nullptr; }

    QVariantList values;

private:
    TestSet* m_set;
};

// Reads the set whenever the panel's kind-0 slot runs.
class PanelSlot : public QObject
{
    Q_OBJECT

public:
    explicit PanelSlot(TestSet* set) : m_set(set) {}
    QVariantList seen;

public slots:
    // Reads the set and not the widget, so an entry shows what was already stored at the moment
    // the slot ran.
    void onEdited() { seen << m_set->value(Id); }

private:
    TestSet* m_set;
};

// An observer that refuses values above a limit by storing the limit instead.
class Limiter : public TestSet::IChangeObserver
{
public:
    // The set must outlive this observer: onDetach does nothing here and the destructor uses m_set
    // unconditionally.
    Limiter(TestSet* set, int limit) : m_set(set), m_limit(limit) { set->addObserver(this); }
    ~Limiter() override { m_set->removeObserver(this); }
    void onChanged(int id, const QVariant& value) override
    {
        // Stores from inside the notification. The nested store announces the limit itself, which
        // is not above the limit, so the recursion ends after one step.
        if (id == Id && value.toInt() > m_limit)
            m_set->setValue(Id, m_limit);
    }
    void onError(int, const QString&) override {}
    void onDetach(TestSet*) override {}

private:
    TestSet* m_set;
    int m_limit;
};

class Counter : public QObject
{
    Q_OBJECT

public:
    int n = 0;

public slots:
    void hit() { ++n; }
};

// Hands a new binding to the input. setBinding brings both sides together immediately: a stored
// value goes to the widget, otherwise the widget's own value is normally stored, though not for a
// combo box.
template <class W>
W* bind(W* input, TestSet* set, int id = Id)
{
    input->setBinding(new UIPropertyBinding<BindingTestTraits>(set, id));
    return input;
}

// Item data equals item index, so tests can use one number for both. The caller owns the box.
UIWidgetFor<QComboBox>* makeCombo()
{
    auto* c = new UIWidgetFor<QComboBox>;
    c->addItem("zero", 0);
    c->addItem("one", 1);
    c->addItem("two", 2);
    return c;
}

} // namespace

// Qt Test calls the private slots as tests and feeds a _data slot's rows to the slot of the same
// name. Each test builds its own set and inputs, so none relies on another having run.
class TestUIPropertyBinding : public QObject
{
    Q_OBJECT

private slots:
    void userCommitStoresOnce();
    void setValueOnBoundCheckBoxWritesTwice();
    void doubleSpinBoxStoresRoundedValue();
    void spinBoxStoresClampedValue();
    void comboBoxSetToKnownValue();
    void comboBoxSetToUnknownValue_data();
    void comboBoxSetToUnknownValue();
    void twoInputsOnOneIdAgree();
    void observerStoringAnotherValueWins();
    void otherIdIsIgnored();
    void setBindingOnUnstoredProperty();
    void focusOutChangesNothing();
    void propertyChangeReplacesTypedText();
    void typingIntoSpinBoxCommitsEachNumber();
    void destroyedValueSetLeavesBindingInert();
    void errorNoticeRefreshesAndShowsTip();
};

void TestUIPropertyBinding::userCommitStoresOnce()
{
    TestSet set;
    std::unique_ptr<UIWidgetFor<QSpinBox>> s(new UIWidgetFor<QSpinBox>);
    s->setRange(0, 100);
    bind(s.get(), &set);
    // Attached after bind(), which has already stored the initial 0; the log therefore holds only
    // the 1 from the key press.
    WriteLog log(&set);
    QTest::keyClick(s.get(), Qt::Key_Up);
    QCOMPARE(log.values, QVariantList{ 1 });
    QCOMPARE(set.value(Id), QVariant(1));
}

void TestUIPropertyBinding::setValueOnBoundCheckBoxWritesTwice()
{
    TestSet set;
    std::unique_ptr<UIWidgetFor<QCheckBox>> c(new UIWidgetFor<QCheckBox>);
    bind(c.get(), &set);
    QCOMPARE(set.value(Id), QVariant(false));
    WriteLog log(&set);
    c->setValue(true);
    QVERIFY(c->isChecked());
    // A call that changes the box costs two stores of the same value, so observers of the set must
    // cope with a repeat.
    QCOMPARE(log.values, (QVariantList{ true, true }));

    // Already showing the value: one direct write-back only.
    log.values.clear();
    c->setValue(true);
    QCOMPARE(log.values, QVariantList{ true });
}

void TestUIPropertyBinding::doubleSpinBoxStoresRoundedValue()
{
    TestSet set;
    std::unique_ptr<UIWidgetFor<QDoubleSpinBox>> d(new UIWidgetFor<QDoubleSpinBox>);
    // Decimals come before the range and the value because QDoubleSpinBox rounds both to the
    // precision in force.
    d->setDecimals(2);
    d->setRange(0, 10);
    bind(d.get(), &set);
    set.setValue(Id, 1.2345);
    QCOMPARE(d->text(), QString("1.23"));
    // The set was given 1.2345 but ends with 1.23, since the binding stores back what the box can
    // show.
    QCOMPARE(set.value(Id), QVariant(1.23));
    // Comparing two QVariants may convert between types, so the stored type is checked on its own.
    QCOMPARE(set.value(Id).userType(), int(QMetaType::Double));

    // Text from a line edit or a script reader goes through the locale conversion.
    set.setValue(Id, QString("2.5"));
    QCOMPARE(set.value(Id), QVariant(2.5));
}

void TestUIPropertyBinding::spinBoxStoresClampedValue()
{
    TestSet set;
    std::unique_ptr<UIWidgetFor<QSpinBox>> s(new UIWidgetFor<QSpinBox>);
    s->setRange(-5, 50);
    bind(s.get(), &set);
    set.setValue(Id, 500);
    // 500 is limited to the maximum of 50 by the box, and the write-back then replaces the 500 in
    // the set.
    QCOMPARE(s->value(), QVariant(50));
    QCOMPARE(set.value(Id), QVariant(50));
    set.setValue(Id, 2.9);
    // The fraction is cut off rather than rounded: 2.9 becomes 2 in the box, and that is what the
    // set keeps.
    QCOMPARE(set.value(Id), QVariant(2));
}

void TestUIPropertyBinding::comboBoxSetToKnownValue()
{
    TestSet set;
    std::unique_ptr<UIWidgetFor<QComboBox>> c(makeCombo());
    bind(c.get(), &set);
    // Qt's own setter, not the adaptor's setValue: the index change is committed to the set just
    // like a choice by the user.
    c->setCurrentIndex(1);
    QCOMPARE(set.value(Id), QVariant(1));
    Counter setByProgram;
    c->connect(&setByProgram, SLOT(hit()), UIIUserInput::SetByProgram);
    c->setValue(2);
    QCOMPARE(c->currentIndex(), 2);
    QCOMPARE(setByProgram.n, 1);
    QCOMPARE(set.value(Id), QVariant(2));
}

// A value no item carries: the box shows its first item; only a change of item stores the
// first item's data.
void TestUIPropertyBinding::comboBoxSetToUnknownValue_data()
{
    // Serves as both the first stored value and the expected index, as the two are equal in
    // makeCombo().
    QTest::addColumn<int>("startIndex");
    QTest::addColumn<QVariant>("stored");
    // Going from item 1 to item 0 is a change, so the data of item 0 is stored over the 7.
    QTest::newRow("showing another item") << 1 << QVariant(0);
    // Item 0 is already shown, nothing changes in the box, and the unknown 7 stays in the set.
    QTest::newRow("showing the first item") << 0 << QVariant(7);
}

void TestUIPropertyBinding::comboBoxSetToUnknownValue()
{
    QFETCH(int, startIndex);
    QFETCH(QVariant, stored);
    TestSet set;
    // Stored before bind(), so the binding moves the box to this item instead of leaving it at the
    // first one.
    set.setValue(Id, startIndex);
    std::unique_ptr<UIWidgetFor<QComboBox>> c(makeCombo());
    bind(c.get(), &set);
    QCOMPARE(c->currentIndex(), startIndex);
    Counter setByProgram;
    c->connect(&setByProgram, SLOT(hit()), UIIUserInput::SetByProgram);
    set.setValue(Id, 7);
    QCOMPARE(c->currentIndex(), 0);
    QCOMPARE(set.value(Id), stored);
    // Relay 10 stays silent when no item carries the value, unlike the known value in
    // comboBoxSetToKnownValue.
    QCOMPARE(setByProgram.n, 0);
}

void TestUIPropertyBinding::twoInputsOnOneIdAgree()
{
    TestSet set;
    std::unique_ptr<UIWidgetFor<QDoubleSpinBox>> fine(new UIWidgetFor<QDoubleSpinBox>);
    fine->setDecimals(2);
    fine->setRange(0, 100);
    // A step of 0.25 makes the first key press give a number that one decimal cannot show.
    fine->setSingleStep(0.25);
    std::unique_ptr<UIWidgetFor<QDoubleSpinBox>> coarse(new UIWidgetFor<QDoubleSpinBox>);
    coarse->setDecimals(1);
    coarse->setRange(0, 100);
    bind(fine.get(), &set);
    bind(coarse.get(), &set);

    // 0.25 in the fine box: the coarse box shows 0.3 and stores it; the fine box follows.
    QTest::keyClick(fine.get(), Qt::Key_Up);
    QCOMPARE(coarse->value(), QVariant(0.3));
    QCOMPARE(set.value(Id), QVariant(0.3));
    QCOMPARE(fine->value(), QVariant(0.3));

    QTest::keyClick(coarse.get(), Qt::Key_Up);
    // The coarse box keeps Qt's default step of 1, so 0.3 becomes 1.3, which both boxes can show
    // unchanged.
    QCOMPARE(set.value(Id), QVariant(1.3));
    QCOMPARE(fine->value(), QVariant(1.3));
}

void TestUIPropertyBinding::observerStoringAnotherValueWins()
{
    TestSet set;
    std::unique_ptr<UIWidgetFor<QSpinBox>> s(new UIWidgetFor<QSpinBox>);
    s->setRange(0, 100);
    set.setValue(Id, 9);
    bind(s.get(), &set);
    Limiter limiter(&set, 10);
    // From 9 to 10: not above the limit, so the limiter leaves it alone.
    QTest::keyClick(s.get(), Qt::Key_Up);
    QCOMPARE(s->value(), QVariant(10));
    QTest::keyClick(s.get(), Qt::Key_Up);
    QCOMPARE(set.value(Id), QVariant(10));
    // The second key press commits 11 and the limiter stores 10 during that notification. The box
    // must follow to 10 and must not write its 11 back.
    QCOMPARE(s->value(), QVariant(10));
}

void TestUIPropertyBinding::otherIdIsIgnored()
{
    TestSet set;
    std::unique_ptr<UIWidgetFor<QLineEdit>> l(new UIWidgetFor<QLineEdit>);
    bind(l.get(), &set);
    set.setValue(OtherId, "other");
    QCOMPARE(l->text(), QString());
    // Proves that the store did happen, so the unchanged line edit is not just the result of a
    // lost write.
    QVERIFY(!set.value(OtherId).toString().isEmpty());
}

void TestUIPropertyBinding::setBindingOnUnstoredProperty()
{
    TestSet set;
    std::unique_ptr<UIWidgetFor<QSpinBox>> s(new UIWidgetFor<QSpinBox>);
    s->setRange(5, 10);
    bind(s.get(), &set, 1);
    // The box starts at 0, setRange(5, 10) lifts it to 5, and binding to a property with no value
    // stores that 5.
    QCOMPARE(set.value(1), QVariant(5));

    std::unique_ptr<UIWidgetFor<QLineEdit>> l(new UIWidgetFor<QLineEdit>);
    bind(l.get(), &set, 2);
    QCOMPARE(set.value(2), QVariant(QString()));

    std::unique_ptr<UIWidgetFor<QCheckBox>> c(new UIWidgetFor<QCheckBox>);
    bind(c.get(), &set, 3);
    QCOMPARE(set.value(3), QVariant(false));

    std::unique_ptr<UIWidgetFor<QComboBox>> b(makeCombo());
    bind(b.get(), &set, 4);
    // The combo box is the exception: it shows its first item, yet the property stays without a
    // value until something is chosen or set.
    QVERIFY(!set.value(4).isValid());
    QCOMPARE(b->currentIndex(), 0);
}

void TestUIPropertyBinding::focusOutChangesNothing()
{
    QWidget parent;
    TestSet set;
    set.setValue(Id, 4);
    auto* s = bind(new UIWidgetFor<QSpinBox>, &set);
    // An error tip would become a child of this parent, so the search for labels below can find
    // it. The parent also owns the box and is destroyed after the set, so the binding must survive
    // the set's end.
    s->setParent(&parent);
    WriteLog log(&set);
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(s, &out);
    QCOMPARE(set.value(Id), QVariant(4));
    QVERIFY(parent.findChildren<QLabel*>().isEmpty());
}

void TestUIPropertyBinding::propertyChangeReplacesTypedText()
{
    TestSet set;
    std::unique_ptr<UIWidgetFor<QLineEdit>> l(new UIWidgetFor<QLineEdit>);
    bind(l.get(), &set);
    QTest::keyClicks(l.get(), "typed");
    QCOMPARE(set.value(Id), QVariant(QString())); // not committed yet
    WriteLog log(&set);
    set.setValue(Id, QString("device"));
    QCOMPARE(l->text(), QString("device"));
    // The first entry is the store itself, the second the binding writing back the text now shown.
    QCOMPARE(log.values, (QVariantList{ QString("device"), QString("device") }));
    // Return commits whatever the field holds; leftover typed text would overwrite the stored
    // value here.
    QTest::keyClick(l.get(), Qt::Key_Return);
    QCOMPARE(set.value(Id), QVariant(QString("device")));
}

// Keyboard tracking stays on: each keystroke that changes the number commits it, and the
// panel's kind-0 slot runs after the set holds it.
void TestUIPropertyBinding::typingIntoSpinBoxCommitsEachNumber()
{
    TestSet set;
    std::unique_ptr<UIWidgetFor<QSpinBox>> s(new UIWidgetFor<QSpinBox>);
    s->setRange(0, 200);
    bind(s.get(), &set);
    PanelSlot panel(&set);
    s->connect(&panel, SLOT(onEdited()), UIIUserInput::Edited);
    WriteLog log(&set);
    // Select everything and delete it, so that the digits form a new number instead of extending
    // the initial 0.
    QTest::keyClick(s.get(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(s.get(), Qt::Key_Delete);
    // Emptying the field may commit or notify as well; only the digits are to be counted.
    log.values.clear();
    panel.seen.clear();
    QTest::keyClicks(s.get(), "125");
    QCOMPARE(log.values, (QVariantList{ 1, 12, 125 }));
    QCOMPARE(panel.seen, (QVariantList{ 1, 12, 125 }));
}

void TestUIPropertyBinding::destroyedValueSetLeavesBindingInert()
{
    // On the heap so that it can be destroyed while the bound box lives on.
    std::unique_ptr<TestSet> set(new TestSet);
    std::unique_ptr<UIWidgetFor<QSpinBox>> s(new UIWidgetFor<QSpinBox>);
    s->setRange(0, 100);
    bind(s.get(), set.get());
    set->setValue(Id, 17);
    set.reset();
    QCOMPARE(s->value(), QVariant(17));
    QTest::keyClick(s.get(), Qt::Key_Up);
    // The key press moved the box from 17 to 18 without a set; this call shows that the program
    // can still change it too.
    s->setValue(3);
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(s.get(), &out);
    QCOMPARE(s->value(), QVariant(3));
    s.reset(); // must not touch the destroyed set
}

void TestUIPropertyBinding::errorNoticeRefreshesAndShowsTip()
{
    QWidget parent;
    TestSet set;
    set.setValue(Id, 8);
    auto* s = new UIWidgetFor<QSpinBox>;
    s->setParent(&parent);
    auto* binding = new UIPropertyBinding<BindingTestTraits>(&set, Id);
    s->setBinding(binding);
    // With signals blocked the binding does not hear of the 3, so the box shows 3 while the set
    // still holds 8.
    s->blockSignals(true);
    s->QSpinBox::setValue(3); // the widget drifted without telling anyone
    s->blockSignals(false);
    binding->onError(OtherId, "ignored");
    QVERIFY(parent.findChildren<QLabel*>().isEmpty());
    binding->onError(Id, "Refused");
    // The notice makes the binding reload from the set, which brings the 8 back; the message goes
    // into the tip.
    QCOMPARE(s->value(), QVariant(8));
    const QList<QLabel*> tips = parent.findChildren<QLabel*>();
    QCOMPARE(tips.size(), 1);
    QCOMPARE(tips.at(0)->toolTip(), QString("Refused"));
}

// Supplies main() with an application object, which widgets need. The moc include after it is
// required because the Q_OBJECT classes are defined in this source file.
QTEST_MAIN(TestUIPropertyBinding)
#include "tst_UIPropertyBinding.moc"
