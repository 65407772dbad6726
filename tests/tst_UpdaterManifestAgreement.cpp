// Tarsil's manifest readers and TarsilUpdater's take and refuse the same manifests: a table of
// the inputs on which they once differed (nodes beside the root, file names, nesting, size)
// and a seeded random run over mutated, deeply nested and oversized manifests, on which no
// reader may crash. The seed is printed; set TARSIL_RANDOM_SEED to replay a run.

#include "update/PackageUpdaterManifest.h"
#include "update/UpdaterManifest.h"
#include "updater/TarsilUpdaterManifest.h"

#include "TestRandomSeed.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {

const QString Invalid = QStringLiteral("Update package contains invalid information.");
const QByteArray App("<app MajorVersion=\"9\" MinorVersion=\"3\" Checksum=\"77\"/>");

QByteArray manifest(const QByteArray& children)
{
    return "<m><version Value=\"2\"/>" + App + children + "</m>";
}

QByteArray nested(int depth)
{
    return QByteArray("<n>").repeated(depth) + QByteArray("</n>").repeated(depth);
}

// What the updater makes of the manifest, and what Tarsil makes of it, in the updater's terms:
// the program package's checksum, or nothing.
struct Verdicts
{
    bool updater;
    quint32 updaterChecksum;
    bool program;
    quint32 programChecksum;
    QString message;
};

Verdicts verdicts(const QByteArray& text)
{
    Verdicts v{false, 0, false, 0, QString()};
    v.updater = TarsilUpdaterManifest::applicationChecksum(text, &v.updaterChecksum);
    const UpdaterResult result = UpdaterManifest().parse(text, QStringLiteral("Tarsil"));
    v.message = result.message;
    for (const PackageFileEntry& entry : result.files) {
        if (entry.isApplication) {
            v.program = result.ok;
            v.programChecksum = result.ok ? entry.checksum : 0;
        }
    }
    // The package reader reads the same text first of all.
    PackageUpdaterManifest().parse(text, QStringLiteral("Tarsil"));
    return v;
}

} // namespace

class tst_UpdaterManifestAgreement : public QObject
{
    Q_OBJECT

private slots:
    void sameVerdict_data();
    void sameVerdict();
    void randomManifests();
};

