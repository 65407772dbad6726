// Enabling rules, validators, info tips and the input register.
#include "TestWait.h"

#include "ui/UIInfoTip.h"
#include "ui/UIPropertyBinding.h"
#include "ui/UIUserInputRegister.h"
#include "ui/UIWidgetFor.h"

#include <Properties>

#include <QLabel>
#include <QPointer>
#include <QtTest>

#include <memory>

namespace {

// An empty tag: it only picks an instantiation of Properties for these tests, so property ids are
// bare ints, such as the 1 used further down.
struct ValidatorTestTraits
{
};
typedef Properties<ValidatorTestTraits> TestSet;

// Keeps each notified value in the order it arrived, so a test can compare the first write with
// the last. It registers itself in the constructor and takes itself off in the destructor through
// a raw pointer, so the set has to outlive the log: declare the log after it.
class WriteLog : public TestSet::IChangeObserver
{
public:
    explicit WriteLog(TestSet* set) : m_set(set) { set->addObserver(this); }
    ~WriteLog() override { m_set->removeObserver(this); }
    void onChanged(int, const QVariant& value) override { values << value; }
    void onError(int, const QString&) override {}
    void onDetach(TestSet*) override {}
    QVariantList values;

private:
    TestSet* m_set;
};

// Refuses numbers above 10 and puts 10 in their place.
class AtMostTen : public UIIValidator
{
public:
    UIValidationResult validate(const QVariant& value) override
    {
        ++calls;
        if (value.toDouble() <= 10)
            return UIValidationResult();
        UIValidationResult r;
        r.ok = false;
        r.message = "At most 10.";
        // An int, whatever the input holds. The input converts it on the way in: a line edit ends
        // up with the text "10", a double spin box with 10.0.
        r.correctedValue = 10;
        return r;
    }
    int calls = 0;
};

// Only true is acceptable for a check box.
class MustBeOn : public UIIValidator
{
public:
    // Message and correction are filled in even for an accepted value, so ok has to be read before
    // either of them.
    UIValidationResult validate(const QVariant& value) override
    {
        UIValidationResult r;
        r.ok = value.toBool();
        r.message = "Must stay on.";
        r.correctedValue = true;
        return r;
    }
};

// A tip is a child of the widget's parent, not of the widget, and is told apart by its InfoTip
// property. Labels without that property do not match. The labels still belong to the parent, so
// don't keep the pointers past the next tip for the same widget.
QList<QLabel*> tipsOf(QWidget* parent, QWidget* widget)
{
    QList<QLabel*> tips;
    for (QLabel* label : parent->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (label->property("InfoTip") == UIInfoTip::identity(widget))
            tips << label;
    }
    return tips;
}

// The item data, not the index, is what value() returns: with { 0, 2, 5 } the third item gives 5.
// Qt makes the first item added to an empty combo box current, so the combo starts at the first
// number and rules added later see it at once. It has no parent yet: the caller takes ownership.
UIWidgetFor<QComboBox>* makeCombo(const QList<int>& data)
{
    auto* c = new UIWidgetFor<QComboBox>;
    for (int d : data)
        c->addItem(QString::number(d), d);
    return c;
}

} // namespace

// The slots share no members; each builds its own widgets, so any of them can run alone.
class TestUIEnablersValidators : public QObject
{
    Q_OBJECT

private slots:
    void rulesOfComboBoxSource();
    void ruleNeverUndoesItsEffect();
    void ruleReactsToSetValue();
    void ruleEnablesBuddyWithTarget();
    void destroyedTargetMakesRuleInert();
    void validatorCorrectsLineEdit();
    void validatorOnCheckBoxRunsOnSetValueToo();
    void validatorSharedByInputs();
    void tipReplacesEarlierTipOfSameWidget();
    void tipKindZeroRemovesTip();
    void tipGoesAfterTimeout();
    void tipWithoutTimeoutStays();
    void tipGoesWithItsWidget();
    void tipNeedsParentWidget();
    void tipForInput();
    void registerReturnsLastInput();
};

