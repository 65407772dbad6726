// The graph and number panel settings: defaults, reading their script elements with good and bad
// attributes, presentation children and calculated channels, copies, and the factory operations
// of families without such a panel.
#include "frontend/panels/TarsilGraphWidgetSettings.h"
#include "frontend/panels/TarsilNumberWidgetSettings.h"

#include "settings/VariantConversion.h"

#include <QDomDocument>
#include <QtTest>

namespace {

// The document is static because a QDomElement is only a handle into its tree, so a local document
// would be gone by the time the caller reads the element. Every call replaces the tree, so hand an
// element to a settings constructor before asking for the next one, as the tests here do.
QDomElement element(const QString& xml)
{
    static QDomDocument document;
    QString error;
    const bool parsed = document.setContent(xml, &error);
    // Malformed XML is a mistake in the test itself, so the run aborts here instead of going on
    // with an empty element that would look like default settings.
    if (!parsed)
        qFatal("test XML does not parse: %s", qPrintable(error));
    return document.documentElement();
}

typedef TarsilGraphWidgetSettings G;
typedef TarsilNumberWidgetSettings N;
typedef TarsilDataPresentationSettings P;

} // namespace

// QtTest runs the private slots as tests and feeds each one from the slot of the same name ending
// in _data, if there is one. Since the Q_OBJECT class lives in a .cpp file, the moc output has to
// be included at the end.
class tst_PanelSettings : public QObject
{
    Q_OBJECT
private slots:
    void graphDefaults();
    void graphAttributes_data();
    void graphAttributes();
    void graphPresentationsAndCalculations();
    void graphCopyKeepsPresentationsAndCalculations();
    void numberAttributes_data();
    void numberAttributes();
    void numberPresentations();
    void factoriesOfFamiliesWithoutSuchPanel();
};

void tst_PanelSettings::graphDefaults()
{
    XmlScriptResult result;
    const G settings(element(QStringLiteral("<graph/>")), result);
    QVERIFY(result.ok);
    QVERIFY(result.messages.isEmpty());
    QCOMPARE(variantToInt(settings.value(G::SampleSources)), 0);
    const QList<int> on{G::ShowCursor1, G::ShowCursor2, G::ShowCursorWidget, G::Antialiasing, G::IncrementalUpdate};
    // The loop needs the boolean ids to be contiguous from ShowCursor1 to IncrementalUpdate. An
    // option added between them counts as expected off until it is listed in "on".
    for (int id = G::ShowCursor1; id <= G::IncrementalUpdate; ++id)
        QCOMPARE(settings.value(id).toBool(), on.contains(id));
    // The exact key list also pins down that 32 has no entry, which the list and presentation
    // tests below build on.
    QCOMPARE(settings.presentations().keys(), (QList<int>{1, 2, 4, 8, 16, 64, 128, 255, 256, 512}));
    QVERIFY(settings.calculations().isEmpty());
    G plain;
    QCOMPARE(plain.layoutStretch(), 1);
    QCOMPARE(plain.layoutRow(), -1);
}

void tst_PanelSettings::graphAttributes_data()
{
    QTest::addColumn<QString>("xml");
    // Ids are written as raw numbers, so reordering the settings enumeration breaks these rows
    // even when parsing is unchanged.
    QTest::addColumn<int>("id");
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<QStringList>("messages");

    // 1|2|32 would add up to 35; the unknown source 32 is left out without a message, giving 1+2 =
    // 3.
    QTest::newRow("list drops 32") << "<graph SampleSources=\"1|2|32\"/>" << 0 << QVariant(3) << QStringList();
    QTest::newRow("mask") << "<graph SampleSources=\"7\"/>" << 0 << QVariant(7) << QStringList();
    // One unreadable item discards the whole list: the result is the default 0, not the 1 that had
    // already been read.
    QTest::newRow("bad list") << "<graph SampleSources=\"1|x\"/>" << 0 << QVariant(0)
                              << QStringList{"Invalid value in list."};
    // This option is off by default, so true can only come from the attribute and shows that upper
    // case is accepted.
    QTest::newRow("bool TRUE") << "<graph ShowVisibilityWidget=\"TRUE\"/>" << 6 << QVariant(true) << QStringList();
    QTest::newRow("bool 0") << "<graph Antialiasing=\"0\"/>" << 10 << QVariant(false) << QStringList();
    // ShowCursor1 is on by default, so the value alone cannot tell a kept default from an accepted
    // "yes"; the message makes the difference.
    QTest::newRow("bool yes")
        << "<graph ShowCursor1=\"yes\"/>" << 1 << QVariant(true)
        << QStringList{"Attribute \"ShowCursor1=yes\" is not defined correctly. Bool value is expected. (1)"};
}

