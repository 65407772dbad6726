// What hostile XML costs to read: the one input check (XmlInputCheck), the script reader
// (TarsilScriptFile: the check, the DOM parser, the script's elements) and the manifest reader
// (UpdaterManifestReader: the check, then a streaming walk) fed texts at and past each bound
// of the check (size, nodes, entity expansion, attributes, declarations, panels), and
// the release notes dialog fed long notes, deeply nested notes, tables of huge grids, style sheets,
// letters of two scripts without a space, characters that cling together (number signs that stand
// before what follows, joiners, combining marks) and preformatted blocks. Per case the check's verdict, and
// for the check and each reader the CPU time and what the reading added to the resident
// memory at its peak, beside the bound. Every case should stay under about a second and a few
// hundred MB. Each figure comes from a process of its own (this program, started again), so
// that no case inherits the memory of another. Runs offscreen.
//
//   bench_xml_input                       every case
//   bench_xml_input --notes               every release notes case
//   bench_xml_input --xml N PART          one part (check, script, manifest) of XML case N
//   bench_xml_input --notes N             release notes case N
//
// Build with optimisation (Release) before reading the numbers.
#include "BenchCpuTime.h"

#include "app/TarsilScriptFile.h"
#include "settings/XmlInputCheck.h"
#include "update/PackageReleaseNotesDialog.h"
#include "update/UpdaterManifestReader.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBrowser>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

double statusMiB(const char* field)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// CPU milliseconds of work and the resident memory it added at its peak, in MiB.
struct Cost
{
    double ms;
    double mib;
};

Cost measure(const std::function<void()>& work)
{
    // The peak starts again from what the process holds now.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    clear.close();
    const double before = statusMiB("VmRSS:");
    const double start = processCpuSeconds();
    work();
    return Cost{(processCpuSeconds() - start) * 1000.0, statusMiB("VmHWM:") - before};
}

QByteArray entity(const QByteArray& name, const QByteArray& value)
{
    return "<!ENTITY " + name + " \"" + value + "\">";
}

QByteArray element(int attributes)
{
    QByteArray text("<e");
    for (int i = 0; i < attributes; ++i)
        text += " a" + QByteArray::number(i) + "=\"1\"";
    return text + "/>";
}

// part over and over, about size bytes.
QByteArray filled(const QByteArray& part, int size)
{
    return part.repeated(size / part.size());
}

const int MiB = 1024 * 1024;

struct XmlCase
{
    const char* name;
    const char* bound;
    QByteArray doctype; // "<!DOCTYPE config [...]>" or nothing
    QByteArray body;    // the root's content
    int family;         // the script reader's family: 1 reads panels, 0 nothing below the root
    bool topLevel = false; // in the manifest, the body stands among the root's children
};

