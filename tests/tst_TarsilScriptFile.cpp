// The script file reader: the frame messages, the element tables of every family, the run
// mode, the panel list and its reader hooks, the Documents taking a script over, the example
// scripts, scripts nested too deep or too large, and seeded runs over mutated scripts.
#include "app/TarsilScriptElementReaders.h"
#include "app/TarsilScriptFile.h"
#include "app/TarsilScriptPanelReaders.h"

#include "frontend/alto/Tarsil_QuorinAlto_Document.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinCalma_Document.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinOndo_Document.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinWavo_Document.h"
#include "frontend/generic/Tarsil_QuorinGeneric_Document.h"
#include "frontend/panels/TarsilGraphWidgetSettings.h"
#include "frontend/panels/TarsilNumberWidgetSettings.h"
#include "frontend/tarsil1/Tarsil_I_Document.h"
#include "frontend/tarsil2/Tarsil_II_Document.h"
#include "frontend/trio/Tarsil_QuorinTrio_Document.h"
#include "controls/TarsilPSUWidgetSettings.h"
#include "controls/TarsilPWMWidgetSettings.h"
#include "controls/TarsilSignalGeneratorWidgetSettings.h"

#include "PanelTestSupport.h"
#include "TestRandomSeed.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace {

// The Documents of every family, as the device context record holds them.
struct Documents
{
    // The Documents supply the starting values for sets a script does not mention. Tests change
    // them before reading a script to tell a value taken over from a class default.
    Tarsil_I_Document tarsilI;
    Tarsil_II_Document tarsilII;
    Tarsil_QuorinAlto_Document alto;
    Tarsil_QuorinGeneric_Document generic;
    Tarsil_QuorinTrio_Document trio;
    Tarsil_QuorinCalma_Document calma;
    Tarsil_QuorinOndo_Document ondo;
    Tarsil_QuorinWavo_Document wavo;

    // Fills in every Document whatever the family, so a reader that turned to the wrong one would
    // find real values there and the comparison would show it. The pointers are good for as long
    // as this object lives, so it is declared before the scripts that use them.
    TarsilScriptSource source(int family)
    {
        TarsilScriptSource s;
        s.deviceType = family;
        s.tarsilI = &tarsilI;
        s.tarsilII = &tarsilII;
        s.alto = &alto;
        s.generic = &generic;
        s.trio = &trio;
        s.calma = &calma;
        s.ondo = &ondo;
        s.wavo = &wavo;
        return s;
    }
};

// A value of one of the script's value sets, by the set's name.
QVariant blockValue(const TarsilScriptFile& script, const QString& block, int property)
{
    // Each entry is a function and not a value, so a lookup reads the one set asked for. The
    // functions hold references to the parameters and must not leave this call.
    const QHash<QString, std::function<QVariant()>> blocks = {
        {"t1PWM", [&] { return script.getTarsil_I_DriverPWM().value(property); }},
        {"t1DAC", [&] { return script.getTarsil_I_DriverDAC().value(property); }},
        {"t1Stopwatch", [&] { return script.getTarsil_I_DriverStopwatch().value(property); }},
        {"t2PWM1", [&] { return script.getTarsil_II_DriverPWM1().value(property); }},
        {"t2PWM2", [&] { return script.getTarsil_II_DriverPWM2().value(property); }},
        {"t2DAC1", [&] { return script.getTarsil_II_DriverDAC1().value(property); }},
        {"t2DAC2", [&] { return script.getTarsil_II_DriverDAC2().value(property); }},
        {"t2Trigger", [&] { return script.getTarsil_II_DriverTriggerLevel().value(property); }},
        {"t2PWMFrequency", [&] { return script.getTarsil_II_DriverPWMFrequency().value(property); }},
        {"altoPWM", [&] { return script.getQuorinDriver_Alto_PWM().value(property); }},
        {"altoPWMFrequency", [&] { return script.getQuorinDriver_Alto_PWMFrequency().value(property); }},
        {"trioPWM1", [&] { return script.getQuorinDriver_Trio_PWM1().value(property); }},
        {"trioPWM2", [&] { return script.getQuorinDriver_Trio_PWM2().value(property); }},
        {"trioPWMFrequency", [&] { return script.getQuorinDriver_Trio_PWMFrequency().value(property); }},
    };
    // An unknown name yields a text that no row expects, so a mistyped block in the table fails
    // instead of passing as an empty value.
    return blocks.value(block, [] { return QVariant(QStringLiteral("no such block")); })();
}

// The text of every example script of the families named (of all families when none is named).
QList<QByteArray> exampleTexts(QStringList families = {})
{
    // The folder comes from the build, not from the working directory, so the tests find the
    // examples wherever they are started.
    const QDir root(QStringLiteral(TARSIL_EXAMPLES_DIR));
    if (families.isEmpty())
        families = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QList<QByteArray> texts;
    for (const QString& family : qAsConst(families)) {
        const QDir dir(root.filePath(family));
        for (const QString& name : dir.entryList({QStringLiteral("*.kvx")}, QDir::Files)) {
            // A file that cannot be opened is left out without a word. Callers therefore check the
            // size of the list before drawing from it.
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                texts << file.readAll();
        }
    }
    return texts;
}

} // namespace

class tst_TarsilScriptFile : public QObject
{
    Q_OBJECT

private:
    // Returns the path of a new script file. The QFile is closed by its destructor on return, so
    // the text is complete before the caller can read it. A failed open ends the program, because
    // the QtTest checks cannot leave a function that returns a value.
    QString write(const QByteArray& text)
    {
        const QString path = m_dir.filePath(QStringLiteral("s%1.kvx").arg(++m_count));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write a script");
        file.write(text);
        return path;
    }

    QTemporaryDir m_dir;
    // Raised before each use, so every script of one test object has a file of its own; the files
    // stay until the temporary directory is removed.
    int m_count = 0;

private slots:
    // Each test starts without the panel layer's element readers.
    void init();
    void frameMessages_data();
    void frameMessages();
    void missingFileKeepsPathAsTitle();
    void notWellFormed();
    void nestingAndSize_data();
    void nestingAndSize();
    void encodingsAndEntities_data();
    void encodingsAndEntities();
    void tooManyPanels();
    void deviceOutOfRangeReadsNothing();
    void modScriptIsValidAndEmpty();
    void tarsilIElements_data();
    void tarsilIElements();
    void tarsilIIElements();
    void tarsilIIDacStartsFromDocument();
    void supplyElements();
    void everyElementReachesItsBlock_data();
    void everyElementReachesItsBlock();
    void runModeFromConnectedFamily();
    void panelsAndHooks();
    void loadIntoDocuments();
    void examples_data();
    void examples();
    void mutatedScripts();
    void deepAndOversizedScripts();
};

// QtTest calls this before each test function and before each row of its data. The readers are
// registered for the whole program, so those put in by TarsilScriptPanelReaders::install() in one
// test would otherwise change what the next one reads. Tests that want them install them again.
void tst_TarsilScriptFile::init()
{
    for (const char* name : {"psucontrol", "pwmcontrol", "signalgenerator", "pwmoverride"})
        TarsilScriptElementReaders::unregister(QLatin1String(name));
}

