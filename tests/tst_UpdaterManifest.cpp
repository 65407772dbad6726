// The update manifest's readers, the test whether the stored packages hold a newer program, and
// the CRC-32 of files.

#include "update/FileCrc32.h"
#include "update/PackageAppData.h"
#include "update/PackageUpdaterManifest.h"
#include "update/UpdaterManifest.h"
#include "update/UpdaterManifestReader.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Runs manifests, files and stored packages through the update code and compares the outcome with
// fixed expectations, mostly row by row from tables. The parsing rows send one XML text to both
// readers, and many pin down what a refused manifest still returns: the entries read before the
// fault. The availability rows lay a manifest, packages and installed files out on disk, then ask
// PackageAppData about them. Those files are shared state, so initTestCase moves the settings and
// data locations into a temporary folder before the other tests run, and cleanup clears the files
// after every test function and row.
const QString Invalid = QStringLiteral("Update package contains invalid information.");
// Its installed file lies in the test program's directory; a name of its own keeps it apart.
const QString AppName = QStringLiteral("TstManifestApp");

// True only if the file opened and took all the bytes. Truncate drops a longer earlier content,
// and the QFile closes on return, so the code under test sees the finished file. No folder is
// created here: the directory of the path has to exist already.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

// Qt Test runs the private slots in declaration order and pairs each test with its table by name:
// parse_data() fills the rows that parse() fetches, so both must be renamed together. initTestCase
// and cleanup are also recognised by name, the first running once before the tests, the second
// after each test function and each of its rows.
class tst_UpdaterManifest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void parse_data();
    void parse();
    void firmware();
    void declaredDefaults();
    void firmwareKeyRange_data();
    void firmwareKeyRange();
    void crc32_data();
    void crc32();
    void crc32ReadError();
    void availability_data();
    void availability();

private:
    // Works out the path without PackageAppData, so that cleanup does not depend on the code under
    // test for it. availability() checks that PackageAppData arrives at the same path for the
    // program. It sits outside the slots section, so Qt Test does not take it for a test.
    QString installedPath(const QString& name) const
    {
        return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
    }

    // Deletes its folder when destroyed. As a member it outlives every test, which is needed
    // because the environment variables set in initTestCase point into it.
    QTemporaryDir m_home;
};

void tst_UpdaterManifest::initTestCase()
{
    // A failure here makes Qt Test skip all the tests, so none of them runs without the temporary
    // folder.
    QVERIFY(m_home.isValid());
    // On Linux, QStandardPaths takes its config and data locations from these two variables. They
    // are set before any test builds a PackageAppData, so whatever is resolved through them lands
    // under m_home and not in the user's own folders.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path() + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.path() + QStringLiteral("/data")));
    // QStandardPaths builds application-specific folders from these two names, so they too have to
    // be in place before the first path is asked for.
    QCoreApplication::setOrganizationName(QStringLiteral("Orvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Tarsil"));
}

// Runs after a failed row as well. Without it, a row that expects a "missing" program or no stored
// manifest would find what the row before it left behind. Removing a file that is not there merely
// returns false, which is ignored.
void tst_UpdaterManifest::cleanup()
{
    QFile::remove(installedPath(AppName));
    QFile::remove(installedPath(QStringLiteral("tst_manifest_helper.bin")));
    // Built with the same arguments as in availability(), so it names the directory that test has
    // filled.
    QDir(PackageAppData(AppName, QString()).dataDirectory()).removeRecursively();
}