std::vector<XmlCase> xmlCases()
{
    const QByteArray x4096(4096, 'x');
    const QByteArray flat = "<!DOCTYPE config [" + entity("e", x4096) + "]>";
    QByteArray laughs = "<!DOCTYPE config [" + entity("e0", "xxxxxxxxxx");
    for (int i = 1; i < 10; ++i)
        laughs += entity("e" + QByteArray::number(i), ("&e" + QByteArray::number(i - 1) + ";").repeated(10));
    laughs += "]>";
    const QByteArray empty =
        "<!DOCTYPE config [" + entity("e0", "") + entity("e1", QByteArray("&e0;").repeated(4096)) + "]>";
    const QByteArray markup = "<!DOCTYPE config [" + entity("e", QByteArray("<a/>").repeated(1024)) + "]>";
    const QByteArray declared = "<!DOCTYPE config [<!ATTLIST e " + QByteArray(" a CDATA \"v\"").repeated(16) + ">]>";
    QByteArray thousand = "<!DOCTYPE config [<!ATTLIST e";
    for (int i = 0; i < 1000; ++i)
        thousand += " d" + QByteArray::number(i) + " CDATA \"v\"";
    thousand += ">]>";
    const QByteArray tooMany = "<!DOCTYPE config [" + QByteArray("<!ATTLIST e a CDATA #IMPLIED>").repeated(100000) + "]>";
    QByteArray entities = "<!DOCTYPE config [";
    for (int i = 0; i < 1024; ++i)
        entities += entity("e" + QByteArray::number(i), QByteArray(1023, 'x'));
    entities += "]>";
    // A declared default whose text is counted once, where it is declared.
    const QByteArray defaulted = "<!DOCTYPE config [" + entity("a", QByteArray(1000, 'x'))
                                 + entity("b", QByteArray("&a;").repeated(100))
                                 + entity("c", QByteArray("&b;").repeated(150)) + "<!ATTLIST f v CDATA \"&c;\">]>";
    QByteArray chain = "<!DOCTYPE config [" + entity("e0", "x");
    for (int i = 1; i < 10000; ++i)
        chain += entity("e" + QByteArray::number(i), "&e" + QByteArray::number(i - 1) + ";");
    chain += "]>";
    return {
        {"16 MiB of text", "16 MiB of text", "", QByteArray(16 * MiB - 256, 'x'), 0},
        {"262,000 elements", "262,144 nodes", "", filled("<a/>", 262000 * 4), 0},
        {"16 MiB of elements", "262,144 nodes", "", filled("<a/>", 16 * MiB - 256), 0},
        {"4096 x a 4096-character entity", "16 MiB of entity text", flat, QByteArray("&e;").repeated(4096), 0},
        {"4097 x a 4096-character entity", "16 MiB of entity text", flat, QByteArray("&e;").repeated(4097), 0},
        {"entities of entities, 10^10 characters", "16 MiB of entity text", laughs, "<titel name=\"&e9;\"/>", 0},
        {"16 MiB of entity text in one value", "16 MiB of entity text", flat,
         "<titel name=\"" + QByteArray("&e;").repeated(4095) + "\"/>", 0},
        {"4M references to an empty entity", "16 MiB of entity text", empty, QByteArray("&e1;").repeated(1023), 0},
        {"255 x an entity of 1024 elements", "262,144 nodes", markup, QByteArray("&e;").repeated(255), 0},
        {"4096 x an entity of 1024 elements", "262,144 nodes", markup, QByteArray("&e;").repeated(4096), 0},
        {"one element with 1025 attributes", "1024 attributes/element", "", element(1025), 0},
        {"63 elements with 1024 attributes", "65,536 attributes", "", element(1024).repeated(63), 0},
        {"16 MiB of 1024-attribute elements", "65,536 attributes", "", filled(element(1024), 16 * MiB - 256), 0},
        {"16 MiB of 8-attribute elements", "65,536 attributes", "", filled(element(8), 16 * MiB - 256), 0},
        {"16 declared attributes x 4000 elements", "65,536 attributes", declared, QByteArray("<e/>").repeated(4000),
         0},
        {"16 declared attributes x 1M elements", "65,536 attributes", declared, filled("<e/>", 4 * MiB), 0},
        {"1000 declared attributes x 60 elements", "1024 declared, 65,536", thousand,
         QByteArray("<e/>").repeated(60), 0},
        {"100,000 declared attributes", "1024 declared attributes", tooMany, "", 0},
        {"1024 entities of 1 KiB", "1024 entities, 1 MiB", entities, "&e1023;", 0},
        {"10,000 entities, each naming the last", "1024 entities", chain, "&e9999;", 0},
        {"64 graph panels", "64 panels", "", "<ui>" + QByteArray("<graph/>").repeated(64) + "</ui>", 1},
        {"10,000 graph panels", "64 panels", "", "<ui>" + QByteArray("<graph/>").repeated(10000) + "</ui>", 1},
        {"a 15 M-character default x 1000 elements", "16 MiB of entity text", defaulted,
         QByteArray("<f/>").repeated(1000), 0, true},
    };
}