// disableWhen 0, disableWhen 1, enableWhen 2, enableWhen 3: selecting 1, 3, 0 leaves the
// target disabled, enabled, disabled. The rules act already when added.
void TestUIEnablersValidators::rulesOfComboBoxSource()
{
    std::unique_ptr<UIWidgetFor<QComboBox>> mode(makeCombo({ 0, 1, 2, 3 }));
    std::unique_ptr<UIWidgetFor<QSpinBox>> target(new UIWidgetFor<QSpinBox>);
    // The combo already stands at 0, so this rule fires while it is being added. The three rules
    // that follow don't match 0 and leave the target as it is.
    mode->disableWhen(target.get(), 0);
    QVERIFY(!target->isEnabled());
    mode->disableWhen(target.get(), 1);
    mode->enableWhen(target.get(), 2);
    mode->enableWhen(target.get(), 3);
    QVERIFY(!target->isEnabled());

    mode->setCurrentIndex(1);
    QVERIFY(!target->isEnabled());
    // Steps 1, 2, 3. Home then jumps straight back to 0 without stopping at the values between.
    QTest::keyClick(mode.get(), Qt::Key_Down);
    QTest::keyClick(mode.get(), Qt::Key_Down);
    QCOMPARE(mode->value(), QVariant(3));
    QVERIFY(target->isEnabled());
    QTest::keyClick(mode.get(), Qt::Key_Home);
    QCOMPARE(mode->value(), QVariant(0));
    QVERIFY(!target->isEnabled());
}

// A rule acts only when its value matches and does nothing on a mismatch. Starting disabled, the
// target stays so at 0, is enabled at 2 and is still enabled at 5. Switching both ways takes a
// pair of rules.
void TestUIEnablersValidators::ruleNeverUndoesItsEffect()
{
    std::unique_ptr<UIWidgetFor<QComboBox>> mode(makeCombo({ 0, 2, 5 }));
    std::unique_ptr<UIWidgetFor<QLineEdit>> target(new UIWidgetFor<QLineEdit>);
    target->setEnabled(false);
    mode->enableWhen(target.get(), 2);
    QVERIFY(!target->isEnabled());
    QTest::keyClick(mode.get(), Qt::Key_Down);
    QVERIFY(target->isEnabled());
    QTest::keyClick(mode.get(), Qt::Key_Down);
    QCOMPARE(mode->value(), QVariant(5));
    QVERIFY(target->isEnabled());
}

void TestUIEnablersValidators::ruleReactsToSetValue()
{
    std::unique_ptr<UIWidgetFor<QCheckBox>> on(new UIWidgetFor<QCheckBox>);
    std::unique_ptr<UIWidgetFor<QDoubleSpinBox>> target(new UIWidgetFor<QDoubleSpinBox>);
    on->enableWhen(target.get(), true);
    on->disableWhen(target.get(), false);
    QVERIFY(!target->isEnabled());
    on->setValue(true);
    QVERIFY(target->isEnabled());
    on->setValue(false);
    QVERIFY(!target->isEnabled());

    // A spin box source with a rule on a number; text sources compare as QVariant does.
    std::unique_ptr<UIWidgetFor<QSpinBox>> count(new UIWidgetFor<QSpinBox>);
    // A new spin box stands at 0, so this rule is idle until 4 is set. The check box has to enable
    // the target again first, or the last check would pass without the rule. With two sources on
    // one target, the latest match decides.
    count->disableWhen(target.get(), 4);
    on->setValue(true);
    count->setValue(4);
    QVERIFY(!target->isEnabled());
}

void TestUIEnablersValidators::ruleEnablesBuddyWithTarget()
{
    QWidget parent;
    auto* mode = makeCombo({ 0, 1 });
    auto* target = new UIWidgetFor<QSpinBox>;
    auto* label = new QLabel("Count", &parent);
    mode->setParent(&parent);
    target->setParent(&parent);
    // Set before the rules are added, because the first one matches the current 0 and already has
    // to reach the label.
    target->setBuddy(label);
    mode->disableWhen(target, 0);
    mode->enableWhen(target, 1);
    QVERIFY(!label->isEnabled());
    mode->setValue(1);
    QVERIFY(label->isEnabled());
}

// Each rule is a UIWidgetEnabler child of its source, so it can outlive its target. The second
// target shows that the other rules of the same source go on working.
void TestUIEnablersValidators::destroyedTargetMakesRuleInert()
{
    std::unique_ptr<UIWidgetFor<QComboBox>> mode(makeCombo({ 0, 1 }));
    auto* target = new UIWidgetFor<QLineEdit>;
    auto* other = new UIWidgetFor<QLineEdit>;
    mode->disableWhen(target, 1);
    mode->disableWhen(other, 1);
    QCOMPARE(mode->findChildren<UIWidgetEnabler*>().size(), 2);
    delete target;
    mode->setValue(1); // must not touch the destroyed target
    QVERIFY(!other->isEnabled());
    // Deferred deletions wait for an event loop, and none runs here, so they are delivered by hand
    // before the enablers are counted again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(mode->findChildren<UIWidgetEnabler*>().size(), 1);
    mode->setValue(0);
    delete other;
}

