// Seeded random damage to HEX images, firmware packages and plain package bodies: the readers
// never crash or hang, a failure always carries one of their messages, and a package read
// without a message is the package that was written. The seed is printed; set
// TARSIL_RANDOM_SEED to replay a run.

#include "update/BootloaderFirmwarePackage.h"
#include "update/BootloaderHexData.h"
#include "update/BootloaderSecretSettings.h"

#include "BootloaderPackageEncoder.h"

#include "TestRandomSeed.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace BootloaderPackageEncoder;

namespace {

// Global because a Qt message handler is a plain function without a context pointer.
// cleanupTestCase() searches the collected texts.
QStringList g_messages;
void collectMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    g_messages.append(message);
}

// Bytes that make damage to HEX text likely to reach the deeper checks.
const QByteArray kHexAlphabet(":0123456789ABCDEFabcdefXx-\r\n ");

// Draws with hexLike set come from kHexAlphabet, which holds colons, signs and line breaks beside
// the digits; otherwise any byte value can come up. The bytes depend only on the generator's
// state, which is what makes a run repeatable.
QByteArray randomBytes(QRandomGenerator& rng, int count, bool hexLike)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i) {
        bytes.append(hexLike ? kHexAlphabet.at(int(rng.bounded(uint(kHexAlphabet.size()))))
                             : char(rng.bounded(256)));
    }
    return bytes;
}

// Applies one to four random edits, each to the result of the one before. The argument is a copy,
// so the caller's sample stays intact for the next round.
QByteArray mutate(QByteArray bytes, QRandomGenerator& rng, bool hexLike)
{
    const int steps = 1 + int(rng.bounded(4));
    for (int step = 0; step < steps; ++step) {
        // Read anew in each step, since earlier edits change the length. An earlier cut can leave
        // nothing, and then pos is 0 and the cases below must cope with an empty array.
        const int size = bytes.size();
        const int pos = size > 0 ? int(rng.bounded(uint(size))) : 0;
        switch (rng.bounded(7)) {
        case 0: // flip one bit
            if (size > 0)
                bytes[pos] = char(bytes.at(pos) ^ (1 << rng.bounded(8)));
            break;
        case 1: // replace a few bytes
            // Takes out one to four bytes and puts in one to four, so the length may shift by up
            // to three. qMin keeps the removed range inside the array.
            bytes.replace(pos, qMin(size - pos, 1 + int(rng.bounded(4))), randomBytes(rng, 1 + int(rng.bounded(4)), hexLike));
            break;
        case 2: // insert
            bytes.insert(pos, randomBytes(rng, 1 + int(rng.bounded(8)), hexLike));
            break;
        case 3: // delete a range
            // A range reaching past the end just removes what is there.
            bytes.remove(pos, 1 + int(rng.bounded(16)));
            break;
        case 4: // cut short
            bytes.truncate(pos);
            break;
        case 5: // repeat a piece
            // mid() copies the piece before the insertion and clips it at the end. qMax keeps the
            // bound above zero for an empty array, where nothing is inserted.
            bytes.insert(pos, bytes.mid(int(rng.bounded(uint(qMax(size, 1)))), 1 + int(rng.bounded(32))));
            break;
        default: // a large number where a count or length may stand
            if (size >= 4) {
                // The highest start is size - 4, so all four bytes written below stay inside the
                // array.
                const int at = int(rng.bounded(uint(size - 3)));
                // Half of the values lie between 0x7FFFFFF0 and 0x7FFFFFFF, where adding a small
                // offset overflows a signed 32-bit integer. They are written with the high byte
                // first.
                const quint32 value = rng.bounded(2) ? 0x7FFFFFFFu - rng.bounded(16u) : rng.generate();
                for (int i = 0; i < 4; ++i)
                    bytes[at + i] = char(value >> (24 - 8 * i));
            }
            break;
        }
    }
    return bytes;
}

// Holds data rows, both kinds of base address row (02 and 04), a start address row (05) and the
// end record, so damage can hit each kind. The 02 row moves the eight bytes at 0x0020 to 0x10020,
// which leaves a 64 KiB gap after the first 32 bytes.
QByteArray sampleHex()
{
    return QByteArray(":020000040000FA\n"
                      ":10000000000102030405060708090A0B0C0D0E0F78\n"
                      ":10001000101112131415161718191A1B1C1D1E1F68\n"
                      ":020000021000EC\n"
                      ":0800200020212223242526277C\n"
                      ":020000040001F9\n"
                      ":04FFF000DEADBEEFC4\n"
                      ":0400000500000000F7\n"
                      ":00000001FF\n");
}