void tst_PanelSettings::graphAttributes()
{
    QFETCH(QString, xml);
    QFETCH(int, id);
    QFETCH(QVariant, expected);
    QFETCH(QStringList, messages);
    XmlScriptResult result;
    const G settings(element(xml), result);
    QCOMPARE(result.messages, messages);
    QCOMPARE(result.ok, messages.isEmpty());
    QCOMPARE(settings.value(id), expected);
}

void tst_PanelSettings::graphPresentationsAndCalculations()
{
    XmlScriptResult result;
    // Two elements name source 2 and must merge: the second sets only YScaling and may not reset
    // the label or offset from the first. The entries for 0x10 and 32 and the unknown child
    // element must all be passed over without a message.
    const G settings(element(QStringLiteral(
                         "<graph SampleSources=\"3\">"
                         " <presentation SampleSource=\"2\" Label=\"Probe\" YOffset=\"0.5\"/>"
                         " <presentation SampleSource=\"2\" YScaling=\"2\"/>"
                         " <presentation SampleSource=\"0x10\" Label=\"ignored\"/>"
                         " <presentation SampleSource=\"255\" Label=\"Timer\"/>"
                         " <presentation SampleSource=\"32\" Label=\"no entry\"/>"
                         " <calculation Expression=\"#1+#2\" Label=\"Sum\"/>"
                         " <calculation Expression=\"#1\" Operation=\"1\" Label=\"Integral\"/>"
                         " <other/>"
                         "</graph>")),
                     result);
    QVERIFY2(result.ok, qPrintable(result.messages.join('\n')));
    const P adc2 = settings.presentations().value(2);
    QCOMPARE(adc2.label(), QStringLiteral("Probe"));
    QCOMPARE(adc2.yOffset(), 0.5);
    QCOMPARE(adc2.yScaling(), 2.0);
    // Hexadecimal 0x10 would be 16; the untouched default label shows that the notation is not
    // accepted.
    QCOMPARE(settings.presentations().value(16).label(), QStringLiteral("Events 1"));
    QCOMPARE(settings.presentations().value(255).label(), QStringLiteral("Timer"));
    // Asks contains() because value() would return a default-constructed entry for a missing key
    // and hide the difference.
    QVERIFY(!settings.presentations().contains(32));
    QCOMPARE(settings.calculations().size(), 2);
    QCOMPARE(settings.calculations().at(0).presentation().label(), QStringLiteral("Sum"));
    QCOMPARE(settings.calculations().at(1).presentation().label(), QStringLiteral("Integral"));

    // The older flat form fills the entries per source.
    XmlScriptResult flat;
    const G old(element(QStringLiteral("<graph><presentation ADC1Label=\"Old\"/></graph>")), flat);
    QVERIFY(flat.ok);
    QCOMPARE(old.presentations().value(1).label(), QStringLiteral("Old"));

    // A bad presentation attribute is reported and leaves the rest of the entry.
    XmlScriptResult bad;
    // The bad YScaling stands before Label, so reading has to continue after the error. The
    // scaling stays at 1.0 and does not become the 0 of a failed conversion.
    const G broken(element(QStringLiteral("<graph><presentation SampleSource=\"1\" YScaling=\"abc\" Label=\"A\"/></graph>")),
                   bad);
    QVERIFY(!bad.ok);
    QCOMPARE(bad.messages.size(), 1);
    QCOMPARE(broken.presentations().value(1).label(), QStringLiteral("A"));
    QCOMPARE(broken.presentations().value(1).yScaling(), 1.0);
}

void tst_PanelSettings::graphCopyKeepsPresentationsAndCalculations()
{
    XmlScriptResult result;
    // The values differ from the defaults (ShowCursor2 on, no sources, no calculations), so a copy
    // that silently fell back to defaults would fail.
    const G settings(element(QStringLiteral("<graph SampleSources=\"1\" ShowCursor2=\"false\">"
                                            "<presentation SampleSource=\"1\" Label=\"X\"/>"
                                            "<calculation Expression=\"#1\"/></graph>")),
                     result);
    const G copy(settings);
    QCOMPARE(copy.value(G::ShowCursor2).toBool(), false);
    QCOMPARE(copy.presentations().value(1).label(), QStringLiteral("X"));
    QCOMPARE(copy.calculations().size(), 1);
    G assigned;
    assigned = settings;
    QCOMPARE(variantToInt(assigned.value(G::SampleSources)), 1);
    QCOMPARE(assigned.calculations().size(), 1);
}