void tst_UpdaterManifest::parse_data()
{
    // The values streamed into a row must match these column types in order. A bare string literal
    // is stored as a QString, which suits the text columns; the XML column needs an explicit
    // QByteArray.
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("ok");
    // "*" accepts any message that is not empty, for rows whose wording belongs to the XML parser.
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("program");
    // "name:application:checksum" per file entry.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("notes");

    // Without a version element the manifest counts as version 1, in which the file and
    // releasenotes elements are passed over: only the app entry is listed. The checksum 4000000000
    // is above the largest signed 32-bit number, 2147483647, so it must be kept unsigned.
    QTest::newRow("version 1 without a version element")
        << QByteArray("<m><app MajorVersion=\"9\" MinorVersion=\"3\" Checksum=\"4000000000\"/>"
                      "<file Name=\"x.dll\" Checksum=\"1\"/><releasenotes Value=\"n\"/></m>")
        << true << QString() << 1 << "9.3" << QStringList{"Tarsil:1:4000000000"} << QString();
    // The file element comes before the final version element and is still listed, so version 2
    // applies to the whole manifest and not just to what follows it. The row also shows that the
    // root's name is free, extra attributes and unknown elements are ignored, and the last
    // releasenotes element wins.
    QTest::newRow("version 2, the last version element counts")
        << QByteArray("<any><version Value=\"1\"/><app MajorVersion=\"10\" MinorVersion=\"0\" Checksum=\"7\"/>"
                      "<file Name=\"x.dll\" Checksum=\"8\" Extra=\"y\"/><releasenotes Value=\"old\"/>"
                      "<releasenotes Value=\"&lt;b&gt;new&lt;/b&gt;\"/><unknown/><version Value=\"2\"/></any>")
        << true << QString() << 2 << "10.0" << QStringList{"Tarsil:1:7", "x.dll:0:8"} << "<b>new</b>";
    // A manifest without an app element is not an error for the readers. The checksum "x" is no
    // number and reads as 0 instead of causing a refusal.
    QTest::newRow("file entries without app keep version 0.0")
        << QByteArray("<m><version Value=\"2\"/><file Name=\"a\" Checksum=\"x\"/></m>") << true << QString() << 2
        << "0.0" << QStringList{"a:0:0"} << QString();
    QTest::newRow("not XML") << QByteArray("<m><app") << false << "*" << 0 << "0.0" << QStringList() << QString();
    QTest::newRow("empty") << QByteArray() << false << "*" << 0 << "0.0" << QStringList() << QString();
    // The version element stands before the comment, yet the expected version is 0: a refusal for
    // the root's children leaves no version in the result.
    QTest::newRow("comment among the root's children")
        << QByteArray("<m><version Value=\"2\"/><!-- c --></m>") << false << Invalid << 0 << "0.0" << QStringList()
        << QString();
    QTest::newRow("comment beside the root") << QByteArray("<!-- c --><m/>") << false << Invalid << 0 << "0.0"
                                             << QStringList() << QString();
    QTest::newRow("version without Value") << QByteArray("<m><version/></m>") << false << Invalid << 0 << "0.0"
                                           << QStringList() << QString();
    // The message names version 3, but the version field stays 0, as it does for the other
    // manifests refused before their entries are read.
    QTest::newRow("version 3") << QByteArray("<m><version Value=\"3\"/></m>") << false
                               << "Unsupported manifest version 3." << 0 << "0.0" << QStringList() << QString();
    // Here the version is already settled when the fault is met, so the result carries version 2
    // and the entry for "a" despite ok being false. Callers therefore have to look at ok before
    // using the files.
    QTest::newRow("app without Checksum, entries before it stay")
        << QByteArray("<m><version Value=\"2\"/><file Name=\"a\" Checksum=\"5\"/>"
                      "<app MajorVersion=\"9\" MinorVersion=\"3\"/></m>")
        << false << Invalid << 2 << "0.0" << QStringList{"a:0:5"} << QString();
    // Two program packages: neither reader may pick one (the first entry read stays).
    QTest::newRow("two app elements")
        << QByteArray("<m><version Value=\"2\"/><app MajorVersion=\"9\" MinorVersion=\"3\" Checksum=\"1\"/>"
                      "<app MajorVersion=\"9\" MinorVersion=\"4\" Checksum=\"2\"/></m>")
        << false << Invalid << 2 << "9.3" << QStringList{"Tarsil:1:1"} << QString();
    // A file named twice (as the program package is when a "file" bears the application's name):
    // each would be checked once per entry, and the readers would have two checksums to pick from.
    QTest::newRow("a file named twice")
        << QByteArray("<m><version Value=\"2\"/><file Name=\"a\" Checksum=\"5\"/><file Name=\"b\" Checksum=\"6\"/>"
                      "<file Name=\"a\" Checksum=\"5\"/></m>")
        << false << Invalid << 2 << "0.0" << QStringList{"a:0:5", "b:0:6"} << QString();
    // The app entry takes the application's name, "Tarsil", so a file entry of that name is a
    // duplicate even though the checksums agree.
    QTest::newRow("the program file named by a file entry")
        << QByteArray("<m><version Value=\"2\"/><app MajorVersion=\"9\" MinorVersion=\"3\" Checksum=\"1\"/>"
                      "<file Name=\"Tarsil\" Checksum=\"1\"/></m>")
        << false << Invalid << 2 << "9.3" << QStringList{"Tarsil:1:1"} << QString();
    // The same clash in the other order. The file entry is the one that stays, so it is not marked
    // as the application, and the program version remains 0.0 because the app element was refused.
    QTest::newRow("the program file named before the app entry")
        << QByteArray("<m><version Value=\"2\"/><file Name=\"Tarsil\" Checksum=\"1\"/>"
                      "<app MajorVersion=\"9\" MinorVersion=\"3\" Checksum=\"1\"/></m>")
        << false << Invalid << 2 << "0.0" << QStringList{"Tarsil:0:1"} << QString();
    // Duplicates are found by exact spelling. The manifest's own name is treated differently:
    // further down, both "Tarsil.pkm" and "TARSIL.PKM" are refused.
    QTest::newRow("names apart in letter case are two files")
        << QByteArray("<m><version Value=\"2\"/><file Name=\"a\" Checksum=\"5\"/><file Name=\"A\" Checksum=\"6\"/></m>")
        << true << QString() << 2 << "0.0" << QStringList{"a:0:5", "A:0:6"} << QString();
    // Notes an editor saved in Latin-1, and entities no one declared, read as the DOM reader
    // read them before: left out of a value, a node of their own among the root's children.
    QTest::newRow("Latin-1 notes")
        << QByteArray("<m><version Value=\"2\"/><app MajorVersion=\"9\" MinorVersion=\"3\" Checksum=\"1\"/>"
                      "<releasenotes Value=\"Strom in \xb5" "A, 25 \xb0" "C\"/></m>")
        << true << QString() << 2 << "9.3" << QStringList{"Tarsil:1:1"} << QStringLiteral("Strom in \u00b5A, 25 \u00b0C");
    // The second entity sits inside a p element within releasenotes, not directly under the root,
    // so it does not cause the refusal seen in the next row.
    QTest::newRow("undeclared entity in the notes")
        << QByteArray("<m><version Value=\"2\"/><app MajorVersion=\"9\" MinorVersion=\"3\" Checksum=\"1\"/>"
                      "<releasenotes Value=\"a&nbsp;b\"><p>&nbsp;</p></releasenotes></m>")
        << true << QString() << 2 << "9.3" << QStringList{"Tarsil:1:1"} << "ab";
    QTest::newRow("undeclared entity among the root's children")
        << QByteArray("<m><version Value=\"2\"/>&nbsp;</m>") << false << Invalid << 0 << "0.0" << QStringList()
        << QString();
    QTest::newRow("releasenotes without Value")
        << QByteArray("<m><version Value=\"2\"/><releasenotes/></m>") << false << Invalid << 2 << "0.0"
        << QStringList() << QString();
    // File names become paths in the program's and the data directory: plain names only (the
    // downloader makes no folders), and never the stored manifest's own.
    for (const char* name : {"../evil", "/etc/passwd", "C:evil", "a\\..\\b", "a/../../b", "", "dir/", "sub/x.dll",
                             ".", "..", "Tarsil.pkm", "TARSIL.PKM"}) {
        // The name goes into the XML unescaped, which works because none of the listed names holds
        // a quote, an ampersand or an angle bracket. Each is refused after the version is known,
        // hence version 2 with an empty file list.
        QTest::addRow("unsafe file name \"%s\"", name)
            << QByteArray("<m><version Value=\"2\"/><file Name=\"") + name + "\" Checksum=\"1\"/></m>" << false
            << Invalid << 2 << "0.0" << QStringList() << QString();
    }
}