void tst_TarsilScriptFile::frameMessages_data()
{
    QTest::addColumn<int>("family");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("messages");

    // The reader counts all top-level nodes, not just elements, so a declaration or a comment
    // before "config" makes two.
    const QString roots = QStringLiteral("Invalid number of root nodes. Only one expected, but found %1.");
    QTest::newRow("declaration") << 1 << QByteArray("<?xml version=\"1.0\"?><config/>") << QStringList{roots.arg(2)};
    // Cut short in the middle of a character after the root, it is the same script, whatever
    // encoding its declaration names (one Qt does not know reads as UTF-8).
    QTest::newRow("declaring UTF-8, a cut-off character at the end")
        << 1 << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><config/>\n\xe2\x82") << QStringList{roots.arg(2)};
    QTest::newRow("declaring an unknown encoding, a cut-off character at the end")
        << 1 << QByteArray("<?xml version=\"1.0\" encoding=\"x-none\"?><config/>\n\xe2\x82") << QStringList{roots.arg(2)};
    // A comment is a node of its own at the top level, so even this harmless text is refused with
    // a count of 2.
    QTest::newRow("comment") << 1 << QByteArray("<!-- c --><config/>") << QStringList{roots.arg(2)};
    // The count is right here but the name is not: tag names are compared with their case. The
    // message is the same one, now with the number 1.
    QTest::newRow("case") << 1 << QByteArray("<Config/>") << QStringList{roots.arg(1)};
    // The declared device is a valid model, just not the one the script is read for. Contrast
    // deviceOutOfRangeReadsNothing(), where the value itself is refused with another message.
    QTest::newRow("mismatch") << 1 << QByteArray("<config device=\"2\"/>")
                              << QStringList{QStringLiteral("Script and target device do not match.")};
    QTest::newRow("titel without name") << 3 << QByteArray("<config><titel/></config>")
                                        << QStringList{QStringLiteral("Attribute \"name\" is missing.")};
    QTest::newRow("dac without shape") << 2 << QByteArray("<config><dac1 Frequency=\"10\"/></config>")
                                       << QStringList{QStringLiteral("Attribute \"WaveformShape\" is missing.")};
}

void tst_TarsilScriptFile::frameMessages()
{
    QFETCH(int, family);
    QFETCH(QByteArray, text);
    QFETCH(QStringList, messages);
    Documents docs;
    const TarsilScriptFile script(write(text), docs.source(family));
    QVERIFY(!script.isValid());
    // Compares the whole list, so a second message caused by the first fault would fail the row
    // too.
    QCOMPARE(script.getErrors(), messages);
}

void tst_TarsilScriptFile::missingFileKeepsPathAsTitle()
{
    Documents docs;
    const QString path = m_dir.filePath(QStringLiteral("absent.kvx"));
    const TarsilScriptFile script(path, docs.source(1));
    QVERIFY(!script.isValid());
    QCOMPARE(script.getErrors(), QStringList{QStringLiteral("Unable to find script file.")});
    // The title starts out as the path and is replaced when a "titel" is read. Other tests here
    // rely on this to tell whether the content was read at all.
    QCOMPARE(script.getTitle(), path);
    // A directory is no script file either.
    const TarsilScriptFile directory(m_dir.path(), docs.source(1));
    // A directory exists on disk, so a bare check for existence would not be enough to give this
    // message.
    QCOMPARE(directory.getErrors(), QStringList{QStringLiteral("Unable to find script file.")});
}

void tst_TarsilScriptFile::notWellFormed()
{
    Documents docs;
    const TarsilScriptFile script(write("<config>\n<titel name=\"x\">\n</config>"), docs.source(1));
    QVERIFY(!script.isValid());
    QCOMPARE(script.getErrors().size(), 1);
    // The wording and the column belong to the parser and are left open. Fixed are a message that
    // starts with a visible character and the place at its end, with the line number 3.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\S.* \\(3,\\d+\\)$")).match(script.getErrors()[0]).hasMatch(),
             qPrintable(script.getErrors()[0]));
}

void tst_TarsilScriptFile::nestingAndSize_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message"); // empty: the script is valid

    // The place is line and column, both from 1. "config" is level 1, so of the 50,000 "ui"
    // elements the 256th is the first too deep. Before it stand 8 characters of "<config>" and 255
    // times 4 of "<ui>", which puts it at column 8 + 1020 + 1 = 1029.
    const QString tooDeep = QStringLiteral("The XML elements nest deeper than 256 levels. (%1,%2)");
    // A DOM parser recurses once per level: tens of thousands of levels overflow its stack.
    // The place is the start of the first element too deep.
    QTest::newRow("50,000 levels") << QByteArray("<config>") + QByteArray("<ui>").repeated(50000) << tooDeep.arg(1).arg(
        8 + 255 * 4 + 1);
    QTest::newRow("257 levels on line 3") << QByteArray("<config>\n<ui>\n") + QByteArray("<x>").repeated(255)
                                                 + QByteArray("</x>").repeated(255) + QByteArray("</ui></config>")
                                          << tooDeep.arg(3).arg(254 * 3 + 1);
    // "config" and 255 elements make exactly 256 levels: the limit itself is still allowed.
    QTest::newRow("256 levels") << QByteArray("<config>") + QByteArray("<x>").repeated(255)
                                       + QByteArray("</x>").repeated(255) + QByteArray("</config>")
                                << QString();
    // An encoding fault does not stop the count.
    QTest::newRow("Latin-1 byte, then 257 levels")
        << QByteArray("<config><titel name=\"\xb5\"/>\n<ui>") + QByteArray("<x>").repeated(300)
        << tooDeep.arg(2).arg(4 + 254 * 3 + 1);
    // Entities that refer to each other: refused before the parser expands them.
    QByteArray laughs = "<!DOCTYPE config [<!ENTITY e0 \"" + QByteArray(64, 'x') + "\">";
    // Each entity names the one before it 16 times, so its size grows sixteenfold: e0 is 64
    // characters, e4 is 4 MiB, e5 is 64 MiB and e7 would be 16 GiB, all from well under a kilobyte
    // of script.
    for (int i = 1; i < 8; ++i)
        laughs += "<!ENTITY e" + QByteArray::number(i) + " \"" + ("&e" + QByteArray::number(i - 1) + ";").repeated(16)
                  + "\">";
    laughs += "]>\n<config><titel name=\"&e7;\"/></config>";
    QTest::newRow("entities of entities")
        << laughs << QStringLiteral("The XML entities expand to more than 16 MiB of text. (2,22)");
    QByteArray attributes = "<config><ui><graph";
    // The names run from a0 to a1024, one more than the limit. They have to differ, because a
    // repeated attribute would make the text not well-formed and bring a different message.
    for (int i = 0; i < 1025; ++i)
        attributes += " a" + QByteArray::number(i) + "=\"1\"";
    // The place is the start of the element and not of the attribute too many: "<config><ui>"
    // takes 12 characters, so "<graph" is at column 13.
    QTest::newRow("1025 attributes on one element")
        << attributes + "/></ui></config>"
        << QStringLiteral("An XML element has more than 1024 attributes. (1,13)");
    // The padding alone has the full 16 MiB, so the tags around it push the text over the limit.
    // It sits in a comment, which keeps the XML well-formed, so size is the one reason to refuse
    // it.
    QByteArray large = QByteArray("<config><!-- ") + QByteArray(16 * 1024 * 1024, ' ');
    large.append(" --></config>");
    // This message gives no line or column: the size is judged for the text as a whole.
    QTest::newRow("larger than 16 MiB")
        << large << QStringLiteral("Unable to open script file. The XML text is larger than 16 MiB.");
}

void tst_TarsilScriptFile::nestingAndSize()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    Documents docs;
    const TarsilScriptFile script(write(text), docs.source(1));
    // A refused script must give this one message and nothing more, so the limits have to stop the
    // reading before later checks can add their own.
    QCOMPARE(script.getErrors(), message.isEmpty() ? QStringList() : QStringList{message});
    QCOMPARE(script.isValid(), message.isEmpty());
}