struct NotesCase
{
    const char* name;
    const char* bound;
    QString notes;
};

std::vector<NotesCase> notesCases()
{
    QString words;
    while (words.size() < 4 * MiB)
        words += QStringLiteral("Lorem ipsum dolor sit amet. ");
    const QString fourDeep = QStringLiteral("<table><tr><td>").repeated(4) + QStringLiteral("x")
                             + QStringLiteral("</td></tr></table>").repeated(4);
    const QString cells = QStringLiteral("<td colspan=9999>c");
    QString changes = QStringLiteral("<table><tr><th>Change</th><th>Where</th><th>Since</th></tr>");
    for (int i = 0; i < 200; ++i)
        changes += QStringLiteral("<tr><td>Fix %1</td><td colspan=2>Plot</td></tr>").arg(i);
    changes += QStringLiteral("</table>");
    // A <p> in a row inside an open <p>: Qt's reader ends the inner table there, and the cells
    // after it join the outer table's rows.
    const auto paragraphInRow = [](int rows) {
        return QStringLiteral("<table>") + QStringLiteral("<tr>").repeated(rows)
               + QStringLiteral("<td><p><table><tr><p><td colspan=65514>x");
    };
    // One descendant rule over nested elements.
    const auto descendantRule = [](int depth) {
        return QStringLiteral("<style>q b{color:red}</style>") + QStringLiteral("<b>").repeated(depth)
               + QStringLiteral("x");
    };
    const int kib64 = 64 * 1024;
    QString spans;
    while (spans.size() < kib64 - 20)
        spans += QStringLiteral("<b>a</b><i>b</i><u>c</u>");
    // Letters of two scripts alternating, with no place to break a line.
    const auto twoScripts = [](int size) {
        return (QStringLiteral("a") + QChar(0x05D0)).repeated(size / 2);
    };
    // Characters that stand before what follows them (number signs of two scripts) alternating:
    // one cluster of characters as long as the text.
    const auto numberSigns = [](ushort sign, int size) {
        return (QChar(sign) + QString::fromUcs4(U"\U000110BD")).repeated(size / 3);
    };
    // Signs that are no letters, each joined to the next by a zero-width joiner.
    const auto joined = [](int size) {
        return (QString(QChar(0x05C0)) + QChar(0x200D) + QChar(0x0E50) + QChar(0x200D)).repeated(size / 4);
    };
    const QString marks = QStringLiteral("a") + QString(32000, QChar(0x0301));
    QString paragraphs;
    while (paragraphs.size() < kib64 - 60)
        paragraphs += QStringLiteral("Lorem ipsum dolor sit amet, consectetur adipiscing elit.\n\n");
    return {
        {"4 MiB of words", "32 KiB shown", words},
        {"4 MiB without a space", "32 KiB shown", QString(4 * MiB, QLatin1Char('x'))},
        {"4 MiB of rich text", "64 KiB read, 32 KiB shown",
         QStringLiteral("<p>Lorem <b>ipsum</b> dolor sit amet.</p>").repeated(4 * MiB / 40)},
        {"16 KiB of rich text", "allow-list",
         QStringLiteral("<p>Lorem <b>ipsum</b> dolor sit amet.</p>").repeated(16 * 1024 / 40)},
        {"16 KiB of nested lists", "depth 8", QStringLiteral("<ul><li>x").repeated(16 * 1024 / 9)},
        {"16 KiB of tables 4 deep", "tables as lines", fourDeep.repeated(16 * 1024 / fourDeep.size())},
        {"tables 40 deep", "tables as lines", QStringLiteral("<table><tr><td>x").repeated(40)},
        {"16 KiB without a space, rich", "allow-list", QStringLiteral("<b>") + QString(16 * 1024 - 3, 'x')},
        {"colspan 1300 in 50 rows: 65,000 places", "tables as lines",
         QStringLiteral("<table>") + QStringLiteral("<tr><td colspan=\"1300\">x</td></tr>").repeated(50)},
        {"colspan 100000 in 50 rows", "tables as lines",
         QStringLiteral("<table>") + QStringLiteral("<tr><td colspan=\"100000\">x</td></tr>").repeated(50)},
        {"colspan and rowspan 1000, 120 rows", "tables as lines",
         QStringLiteral("<table>") + QStringLiteral("<tr><td colspan=1000 rowspan=1000>x<td>y").repeated(120)},
        {"16,000 characters of colspan 9999", "tables as lines", cells.repeated(16000 / cells.size())},
        {"32,769 characters of colspan 9999", "tables as lines", cells.repeated(32769 / cells.size() + 1)},
        {"64 KiB of colspan 9999", "tables as lines, 64 KiB", cells.repeated(64 * 1024 / cells.size())},
        {"2000 rows, then 2000 cells", "tables as lines",
         QStringLiteral("<table>") + QStringLiteral("<tr>").repeated(2000) + QStringLiteral("<td>c").repeated(2000)},
        {"a table of 200 changes", "tables as lines", changes},
        {"<p> in a table row, 20 rows (127 chars)", "tables as lines", paragraphInRow(20)},
        {"<p> in a table row, 100 rows (447 chars)", "tables as lines", paragraphInRow(100)},
        {"<p> in a table row, 500 rows (2,047 chars)", "tables as lines", paragraphInRow(500)},
        {"<p> in a table row, 64 KiB", "tables as lines, 64 KiB", paragraphInRow((kib64 - 47) / 4)},
        {"descendant rule over 800 nested <b>", "no style sheet", descendantRule(800)},
        {"descendant rule over 1,600 nested <b>", "no style sheet", descendantRule(1600)},
        {"descendant rule, 3,630 characters", "no style sheet", descendantRule(1200)},
        {"descendant rule, 15 KB", "no style sheet", descendantRule(5000)},
        {"descendant rule, 61 KB", "no style sheet", descendantRule(20300)},
        {"descendant rule, 64 KiB", "no style sheet, 64 KiB", descendantRule((kib64 - 30) / 3)},
        {"100,000 nested <b>", "depth 8, 64 KiB", QStringLiteral("<b>").repeated(100000) + QStringLiteral("x")},
        {"100,000 nested <ul><li>", "depth 8, 64 KiB",
         QStringLiteral("<ul><li>").repeated(100000) + QStringLiteral("x")},
        {"64 KiB of numbered items", "allow-list, 64 KiB", QStringLiteral("<ol>") + QStringLiteral("<li>x").repeated(kib64 / 5)},
        {"64 KiB of line breaks", "allow-list, 64 KiB", QStringLiteral("<br>").repeated(kib64 / 4)},
        {"64 KiB of paragraphs", "allow-list, 64 KiB", QStringLiteral("<p>x").repeated(kib64 / 4)},
        {"64 KiB of formats", "allow-list, 64 KiB", spans},
        {"64 KiB of entities", "allow-list, 64 KiB", QStringLiteral("<b>") + QStringLiteral("&eacute;").repeated(kib64 / 8)},
        {"64 KiB of unclosed style sheets and scripts", "allow-list, 64 KiB",
         QStringLiteral("<style><script>x").repeated(kib64 / 16)},
        {"16 KiB of Hebrew and Latin, no space", "32 KiB shown", twoScripts(16 * 1024)},
        {"64 KiB of Hebrew and Latin, no space", "32 KiB shown", twoScripts(kib64)},
        {"64 KiB of Hebrew and Latin, rich", "64 KiB read, 32 KiB shown", QStringLiteral("<b>") + twoScripts(kib64 - 4)},
        {"64 KiB of <pre>x, unclosed", "allow-list, 64 KiB", QStringLiteral("<pre>x").repeated(kib64 / 6)},
        {"64 KiB of <pre>x</pre>", "allow-list, 64 KiB", QStringLiteral("<pre>x</pre>").repeated(kib64 / 12)},
        {"64 KiB of Hebrew and Latin, preformatted", "64 KiB read, 32 KiB shown",
         QStringLiteral("<pre>") + twoScripts(kib64 - 6)},
        {"64 KiB of plain paragraphs", "32 KiB shown", paragraphs},
        {"64 KiB of U+0600 and U+110BD", "32 KiB shown", numberSigns(0x0600, kib64)},
        {"64 KiB of U+070F and U+110BD", "32 KiB shown", numberSigns(0x070F, kib64)},
        {"64 KiB of U+0600 and U+110BD, a cell", "64 KiB read, 32 KiB shown",
         QStringLiteral("<table><tr><td>") + numberSigns(0x0600, kib64 - 15)},
        {"64 KiB of U+0600 and U+110BD, <h1>", "64 KiB read, 32 KiB shown",
         QStringLiteral("<h1>") + numberSigns(0x0600, kib64 - 4)},
        {"64 KiB of U+05C0 ZWJ U+0E50 ZWJ", "32 KiB shown", joined(kib64)},
        {"64 KiB of U+05C0 ZWJ U+0E50 ZWJ, rich", "64 KiB read, 32 KiB shown",
         QStringLiteral("<b>") + joined(kib64 - 3)},
        {"a letter with 32,000 combining marks", "32 KiB shown", marks},
        {"a letter with 32,000 marks, a cell", "64 KiB read, 32 KiB shown", QStringLiteral("<table><tr><td>") + marks},
    };
}