// Compares every field even when the manifest is expected to fail, because the partly filled
// result is part of what is tested.
void tst_UpdaterManifest::parse()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, ok);
    QFETCH(QString, message);
    QFETCH(int, version);
    QFETCH(QString, program);
    QFETCH(QStringList, files);
    QFETCH(QString, notes);

    // The second argument is the application's name. It becomes the name of the app entry, and it
    // also decides which manifest name is refused as a file name.
    const UpdaterResult result = UpdaterManifest().parse(xml, QStringLiteral("Tarsil"));
    QCOMPARE(result.ok, ok);
    if (message == QLatin1String("*"))
        QVERIFY(!result.message.isEmpty()); // the XML parser's own text
    else
        QCOMPARE(result.message, message);
    QCOMPARE(result.manifestVersion, version);
    QCOMPARE(QStringLiteral("%1.%2").arg(result.majorVersion).arg(result.minorVersion), program);
    QStringList read;
    // Flattens each entry to the table's notation, so an app entry with checksum 7 becomes
    // "Tarsil:1:7". Comparing the lists also checks the order of the entries.
    for (const PackageFileEntry& entry : result.files)
        read << QStringLiteral("%1:%2:%3").arg(entry.name).arg(int(entry.isApplication)).arg(entry.checksum);
    QCOMPARE(read, files);
    QCOMPARE(result.releaseNotes, notes);

    // The package reader reads the same, and copies carry everything.
    const PackageUpdaterResult package = PackageUpdaterManifest().parse(xml, QStringLiteral("Tarsil"));
    const PackageUpdaterResult copy = package;
    QCOMPARE(copy.ok, ok);
    // Compared with the first reader's message and not with the table's, since a "*" row has no
    // fixed text. Both readers must word the refusal alike.
    QCOMPARE(copy.message, result.message);
    QCOMPARE(copy.files.size(), files.size());
    // None of the rows has a firmware element.
    QVERIFY(copy.firmware.isEmpty());
}