void tst_TarsilScriptFile::encodingsAndEntities_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("title");

    // The Alto example as an editor saves it in Latin-1, with no declaration, and in UTF-8.
    QFile example(QStringLiteral(TARSIL_EXAMPLES_DIR "/alto/current-and-voltage.kvx"));
    // A real example is used, so its other elements have to survive each encoding as well, not
    // just the title.
    QVERIFY(example.open(QIODevice::ReadOnly));
    const QByteArray alto = example.readAll();
    const QByteArray title("Alto: current and voltage");
    // If the example's title is ever changed, the replacements below would find nothing and the
    // rows would read an unchanged file. This check points to the cause.
    QVERIFY(alto.contains(title));
    // The micro and degree signs are one byte each in Latin-1 and two in UTF-8. As single bytes
    // they are not valid UTF-8, so the two files differ just where the reader has to tell them
    // apart.
    const QString shown = QStringLiteral("Alto: Strom in \u00b5A, 25 \u00b0C");
    // The copy matters: replace() changes the array it is called on, and the later rows need the
    // original title to be there.
    QTest::newRow("Latin-1") << QByteArray(alto).replace(title, shown.toLatin1()) << shown;
    QTest::newRow("UTF-8") << QByteArray(alto).replace(title, shown.toUtf8()) << shown;
    // An editor that cut the text short in the middle of a character after the root: the DOM
    // parser read the rest, and so do we.
    QTest::newRow("UTF-8, a cut-off character at the end")
        << QByteArray(alto).replace(title, shown.toUtf8()) + "\n\xe2\x82" << shown;
    // The same with a byte order mark.
    QTest::newRow("UTF-8 byte order mark, a cut-off character at the end")
        << "\xef\xbb\xbf" + QByteArray(alto).replace(title, shown.toUtf8()) + "\n\xe2\x82" << shown;
    // An entity no one declared reads as the DOM parser has always read it: a node of its own
    // among the elements, left out of an attribute's value.
    QTest::newRow("undeclared entity")
        << QByteArray("<config>&nbsp;<titel name=\"Strom&nbsp;in \xb5" "A\"/>&nbsp;</config>")
        << QStringLiteral("Stromin \u00b5A");
}

void tst_TarsilScriptFile::encodingsAndEntities()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, title);
    Documents docs;
    const TarsilScriptFile script(write(text), docs.source(3));
    // Checked along with the title: a misread byte must leave no message either, even where the
    // title still looks right.
    QVERIFY2(script.isValid(), qPrintable(script.getErrors().join('\n')));
    QCOMPARE(script.getTitle(), title);
}

void tst_TarsilScriptFile::tooManyPanels()
{
    // The examples open five panels at most; more than 64 is refused before one is made.
    TarsilScriptPanelReaders::install();
    Documents docs;
    // Ten times three panels makes 30. Twice that plus two graphs gives 62 in the first "ui", and
    // two more in the second reach 64.
    const QByteArray panels = QByteArray("<graph/><number/><psucontrol/>").repeated(10);
    const TarsilScriptFile sixtyFour(write("<config><titel name=\"T\"/><ui>" + panels + panels + "<graph/><graph/>"
                                           "</ui><ui><graph/><graph/></ui></config>"),
                                     docs.source(3));
    QVERIFY2(sixtyFour.isValid(), qPrintable(sixtyFour.getErrors().join('\n')));
    // All 64 are listed, which shows that the count runs over both "ui" elements and that the
    // limit itself is allowed.
    QCOMPARE(sixtyFour.getWidgetSettings().size(), 64);
    const QString refused = QStringLiteral("The script has %1 panels; a script may have at most 64.");
    const TarsilScriptFile sixtyFive(write("<config><titel name=\"T\"/><ui>" + panels + panels + "<graph/><graph/>"
                                           "</ui><ui><graph/><graph/><number/></ui></config>"),
                                     docs.source(3));
    QVERIFY(!sixtyFive.isValid());
    QCOMPARE(sixtyFive.getErrors(), QStringList{refused.arg(65)});
    // The refusal comes before the first panel is made, so a caller does not get the first 64 of
    // 65.
    QVERIFY(sixtyFive.getWidgetSettings().isEmpty());
    // Elements another family's panels would be, or none at all, are no panels.
    const TarsilScriptFile others(write("<config><ui>" + QByteArray("<psucontrol/><other/>").repeated(100)
                                        + "</ui></config>"),
                                  docs.source(1));
    QVERIFY2(others.isValid(), qPrintable(others.getErrors().join('\n')));
    const TarsilScriptFile tenThousand(
        write("<config><ui>" + QByteArray("<graph/>").repeated(10000) + "</ui></config>"), docs.source(1));
    // The message names the full 10,000, so the counting goes through to the end and does not stop
    // at the 65th panel.
    QCOMPARE(tenThousand.getErrors(), QStringList{refused.arg(10000)});
}

void tst_TarsilScriptFile::deviceOutOfRangeReadsNothing()
{
    Documents docs;
    // The attribute equals the family the script is read for, so the refusal cannot come from a
    // mismatch: the value 3 is itself not accepted in "device".
    const TarsilScriptFile script(write("<config device=\"3\"><titel name=\"T\"/></config>"), docs.source(3));
    QVERIFY(!script.isValid());
    QCOMPARE(script.getErrors().size(), 1);
    QVERIFY(!script.getErrors()[0].contains(QStringLiteral("do not match")));
    // The title is still the path, which shows that a fault in the frame stops the reading before
    // "titel". A fault in an element further in does not, as tarsilIIElements() shows.
    QVERIFY(script.getTitle() != QStringLiteral("T"));
}

void tst_TarsilScriptFile::modScriptIsValidAndEmpty()
{
    Documents docs;
    const QString path = write("<config><titel name=\"T\"/><ui><graph/></ui></config>");
    // For family 7 nothing inside the file is taken up, although both the title and the graph
    // would be read for other families. The script is valid all the same.
    const TarsilScriptFile script(path, docs.source(7));
    QVERIFY(script.isValid());
    QCOMPARE(script.getTitle(), path);
    QVERIFY(script.getWidgetSettings().isEmpty());
}

// Each row gives one element, the property to look at and whether the script stays valid. An
// expected period of 3 is what remains when nothing usable was given, so the rows with 3 have to
// be read together with "valid".
void tst_TarsilScriptFile::tarsilIElements_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("property");
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<bool>("valid");

    typedef Tarsil_I_DriverSampling S;
    // A period may be given by name or by code: "1ms" becomes the code 1, while a plain "3" in a
    // later row is taken as the code itself.
    QTest::newRow("period name") << QByteArray("<sampling SamplePeriod=\"1ms\"/>") << int(S::SamplePeriod)
                                 << QVariant(1) << true;
    // tarsilIElements() puts 777 into the Document's count first. The expected 1000 therefore
    // shows that a "sampling" element starts from the class defaults and not from the Document.
    QTest::newRow("count default") << QByteArray("<sampling SamplePeriod=\"1ms\"/>") << int(S::SampleCount)
                                   << QVariant(1000) << true;
    QTest::newRow("period code") << QByteArray("<sampling SamplePeriod=\"3\"/>") << int(S::SamplePeriod)
                                 << QVariant(3) << true;
    // A code outside the range is an error, but the property keeps 3 and is not set to 12 or cut
    // to the nearest allowed code.
    QTest::newRow("period 12") << QByteArray("<sampling SamplePeriod=\"12\"/>") << int(S::SamplePeriod)
                               << QVariant(3) << false;
    // Period names are compared with their case, so the capitals are an error. A tag with the
    // wrong case is different: it is skipped without a message, as the "capital tag" row shows.
    QTest::newRow("period capitals") << QByteArray("<sampling SamplePeriod=\"5MS\"/>") << int(S::SamplePeriod)
                                     << QVariant(3) << false;
    // In a list the single values are joined: 1 and 2 give 3. The 32 drops out without a message
    // and the script stays valid.
    QTest::newRow("sources list") << QByteArray("<sampling SampleSources=\"1|2|32\"/>") << int(S::SampleSources)
                                  << QVariant(3) << true;
    // A single number is taken as the finished mask and kept as it is: 67 is 64 + 2 + 1.
    QTest::newRow("sources mask") << QByteArray("<sampling SampleSources=\"67\"/>") << int(S::SampleSources)
                                  << QVariant(67) << true;
    QTest::newRow("capital tag skipped") << QByteArray("<Sampling SamplePeriod=\"1ms\"/>") << int(S::SamplePeriod)
                                         << QVariant(3) << true;
    // 5 MiB of digits (within the size bound) are refused at once, and the message quotes
    // only their start.
    QTest::newRow("period of 5 MiB") << "<sampling SamplePeriod=\"" + QByteArray(5 * 1024 * 1024, '7') + "\"/>"
                                     << int(S::SamplePeriod) << QVariant(3) << false;
    QTest::newRow("trigger skipped") << QByteArray("<trigger EventLevel=\"9\"/>") << int(S::SamplePeriod)
                                     << QVariant(3) << true;
}

