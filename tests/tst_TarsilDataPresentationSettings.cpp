/*
 * Checks how the display settings of a data series are held, read and defaulted. A settings object
 * keeps its values as variants and converts them in typed getters; the tests put in numbers, typed
 * text and wrong types and look at what comes out. Two XML forms are covered: one element applied
 * on top of a base object, and flat attributes, prefixed by source, that are written straight into
 * a map of settings keyed by source number. Further tests cover the axis choice remembered per
 * group, the defaults of each source, and whether the default colours can be told apart. Error
 * messages are compared word for word and in order, so rewording or reordering them in the readers
 * breaks these tests.
 */
#include "settings/TarsilDataPresentationSettings.h"
#include "settings/TarsilDataPresentationSettings_deprecated.h"

#include <QDomDocument>
#include <QLocale>
#include <QtTest>

#include <cmath>

typedef TarsilDataPresentationSettings P;
typedef QMap<int, TarsilDataPresentationSettings> PresentationMap;

// A QTest data column holds its values through Qt's meta-type system, so the type has to be
// declared before yAxis_data() can have a column of it.
Q_DECLARE_METATYPE(P::AxisId)

namespace {

// The caller supplies the document because it holds the tree that the returned element belongs to,
// so it has to outlive the use of the element. Text that does not parse gives only a warning here;
// the failure then shows in the comparisons of the calling test.
QDomElement parseElement(QDomDocument& doc, const QString& xml)
{
    QString error;
    if (!doc.setContent(xml, &error))
        qWarning() << "test document does not parse:" << error;
    return doc.documentElement();
}

// Relative luminance and contrast ratio as the web's accessibility guidelines define them.
double luminance(const QColor& colour)
{
    // Undoes the sRGB transfer curve: a straight line near black, a power curve above it. A
    // channel of 0.5 becomes about 0.214, so averaging the stored values directly would give a
    // wrong luminance.
    const auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    // The weights add up to 1, so black gives 0 and white gives 1.
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

// How a colour looks to normal eyes (vision 0) and, after Machado, Oliveira and Fernandes
// (2009), at full severity, to protanopes (1), deuteranopes (2) and tritanopes (3): its CIELAB
// coordinates (D65 white).
struct Lab
{
    // Lightness from 0 to 100, then the two colour axes, which are signed and close to 0 for
    // greys.
    double l, a, b;
};

// Works in four steps: stored channels to linear light, the matrix of the vision, linear RGB to
// XYZ relative to white, and XYZ to CIELAB. The vision indexes the table unchecked, so it must be
// 0 to 3.
Lab seenAs(const QColor& colour, int vision)
{
    // The first matrix is the identity, for normal eyes. Every row adds up to 1 within rounding,
    // so greys and white look the same to all four kinds of eyes; a mistyped coefficient would
    // break that sum.
    static const double matrices[4][3][3] = {
        {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}},
        {{0.152286, 1.052583, -0.204868}, {0.114503, 0.786281, 0.099216}, {-0.003882, -0.048116, 1.051998}},
        {{0.367322, 0.860646, -0.227968}, {0.280085, 0.672501, 0.047413}, {-0.011820, 0.042940, 0.968881}},
        {{1.255528, -0.076749, -0.178779}, {-0.078411, 0.930809, 0.147602}, {0.004733, 0.691367, 0.303900}}};
    // The matrices apply to linear light, so the transfer curve has to be undone before the
    // multiplication.
    const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const double in[3] = {linear(colour.redF()), linear(colour.greenF()), linear(colour.blueF())};
    double rgb[3];
    for (int i = 0; i < 3; ++i) {
        const double* row = matrices[vision][i];
        // The negative coefficients can push a channel out of range. Pure red seen with vision 1
        // gives a blue of -0.003882, which is cut to 0 here so that the steps below get a
        // displayable colour.
        rgb[i] = qBound(0.0, row[0] * in[0] + row[1] * in[1] + row[2] * in[2], 1.0);
    }
    // The divisors are the X and Z of the D65 white, so white comes out at about 1 in all three
    // values. Y needs no divisor because its weights already add up to 1.
    const double x = (0.4124 * rgb[0] + 0.3576 * rgb[1] + 0.1805 * rgb[2]) / 0.95047;
    const double y = 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
    const double z = (0.0193 * rgb[0] + 0.1192 * rgb[1] + 0.9505 * rgb[2]) / 1.08883;
    // The straight part near black meets the cube root at the threshold, both giving about 0.207.
    // At zero it gives 16/116, which makes the lightness of black 116 * 16/116 - 16 = 0.
    const auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; };
    return Lab{116.0 * f(y) - 16.0, 500.0 * (f(x) - f(y)), 200.0 * (f(y) - f(z))};
}