void tst_UpdaterManifest::firmware()
{
    // Version 1 reads firmware too; a later entry for the same device replaces the earlier one.
    const QByteArray xml("<m><firmware DeviceID=\"15\" DeviceVersion=\"1\" MajorVersion=\"2\" MinorVersion=\"3\" "
                         "Checksum=\"11\"/><app MajorVersion=\"9\" MinorVersion=\"2\" Checksum=\"1\"/>"
                         "<firmware DeviceID=\"4\" DeviceVersion=\"1\" MajorVersion=\"1\" MinorVersion=\"0\" "
                         "Checksum=\"22\"/><firmware DeviceID=\"15\" DeviceVersion=\"1\" MajorVersion=\"2\" "
                         "MinorVersion=\"4\" Checksum=\"33\"/></m>");
    const PackageUpdaterResult result = PackageUpdaterManifest().parse(xml, QStringLiteral("Tarsil"));
    QVERIFY(result.ok);
    QCOMPARE(result.manifestVersion, 1);
    // Three firmware elements but two devices: ID 15 with version 1 occurs twice. Its first entry
    // has minor version 3 and checksum 11, the second 4 and 33, and the second must be the one
    // found under the key.
    QCOMPARE(result.firmware.size(), 2);
    const PackageFirmwareEntry second = result.firmware.value(PackageUpdaterResult::DeviceKey(15, 1));
    QCOMPARE(second.minorVersion, 4);
    QCOMPARE(second.checksum, 33u);
    QCOMPARE(result.firmware.value(PackageUpdaterResult::DeviceKey(4, 1)).checksum, 22u);

    // A Latin-1 byte in the notes leaves every entry readable.
    const PackageUpdaterResult latin1 = PackageUpdaterManifest().parse(
        "<m><version Value=\"2\"/><releasenotes Value=\"25 \xb0" "C\"/><firmware DeviceID=\"4\" DeviceVersion=\"1\" "
        "MajorVersion=\"1\" MinorVersion=\"0\" Checksum=\"2\"/></m>",
        QStringLiteral("Tarsil"));
    QVERIFY2(latin1.ok, qPrintable(latin1.message));
    QCOMPARE(latin1.releaseNotes, QStringLiteral("25 \u00b0C"));
    QCOMPARE(latin1.firmware.value(PackageUpdaterResult::DeviceKey(4, 1)).checksum, 2u);

    // A firmware element without an attribute fails; the entries before it stay.
    const PackageUpdaterResult broken = PackageUpdaterManifest().parse(
        "<m><firmware DeviceID=\"4\" DeviceVersion=\"1\" MajorVersion=\"1\" MinorVersion=\"0\" Checksum=\"2\"/>"
        "<firmware DeviceID=\"5\" DeviceVersion=\"1\" MajorVersion=\"1\" MinorVersion=\"0\"/></m>",
        QStringLiteral("Tarsil"));
    QVERIFY(!broken.ok);
    QCOMPARE(broken.message, Invalid);
    QCOMPARE(broken.firmware.size(), 1);

    // The number is the device ID times 100 plus the device version, padded with zeros to six
    // digits: 4 and 1 give 401, hence 000401, and 125 and 3 give 12503, hence 012503.
    QCOMPARE(PackageAppData::firmwarePackageName(DeviceProductId(4, 1)), QStringLiteral("000401.pkg"));
    QCOMPARE(PackageAppData::firmwarePackageName(DeviceProductId(125, 3)), QStringLiteral("012503.pkg"));
}