void tst_TarsilScriptFile::tarsilIElements()
{
    QFETCH(QByteArray, body);
    QFETCH(int, property);
    QFETCH(QVariant, expected);
    QFETCH(bool, valid);
    Documents docs;
    // Differs from the class default of 1000, so the "count default" row can tell the two apart.
    docs.tarsilI.getSampling().setValue(Tarsil_I_DriverSampling::SampleCount, 777);
    const TarsilScriptFile script(write("<config>" + body + "</config>"), docs.source(1));
    QCOMPARE(script.isValid(), valid);
    // Compared as numbers, because the stored value and the row's value may be variants of
    // different types.
    QCOMPARE(script.getTarsil_I_DriverSampling().value(property).toInt(), expected.toInt());
    // An error quotes the offending value, which is 5 MiB long in one row. The bound keeps the
    // message fit to show, and the failure text is cut for the same reason.
    for (const QString& error : script.getErrors())
        QVERIFY2(error.size() < 1000, qPrintable(error.left(1000)));
}

void tst_TarsilScriptFile::tarsilIIElements()
{
    Documents docs;
    docs.tarsilII.getSampling().setValue(Tarsil_II_DriverSampling::SampleCount, 4321);
    // Neither the 70 of the script's "pwm2" nor the default of 50, so the checks below can name
    // the source of the value they find.
    docs.tarsilII.getPWM2().setValue(Tarsil_II_DriverPWM::DutyCycle, 33);
    // Packs several rules into one script: a timed output, two forms for one channel, an element
    // without its attribute, an action list in the wrong place and "loop" under "stopwatch". None
    // of it may cause a message.
    const TarsilScriptFile script(write("<config>"
                                        "<timer1 State=\"true\" Seconds=\"10\"/>"
                                        "<pwm2 DutyCycle=\"70\"/><digiout2 State=\"1\"/>"
                                        "<pwmfrequency/>"
                                        "<prestart><pwm1/></prestart>"
                                        "<stopwatch><loop/></stopwatch>"
                                        "</config>"),
                                  docs.source(2));
    QVERIFY2(script.isValid(), qPrintable(script.getErrors().join('\n')));
    const Tarsil_II_DriverPWM pwm1 = script.getTarsil_II_DriverPWM1();
    QCOMPARE(pwm1.value(Tarsil_II_DriverPWM::Mode).toInt(), 4);
    // The element says "true", yet the set holds false: the timed form is switched through
    // TimerMode and Seconds and does not take over the state.
    QCOMPARE(pwm1.value(Tarsil_II_DriverPWM::State).toBool(), false);
    QCOMPARE(pwm1.value(Tarsil_II_DriverPWM::TimerMode).toBool(), true);
    QCOMPARE(pwm1.value(Tarsil_II_DriverPWM::Seconds).toInt(), 10);
    // The later form decides; the digital form starts from the class defaults.
    QCOMPARE(script.getTarsil_II_DriverPWM2().value(Tarsil_II_DriverPWM::Mode).toInt(), 4);
    // 50 and not 70 shows that "digiout2" replaced what "pwm2" had set, and not 33 shows that it
    // did not go back to the Document.
    QCOMPARE(script.getTarsil_II_DriverPWM2().value(Tarsil_II_DriverPWM::DutyCycle).toInt(), 50);
    // No "Frequency": unset, read as 0.
    QCOMPARE(script.getTarsil_II_DriverPWMFrequency().value(Tarsil_II_DriverPWMFrequency::Frequency).toInt(), 0);
    // A set without an element keeps the Document's values.
    QCOMPARE(script.getTarsil_II_DriverSampling().value(Tarsil_II_DriverSampling::SampleCount).toInt(), 4321);
    // The run element here is "stopwatch", and it decides the mode. Without a run element the
    // Document's mode stays, as runModeFromConnectedFamily() shows.
    QCOMPARE(script.getMode(), 1);
    // Lists outside a run element and "loop" under "stopwatch" are not read.
    QVERIFY(script.getPreStartActions().isEmpty());
    QCOMPARE(script.getLoopSettings().value(TarsilLoopSettings::Loop).toBool(), false);

    // Two values out of range, in two different elements, followed by a good one. Reading goes on
    // after each error, so the user sees both messages at once and the title is still taken over.
    const TarsilScriptFile invalid(write("<config><sampling><loop WaitTime=\"150\"/></sampling>"
                                         "<pwm1 DutyCycle=\"150\"/><titel name=\"still read\"/></config>"),
                                   docs.source(2));
    QVERIFY(!invalid.isValid());
    QCOMPARE(invalid.getErrors().size(), 2);
    QCOMPARE(invalid.getTitle(), QStringLiteral("still read"));
}

void tst_TarsilScriptFile::tarsilIIDacStartsFromDocument()
{
    Documents docs;
    docs.tarsilII.getDAC1().setValue(Tarsil_II_DriverDAC::Frequency, 123.0);
    docs.tarsilI.getDAC().setValue(Tarsil_I_DriverDAC::Frequency, 456.0);
    // Gives the shape and nothing else. The shape is required, and leaving out the frequency is
    // what brings the starting value to light.
    const TarsilScriptFile t2(write("<config><dac1 WaveformShape=\"0\"/></config>"), docs.source(2));
    QCOMPARE(t2.getTarsil_II_DriverDAC1().value(Tarsil_II_DriverDAC::Frequency).toDouble(), 123.0);
    QCOMPARE(t2.getTarsil_II_DriverDAC1().value(Tarsil_II_DriverDAC::WaveformShape).toInt(), 0);
    const TarsilScriptFile t1(write("<config><dac WaveformShape=\"0\"/></config>"), docs.source(1));
    QCOMPARE(t1.getTarsil_I_DriverDAC().value(Tarsil_I_DriverDAC::Frequency).toDouble(), 1000.0);
}