// The CIE 1976 colour difference of two colours as one kind of eyes sees them.
double difference(const QColor& a, const QColor& b, int vision)
{
    const Lab p = seenAs(a, vision), q = seenAs(b, vision);
    // A plain distance in CIELAB: black against white gives about 100 for each vision, and equal
    // colours give 0.
    return std::sqrt((p.l - q.l) * (p.l - q.l) + (p.a - q.a) * (p.a - q.a) + (p.b - q.b) * (p.b - q.b));
}

} // namespace

// Qt Test runs the private slots in turn. A slot ending in _data fills the table of the slot with
// the same name without that ending, which then runs once per row. The two need not stand next to
// each other: the rows for sourceDefaults() come before the colour test, the function itself after
// it.
class tst_TarsilDataPresentationSettings : public QObject
{
    Q_OBJECT
private slots:
    // Runs after every test function and every data row, also after a failed one. The default
    // locale belongs to the whole process, so without this the German locale set by some tests
    // would change how later ones convert numbers and text.
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void defaults()
    {
        const P p;
        QCOMPARE(p.value(P::Label), QVariant(QStringLiteral("Data")));
        QCOMPARE(p.value(P::YDescription), QVariant(QStringLiteral("Y")));
        QCOMPARE(p.value(P::YMin), QVariant(0.0));
        QCOMPARE(p.value(P::YMax), QVariant(0.0));
        QCOMPARE(p.value(P::YScaling), QVariant(1.0));
        QCOMPARE(p.value(P::YOffset), QVariant(0.0));
        QCOMPARE(p.value(P::YModulus), QVariant(1.0));
        QCOMPARE(p.value(P::YAxis), QVariant(0));
        QCOMPARE(p.value(P::DefaultRange), QVariant(1.0));
        QCOMPARE(p.value(P::AxisGroup), QVariant(1));
        QCOMPARE(p.value(P::Linearise), QVariant(false));
        QCOMPARE(p.value(P::Colour).value<QColor>(), QColor(Qt::red));
        QCOMPARE(p.value(P::Filter), QVariant(0));
        QCOMPARE(p.value(P::FilterFC), QVariant(100.0));

        // The same defaults through the typed getters. Both Y bounds are 0.0, and equal bounds
        // mean that no range is set.
        QCOMPARE(p.label(), QStringLiteral("Data"));
        QVERIFY(!p.hasYRange());
        QCOMPARE(p.yScaling(), 1.0);
        QCOMPARE(p.yOffset(), 0.0);
        QCOMPARE(p.filter(), 0);
        QCOMPARE(p.filterFC(), 100.0);
        QCOMPARE(p.colour(), QColor(Qt::red));
        QCOMPARE(p.defaultRange(), 1.0);
        QCOMPARE(p.yModulus(), 1);
        QVERIFY(!p.linearise());
    }