void tst_UpdaterManifest::declaredDefaults()
{
    // A default the document type declares is no attribute of the element, as in the DOM reader
    // before: it fills in no required attribute of an entry, and a long one (its text counted
    // once where declared) is not copied onto every element that lacks the attribute.
    const QByteArray type = "<!DOCTYPE m [<!ENTITY a \"" + QByteArray(1024, 'a') + "\"><!ENTITY c \""
                            + QByteArray("&a;").repeated(64)
                            + "\"><!ATTLIST f v CDATA \"&c;\"><!ATTLIST firmware Checksum CDATA \"7\">"
                              "<!ATTLIST releasenotes Value CDATA \"declared\">]>";
    const QByteArray app("<version Value=\"2\"/><app MajorVersion=\"9\" MinorVersion=\"3\" Checksum=\"1\"/>");
    UpdaterManifestReader reader;
    // Entity c is 64 times 1024 characters, so 64 KiB. Copied onto the 1000 bare f elements it
    // would come to 62.5 MiB, while the text itself stays small; the read has to succeed.
    reader.read(type + "<m>" + app + QByteArray("<f/>").repeated(1000) + "<f v=\"own\"/></m>", QStringLiteral("T"));
    QVERIFY2(reader.ok, qPrintable(reader.message));
    // The version and app elements, 1000 bare f elements and the last one with its own v. The bare
    // ones are therefore at indexes 2 to 1001, the range of the loop below.
    QCOMPARE(reader.elements.size(), 1003);
    for (int i = 2; i < 1002; ++i)
        QVERIFY(reader.elements.at(i).attributes.isEmpty());
    QCOMPARE(reader.elements.last().attributes.value(QLatin1String("v")), QStringLiteral("own"));

    // The firmware element lacks only Checksum, for which the document type declares the default
    // 7. Were that default taken over, the entry would be accepted.
    const PackageUpdaterResult firmware = PackageUpdaterManifest().parse(
        type + "<m><firmware DeviceID=\"4\" DeviceVersion=\"1\" MajorVersion=\"1\" MinorVersion=\"0\"/></m>",
        QStringLiteral("Tarsil"));
    QVERIFY(!firmware.ok);
    QCOMPARE(firmware.message, Invalid);
    QVERIFY(firmware.firmware.isEmpty());
    // The same for the release notes: the declared default must neither satisfy the required Value
    // nor turn up as the notes.
    const UpdaterResult notes = UpdaterManifest().parse(type + "<m>" + app + "<releasenotes/></m>", QStringLiteral("T"));
    QVERIFY(!notes.ok);
    QCOMPARE(notes.message, Invalid);
    QVERIFY(notes.releaseNotes.isEmpty());
}

void tst_UpdaterManifest::firmwareKeyRange_data()
{
    QTest::addColumn<QString>("deviceId");
    QTest::addColumn<QString>("deviceVersion");
    QTest::addColumn<QString>("packageName"); // empty: refused

    // The package's name is made of DeviceID x 100 + DeviceVersion.
    QTest::newRow("largest name") << "21474836" << "47" << "2147483647.pkg";
    // 21474837 x 100 + 99 is 2147483799, which is 152 above the largest int. The row before it
    // lands exactly on that limit, 2147483647, and is accepted.
    QTest::newRow("id past the int range") << "21474837" << "99" << QString();
    // Both numbers fit an int by themselves; only the sum, 2147483747, does not. Checking the two
    // attributes one at a time would miss this.
    QTest::newRow("version past the int range") << "1" << "2147483647" << QString();
    // -21474837 x 100 is -2147483700, just under the smallest int, -2147483648.
    QTest::newRow("below the int range") << "-21474837" << "0" << QString();
}