void tst_UpdaterManifestAgreement::sameVerdict_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("message"); // "*": any text

    QTest::newRow("sound") << manifest("<file Name=\"x.dll\" Checksum=\"1\"/>") << true << QString();
    QTest::newRow("white space and a document type")
        << "<!DOCTYPE m>\n<m>\n " + App + "\n</m>\n" << true << QString();
    // A DOM keeps every one of these beside the root element.
    QTest::newRow("XML declaration") << "<?xml version=\"1.0\"?>" + manifest("") << false << Invalid;
    QTest::newRow("comment before the root") << "<!-- c -->" + manifest("") << false << Invalid;
    QTest::newRow("comment after the root") << manifest("") + "<!-- c -->" << false << Invalid;
    QTest::newRow("processing instruction") << "<?pi x?>" + manifest("") << false << Invalid;
    QTest::newRow("CDATA among the children") << manifest("<![CDATA[ ]]>") << false << Invalid;
    // "file" names: plain names only, never the manifest's own.
    QTest::newRow("file outside") << manifest("<file Name=\"../x\" Checksum=\"1\"/>") << false << Invalid;
    QTest::newRow("file in a subfolder") << manifest("<file Name=\"sub/x.dll\" Checksum=\"1\"/>") << false
                                         << Invalid;
    QTest::newRow("file named like the manifest") << manifest("<file Name=\"Tarsil.pkm\" Checksum=\"1\"/>")
                                                  << false << Invalid;
    QTest::newRow("attribute given twice") << manifest("<file Name=\"a\" Name=\"b\" Checksum=\"1\"/>") << false
                                           << "*";
    QTest::newRow("not well-formed") << manifest("<file>") << false << "*";
    // Two program packages: the program would check one, the updater install the other.
    QTest::newRow("two app elements") << manifest("<app MajorVersion=\"9\" MinorVersion=\"4\" Checksum=\"78\"/>")
                                      << false << Invalid;
    QTest::newRow("two app elements, version 1")
        << "<m>" + App + "<app MajorVersion=\"9\" MinorVersion=\"4\" Checksum=\"78\"/></m>" << false << Invalid;
    // What the DOM reader took before: Latin-1 text, entities no one declared.
    QTest::newRow("Latin-1 notes") << manifest("<releasenotes Value=\"25 \xb0" "C\"/>") << true << QString();
    QTest::newRow("undeclared entity in the notes") << manifest("<releasenotes Value=\"a&nbsp;b\"/>") << true
                                                    << QString();
    QTest::newRow("no-break space between elements") << manifest("\xc2\xa0<releasenotes Value=\"n\"/>\xc2\xa0")
                                                     << true << QString();
    QTest::newRow("ideographic space between elements") << manifest("\xe3\x80\x80<releasenotes Value=\"n\"/>")
                                                        << true << QString();
    QTest::newRow("cut-off character after the root") << manifest("") + "\n\xe2\x82" << true << QString();
    QTest::newRow("byte order mark, cut-off character after the root")
        << "\xef\xbb\xbf" + manifest("") + "\n\xe2\x82" << true << QString();
    // With a declaration: refused as it is without the cut, for the declaration (a DOM keeps it
    // beside the root), or for an encoding the stream reader does not know.
    QTest::newRow("declared UTF-8, cut-off character after the root")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + manifest("") + "\n\xe2\x82" << false << Invalid;
    QTest::newRow("unknown encoding, cut-off character after the root")
        << "<?xml version=\"1.0\" encoding=\"x-none\"?>" + manifest("") + "\n\xe2\x82" << false
        << QStringLiteral("Encoding x-none is unsupported");
    // A default the document type declares is no attribute of the element: it fills in no
    // required attribute, as it never did in the DOM reader.
    QTest::newRow("declared default for a required attribute")
        << QByteArray("<!DOCTYPE m [<!ATTLIST app Checksum CDATA \"77\">]><m><app MajorVersion=\"9\" "
                      "MinorVersion=\"3\"/></m>")
        << false << Invalid;
    // Reading that would cost too much: refused by both, before anything is expanded.
    QTest::newRow("entities of entities")
        << "<!DOCTYPE m [<!ENTITY a \"" + QByteArray(4096, 'a') + "\"><!ENTITY b \"" + QByteArray("&a;").repeated(64)
               + "\">]>" + manifest("<releasenotes Value=\"" + QByteArray("&b;").repeated(65) + "\"/>")
        << false << Invalid + QStringLiteral(" The XML entities expand to more than 16 MiB of text.");
    QByteArray attributes;
    for (int i = 0; i < 1025; ++i)
        attributes += " a" + QByteArray::number(i) + "=\"\"";
    QTest::newRow("1025 attributes") << manifest("<file Name=\"x\" Checksum=\"1\"" + attributes + "/>") << false
                                     << Invalid + QStringLiteral(" An XML element has more than 1024 attributes.");
    // Nesting and size: refused by both, before any tree is built.
    const QString tooDeep = Invalid + QStringLiteral(" The XML elements nest deeper than 256 levels.");
    QTest::newRow("256 levels") << manifest(nested(255)) << true << QString();
    QTest::newRow("257 levels") << manifest(nested(256)) << false << tooDeep;
    QTest::newRow("50,000 levels") << manifest(nested(50000)) << false << tooDeep;
    QTest::newRow("larger than 16 MiB")
        << manifest("<releasenotes Value=\"" + QByteArray(16 * 1024 * 1024, 'n') + "\"/>") << false
        << Invalid + QStringLiteral(" The XML text is larger than 16 MiB.");
}