bool samePackage(const BootloaderFirmwarePackage& a, const BootloaderFirmwarePackage& b)
{
    // Comparing the number of secondaries here is what allows the loop below to index both lists
    // with the same i.
    if (a.entry.majorVersion != b.entry.majorVersion || a.entry.minorVersion != b.entry.minorVersion
        || a.image != b.image || a.buildDate != b.buildDate || a.secondaries.size() != b.secondaries.size())
        return false;
    for (int i = 0; i < a.secondaries.size(); ++i) {
        if (a.secondaries.at(i).descriptor != b.secondaries.at(i).descriptor
            || a.secondaries.at(i).bytes != b.secondaries.at(i).bytes)
            return false;
    }
    return true;
}

} // namespace

// Each test seeds a generator of its own from m_seed plus 0, 1 or 2, so one test can be replayed
// alone with the same input. The samples are read undamaged first, then damaged in a loop, and
// every result has to be either a known message or usable data.
class tst_BootloaderRandomInput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void damagedHexImages();
    void damagedPackages();
    void damagedPlainBodies();

private:
    QTemporaryDir m_config;
    quint32 m_seed = 20261214;
    QtMessageHandler m_previousHandler = nullptr;
    // Anchored at both ends: a package failure must be exactly one of these two texts, with
    // nothing added.
    QRegularExpression m_packageMessage{
        QStringLiteral("^(The firmware package file is corrupt\\.|Unsupported firmware package version \\d+\\.)$")};
};

void tst_BootloaderRandomInput::initTestCase()
{
    QVERIFY(m_config.isValid());
    // Set before any test creates a BootloaderSecretSettings, because Qt looks up its
    // configuration directory on Linux through this variable.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    // Chosen before the handler is replaced, so what Qt logs up to here is not swallowed.
    m_seed = testRandomSeed(m_seed);
    // The readers' warnings (deciphering, decompressing) are collected, not printed.
    m_previousHandler = qInstallMessageHandler(collectMessage);
}

void tst_BootloaderRandomInput::cleanupTestCase()
{
    // Comes before the checks, since a failing QVERIFY2 returns at once and would leave the
    // collecting handler installed.
    qInstallMessageHandler(m_previousHandler);
    // Whatever was logged, no part of the key is in it.
    const QString key = QStringLiteral("%1").arg(BootloaderSecretSettings().packageKey(), 16, 16, QLatin1Char('0'));
    // The key is padded to 16 hex digits, so each half has 8. Searching for the halves separately
    // also finds a message that shows only one of them.
    for (const QString& message : qAsConst(g_messages)) {
        QVERIFY2(!message.contains(key.left(8), Qt::CaseInsensitive), qPrintable(message));
        QVERIFY2(!message.contains(key.right(8), Qt::CaseInsensitive), qPrintable(message));
    }
}

void tst_BootloaderRandomInput::damagedHexImages()
{
    QRandomGenerator rng(m_seed);
    // The row number must be decimal and start at 1, hence no leading zero.
    const QRegularExpression rowMessage(QStringLiteral(
        "^(Invalid row length for row|Invalid row length for data row|Parsing error on row|"
        "Invalid data length for (ESAR|ELAR) row|Invalid address for (ESAR|ELAR|data) row) [1-9]\\d*\\.$"));
    const QByteArray base = sampleHex();
    // If the sample itself failed, the failures counted below would say nothing about the damage.
    QVERIFY(BootloaderHexData(base).isValid());

    int failures = 0;
    for (int i = 0; i < 2500; ++i) {
        // Three rounds in four draw new bytes from the HEX alphabet, because arbitrary bytes would
        // mostly stop at the digit check.
        QByteArray text = mutate(base, rng, rng.bounded(4) != 0);
        // The insertion point may be the very end, and the + 1 also keeps the bound above zero for
        // empty text. A value above 0x00FF puts data rows that follow it past the image bound.
        if (i % 10 == 0) // a far extended linear address somewhere in the text
            text.insert(int(rng.bounded(uint(text.size() + 1))),
                        QStringLiteral(":02000004%1FF\n").arg(rng.bounded(0x10000u), 4, 16, QLatin1Char('0')).toLatin1());
        const BootloaderHexData hex(text);
        // Checked for failed images too, as they keep the bytes read before the bad row.
        QVERIFY(hex.data().size() <= BootloaderHexData::MaxImageSize);
        if (!hex.isValid()) {
            ++failures;
            QVERIFY2(rowMessage.match(hex.errorString()).hasMatch(),
                     qPrintable(QStringLiteral("%1: %2").arg(i).arg(hex.errorString())));
        } else {
            QVERIFY(hex.errorString().isEmpty());
        }
        const int pages = hex.pageCount(256);
        // An image without bytes has no last page to ask for.
        if (pages > 0) {
            QCOMPARE(hex.page(256, pages - 1).size(), 256);
            QVERIFY(hex.verify(hex.data()));
        }
    }
    QVERIFY(failures > 100); // the damage does reach the checks
}