// One part of an XML case; prints "<ms> <MiB> <verdict>".
int runXml(int index, const QString& part)
{
    const XmlCase c = xmlCases().at(size_t(index));
    const QByteArray script = c.doctype + "<config>" + c.body + "</config>";
    // The manifest holds the text below its program entry, where nothing else is read, or among
    // its entries.
    const QByteArray program = "<version Value=\"2\"/><app MajorVersion=\"9\" MinorVersion=\"3\" Checksum=\"1\"/>";
    const QByteArray manifest =
        c.doctype + "<config>" + program
        + (c.topLevel ? c.body : "<releasenotes Value=\"-\">" + c.body + "</releasenotes>") + "</config>";
    QString verdict;
    Cost cost{0, 0};
    if (part == QLatin1String("check")) {
        XmlInputCheck check;
        cost = measure([&] { check.check(script); });
        verdict = check.outcome() == XmlInputCheck::Passed ? QStringLiteral("passed") : check.message();
    } else if (part == QLatin1String("script")) {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("case.kvx"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(script) != script.size())
            return 1;
        file.close();
        TarsilScriptSource source;
        source.deviceType = c.family;
        cost = measure([&] {
            const TarsilScriptFile read(path, source);
            verdict = read.isValid() ? QStringLiteral("read, %1 panels").arg(read.getWidgetSettings().size())
                                     : QStringLiteral("refused");
        });
    } else {
        cost = measure([&] {
            UpdaterManifestReader reader;
            reader.read(manifest, QStringLiteral("Tarsil"));
            verdict = reader.ok ? QStringLiteral("read") : QStringLiteral("refused");
        });
    }
    std::printf("%.0f %.0f %s\n", cost.ms, cost.mib, qPrintable(verdict));
    return 0;
}