void tst_TarsilScriptFile::supplyElements()
{
    Documents docs;
    // Alto: period names are the instrument's codes; "pwm2" is no Alto element.
    const TarsilScriptFile alto(write("<config><sampling SamplePeriod=\"2s\"><loop/></sampling>"
                                      "<pwm2 DutyCycle=\"5\"/><digiout State=\"1\"/></config>"),
                                docs.source(3));
    // "pwm2" is skipped without a message, even though it is a proper element for Trio and Tarsil
    // II.
    QVERIFY(alto.isValid());
    // The codes follow the list in the message below, counted from 0: 500us is 0, 1ms is 1, and
    // 2s, the twelfth, is 11.
    QCOMPARE(alto.getQuorinDriver_Alto_Sampling().value(QuorinDriver_Alto_Sampling::SamplePeriod).toInt(), 11);
    // "digiout" has no set of its own: it is read into the set of the duty cycle output.
    QCOMPARE(alto.getQuorinDriver_Alto_PWM().value(QuorinDriver_Alto_PWM::State).toBool(), true);
    QCOMPARE(alto.getLoopSettings().value(TarsilLoopSettings::Loop).toBool(), true);
    const TarsilScriptFile altoBad(write("<config><sampling SamplePeriod=\"200us\"/></config>"), docs.source(3));
    // The message quotes the attribute with its value, lists what is allowed and ends with the
    // line number. The text is compared as a whole, so changing the list of periods changes this
    // test.
    QCOMPARE(altoBad.getErrors(), QStringList{QStringLiteral(
        "Invalid enumeration. Attribute \"SamplePeriod=200us\" should be one of: 500us, 1ms, 2ms, 5ms, 10ms, 20ms, 50ms, 100ms, 200ms, 500ms, 1s, 2s. (1)")});

    // Trio: "sampling" is the run measurement; unset sets carry the class defaults. Its voltages
    // never start from the Document's: a script sets 0 V where it sets none, the supply's safe
    // state, also when it is opened again at a reconnection.
    docs.trio.getRunMeasurement().setValue(QuorinDriver_Trio_RunMeasurement::SampleCount, 900);
    // Put in so that the zeros expected below can only mean that the Document's voltages were
    // passed over.
    docs.trio.getVoltage1().setValue(QuorinDriver_Trio_Voltage::Voltage, 12.0);
    docs.trio.getVoltage3().setValue(QuorinDriver_Trio_Voltage::Voltage, 5.0);
    const TarsilScriptFile trioEmpty(write("<config/>"), docs.source(5));
    for (const QuorinDriver_Trio_Voltage& voltage : {trioEmpty.getQuorinDriver_Trio_Voltage1(),
                                                     trioEmpty.getQuorinDriver_Trio_Voltage2(),
                                                     trioEmpty.getQuorinDriver_Trio_Voltage3()})
        QCOMPARE(voltage.value(QuorinDriver_Trio_Voltage::Voltage).toDouble(), 0.0);
    QCOMPARE(trioEmpty.getQuorinDriver_Trio_RunMeasurement().value(QuorinDriver_Trio_RunMeasurement::SamplePeriod).toInt(),
             3);
    // 1000 and not the 900 set above: even without a "sampling" element Trio starts from the class
    // defaults. Tarsil II differs here and keeps the Document's values.
    QCOMPARE(trioEmpty.getQuorinDriver_Trio_RunMeasurement().value(QuorinDriver_Trio_RunMeasurement::SampleCount).toInt(),
             1000);
    const TarsilScriptFile trio(write("<config><sampling SamplePeriod=\"1ms\"/><pwm2 DutyCycle=\"5\"/></config>"),
                                docs.source(5));
    QVERIFY(trio.isValid());
    // Trio's list begins at 1ms, so that name has the code 0, while Alto's begins at 500us and
    // gives 1ms the code 1. The codes of one family must not be used for another.
    QCOMPARE(trio.getQuorinDriver_Trio_RunMeasurement().value(QuorinDriver_Trio_RunMeasurement::SamplePeriod).toInt(), 0);
    QCOMPARE(trio.getQuorinDriver_Trio_PWM2().value(QuorinDriver_Trio_PWM::DutyCycle).toInt(), 5);
    const TarsilScriptFile trioBad(write("<config><sampling SamplePeriod=\"500us\"/></config>"), docs.source(5));
    // 500us is a good value for Alto but not in Trio's shorter list, so each family has to check
    // against its own names.
    QCOMPARE(trioBad.getErrors(), QStringList{QStringLiteral(
        "Invalid enumeration. Attribute \"SamplePeriod=500us\" should be one of: 1ms, 2ms, 5ms, 10ms, 20ms, 50ms, 100ms, 200ms, 500ms, 1s, 2s. (1)")});

    // Wavo: the children of "sampling" are not read.
    const TarsilScriptFile wavo(write("<config><sampling SampleCount=\"200\"><prestart><pwm1/></prestart>"
                                      "</sampling></config>"),
                                docs.source(9));
    QVERIFY(wavo.isValid());
    // The attributes of "sampling" are read even though its children are not, so the element as a
    // whole is not skipped.
    QCOMPARE(wavo.getQuorinDriver_Wavo_Sampling().value(QuorinDriver_Wavo_Sampling::SampleCount).toInt(), 200);
    QVERIFY(wavo.getPreStartActions().isEmpty());

    // Calma: "sampling" has no effect and no message.
    const TarsilScriptFile calma(write("<config><sampling SampleCount=\"5\"/></config>"), docs.source(8));
    QVERIFY(calma.isValid());
}

