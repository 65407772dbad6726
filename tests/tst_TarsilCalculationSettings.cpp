/*
 * Checks a calculation's settings object: its default values, how it is filled from the attributes
 * of an XML element, and that copies share nothing. The settings hold an operation and an
 * expression, plus a nested presentation reached through presentation(). The XML tests go through
 * fromXml(), which collects the reader's messages in an XmlScriptResult. Attributes that are
 * absent or rejected are expected to leave the default in place.
 */
#include "settings/TarsilCalculationSettings.h"

#include <QDomDocument>
#include <QtTest>

typedef TarsilCalculationSettings C;
typedef TarsilDataPresentationSettings P;

namespace {

// The presentation values that fromElement() compares with those of a default object. An id left
// out here would go unchecked there.
const QList<int> kPresentationIds = {P::Label, P::YDescription, P::YMin, P::YMax, P::YScaling, P::YOffset,
                                     P::YModulus, P::YAxis, P::DefaultRange, P::AxisGroup, P::Linearise,
                                     P::Colour, P::Filter, P::FilterFC};

// The attributes are pasted into the element as they are, so they must already be quoted and
// escaped XML. They go in through one arg() call, which does not scan inserted text again, so an
// expression such as %1+%2 arrives unchanged.
C fromXml(const QString& attributes, XmlScriptResult& result)
{
    QDomDocument doc;
    // A parse failure only warns: the settings are then built from a null element, and the
    // caller's comparisons have to show the mistake.
    if (!doc.setContent(QStringLiteral("<calculation %1/>").arg(attributes)))
        qWarning() << "test document does not parse";
    return C(doc.documentElement(), result);
}

} // namespace

class tst_TarsilCalculationSettings : public QObject
{
    Q_OBJECT
private slots:
    void defaults()
    {
        const C c;
        QCOMPARE(c.value(C::Operation), QVariant(0));
        QCOMPARE(c.value(C::Expression), QVariant(QStringLiteral("1")));
        const P& p = c.presentation();
        QCOMPARE(p.label(), QStringLiteral("Math"));
        QCOMPARE(p.value(P::YDescription), QVariant(QStringLiteral("Math")));
        QCOMPARE(p.colour(), QColor(Qt::gray));
        QVERIFY(!p.hasYRange());
        QCOMPARE(p.value(P::AxisGroup), QVariant(1));
        QCOMPARE(p.value(P::YAxis), QVariant(0));
        QCOMPARE(p.yScaling(), 1.0);
        QCOMPARE(p.yOffset(), 0.0);
        QCOMPARE(p.filterFC(), 100.0); // the rest at the generic presentation defaults
        QCOMPARE(p.defaultRange(), 1.0);
    }

    void fromElement_data()
    {
        QTest::addColumn<QString>("attributes");
        QTest::addColumn<QVariant>("operation");
        QTest::addColumn<QVariant>("expression");
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("expression only") << "Expression=\"CH1*2\"" << QVariant(0) << QVariant("CH1*2") << QStringList();
        QTest::newRow("empty expression") << "Expression=\"\"" << QVariant(0) << QVariant("") << QStringList();
        QTest::newRow("integral") << "Operation=\"1\"" << QVariant(1) << QVariant("1") << QStringList();
        QTest::newRow("operation out of range") << "Operation=\"2\"" << QVariant(0) << QVariant("1")
            << QStringList{"Attribute \"Operation=2\" is out of range. Should be in the range [0 .. 1]. (1)"};
        // Operation stands first in the element, yet the YAxis message is expected first, so the
        // presentation must be read before the operation. Both bad values fall back to 0, and
        // neither stops Expression from being read.
        QTest::newRow("presentation messages first") << "Operation=\"x\" YAxis=\"5\" Expression=\"%1+%2\""
            << QVariant(0) << QVariant("%1+%2")
            << QStringList{"Attribute \"YAxis=5\" is out of range. Should be in the range [0 .. 2]. (1)",
                           "Attribute \"Operation=x\" is not defined correctly. Integer value is expected. (1)"};
    }
    void fromElement()
    {
        QFETCH(QString, attributes);
        QFETCH(QVariant, operation);
        QFETCH(QVariant, expression);
        QFETCH(QStringList, messages);
        XmlScriptResult result;
        const C c = fromXml(attributes, result);
        QCOMPARE(result.messages, messages);
        QCOMPARE(result.ok, messages.isEmpty());
        QCOMPARE(c.value(C::Operation), operation);
        // Comparing QVariants may convert between numbers and strings, depending on the Qt
        // version, so a numeric 1 could pass for "1"; the type is therefore checked separately.
        QCOMPARE(c.value(C::Expression).userType(), int(QMetaType::QString));
        QCOMPARE(c.value(C::Expression), expression);
        const C defaults;
        // This holds only while no row sets a valid presentation attribute; the rejected YAxis=5
        // passes because the value stays at 0.
        for (int id : kPresentationIds)
            QCOMPARE(c.presentation().value(id), defaults.presentation().value(id));
    }

    void elementCarriesPresentation()
    {
        XmlScriptResult result;
        const C c = fromXml(QStringLiteral("Expression=\"a-b\" Label=\"Diff\" YScaling=\"0.5\" Colour=\"black\" YAxis=\"1\""), result);
        QVERIFY(result.ok);
        QCOMPARE(c.value(C::Expression), QVariant(QStringLiteral("a-b")));
        QCOMPARE(c.presentation().label(), QStringLiteral("Diff"));
        // The description keeps its own default although Label was set: it does not follow the
        // label.
        QCOMPARE(c.presentation().value(P::YDescription), QVariant(QStringLiteral("Math")));
        QCOMPARE(c.presentation().yScaling(), 0.5);
        QCOMPARE(c.presentation().colour(), QColor(Qt::black));
        QCOMPARE(c.presentation().value(P::YAxis), QVariant(1));
    }

    void copiesAreIndependent()
    {
        XmlScriptResult result;
        const C original = fromXml(QStringLiteral("Expression=\"x\" Label=\"L\""), result);
        QList<C> list{original};
        C copy = list.first();
        copy.setValue(C::Expression, QStringLiteral("y"));
        // Changes the nested object through the copy; if copies shared one presentation, "M" would
        // also appear in the original and in the list's element.
        copy.presentation().setValue(P::Label, QStringLiteral("M"));
        QCOMPARE(original.value(C::Expression), QVariant(QStringLiteral("x")));
        QCOMPARE(original.presentation().label(), QStringLiteral("L"));
        QCOMPARE(list.first().presentation().label(), QStringLiteral("L"));

        // Assignment is tested apart from copy construction: it must replace values already there,
        // here the defaults "1" and "Math".
        C assigned;
        assigned = copy;
        QCOMPARE(assigned.value(C::Expression), QVariant(QStringLiteral("y")));
        QCOMPARE(assigned.presentation().label(), QStringLiteral("M"));
    }
};

QTEST_GUILESS_MAIN(tst_TarsilCalculationSettings)
#include "tst_TarsilCalculationSettings.moc"