void tst_PanelSettings::numberAttributes_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QVariantList>("expected"); // sources, digits, clear button
    QTest::addColumn<int>("messageCount");

    QTest::newRow("defaults") << "<number/>" << QVariantList{0, 3, false} << 0;
    // 514 is 512+2, so the mask has to hold sources above the lowest eight bits.
    QTest::newRow("good") << "<number SampleSources=\"514\" DecimalDigits=\"2\" ShowClearCounterWidget=\"true\"/>"
                          << QVariantList{514, 2, true} << 0;
    // An out-of-range value falls back to the default 3; it is not clamped to the limit 6.
    QTest::newRow("digits out of range") << "<number DecimalDigits=\"7\"/>" << QVariantList{0, 3, false} << 1;
    // The single message belongs to the digits; the valid SampleSources beside them is still
    // applied, with 32 dropped silently as in the graph panel.
    QTest::newRow("digits no number") << "<number DecimalDigits=\"two\" SampleSources=\"1|32\"/>"
                                      << QVariantList{1, 3, false} << 1;
}

void tst_PanelSettings::numberAttributes()
{
    QFETCH(QString, xml);
    QFETCH(QVariantList, expected);
    QFETCH(int, messageCount);
    XmlScriptResult result;
    const N settings(element(xml), result);
    QCOMPARE(result.messages.size(), messageCount);
    QCOMPARE(result.ok, messageCount == 0);
    QCOMPARE(variantToInt(settings.value(N::SampleSources)), expected.at(0).toInt());
    QCOMPARE(variantToInt(settings.value(N::DecimalDigits)), expected.at(1).toInt());
    QCOMPARE(settings.value(N::ShowClearCounterWidget).toBool(), expected.at(2).toBool());
    // Only the out-of-range row contains a quoted 7. Its message count was checked above, so
    // first() has an element to return.
    if (xml.contains(QLatin1String("\"7\"")))
        QCOMPARE(result.messages.first(),
                 QStringLiteral("Attribute \"DecimalDigits=7\" is out of range. Should be in the range [0 .. 6]. (1)"));
}

void tst_PanelSettings::numberPresentations()
{
    XmlScriptResult result;
    // Unlike a bad YScaling, an unreadable SampleSource skips its element without an error, and
    // the calculation child does not make the result fail either.
    const N settings(element(QStringLiteral("<number SampleSources=\"1\">"
                                            "<presentation SampleSource=\"1\" YDescription=\"mV\" YScaling=\"1000\"/>"
                                            "<presentation SampleSource=\"abc\" Label=\"dropped\"/>"
                                            "<calculation Expression=\"#1\"/></number>")),
                     result);
    QVERIFY(result.ok);
    QCOMPARE(settings.presentations().value(1).yScaling(), 1000.0);
    QCOMPARE(variantToString(settings.presentations().value(1).value(P::YDescription)), QStringLiteral("mV"));
    // Searches every entry, since a wrongly converted "abc" could have put the label under any
    // source.
    for (const P& p : settings.presentations())
        QVERIFY(p.label() != QLatin1String("dropped"));
}

void tst_PanelSettings::factoriesOfFamiliesWithoutSuchPanel()
{
    G graph;
    N number;
    QWidget parent;
    // ignoreMessage() has to come before the call that logs. It also acts as a check, because
    // QtTest fails the test if the exact text never appears.
    QTest::ignoreMessage(QtCriticalMsg, "TarsilGraphWidgetSettings: a Quorin Ondo has no graph panel");
    QVERIFY(!graph.createQuorinOndoWidget(&parent, nullptr, {}));
    QTest::ignoreMessage(QtCriticalMsg, "TarsilGraphWidgetSettings: a Quorin Generic has no graph panel");
    QVERIFY(!graph.createQuorinGenericWidget(&parent, nullptr, {}));
    QTest::ignoreMessage(QtCriticalMsg, "TarsilNumberWidgetSettings: a Quorin Wavo has no number panel");
    QVERIFY(!number.createQuorinWavoWidget(&parent, nullptr, {}, nullptr, {}));
    QTest::ignoreMessage(QtCriticalMsg, "TarsilNumberWidgetSettings: a Quorin Calma has no number panel");
    QVERIFY(!number.createQuorinCalmaWidget(&parent, nullptr, {}));
    // Returning null is not enough: a widget created and then abandoned would still hang on the
    // parent.
    QVERIFY(parent.findChildren<QWidget*>().isEmpty());
}

// QTEST_MAIN supplies the QApplication that the QWidget parent in the factory test needs; a
// guiless main would not do.
QTEST_MAIN(tst_PanelSettings)
#include "tst_PanelSettings.moc"