// A release notes case, shown, laid out to its end and drawn; prints "<ms> <MiB> <KiB shown>".
int runNotes(int index)
{
    const NotesCase c = notesCases().at(size_t(index));
    QString shown;
    const Cost cost = measure([&] {
        PackageReleaseNotesDialog* dialog = new PackageReleaseNotesDialog(nullptr, c.notes);
        dialog->show();
        QApplication::processEvents();
        auto* browser = dialog->findChild<QTextBrowser*>();
        browser->document()->documentLayout()->documentSize();
        browser->verticalScrollBar()->setValue(browser->verticalScrollBar()->maximum());
        QImage picture(dialog->size(), QImage::Format_ARGB32);
        dialog->render(&picture);
        shown = browser->toPlainText();
        dialog->close();
    });
    std::printf("%.0f %.0f %.1f\n", cost.ms, cost.mib, shown.size() / 1024.0);
    return 0;
}

// The line a part printed, split in its figures and the rest.
QStringList runPart(const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(), arguments);
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return {QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("failed")};
    const QString line = QString::fromUtf8(process.readAllStandardOutput()).trimmed().split(QLatin1Char('\n')).last();
    QStringList parts = line.split(QLatin1Char(' '));
    while (parts.size() > 3)
        parts[2] += QLatin1Char(' ') + parts.takeAt(3);
    while (parts.size() < 3)
        parts << QString();
    return parts;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // The readers' messages about the hostile texts are not the figures.
    if (arguments.size() > 2)
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    if (arguments.size() == 4 && arguments.at(1) == QLatin1String("--xml"))
        return runXml(arguments.at(2).toInt(), arguments.at(3));
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("--notes"))
        return runNotes(arguments.at(2).toInt());

    std::printf("CPU ms, and MiB added to the resident memory at the peak; the script and the manifest reader "
                "each check first.\n\n");
    const bool notesOnly = arguments.size() == 2 && arguments.at(1) == QLatin1String("--notes");
    if (!notesOnly)
        std::printf("%-40s %-24s %9s | %-10s %5s %5s | %6s %5s %-16s | %8s %5s %s\n", "case", "bound", "KiB", "check",
                    "ms", "MiB", "script", "MiB", "", "manifest", "MiB", "");
    const std::vector<XmlCase> cases = notesOnly ? std::vector<XmlCase>() : xmlCases();
    for (size_t i = 0; i < cases.size(); ++i) {
        const QString index = QString::number(i);
        const QStringList check = runPart({QStringLiteral("--xml"), index, QStringLiteral("check")});
        const QStringList script = runPart({QStringLiteral("--xml"), index, QStringLiteral("script")});
        const QStringList manifest = runPart({QStringLiteral("--xml"), index, QStringLiteral("manifest")});
        const int size = (cases[i].doctype + cases[i].body).size() + 17;
        std::printf("%-40s %-24s %9.1f | %-10s %5s %5s | %6s %5s %-16s | %8s %5s %s\n", cases[i].name, cases[i].bound,
                    size / 1024.0, check.at(2) == QLatin1String("passed") ? "passed" : "refused",
                    qPrintable(check.at(0)), qPrintable(check.at(1)), qPrintable(script.at(0)),
                    qPrintable(script.at(1)), qPrintable(script.at(2)), qPrintable(manifest.at(0)),
                    qPrintable(manifest.at(1)), qPrintable(manifest.at(2)));
        if (check.at(2) != QLatin1String("passed"))
            std::printf("%-40s   %s\n", "", qPrintable(check.at(2)));
    }

    std::printf("\nRelease notes, shown in the dialog, laid out and drawn: plain text as it is, rich text through "
                "the allow-list (the first 64 KiB read); at most 32 KiB of text.\n\n");
    std::printf("%-40s %-24s %9s | %9s %5s %5s\n", "case", "bound", "KiB", "shown KiB", "ms", "MiB");
    const std::vector<NotesCase> notes = notesCases();
    for (size_t i = 0; i < notes.size(); ++i) {
        const QStringList figures = runPart({QStringLiteral("--notes"), QString::number(i)});
        std::printf("%-40s %-24s %9.1f | %9s %5s %5s\n", notes[i].name, notes[i].bound, notes[i].notes.size() / 1024.0,
                    qPrintable(figures.at(2)), qPrintable(figures.at(0)), qPrintable(figures.at(1)));
    }
    return 0;
}