    // A range counts as set when the two bounds differ after conversion to numbers. An int 2 and a
    // double 2.0 are therefore equal and give no range.
    void hasYRange_data()
    {
        QTest::addColumn<QVariant>("yMin");
        QTest::addColumn<QVariant>("yMax");
        QTest::addColumn<bool>("expected");
        QTest::newRow("-1 .. 1") << QVariant(-1.0) << QVariant(1.0) << true;
        QTest::newRow("equal") << QVariant(2.5) << QVariant(2.5) << false;
        QTest::newRow("int and double equal") << QVariant(2) << QVariant(2.0) << false;
        // The text equals 2.5 only with a decimal comma, which is why hasYRange() sets the German
        // locale for all rows.
        QTest::newRow("typed text in the user's locale") << QVariant(QStringLiteral("2,5")) << QVariant(2.5) << false;
        // NaN is unequal even to itself, so two NaN bounds count as a range.
        QTest::newRow("NaN") << QVariant(std::nan("")) << QVariant(std::nan("")) << true;
    }
    void hasYRange()
    {
        QFETCH(QVariant, yMin);
        QFETCH(QVariant, yMax);
        QFETCH(bool, expected);
        QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
        P p;
        p.setValue(P::YMin, yMin);
        p.setValue(P::YMax, yMax);
        QCOMPARE(p.hasYRange(), expected);
    }

    void gettersConvert()
    {
        QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
        P p;
        // The space groups the thousands and the comma is the decimal sign, so the getter must
        // give 1000.5.
        p.setValue(P::YScaling, QStringLiteral("1 000,5")); // as typed into a line edit
        p.setValue(P::YModulus, 7);
        p.setValue(P::Filter, QStringLiteral("2"));
        // A number kept as the label comes back as text in the user's locale, here with a decimal
        // comma.
        p.setValue(P::Label, 0.5);
        p.setValue(P::Colour, QStringLiteral("#00ff00"));
        QCOMPARE(p.yScaling(), 1000.5);
        QCOMPARE(p.yModulus(), 7);
        QCOMPARE(p.filter(), 2);
        QCOMPARE(p.label(), QStringLiteral("0,5"));
        QCOMPARE(p.colour(), QColor(Qt::green));
        // A number is no colour. The getter then gives an invalid colour and does not fall back to
        // the default red, so a caller can tell the difference.
        p.setValue(P::Colour, 12);
        QVERIFY(!p.colour().isValid());
    }

    // Each row gives faulty attributes and the exact messages expected. A value of the wrong type
    // and a value out of range are reported in different words.
    void elementForm_data()
    {
        QTest::addColumn<QString>("attributes");
        QTest::addColumn<QStringList>("messages");

        QTest::newRow("modulus 0") << "YModulus=\"0\""
            << QStringList{"Attribute \"YModulus=0\" is out of range. Should be in the range [1 .. 1000000]. (1)"};
        QTest::newRow("cut-off 0.5") << "FilterFC=\"0.5\""
            << QStringList{"Attribute \"FilterFC=0.5\" is out of range. Should be in the range [1 .. 2000]. (1)"};
        // The faulty value is quoted as it was written, while the limits are printed in short
        // form: -2000000 against -1e+06.
        QTest::newRow("wide double bounds") << "YMin=\"-2000000\""
            << QStringList{"Attribute \"YMin=-2000000\" is out of range. Should be in the range [-1e+06 .. 1e+06]. (1)"};
        // 2.5 would lie inside the range, but the modulus takes whole numbers only, so the type is
        // reported and not the range.
        QTest::newRow("modulus as decimal") << "YModulus=\"2.5\""
            << QStringList{"Attribute \"YModulus=2.5\" is not defined correctly. Integer value is expected. (1)"};
        // The attributes are written here in the reverse of the order in which they are reported.
        // The order comes from the reader, not from the XML. The colour message has its own form,
        // without the attribute's name or the trailing number.
        QTest::newRow("in declaration order") << "Filter=\"3\" Colour=\"nocolour\" YAxis=\"-1\" YScaling=\"x\""
            << QStringList{"Attribute \"YScaling=x\" is not defined correctly. Decimal value is expected. (1)",
                           "Attribute \"YAxis=-1\" is out of range. Should be in the range [0 .. 2]. (1)",
                           "Invalid colour definition.",
                           "Attribute \"Filter=3\" is out of range. Should be in the range [0 .. 2]. (1)"};
    }
    // Faulty attributes report and keep the base's values.
    void elementForm()
    {
        QFETCH(QString, attributes);
        QFETCH(QStringList, messages);
        P base;
        // These two differ from the generic defaults, 1 and "Data". A reader that dropped the base
        // and fell back to the defaults would otherwise pass unnoticed.
        base.setValue(P::YModulus, 3);
        base.setValue(P::Label, QStringLiteral("Base"));
        QDomDocument doc;
        XmlScriptResult result;
        const P p(base, parseElement(doc, QStringLiteral("<presentation %1/>").arg(attributes)), result);
        QCOMPARE(result.messages, messages);
        QVERIFY(!result.ok);
        // Goes through the other properties as well, so a faulty attribute that changed a
        // neighbouring value would be caught.
        for (int id : {P::Label, P::YDescription, P::YMin, P::YMax, P::YScaling, P::YOffset, P::YModulus, P::YAxis,
                       P::DefaultRange, P::AxisGroup, P::Linearise, P::Colour, P::Filter, P::FilterFC})
            QCOMPARE(p.value(id), base.value(id));
    }