// One row for each element name of a family. The numbers differ from row to row, so a value that
// came from a default or was read into a neighbouring set does not match by chance.
void tst_TarsilScriptFile::everyElementReachesItsBlock_data()
{
    QTest::addColumn<int>("family");
    QTest::addColumn<QByteArray>("element");
    QTest::addColumn<QString>("block");
    // The property numbers are stored as int, because each set has an enumeration of its own and
    // all rows share this column.
    QTest::addColumn<int>("property");
    QTest::addColumn<QString>("expected");

    typedef Tarsil_I_DriverPWM P1;
    typedef Tarsil_II_DriverPWM P2;
    QTest::newRow("I pwm") << 1 << QByteArray("<pwm DutyCycle=\"30\"/>") << "t1PWM" << int(P1::DutyCycle) << "30";
    QTest::newRow("I pwm1") << 1 << QByteArray("<pwm1 DutyCycle=\"31\"/>") << "t1PWM" << int(P1::DutyCycle) << "31";
    // The digital form is recognised by Mode 4 here, while the rows of the other families look at
    // State.
    QTest::newRow("I digiout") << 1 << QByteArray("<digiout State=\"1\"/>") << "t1PWM" << int(P1::Mode) << "4";
    QTest::newRow("I digiout1") << 1 << QByteArray("<digiout1 State=\"1\"/>") << "t1PWM" << int(P1::Mode) << "4";
    // The shape is there because a "dac" without it makes the script invalid, see the last row of
    // frameMessages_data(). The frequency is what tells the rows apart.
    QTest::newRow("I dac") << 1 << QByteArray("<dac WaveformShape=\"2\" Frequency=\"11\"/>") << "t1DAC"
                           << int(Tarsil_I_DriverDAC::Frequency) << "11";
    QTest::newRow("I dac1") << 1 << QByteArray("<dac1 WaveformShape=\"2\" Frequency=\"12\"/>") << "t1DAC"
                            << int(Tarsil_I_DriverDAC::Frequency) << "12";
    QTest::newRow("I stopwatch") << 1 << QByteArray("<stopwatch StopwatchDuration=\"250\"/>") << "t1Stopwatch"
                                 << int(Tarsil_I_DriverStopwatch::StopwatchDuration) << "250";

    // "pwm", "digiout" and "dac" without a number mean the first channel on Tarsil II, so these
    // rows name the same sets as the rows with a 1.
    QTest::newRow("II pwm") << 2 << QByteArray("<pwm DutyCycle=\"21\"/>") << "t2PWM1" << int(P2::DutyCycle) << "21";
    QTest::newRow("II pwm1") << 2 << QByteArray("<pwm1 DutyCycle=\"22\"/>") << "t2PWM1" << int(P2::DutyCycle) << "22";
    QTest::newRow("II digiout") << 2 << QByteArray("<digiout State=\"1\"/>") << "t2PWM1" << int(P2::State) << "true";
    QTest::newRow("II digiout1") << 2 << QByteArray("<digiout1 State=\"1\"/>") << "t2PWM1" << int(P2::State) << "true";
    // TimerMode is the mark of this form: "pwm1" and "digiout1" fill the same set, and a timer
    // read as either of them would leave it unset.
    QTest::newRow("II timer1") << 2 << QByteArray("<timer1 Seconds=\"3\"/>") << "t2PWM1" << int(P2::TimerMode)
                               << "true";
    QTest::newRow("II pwm2") << 2 << QByteArray("<pwm2 DutyCycle=\"23\"/>") << "t2PWM2" << int(P2::DutyCycle) << "23";
    QTest::newRow("II digiout2") << 2 << QByteArray("<digiout2 State=\"1\"/>") << "t2PWM2" << int(P2::State) << "true";
    QTest::newRow("II timer2") << 2 << QByteArray("<timer2 Seconds=\"4\"/>") << "t2PWM2" << int(P2::TimerMode)
                               << "true";
    QTest::newRow("II dac") << 2 << QByteArray("<dac WaveformShape=\"2\" Frequency=\"13\"/>") << "t2DAC1"
                            << int(Tarsil_II_DriverDAC::Frequency) << "13";
    QTest::newRow("II dac1") << 2 << QByteArray("<dac1 WaveformShape=\"2\" Frequency=\"14\"/>") << "t2DAC1"
                             << int(Tarsil_II_DriverDAC::Frequency) << "14";
    QTest::newRow("II dac2") << 2 << QByteArray("<dac2 WaveformShape=\"2\" Frequency=\"15\"/>") << "t2DAC2"
                             << int(Tarsil_II_DriverDAC::Frequency) << "15";
    // The trigger level has a set to itself, and the same element is skipped for Tarsil I.
    QTest::newRow("II trigger") << 2 << QByteArray("<trigger EventLevel=\"1500\"/>") << "t2Trigger"
                                << int(Tarsil_II_DriverTriggerLevel::EventLevel) << "1500";
    QTest::newRow("II pwmfrequency") << 2 << QByteArray("<pwmfrequency Frequency=\"2000\"/>") << "t2PWMFrequency"
                                     << int(Tarsil_II_DriverPWMFrequency::Frequency) << "2000";

    typedef QuorinDriver_Alto_PWM PA;
    // Alto has a single output, so there are rows for the plain name and the name with a 1, and
    // none with a 2.
    QTest::newRow("Alto pwm") << 3 << QByteArray("<pwm DutyCycle=\"41\"/>") << "altoPWM" << int(PA::DutyCycle) << "41";
    QTest::newRow("Alto pwm1") << 3 << QByteArray("<pwm1 DutyCycle=\"42\"/>") << "altoPWM" << int(PA::DutyCycle)
                               << "42";
    QTest::newRow("Alto digiout") << 3 << QByteArray("<digiout State=\"1\"/>") << "altoPWM" << int(PA::State) << "true";
    QTest::newRow("Alto digiout1") << 3 << QByteArray("<digiout1 State=\"1\"/>") << "altoPWM" << int(PA::State)
                                   << "true";
    QTest::newRow("Alto pwmfrequency") << 3 << QByteArray("<pwmfrequency Frequency=\"3000\"/>") << "altoPWMFrequency"
                                       << int(QuorinDriver_Alto_PWMFrequency::Frequency) << "3000";

    // Trio has two outputs again. The name without a number goes to the first, as on Tarsil II.
    typedef QuorinDriver_Trio_PWM PT;
    QTest::newRow("Trio pwm") << 5 << QByteArray("<pwm DutyCycle=\"51\"/>") << "trioPWM1" << int(PT::DutyCycle) << "51";
    QTest::newRow("Trio pwm1") << 5 << QByteArray("<pwm1 DutyCycle=\"52\"/>") << "trioPWM1" << int(PT::DutyCycle)
                               << "52";
    QTest::newRow("Trio digiout") << 5 << QByteArray("<digiout State=\"1\"/>") << "trioPWM1" << int(PT::State)
                                  << "true";
    QTest::newRow("Trio digiout1") << 5 << QByteArray("<digiout1 State=\"1\"/>") << "trioPWM1" << int(PT::State)
                                   << "true";
    QTest::newRow("Trio pwm2") << 5 << QByteArray("<pwm2 DutyCycle=\"53\"/>") << "trioPWM2" << int(PT::DutyCycle)
                               << "53";
    QTest::newRow("Trio digiout2") << 5 << QByteArray("<digiout2 State=\"1\"/>") << "trioPWM2" << int(PT::State)
                                   << "true";
    // One frequency for both outputs: there is no numbered form of this element.
    QTest::newRow("Trio pwmfrequency") << 5 << QByteArray("<pwmfrequency Frequency=\"4000\"/>") << "trioPWMFrequency"
                                       << int(QuorinDriver_Trio_PWMFrequency::Frequency) << "4000";
}

// Each family's element names, aliases included, land in the value set they name, read as the
// element's kind (duty cycle, digital output or timed output).
void tst_TarsilScriptFile::everyElementReachesItsBlock()
{
    QFETCH(int, family);
    QFETCH(QByteArray, element);
    QFETCH(QString, block);
    QFETCH(int, property);
    QFETCH(QString, expected);
    Documents docs;
    const TarsilScriptFile script(write("<config>" + element + "</config>"), docs.source(family));
    QVERIFY2(script.isValid(), qPrintable(script.getErrors().join('\n')));
    // Compared as text, so one column can hold numbers and states alike: a state that is set reads
    // "true".
    QCOMPARE(blockValue(script, block, property).toString(), expected);
}

void tst_TarsilScriptFile::runModeFromConnectedFamily()
{
    Documents docs;
    // The two Documents hold opposite modes, so a mode taken from the wrong one gives the wrong
    // answer. getMode() returns a reference, hence the assignment.
    docs.tarsilI.getMode() = 1;
    docs.tarsilII.getMode() = 0;
    const QString path = write("<config><titel name=\"no run element\"/></config>");
    QCOMPARE(TarsilScriptFile(path, docs.source(2)).getMode(), 0);
    QCOMPARE(TarsilScriptFile(path, docs.source(1)).getMode(), 1);
    // The same file is read again with the modes swapped. Nothing else has changed, so the mode
    // must come from the Document of the connected family and not from a fixed value.
    docs.tarsilI.getMode() = 0;
    docs.tarsilII.getMode() = 1;
    QCOMPARE(TarsilScriptFile(path, docs.source(2)).getMode(), 1);
}

void tst_TarsilScriptFile::panelsAndHooks()
{
    Documents docs;
    // Two "ui" elements, one bad attribute, one name in capitals. Without a reader for
    // "psucontrol" three panels remain: the number and a graph from the first "ui" and a graph
    // from the second.
    const QByteArray text = "<config><ui><number DecimalDigits=\"9\"/><psucontrol/><graph/></ui>"
                            "<ui><graph/><PSUCONTROL/></ui></config>";
    // Without a registered reader "psucontrol" is skipped; the number panel with a bad
    // attribute is still listed.
    const TarsilScriptFile plain(write(text), docs.source(5));
    QVERIFY(!plain.isValid());
    QCOMPARE(plain.getWidgetSettings().size(), 3);
    QVERIFY(dynamic_cast<TarsilNumberWidgetSettings*>(plain.getWidgetSettings()[0].get()));
    // The last entry comes from the second "ui" element: the panels of all of them go into one
    // list, in the order of the text.
    QVERIFY(dynamic_cast<TarsilGraphWidgetSettings*>(plain.getWidgetSettings()[2].get()));

    int calls = 0;
    // Noted in the reader to show that it is handed the script's override list. It is checked for
    // being set and not followed, as the list belongs to the script.
    const TarsilPWMOverrideScriptActionList* overrides = nullptr;
    TarsilScriptElementReaders::registerPanelReader(
        QStringLiteral("psucontrol"),
        [&](const QDomNode&, XmlScriptResult&, const TarsilScriptElementReaders::PanelContext& context) {
            ++calls;
            overrides = context.pwmOverrideActions;
            return TarsilIWidgetSettingsPtr(new TarsilNumberWidgetSettings);
        });
    const TarsilScriptFile hooked(write(text), docs.source(5));
    // One call for two elements: "PSUCONTROL" in capitals does not match the registered name.
    QCOMPARE(calls, 1);
    QVERIFY(overrides);
    // The three panels from before plus the one the reader made.
    QCOMPARE(hooked.getWidgetSettings().size(), 4);
    // Tarsil I does not take "psucontrol".
    const TarsilScriptFile tarsil(write(text), docs.source(1));
    QCOMPARE(calls, 1);
    QCOMPARE(tarsil.getWidgetSettings().size(), 3);
    // The reader refers to "calls" and "overrides", which end with this function, so it must not
    // stay registered.
    TarsilScriptElementReaders::unregister(QStringLiteral("psucontrol"));
}