// 15 is typed and committed first (relay 11 runs before relay 1), then the validator puts 10
// into the edit and so into the property, and shows why.
void TestUIEnablersValidators::validatorCorrectsLineEdit()
{
    QWidget parent;
    TestSet set;
    set.setValue(1, QString("5"));
    auto* edit = new UIWidgetFor<QLineEdit>;
    edit->setParent(&parent);
    // Locals are destroyed in reverse order, so set goes before parent and the bound edit goes
    // last: the binding has to cope with its set disappearing first.
    edit->setBinding(new UIPropertyBinding<ValidatorTestTraits>(&set, 1));
    boost::shared_ptr<AtMostTen> validator(new AtMostTen);
    edit->addValidator(validator);
    // Created after the binding and the validator, so the log holds only what the typing below
    // causes.
    WriteLog log(&set);
    // With everything selected, the typed digits replace the "5" instead of joining it.
    edit->selectAll();
    QTest::keyClicks(edit, "15");
    // Typing alone doesn't validate; Return finishes the edit and does.
    QCOMPARE(validator->calls, 0);
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(log.values.first(), QVariant(QString("15")));
    QCOMPARE(log.values.last(), QVariant(QString("10")));
    QCOMPARE(edit->text(), QString("10"));
    QCOMPARE(set.value(1), QVariant(QString("10")));
    const QList<QLabel*> tips = tipsOf(&parent, edit);
    QCOMPARE(tips.size(), 1);
    QCOMPARE(tips.at(0)->toolTip(), QString("At most 10."));

    // An acceptable value leaves the old tip alone and shows nothing new.
    edit->selectAll();
    QTest::keyClicks(edit, "7");
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(set.value(1), QVariant(QString("7")));
    QCOMPARE(tipsOf(&parent, edit).size(), 1);
}

void TestUIEnablersValidators::validatorOnCheckBoxRunsOnSetValueToo()
{
    QWidget parent;
    auto* box = new UIWidgetFor<QCheckBox>;
    box->setParent(&parent);
    // Ticked before the validator is added, so the box starts from an accepted state. Both
    // setValue(false) and the Space key then try to clear it and are turned back to true.
    box->setChecked(true);
    box->addValidator(boost::shared_ptr<UIIValidator>(new MustBeOn));
    box->setValue(false);
    QCOMPARE(box->value(), QVariant(true));
    QCOMPARE(tipsOf(&parent, box).size(), 1);
    QTest::keyClick(box, Qt::Key_Space);
    QCOMPARE(box->value(), QVariant(true));
}

void TestUIEnablersValidators::validatorSharedByInputs()
{
    QWidget parent;
    boost::shared_ptr<AtMostTen> validator(new AtMostTen);
    auto* a = new UIWidgetFor<QSpinBox>;
    auto* b = new UIWidgetFor<QDoubleSpinBox>;
    a->setParent(&parent);
    b->setParent(&parent);
    a->addValidator(validator);
    b->addValidator(validator);
    // One reference held here and one by each input. Deleting an input gives its reference back,
    // hence 2 at the end.
    QCOMPARE(validator.use_count(), 3L);
    // 20 and 30 lie within the default spin box ranges, so they reach the validator unclamped.
    a->setValue(20);
    QTest::keyClick(a, Qt::Key_Return);
    b->setValue(30);
    QTest::keyClick(b, Qt::Key_Return);
    QCOMPARE(a->value(), QVariant(10));
    QCOMPARE(b->value(), QVariant(10.0));
    QCOMPARE(tipsOf(&parent, a).size(), 1);
    QCOMPARE(tipsOf(&parent, b).size(), 1);
    delete a;
    QCOMPARE(validator.use_count(), 2L);
}