    void elementSetsEveryAttribute()
    {
        QDomDocument doc;
        XmlScriptResult result;
        // The modulus, the axis, the filter and the cut-off are at the top of their ranges, which
        // shows that the upper limits are included. YMax is written with an exponent and must read
        // as 1000. The unknown attribute must be ignored without a message and leave the result
        // ok.
        const P p(P(), parseElement(doc, QStringLiteral(
            "<presentation Label=\"U\" YScaling=\"2\" YOffset=\"-3.5\" YDescription=\"U [mV]\" YMin=\"-10\""
            " YMax=\"1e3\" YModulus=\"1000000\" YAxis=\"2\" Linearise=\"true\" Colour=\"#0000ff\" Filter=\"2\""
            " FilterFC=\"2000\" Unknown=\"1\"/>")), result);
        QVERIFY(result.ok);
        QVERIFY(result.messages.isEmpty());
        QCOMPARE(p.label(), QStringLiteral("U"));
        QCOMPARE(p.yScaling(), 2.0);
        QCOMPARE(p.yOffset(), -3.5);
        QCOMPARE(p.value(P::YDescription), QVariant(QStringLiteral("U [mV]")));
        QCOMPARE(p.yMin(), -10.0);
        QCOMPARE(p.yMax(), 1000.0);
        QCOMPARE(p.value(P::YModulus), QVariant(1000000));
        QCOMPARE(p.value(P::YModulus).userType(), int(QMetaType::Int)); // an int when read from a script
        QCOMPARE(p.value(P::YAxis), QVariant(2));
        QVERIFY(p.linearise());
        QCOMPARE(p.colour(), QColor(Qt::blue));
        QCOMPARE(p.filter(), 2);
        QCOMPARE(p.filterFC(), 2000.0);
    }

    void elementChangesTheGivenBase()
    {
        PresentationMap defaults;
        defaultDataPresentations(defaults);
        QDomDocument doc;
        XmlScriptResult result;
        // Only the colour is given. The label, description, default range and axis group checked
        // below can therefore come only from the base, the default entry of source 0x40.
        const P p(defaults.value(0x40), parseElement(doc, QStringLiteral("<presentation Colour=\"blue\"/>")), result);
        QVERIFY(result.ok);
        QCOMPARE(p.label(), QStringLiteral("Frequency"));
        QCOMPARE(p.value(P::YDescription), QVariant(QStringLiteral("Frequency [Hz]")));
        QCOMPARE(p.defaultRange(), 100.0);
        QCOMPARE(p.value(P::AxisGroup), QVariant(2));
        QCOMPARE(p.colour(), QColor(Qt::blue));
        QCOMPARE(defaults.value(0x40).colour(), QColor(0x808080)); // the base is not changed
    }