void tst_TarsilScriptFile::loadIntoDocuments()
{
    Documents docs;
    docs.tarsilII.getPWM2().setValue(Tarsil_II_DriverPWM::DutyCycle, 33);
    const QString path = write("<config device=\"2\"><sampling SampleCount=\"300\"><prestart><clear/></prestart>"
                               "<loop WaitTime=\"1\"/></sampling><pwm1 DutyCycle=\"10\"/></config>");
    // Lives outside the block below, so it holds the actions past the end of the script they were
    // read from.
    TarsilScriptActionList first;
    {
        const TarsilScriptFile script(path, docs.source(2));
        QVERIFY(script.isValid());
        // Takes all the script's sets over at once. Sets the script does not mention were filled
        // from this same Document when it was read, which is why the second channel still has its
        // 33 below.
        docs.tarsilII.loadFromScript(script);
        first = docs.tarsilII.getPreStartActions();
    }
    // The Document keeps the actions after the script is gone.
    QCOMPARE(first.size(), 1);
    QVERIFY(first[0]);
    QCOMPARE(docs.tarsilII.getSampling().value(Tarsil_II_DriverSampling::SampleCount).toInt(), 300);
    QCOMPARE(docs.tarsilII.getPWM1().value(Tarsil_II_DriverPWM::DutyCycle).toInt(), 10);
    QCOMPARE(docs.tarsilII.getPWM2().value(Tarsil_II_DriverPWM::DutyCycle).toInt(), 33);
    QCOMPARE(docs.tarsilII.getLoopSettings().value(TarsilLoopSettings::WaitTime).toDouble(), 1.0);
    docs.tarsilII.loadFromScript(TarsilScriptFile(path, docs.source(2)));
    // One again and not two: loading replaces the list instead of adding to it.
    QCOMPARE(docs.tarsilII.getPreStartActions().size(), 1);
    // "first" keeps the old action alive, so its address cannot be used again for the new one.
    // Different pointers therefore do mean a different object.
    QVERIFY(docs.tarsilII.getPreStartActions()[0] != first[0]);

    // Generic: the lists empty and looping resets.
    docs.generic.getLoopSettings().setValue(TarsilLoopSettings::Loop, true);
    docs.generic.loadFromScript(TarsilScriptFile(write("<config/>"), docs.source(4)));
    // A script without "loop" switches looping off; the setting made just before does not carry
    // over.
    QCOMPARE(docs.generic.getLoopSettings().value(TarsilLoopSettings::Loop).toBool(), false);

    // Trio: the voltage sets go back to the class defaults.
    docs.trio.getVoltage1().setValue(QuorinDriver_Trio_Voltage::Voltage, 12.5);
    docs.trio.loadFromScript(TarsilScriptFile(write("<config/>"), docs.source(5)));
    // Compared with a newly made set instead of a number, so the test follows the class if its
    // default changes.
    QCOMPARE(docs.trio.getVoltage1().value(QuorinDriver_Trio_Voltage::Voltage), QuorinDriver_Trio_Voltage().value(QuorinDriver_Trio_Voltage::Voltage));

    // Alto: an unmentioned set comes back as the Document held it.
    docs.alto.getPWMFrequency().setValue(QuorinDriver_Alto_PWMFrequency::Frequency, 4567);
    docs.alto.loadFromScript(TarsilScriptFile(write("<config/>"), docs.source(3)));
    // Here the value goes from the Document into the script and back again. Trio's voltages are
    // the exception to this and are reset above.
    QCOMPARE(docs.alto.getPWMFrequency().value(QuorinDriver_Alto_PWMFrequency::Frequency).toInt(), 4567);
}

// Builds the rows from the files on disk and checks them against the two tables in both
// directions, so an example cannot be added, renamed or removed without a change here.
void tst_TarsilScriptFile::examples_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("family");
    QTest::addColumn<QStringList>("panels");
    // One folder per family; every family with scripts ships at least one example.
    const QMap<QString, int> families = {{QStringLiteral("tarsil1"), 1}, {QStringLiteral("tarsil2"), 2},
                                         {QStringLiteral("alto"), 3},    {QStringLiteral("generic"), 4},
                                         {QStringLiteral("trio"), 5},    {QStringLiteral("calma"), 8},
                                         {QStringLiteral("wavo"), 9},    {QStringLiteral("ondo"), 10}};
    // The panels of each example. An example that records (a graph) has no number panel: a
    // number panel keeps the instrument measuring, so its next run would wipe the recording.
    const QMap<QString, QStringList> panels = {
        {"tarsil1/square-wave-on-the-digital-output.kvx", {"graph", "signalgenerator", "pwmcontrol"}},
        {"tarsil1/live-read-outs.kvx", {"number", "signalgenerator"}},
        {"tarsil2/two-channels-with-a-sine-wave.kvx", {"graph", "signalgenerator", "signalgenerator", "pwmcontrol"}},
        {"tarsil2/live-read-outs.kvx", {"number", "signalgenerator", "signalgenerator"}},
        {"alto/current-and-voltage.kvx", {"psucontrol", "graph", "pwmcontrol"}},
        {"alto/live-read-outs.kvx", {"psucontrol", "number"}},
        {"generic/supply.kvx", {"psucontrol"}},
        {"trio/three-outputs.kvx", {"psucontrol", "graph", "pwmcontrol"}},
        {"trio/live-read-outs.kvx", {"psucontrol", "number"}},
        {"calma/supply.kvx", {"psucontrol"}},
        {"wavo/supply-with-recording.kvx", {"psucontrol", "graph"}},
        {"ondo/supply.kvx", {"psucontrol"}}};
    const QDir root(QStringLiteral(TARSIL_EXAMPLES_DIR));
    // A folder for a family not in the table would otherwise be passed over, since the loop below
    // walks the table and not the disk.
    QCOMPARE(root.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), families.size());
    int listed = 0;
    for (auto it = families.constBegin(); it != families.constEnd(); ++it) {
        const QDir dir(root.filePath(it.key()));
        const QStringList names = dir.entryList({QStringLiteral("*.kvx")}, QDir::Files);
        QVERIFY2(!names.isEmpty(), qPrintable(it.key()));
        for (const QString& name : names) {
            const QString example = it.key() + QLatin1Char('/') + name;
            // A file without an entry stops here with its name. Otherwise its row would expect an
            // empty panel list and fail with less to go on.
            QVERIFY2(panels.contains(example), qPrintable(example));
            ++listed;
            QTest::newRow(qPrintable(example)) << dir.filePath(name) << it.value() << panels.value(example);
        }
    }
    // The other direction: each listed file had an entry, so equal numbers mean that no entry is
    // left without its file.
    QCOMPARE(listed, panels.size());
}