void TestUIEnablersValidators::tipReplacesEarlierTipOfSameWidget()
{
    QWidget parent;
    auto* a = new QLineEdit(&parent);
    auto* b = new QLineEdit(&parent);
    a->move(50, 20);
    // The temporary ends with this statement, while the label it created lives on under the
    // parent.
    UIInfoTip(UIInfoTip::Error, a, "first", 5000);
    UIInfoTip(UIInfoTip::Error, b, "other", 5000);
    UIInfoTip(UIInfoTip::Information, a, "second", 5000);
    QList<QLabel*> tips = tipsOf(&parent, a);
    QCOMPARE(tips.size(), 1);
    QCOMPARE(tips.at(0)->toolTip(), QString("second"));
    // The tip sits 12 left of and 8 above the input's top left corner: (50 - 12, 20 - 8).
    QCOMPARE(tips.at(0)->pos(), QPoint(38, 12));
    QVERIFY(!tips.at(0)->pixmap(Qt::ReturnByValue).isNull());
    QCOMPARE(tipsOf(&parent, b).size(), 1);
    QCOMPARE(tipsOf(&parent, b).at(0)->toolTip(), QString("other"));
    QCOMPARE(UIInfoTip::identity(a).userType(), qMetaTypeId<quintptr>());
}

void TestUIEnablersValidators::tipKindZeroRemovesTip()
{
    QWidget parent;
    auto* a = new QLineEdit(&parent);
    UIInfoTip(UIInfoTip::Error, a, "error", -1);
    QCOMPARE(tipsOf(&parent, a).size(), 1);
    // Text and timeout have no effect with this kind. The label leaves the parent at once, without
    // waiting for the event loop.
    UIInfoTip(UIInfoTip::Remove, a, "ignored", 5000);
    QVERIFY(tipsOf(&parent, a).isEmpty());
    QCOMPARE(parent.findChildren<QLabel*>().size(), 0);
}

void TestUIEnablersValidators::tipGoesAfterTimeout()
{
    QWidget parent;
    auto* a = new QLineEdit(&parent);
    UIInfoTip(UIInfoTip::Error, a, "soon gone", 100);
    QCOMPARE(tipsOf(&parent, a).size(), 1);
    // The retrying check runs the event loop, which the tip's timer needs in order to fire. The
    // limit is only an upper bound.
    QTRY_VERIFY_WITH_TIMEOUT(tipsOf(&parent, a).isEmpty(), TestWait::LimitMs);
}

void TestUIEnablersValidators::tipWithoutTimeoutStays()
{
    QWidget parent;
    auto* a = new QLineEdit(&parent);
    UIInfoTip(UIInfoTip::Error, a, "stays", -1);
    // Timers get a chance to run first, so a timeout of -1 taken for a very short one would show
    // up here.
    QVERIFY(TestWait::passTimers(150));
    QCOMPARE(tipsOf(&parent, a).size(), 1);
}

// Qt's ownership would keep the tip, since it is a sibling of the widget; its removal has to
// follow from the widget's destruction. It may be deferred, so pending deletions are delivered
// before the check.
void TestUIEnablersValidators::tipGoesWithItsWidget()
{
    QWidget parent;
    auto* a = new QLineEdit(&parent);
    UIInfoTip(UIInfoTip::Error, a, "orphan", -1);
    delete a;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(parent.findChildren<QLabel*>().isEmpty());
}

void TestUIEnablersValidators::tipNeedsParentWidget()
{
    QLineEdit alone;
    UIInfoTip(UIInfoTip::Error, &alone, "nowhere", 5000);
    // A widget without a parent gets no tip, and the label must not land inside the widget itself
    // either.
    QVERIFY(alone.findChildren<QLabel*>().isEmpty());
}

void TestUIEnablersValidators::tipForInput()
{
    QWidget parent;
    auto* s = new UIWidgetFor<QSpinBox>;
    s->setParent(&parent);
    UIIUserInput* input = s;
    // Given the input interface instead of a widget, the tip must still carry the identity of the
    // spin box, or tipsOf() would not find it.
    UIInfoTip(UIInfoTip::Error, input, "through the input", 5000);
    QCOMPARE(tipsOf(&parent, s).size(), 1);
}

void TestUIEnablersValidators::registerReturnsLastInput()
{
    UIWidgetFor<QSpinBox> first;
    UIWidgetFor<QSpinBox> second;
    UIWidgetFor<QLineEdit> name;
    UIUserInputRegister reg;
    reg.registerInput("count", &first);
    reg.registerInput("name", &name);
    // The copy has its own entries: registering "count" again replaces the pointer in reg only.
    // The inputs are stack objects, so a register must not delete what it holds.
    UIUserInputRegister copy = reg;
    reg.registerInput("count", &second);
    QCOMPARE(reg.input("count"), static_cast<UIIUserInput*>(&second));
    QCOMPARE(reg.input("name"), static_cast<UIIUserInput*>(&name));
    QCOMPARE(copy.input("count"), static_cast<UIIUserInput*>(&first));
}

QTEST_MAIN(TestUIEnablersValidators)
#include "tst_UIEnablersValidators.moc"