void tst_UpdaterManifest::firmwareKeyRange()
{
    QFETCH(QString, deviceId);
    QFETCH(QString, deviceVersion);
    QFETCH(QString, packageName);

    // The first firmware entry is sound and the same in every row, so a refusal of the second can
    // be told from a reader that returns nothing at all. Its checksum is 2, that of the entry
    // under test 3.
    const QByteArray xml = QStringLiteral("<m><firmware DeviceID=\"4\" DeviceVersion=\"1\" MajorVersion=\"1\" "
                                          "MinorVersion=\"0\" Checksum=\"2\"/><firmware DeviceID=\"%1\" "
                                          "DeviceVersion=\"%2\" MajorVersion=\"1\" MinorVersion=\"0\" Checksum=\"3\"/></m>")
                               .arg(deviceId, deviceVersion)
                               .toUtf8();
    const PackageUpdaterResult result = PackageUpdaterManifest().parse(xml, QStringLiteral("Tarsil"));
    if (packageName.isEmpty()) {
        QVERIFY(!result.ok);
        QCOMPARE(result.message, Invalid);
        QCOMPARE(result.firmware.size(), 1); // the entry before it stays
    } else {
        QVERIFY(result.ok);
        const PackageFirmwareEntry entry =
            result.firmware.value(PackageUpdaterResult::DeviceKey(deviceId.toInt(), deviceVersion.toInt()));
        QCOMPARE(entry.checksum, 3u);
        // Ten digits must come through whole: the padding to six digits is a minimum width and
        // cuts nothing off.
        QCOMPARE(PackageAppData::firmwarePackageName(DeviceProductId(entry.deviceId, entry.deviceVersion)),
                 packageName);
    }
}

void tst_UpdaterManifest::crc32_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<quint32>("crc");

    // The CRC of no bytes is 0, the same value fileCrc32 returns on failure. Only the ok flag
    // tells an empty file from an unreadable one.
    QTest::newRow("empty") << QByteArray() << 0u;
    QTest::newRow("check value") << QByteArray("123456789") << 0xCBF43926u;
    // Bytes of no repeating block (zlib's values): a few thousand, and more than one 64 KiB block
    // of a file read, not a multiple of it.
    QByteArray long_(5000, '\0');
    // The cast keeps the low eight bits: the bytes start 3, 10, 17, reach 255 at index 36, and
    // index 37 gives 262, kept as 6.
    for (int i = 0; i < long_.size(); ++i)
        long_[i] = char(i * 7 + 3);
    QTest::newRow("several blocks") << long_ << 0x1ABD04D4u;
    // 200000 is 3 x 65536 + 3392, so the last block of the file is a partial one.
    QByteArray longer(200000, '\0');
    for (int i = 0; i < longer.size(); ++i)
        longer[i] = char(i * 7 + 3);
    QTest::newRow("several 64 KiB blocks") << longer << 0xDEFA9E47u;
}

void tst_UpdaterManifest::crc32()
{
    QFETCH(QByteArray, bytes);
    QFETCH(quint32, crc);

    // The in-memory and the file version must give the same value for the same bytes.
    QCOMPARE(bytesCrc32(bytes), crc);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f"));
    QVERIFY(writeFile(path, bytes));
    bool ok = false;
    QCOMPARE(fileCrc32(path, &ok), crc);
    QVERIFY(ok);
    // The flag is optional: a null pointer must be accepted and change nothing in the result.
    QCOMPARE(fileCrc32(path, nullptr), crc);

    // Set to true first, so the check below passes only if fileCrc32 itself clears the flag for a
    // file that cannot be opened.
    ok = true;
    QCOMPARE(fileCrc32(dir.filePath(QStringLiteral("missing")), &ok), 0u);
    QVERIFY(!ok);
}

void tst_UpdaterManifest::crc32ReadError()
{
    // The process's own memory file opens, but reading it from offset 0 fails.
    const QString path = QStringLiteral("/proc/self/mem");
    // Tries the path with a plain QFile first. Where it does not open, or can be read after all,
    // the failure under test cannot be produced, and the test is skipped instead of failing.
    QFile probe(path);
    if (!probe.open(QIODevice::ReadOnly))
        QSKIP("/proc/self/mem cannot be opened here");
    char byte;
    // QFile::read returns -1 on an error; 0 or more means the read went through.
    if (probe.read(&byte, 1) >= 0)
        QSKIP("/proc/self/mem reads here");
    bool ok = true;
    // Opening succeeds here, so the error shows up only while reading. It must be reported like a
    // missing file, with 0 and a cleared flag, and not as the CRC of the bytes read so far.
    QCOMPARE(fileCrc32(path, &ok), 0u);
    QVERIFY(!ok);
}