    // With YAxis at 1 or 2 the axis is fixed and the map stays as it was. With 0 the axis group
    // decides: an axis already stored for the group under key 0 is returned, otherwise one is
    // chosen and stored there.
    void yAxis_data()
    {
        QTest::addColumn<int>("yAxis");
        QTest::addColumn<int>("group");
        QTest::addColumn<P::AxisMap>("before");
        QTest::addColumn<P::AxisId>("expected");
        QTest::addColumn<P::AxisMap>("after");

        P::AxisMap empty;
        P::AxisMap group2;
        group2[2][0] = P::AxisId(0, 0);
        P::AxisMap stored;
        stored[1][0] = P::AxisId(1, 3);
        P::AxisMap otherKeys;
        otherKeys[1][5] = P::AxisId(1, 0);
        otherKeys[1][7] = P::AxisId(0, 4);
        P::AxisMap otherKeysAfter = otherKeys;
        otherKeysAfter[1][0] = P::AxisId(1, 2);
        P::AxisMap both = group2;
        both[1][0] = P::AxisId(0, 0);

        QTest::newRow("first axis, map unused") << 1 << 1 << empty << P::AxisId(0, 0) << empty;
        QTest::newRow("second axis, map unused") << 2 << 2 << empty << P::AxisId(1, 0) << empty;
        QTest::newRow("group first asked") << 0 << 2 << empty << P::AxisId(0, 0) << group2;
        QTest::newRow("group asked again") << 0 << 1 << stored << P::AxisId(1, 3) << stored;
        // Group 2 already holds axis (0, 0), yet group 1 gets the same one: the entries of other
        // groups do not count in the choice.
        QTest::newRow("another group first asked") << 0 << 1 << group2 << P::AxisId(0, 0) << both;
        // Group 1 has two entries, under keys 5 and 7, but none under key 0. The new axis is (1,
        // 2), and it is stored under key 0 beside the other two.
        QTest::newRow("group with other keys") << 0 << 1 << otherKeys << P::AxisId(1, 2) << otherKeysAfter;
    }
    void yAxis()
    {
        QFETCH(int, yAxis);
        QFETCH(int, group);
        QFETCH(P::AxisMap, before);
        QFETCH(P::AxisId, expected);
        QFETCH(P::AxisMap, after);
        P p;
        p.setValue(P::YAxis, yAxis);
        p.setValue(P::AxisGroup, group);
        // The call may add an entry to the map it is given, so the map is compared afterwards as
        // well as the returned axis.
        P::AxisMap map = before;
        QCOMPARE(p.yAxis(map), expected);
        QCOMPARE(map, after);
        QCOMPARE(p.yAxis(map), expected); // the group keeps its axis
    }