void tst_UpdaterManifestAgreement::sameVerdict()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, taken);
    QFETCH(QString, message);

    const Verdicts v = verdicts(text);
    QCOMPARE(v.program, taken);
    QCOMPARE(v.updater, taken);
    if (taken) {
        QCOMPARE(v.programChecksum, 77u);
        QCOMPARE(v.updaterChecksum, 77u);
    }
    if (message == QLatin1String("*"))
        QVERIFY(!v.message.isEmpty());
    else
        QCOMPARE(v.message, message);
}

void tst_UpdaterManifestAgreement::randomManifests()
{
    QRandomGenerator random(testRandomSeed(20270312));

    const QList<QByteArray> bases = {
        manifest("<file Name=\"helper.bin\" Checksum=\"5\"/><releasenotes Value=\"&lt;b&gt;n&lt;/b&gt;\"/>"
                 "<firmware DeviceID=\"4\" DeviceVersion=\"1\" MajorVersion=\"1\" MinorVersion=\"2\" Checksum=\"9\"/>"),
        "<m>" + App + "</m>",
        "<m>\n  <version Value=\"1\"/>\n  " + App + "\n  <app MajorVersion=\"9\" MinorVersion=\"4\" Checksum=\"78\"/>\n</m>\n"};
    const QList<QByteArray> tokens = {"<!-- c -->", "<?pi x?>", "<?xml version=\"1.0\"?>", "<!DOCTYPE m>", " ",
                                      "\n", "x", "&amp;", "&#32;", "<![CDATA[ ]]>", "<n>", "</n>", "<n/>", "/>",
                                      "<version Value=\"3\"/>", "<version/>", "<app/>", App,
                                      "<file Name=\"a/b\" Checksum=\"1\"/>", "<file Name=\"Tarsil.pkm\" Checksum=\"1\"/>",
                                      "<file Name=\"ok\" Checksum=\"1\"/>", "\"", "=", "<", ">", "\xff", "&nbsp;"};
    const int depths[] = {1, 100, 255, 256, 257, 3000, 40000};
    int taken = 0;
    int tooDeep = 0;
    for (int round = 0; round < 600; ++round) {
        QByteArray text = bases[random.bounded(bases.size())];
        const int edits = 1 + random.bounded(3);
        for (int e = 0; e < edits; ++e) {
            int at = random.bounded(text.size() + 1);
            if (random.bounded(2)) { // right after a tag
                const int end = text.indexOf('>', at);
                at = end < 0 ? text.size() : end + 1;
            }
            switch (random.bounded(5)) {
            case 0:
            case 1:
                text.insert(at, tokens[random.bounded(tokens.size())]);
                break;
            case 2: // a nested run, balanced or not
                text.insert(at, random.bounded(3) ? nested(depths[random.bounded(7)])
                                                  : QByteArray("<n>").repeated(depths[random.bounded(7)]));
                break;
            case 3:
                text.remove(at, 1 + random.bounded(12));
                break;
            default:
                if (at < text.size())
                    text[at] = char(random.bounded(256));
                break;
            }
        }
        if (round % 300 == 150) // past the size bound
            text.append(QByteArray(16 * 1024 * 1024, ' '));
        const Verdicts v = verdicts(text);
        QVERIFY2(v.program == v.updater && v.programChecksum == v.updaterChecksum,
                 qPrintable(QStringLiteral("round %1: %2").arg(round).arg(QString::fromLatin1(text.left(300)))));
        if (v.updater)
            ++taken;
        if (v.message.contains(QLatin1String("nest deeper")))
            ++tooDeep;
    }
    qDebug("%d of 600 manifests taken, %d refused as nested too deep", taken, tooDeep);
    QVERIFY(taken > 0 && tooDeep > 0);
}

QTEST_APPLESS_MAIN(tst_UpdaterManifestAgreement)
#include "tst_UpdaterManifestAgreement.moc"