void tst_UpdaterManifest::availability_data()
{
    QTest::addColumn<QByteArray>("manifest");
    // The installed program and helper file: "missing", "same" as the package or "different".
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("helper");
    // Whether the helper's package is stored.
    QTest::addColumn<bool>("helperPackage");
    QTest::addColumn<bool>("available");

    // Builds a version 2 manifest from a "major.minor" text: "9.3" gives MajorVersion 9 and
    // MinorVersion 3. The checksums are 0 in all rows; what varies is the version, the installed
    // files and the helper's package.
    const auto manifest = [](const char* version) {
        return QByteArray("<m><version Value=\"2\"/><app MajorVersion=\"") + QByteArray(version).split('.').at(0)
               + "\" MinorVersion=\"" + QByteArray(version).split('.').at(1)
               + "\" Checksum=\"0\"/><file Name=\"tst_manifest_helper.bin\" Checksum=\"0\"/></m>";
    };
    // The running program is 9.2 in every row. An equal version offers nothing, even though both
    // installed files differ from the packages.
    QTest::newRow("same version") << manifest("9.2") << "different" << "different" << true << false;
    // The minor version 9 is above 2, but major 8 is below 9, and the major version decides.
    QTest::newRow("older version") << manifest("8.9") << "missing" << "missing" << true << false;
    QTest::newRow("newer minor, program differs") << manifest("9.3") << "different" << "same" << true << true;
    // The reverse case: minor 0 is below 2, yet 10.0 is newer. One missing installed file is
    // enough to make the update available.
    QTest::newRow("newer major, helper missing") << manifest("10.0") << "same" << "missing" << true << true;
    // A newer version alone does not suffice: with all files already equal to their packages there
    // is nothing left to install.
    QTest::newRow("newer, everything installed") << manifest("9.3") << "same" << "same" << true << false;
    // The program is missing and the version is newer, but a package the manifest lists is not
    // stored, so the update is incomplete and not offered.
    QTest::newRow("helper package missing") << manifest("9.3") << "missing" << "same" << false << false;
    QTest::newRow("no app element")
        << QByteArray("<m><version Value=\"2\"/><file Name=\"tst_manifest_helper.bin\" Checksum=\"0\"/></m>")
        << "missing" << "missing" << true << false;
    QTest::newRow("invalid manifest") << QByteArray("<m><!-- x --></m>") << "missing" << "missing" << true << false;
    // An empty manifest file is stored for this row. The next row's "none" is a marker for the
    // test and leaves no manifest file at all.
    QTest::newRow("empty manifest") << QByteArray() << "missing" << "missing" << true << false;
    QTest::newRow("no manifest") << QByteArray("none") << "missing" << "missing" << true << false;
}

void tst_UpdaterManifest::availability()
{
    QFETCH(QByteArray, manifest);
    QFETCH(QString, program);
    QFETCH(QString, helper);
    QFETCH(bool, helperPackage);
    QFETCH(bool, available);

    const PackageAppData data(AppName, QString());
    if (manifest != "none")
        QVERIFY(data.writeManifest(manifest));
    const PackageFileEntry programEntry(AppName, true, 0);
    const PackageFileEntry helperEntry(QStringLiteral("tst_manifest_helper.bin"), false, 0);
    // The program's package is stored in every row, also in those that expect false, so its
    // absence is never what decides.
    QVERIFY(writeFile(data.packagePath(programEntry), "new program"));
    if (helperPackage)
        QVERIFY(writeFile(data.packagePath(helperEntry), "new helper"));
    // Puts an installed file into the state named in the table. For "missing" it writes nothing
    // and reports success, relying on cleanup having removed the file of the row before.
    const auto install = [&](const PackageFileEntry& entry, const QString& state, const QByteArray& package) {
        if (state == QLatin1String("same"))
            return writeFile(data.installedFilePath(entry), package);
        if (state == QLatin1String("different"))
            return writeFile(data.installedFilePath(entry), "old");
        return true;
    };
    QVERIFY(install(programEntry, program, "new program"));
    QVERIFY(install(helperEntry, helper, "new helper"));
    // If the two paths ever differed, cleanup would delete the wrong file and leave the installed
    // one for the following rows.
    QCOMPARE(data.installedFilePath(programEntry), installedPath(AppName));

    QCOMPARE(data.isUpdateAvailable(9, 2), available);
}

// Creates a QCoreApplication without any GUI. One is needed because applicationDirPath() depends
// on it, so the variant without an application object would not do here.
QTEST_GUILESS_MAIN(tst_UpdaterManifest)

#include "tst_UpdaterManifest.moc"