    // Some colours occur more than once, such as 0x009e73 for ADC 3, the supply voltage and quad
    // 2. That is allowed because those sources never stand in the same list of
    // defaultColoursTellTheSeriesApart_data(). Before changing a colour here, check the lists its
    // source is in.
    void sourceDefaults_data()
    {
        QTest::addColumn<int>("source");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("description");
        QTest::addColumn<double>("halfRange");
        QTest::addColumn<int>("group");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("ADC 1") << 0x1 << "ADC 1" << "Voltage [V]" << 5.0 << 1 << QColor(0x2f8fd8);
        QTest::newRow("ADC 2") << 0x2 << "ADC 2" << "Voltage [V]" << 5.0 << 1 << QColor(0xd55e00);
        QTest::newRow("ADC 3") << 0x200 << "ADC 3" << "Voltage [V]" << 5.0 << 1 << QColor(0x009e73);
        QTest::newRow("supply voltage") << 0x80 << "Supply voltage" << "Voltage [V]" << 5.0 << 2 << QColor(0x009e73);
        QTest::newRow("supply current") << 0x100 << "Supply current" << "Current [uA]" << 5.0 << 2 << QColor(0xcc79a7);
        QTest::newRow("quad 1") << 0x4 << "Quad 1" << "Count" << 5.0 << 2 << QColor(0xcc79a7);
        QTest::newRow("quad 2") << 0x8 << "Quad 2" << "Count" << 5.0 << 2 << QColor(0x009e73);
        QTest::newRow("events") << 0x10 << "Events 1" << "Count" << 5.0 << 2 << QColor(0xa040f0);
        QTest::newRow("frequency") << 0x40 << "Frequency" << "Frequency [Hz]" << 100.0 << 2 << QColor(0x808080);
        QTest::newRow("stopwatch") << 0xff << "Stopwatch" << "Count" << 5.0 << 2 << QColor(0x2f8fd8);
    }
    void defaultColoursTellTheSeriesApart_data()
    {
        // The sources that each family's graph can show together.
        QTest::addColumn<QList<int>>("sources");
        // Only sources in the same list are compared with each other. A source added to a family's
        // graph has to be added to its list, or its colour goes unchecked there.
        QTest::newRow("Tarsil I") << QList<int>{0x1, 0x2, 0x4, 0x8, 0x10};
        QTest::newRow("Tarsil II") << QList<int>{0x1, 0x2, 0x10, 0x40};
        QTest::newRow("Alto") << QList<int>{0x1, 0x2, 0x80, 0x100};
        QTest::newRow("Trio") << QList<int>{0x1, 0x2, 0x200};
        QTest::newRow("Wavo") << QList<int>{0x80, 0x100};
    }
    void defaultColoursTellTheSeriesApart()
    {
        // Each pair of traces differs clearly (a CIE 1976 difference of at least 10) to normal,
        // protanopic, deuteranopic and tritanopic eyes, and every line has a contrast of at
        // least 3:1 on the light and on the dark background of the plot.
        QFETCH(QList<int>, sources);
        PresentationMap map;
        defaultDataPresentations(map);
        // The inner loop stops before the current source, so each pair is compared once: five
        // sources give 10 pairs, and 40 differences over the four visions.
        for (int i = 0; i < sources.size(); ++i) {
            const QColor colour = map.value(sources[i]).colour();
            // Together the two contrast limits leave a narrow band. At least 3:1 on white needs a
            // luminance of at most 1.05 / 3 - 0.05 = 0.30, and 3:1 on the dark background, whose
            // luminance is about 0.023, needs at least about 0.17. A new default colour has to lie
            // between them.
            QVERIFY2(contrast(colour, Qt::white) >= 3.0, qPrintable(colour.name()));
            QVERIFY2(contrast(colour, QColor(0x2a, 0x2a, 0x2a)) >= 3.0, qPrintable(colour.name()));
            for (int j = 0; j < i; ++j) {
                const QColor other = map.value(sources[j]).colour();
                for (int vision = 0; vision < 4; ++vision)
                    QVERIFY2(difference(colour, other, vision) >= 10.0,
                             qPrintable(QStringLiteral("%1 and %2 to eyes %3: %4")
                                            .arg(colour.name(), other.name())
                                            .arg(vision)
                                            .arg(difference(colour, other, vision))));
            }
        }
    }

    void sourceDefaults()
    {
        QFETCH(int, source);
        QFETCH(QString, label);
        QFETCH(QString, description);
        QFETCH(double, halfRange);
        QFETCH(int, group);
        QFETCH(QColor, colour);
        PresentationMap map;
        P foreign;
        foreign.setValue(P::Label, QStringLiteral("foreign"));
        // This key is none of the default sources, so its entry must survive the call untouched.
        map.insert(0x1000, foreign);
        P stale;
        stale.setValue(P::Label, QStringLiteral("stale"));
        // A second changed value, one that the source's own defaults do not mention. It would
        // remain if the call only merged its values into the entry already there.
        stale.setValue(P::YScaling, 9.0);
        map.insert(source, stale);

        defaultDataPresentations(map);
        // The ten default sources and the foreign entry. The stale entry shares its key with one
        // of the ten and adds nothing to the size.
        QCOMPARE(map.size(), 11);
        QCOMPARE(map.value(0x1000).label(), QStringLiteral("foreign"));
        const P p = map.value(source);
        QCOMPARE(p.label(), label);
        QCOMPARE(p.value(P::YDescription), QVariant(description));
        QCOMPARE(p.defaultRange(), halfRange);
        QCOMPARE(p.value(P::AxisGroup), QVariant(group));
        QCOMPARE(p.colour(), colour);
        QCOMPARE(p.yScaling(), 1.0); // replaced whole, the rest at the generic defaults
        QCOMPARE(p.filterFC(), 100.0);
    }