void tst_BootloaderRandomInput::damagedPackages()
{
    QRandomGenerator rng(m_seed + 1);
    // read() is given no key, so the samples must be built with the one the settings supply.
    const quint64 key = BootloaderSecretSettings().packageKey();
    const QVector<Secondary> secondaries = {{1, QStringLiteral("fpga"), 4, 64, 4, QByteArray(200, 's')},
                                            {2, QStringLiteral("aux"), 0, 16, 1, QByteArray("aux bytes")}};
    // Between them the three cover both body layouts, both checksums, and packing with and without
    // compression.
    const QList<QByteArray> bases = {
        package(singleBody(3, 2, QDate(2019, 9, 9), sampleHex()), key, Crc16 | Compressed),
        package(listBody(3, 2, QDate(2019, 9, 9), sampleHex(), secondaries), key, Sha1 | Compressed),
        package(listBody(3, 2, QDate(2019, 9, 9), sampleHex(), secondaries), key, Crc16),
    };
    // Filled in the order of bases, so the index which later finds both the bytes to damage and
    // the package to compare with.
    QList<BootloaderFirmwarePackage> originals;
    for (const QByteArray& base : bases) {
        BootloaderFirmwarePackage original;
        QString error;
        original.read(DeviceProductId(7, 1), base, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        originals.append(original);
    }

    int failures = 0;
    for (int i = 0; i < 1500; ++i) {
        const int which = int(rng.bounded(uint(bases.size())));
        const QByteArray bytes = mutate(bases.at(which), rng, false);
        BootloaderFirmwarePackage package;
        QString error;
        package.read(DeviceProductId(7, 1), bytes, &error);
        if (error.isEmpty()) {
            // Damage the checks cannot see (bytes after the body): the same package.
            QVERIFY2(samePackage(package, originals.at(which)), qPrintable(QString::number(i)));
        } else {
            ++failures;
            QVERIFY2(m_packageMessage.match(error).hasMatch(), qPrintable(error));
        }
    }
    // More than 700 of the 1500 rounds must be refused; otherwise the edits would hardly be
    // testing the checks.
    QVERIFY(failures > 700);
}

void tst_BootloaderRandomInput::damagedPlainBodies()
{
    // Bodies whose checksum and cipher are right but whose contents are not: what the checks
    // let through must still be read safely.
    QRandomGenerator rng(m_seed + 2);
    const quint64 key = BootloaderSecretSettings().packageKey();
    const QVector<Secondary> secondaries = {{1, QStringLiteral("fpga"), 4, 64, 4, QByteArray(200, 's')},
                                            {2, QStringLiteral("aux"), 0, 16, 1, QByteArray("aux bytes")}};
    const QList<QByteArray> bodies = {singleBody(3, 2, QDate(2019, 9, 9), sampleHex()),
                                      listBody(3, 2, QDate(2019, 9, 9), sampleHex(), secondaries)};
    for (int i = 0; i < 800; ++i) {
        // The damage is done before packing, so checksum and cipher are computed over the damaged
        // body and match it.
        const QByteArray plain = mutate(bodies.at(int(rng.bounded(uint(bodies.size())))), rng, false);
        // This local hides the encoder's function of the same name, which is why the call below
        // spells out its namespace.
        BootloaderFirmwarePackage package;
        QString error;
        package.read(DeviceProductId(7, 1), BootloaderPackageEncoder::package(plain, key, i % 2 ? Crc16 : Sha1), &error);
        if (!error.isEmpty()) {
            QVERIFY2(m_packageMessage.match(error).hasMatch(), qPrintable(error));
            continue;
        }
        // A package read without a message is usable.
        package.makeInformation(BootloaderDeviceInformation());
        for (BootloaderSecondaryImage& secondary : package.secondaries) {
            // Both limits are tested before pageCount() and page() are called, which work with
            // these values. The upper one is the largest number 16 bits can hold.
            QVERIFY(secondary.descriptor.pageSize > 0 && secondary.descriptor.pageSize <= 0xFFFF);
            QVERIFY(secondary.descriptor.pagesPerSector > 0 && secondary.descriptor.pagesPerSector <= 0xFFFF);
            const int pages = secondary.pageCount();
            bool erase = false;
            quint16 sector = 0;
            // Without pages the index would be -1. A page comes back two bytes longer than the
            // page size: 66 bytes for a size of 64.
            if (pages > 0)
                QCOMPARE(secondary.page(pages - 1, &erase, &sector).size(), 2 + secondary.descriptor.pageSize);
        }
        // A package can be read without a message while its HEX text is damaged. Either outcome is
        // accepted here, but a refusal must carry its text.
        const BootloaderHexData hex(package.image);
        QVERIFY(hex.isValid() || !hex.errorString().isEmpty());
    }
}

QTEST_APPLESS_MAIN(tst_BootloaderRandomInput)
#include "tst_BootloaderRandomInput.moc"