void tst_TarsilScriptFile::examples()
{
    QFETCH(QString, path);
    QFETCH(int, family);
    QFETCH(QStringList, panels);
    // init() took these readers out before this row. Without them the "psucontrol", "pwmcontrol"
    // and "signalgenerator" panels would be missing from the list.
    TarsilScriptPanelReaders::install();
    Documents docs;
    const TarsilScriptFile script(path, docs.source(family));
    QVERIFY2(script.isValid(), qPrintable(script.getErrors().join('\n')));
    // The title is the path until a "titel" is read, so this asks each example to carry one.
    QVERIFY(script.getTitle() != path);
    const QStringList kinds = PanelTestSupport::panelKinds(script);
    // The order counts as well as the kinds, and a panel that appears twice must be listed twice.
    QCOMPARE(kinds, panels);
    QVERIFY(!(kinds.contains(QStringLiteral("graph")) && kinds.contains(QStringLiteral("number"))));
    // Only the scripts' own family reads them; "device" keeps them off other Tarsil models.
    if (family <= 2) {
        // 3 - family turns 1 into 2 and 2 into 1, so each Tarsil example is also read for the
        // other model and must be refused because of its "device".
        const TarsilScriptFile other(path, docs.source(3 - family));
        QCOMPARE(other.getErrors(), QStringList{QStringLiteral("Script and target device do not match.")});
    }
}

void tst_TarsilScriptFile::mutatedScripts()
{
    // Every example, mutated many times over, is read for every family without a crash or a
    // hang; the read either succeeds or explains itself.
    // The panel layer's readers take part: their elements are mutated too.
    TarsilScriptPanelReaders::install();
    const QList<QByteArray> corpus = exampleTexts();
    QVERIFY(!corpus.isEmpty());
    // Pieces likely to upset a reader: lone markup characters, a null character reference,
    // elements in wrong places, values out of range. 1e309 is larger than a double can hold, and
    // the bytes ff fe are not valid UTF-8.
    const QList<QByteArray> tokens = {"<",       ">",          "/>",        "\"",         "=",     "&amp;",
                                      "&#0;",    "<!-- x -->", "<config>",  "</config>",  "<ui>",  "<graph/>",
                                      "<loop/>", "<prestart>", "</prestart>", "<squarewave1 Period=\"1e309\"/>",
                                      "-1",      "99999999999", "1|x",      "\xff\xfe",   "<![CDATA[x]]>",
                                      "<signalgenerator SweepMode=\"true\" DACNumber=\"2\"/>",
                                      "<pwmcontrol PWMMaxLimit=\"101\"/>", "<psucontrol VoltageLimit=\"-5\"/>",
                                      "<poststop><pwmoverride DutyCycle1=\"200\"/></poststop>"};
    // A fixed seed, so each run makes the same scripts and a failure can be repeated.
    QRandomGenerator random(20261214);
    Documents docs;
    // The draw further down is bounded by 9, the length of this array; the two have to change
    // together.
    const int families[] = {1, 2, 3, 4, 5, 7, 8, 9, 10};
    int valid = 0;
    for (int round = 0; round < 600; ++round) {
        QByteArray text = corpus[random.bounded(corpus.size())];
        // One to four edits: few enough that much of the script stays intact and the reader gets
        // past the first line.
        const int edits = 1 + random.bounded(4);
        for (int e = 0; e < edits; ++e) {
            // The extra 1 lets the place be the very end of the text, where a token can still be
            // appended. The byte flip below has to leave that place out.
            const int at = random.bounded(text.size() + 1);
            switch (random.bounded(4)) {
            case 0: // drop a stretch
                text.remove(at, random.bounded(20));
                break;
            case 1: // insert a token
                text.insert(at, tokens[random.bounded(tokens.size())]);
                break;
            case 2: // flip a byte
                if (at < text.size())
                    text[at] = char(random.bounded(256));
                break;
            default: // repeat a stretch
                // Copies up to 79 bytes from one place to another, which repeats elements, or
                // parts of them, that are good in themselves.
                text.insert(at, text.mid(random.bounded(text.size() + 1), random.bounded(80)));
                break;
            }
        }
        // Example and family are drawn separately, so most scripts are also read for families they
        // were not written for.
        const TarsilScriptFile script(write(text), docs.source(families[random.bounded(9)]));
        if (script.isValid())
            ++valid;
        else
            QVERIFY(!script.getErrors().isEmpty());
    }
    // For information: the number is printed and not checked. Very few valid scripts would mean
    // that the edits are too rough to reach the element readers.
    qDebug("%d of 600 mutated scripts were still valid", valid);
}

void tst_TarsilScriptFile::deepAndOversizedScripts()
{
    // Examples with runs of nested elements (balanced or not) put in, mostly between tags, now
    // and then made larger than any script: each read ends with a verdict, never a crash.
    QRandomGenerator random(testRandomSeed(20270311));

    // These two match the families 2 and 3 drawn at the read below.
    const QList<QByteArray> corpus = exampleTexts({QStringLiteral("tarsil2"), QStringLiteral("alto")});
    QVERIFY(corpus.size() >= 2);

    Documents docs;
    // Values on both sides of the limit of 256 levels, then far beyond it. A run of 256 placed
    // inside "config" is already too deep, because "config" takes a level itself.
    const int levels[] = {2, 200, 256, 257, 5000, 60000};
    int tooDeep = 0;
    for (int round = 0; round < 40; ++round) {
        QByteArray text = corpus[random.bounded(corpus.size())];
        // Mostly right after a tag, where the run is well-formed.
        int at = random.bounded(text.size() + 1);
        // In three of four rounds the place moves to just behind the next ">", or to the end if
        // none follows. In the fourth it stays where it fell, perhaps in the middle of a tag.
        if (random.bounded(4) != 0) {
            const int end = text.indexOf('>', at);
            at = end < 0 ? text.size() : end + 1;
        }
        const int depth = levels[random.bounded(6)];
        // "ui" is a name the reader knows and "p" is not. The second also carries an attribute, so
        // the count of levels meets both kinds of tag.
        const QByteArray open = random.bounded(2) ? QByteArray("<ui>") : QByteArray("<p a=\"1\">");
        const QByteArray close = open.startsWith("<ui") ? QByteArray("</ui>") : QByteArray("</p>");
        switch (random.bounded(4)) {
        case 0: // a balanced run
            text.insert(at, open.repeated(depth) + close.repeated(depth));
            break;
        case 1: // openings only
            text.insert(at, open.repeated(depth));
            break;
        case 2: // closings only
            // Closing tags with nothing to close: the text is not well-formed, but no level is
            // added, so this must not be taken for deep nesting.
            text.insert(at, close.repeated(depth));
            break;
        default: // a run, then padding past the size bound once in a while
            text.insert(at, open.repeated(depth) + close.repeated(depth));
            // Holds in rounds 3, 11, 19, 27 and 35, and then only if this branch was drawn, since
            // each such file is over 16 MiB and slow to write.
            if (round % 8 == 3)
                text.append(QByteArray(16 * 1024 * 1024, ' '));
            break;
        }
        const TarsilScriptFile script(write(text), docs.source(random.bounded(2) ? 2 : 3));
        if (!script.isValid())
            QVERIFY(!script.getErrors().isEmpty());
        // Looks at the first message, as the depth is found before the parser proper gets to work.
        if (!script.getErrors().isEmpty() && script.getErrors().first().contains(QLatin1String("nest deeper")))
            ++tooDeep;
    }
    // Makes sure the draws did reach the depth limit. Without it the loop could pass while the
    // check it is meant for was never met.
    QVERIFY(tooDeep > 0);
}

// This file is a test program of its own, with its own main(), so its registered readers and those
// of the action tests do not meet.
QTEST_MAIN(tst_TarsilScriptFile)
#include "tst_TarsilScriptFile.moc"