    // Every flat attribute name, its source and the property it sets.
    void flatFormNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("source");
        QTest::addColumn<int>("id");
        // The sources do not all take the same attributes: only the ADCs have a filter, and only
        // the quadratures a modulus. The number of each source is its key in the map.
        const struct { const char* prefix; int source; QList<int> ids; } rows[] = {
            {"ADC1", 0x1, {P::Label, P::YScaling, P::YDescription, P::YMin, P::YMax, P::Colour, P::YAxis, P::Filter, P::FilterFC}},
            {"ADC2", 0x2, {P::Label, P::YScaling, P::YDescription, P::YMin, P::YMax, P::YAxis, P::Colour, P::Filter, P::FilterFC}},
            {"Quadrature1", 0x4, {P::Label, P::YDescription, P::YScaling, P::YModulus, P::YMin, P::YMax, P::YAxis, P::Colour, P::Linearise}},
            {"Quadrature2", 0x8, {P::Label, P::YDescription, P::YScaling, P::YModulus, P::YMin, P::YMax, P::YAxis, P::Colour, P::Linearise}},
            {"Event1", 0x10, {P::Label, P::YScaling, P::YDescription, P::YMin, P::YMax, P::YAxis, P::Colour, P::Linearise}},
            {"Frequency1", 0x40, {P::Label, P::YScaling, P::YDescription, P::YMin, P::YMax, P::YAxis, P::Colour}},
            {"Stopwatch", 0xff, {P::Label, P::YScaling, P::YDescription, P::YMin, P::YMax, P::YAxis, P::Colour}},
        };
        // Linearise is left out because its word goes before the prefix, as in LineariseEvent1,
        // while the others follow it, as in ADC1Label. Any other property added to the rows needs
        // an entry here, or its name would be the bare prefix.
        const QMap<int, QString> suffix = {
            {P::Label, "Label"}, {P::YDescription, "YDescription"}, {P::YMin, "YMin"}, {P::YMax, "YMax"},
            {P::YScaling, "YScaling"}, {P::YModulus, "YModulus"}, {P::YAxis, "YAxis"}, {P::Colour, "Colour"},
            {P::Filter, "Filter"}, {P::FilterFC, "FilterFC"}};
        int count = 0;
        for (const auto& row : rows) {
            for (int id : row.ids) {
                const QString name = id == P::Linearise ? QStringLiteral("Linearise") + row.prefix
                                                        : QLatin1String(row.prefix) + suffix.value(id);
                QTest::newRow(qPrintable(name)) << name << row.source << id;
                ++count;
            }
        }
        // 9 + 9 + 9 + 9 + 8 + 7 + 7 names. The fixed total catches a row that loses or gains a
        // property by accident.
        QCOMPARE(count, 58);
    }
    void flatFormNames()
    {
        QFETCH(QString, name);
        QFETCH(int, source);
        QFETCH(int, id);
        // A value each kind accepts and that differs from every default.
        QString text = QStringLiteral("2");
        // The text "2" fits every numeric kind: the modulus takes 1 to 1000000, the cut-off 1 to
        // 2000, and the axis and filter 0 to 2.
        QVariant expected(2.0);
        if (id == P::Label || id == P::YDescription) {
            text = QStringLiteral("text");
            expected = text;
        } else if (id == P::Colour) {
            text = QStringLiteral("#010203");
            expected = QColor(1, 2, 3);
        } else if (id == P::Linearise) {
            // Capitals must be accepted too; elementSetsEveryAttribute() uses the small-letter
            // form.
            text = QStringLiteral("TRUE");
            expected = true;
        } else if (id == P::YModulus || id == P::YAxis || id == P::Filter) {
            expected = 2;
        }
        PresentationMap map;
        defaultDataPresentations(map);
        const PresentationMap before = map;
        QDomDocument doc;
        XmlScriptResult result;
        // The constructor does all the work and writes its results into the map passed to it, so
        // the map is what gets checked.
        TarsilDataPresentationSettings_deprecated flat(
            map, parseElement(doc, QStringLiteral("<presentation %1=\"%2\"/>").arg(name, text)), result);
        QVERIFY(result.ok);
        QVERIFY(result.messages.isEmpty());
        // Compares each property of each source with its value before the reading. Exactly one may
        // differ, so a name tied to the wrong source or property fails twice: at the value that
        // changed and at the one that did not.
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            for (int property : {P::Label, P::YDescription, P::YMin, P::YMax, P::YScaling, P::YOffset, P::YModulus,
                                 P::YAxis, P::DefaultRange, P::AxisGroup, P::Linearise, P::Colour, P::Filter, P::FilterFC}) {
                if (it.key() == source && property == id)
                    QCOMPARE(it.value().value(property), expected);
                else
                    QCOMPARE(it.value().value(property), before.value(it.key()).value(property));
            }
        }
    }

    void flatFormFillsSourcesAndReportsInOrder()
    {
        PresentationMap map;
        P adc2;
        adc2.setValue(P::Label, QStringLiteral("mine"));
        map.insert(0x2, adc2);
        // The flat form has no names for this source, so its entry has to stay in the map.
        map.insert(0x200, P());
        QDomDocument doc;
        XmlScriptResult result;
        // ADC1YOffset is not a name the flat form knows, so its bad value gives no message. The
        // stopwatch attribute stands first here but is reported last, because the reader goes
        // source by source.
        TarsilDataPresentationSettings_deprecated flat(map, parseElement(doc, QStringLiteral(
            "<presentation StopwatchYAxis=\"3\" ADC2Colour=\"#00ff00\" Quadrature1YModulus=\"0\" ADC1YMin=\"a\""
            " ADC1YOffset=\"x\" LineariseEvent1=\"TRUE\"/>")), result);
        QVERIFY(!result.ok);
        QCOMPARE(result.messages, (QStringList{
            "Attribute \"ADC1YMin=a\" is not defined correctly. Decimal value is expected. (1)",
            "Attribute \"Quadrature1YModulus=0\" is out of range. Should be in the range [1 .. 1000000]. (1)",
            "Attribute \"StopwatchYAxis=3\" is out of range. Should be in the range [0 .. 2]. (1)"}));
        // Five of the seven sources named by the flat form were added beside ADC 2 and the entry
        // at 0x200. The keys come out in ascending order, as a QMap keeps them.
        QCOMPARE(map.keys(), (QList<int>{0x1, 0x2, 0x4, 0x8, 0x10, 0x40, 0xff, 0x200}));
        QCOMPARE(map.value(0x2).label(), QStringLiteral("mine"));
        QCOMPARE(map.value(0x2).colour(), QColor(Qt::green));
        QCOMPARE(map.value(0x1).label(), QStringLiteral("Data")); // added with the generic defaults
        QCOMPARE(map.value(0x1).yOffset(), 0.0);                   // no flat attribute for the offset
        // A valid attribute takes effect even though others in the same element were faulty and
        // the result is not ok.
        QVERIFY(map.value(0x10).linearise());
        QVERIFY(flat.value(P::Label).isNull()); // its own value set stays empty
    }

    // The map of a panel is often a shared copy of another; reading must not touch that one.
    void flatFormOnSharedMap()
    {
        PresentationMap original;
        defaultDataPresentations(original);
        // After this assignment both maps share the same data. The first write through the copy
        // has to separate them, or the original would change with it.
        PresentationMap copy = original;
        QDomDocument doc;
        XmlScriptResult result;
        TarsilDataPresentationSettings_deprecated flat(
            copy, parseElement(doc, QStringLiteral("<presentation ADC1Label=\"new\" StopwatchLabel=\"sw\"/>")), result);
        QVERIFY(result.ok);
        QCOMPARE(copy.value(0x1).label(), QStringLiteral("new"));
        QCOMPARE(copy.value(0xff).label(), QStringLiteral("sw"));
        QCOMPARE(original.value(0x1).label(), QStringLiteral("ADC 1"));
        QCOMPARE(original.value(0xff).label(), QStringLiteral("Stopwatch"));
    }
};

// QColor and the XML classes need no window system, so a core application is enough and the test
// can run without a display. The moc output is included below because the class with Q_OBJECT is
// defined in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_TarsilDataPresentationSettings)
#include "tst_TarsilDataPresentationSettings.moc"
