// Uncompressing data from outside: the same plain data as qUncompress within the limit, a
// refusal with its reason for data that announces or yields more (before anything of that size
// is allocated) and for data that was never compressed, and a seeded random run over damaged
// data compared with qUncompress. The seed is printed; set TARSIL_RANDOM_SEED to replay a run.

#include "update/PackageDecompressor.h"

#include "TestCompressedSize.h"
#include "TestRandomSeed.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {

const int Limit = 1000;

} // namespace

class tst_PackageDecompressor : public QObject
{
    Q_OBJECT

private slots:
    void uncompress_data();
    void uncompress();
    void limitsOfTheCallers();
    void damagedDataAsQUncompress();
};

void tst_PackageDecompressor::uncompress_data()
{
    QTest::addColumn<QByteArray>("compressed");
    QTest::addColumn<QByteArray>("plain");
    // The reason given; empty: none (refusal untouched).
    QTest::addColumn<QString>("reason");

    const QString tooLarge = PackageDecompressor::refusalText(Limit);
    const QString notCompressed = PackageDecompressor::notCompressedText();
    const QByteArray text = QByteArray("plain text ").repeated(50);
    QTest::newRow("sound") << qCompress(text) << text << QString();
    QTest::newRow("nothing compressed") << qCompress(QByteArray()) << QByteArray() << QString();
    QTest::newRow("the size alone") << QByteArray(4, '\0') << QByteArray() << QString();
    QTest::newRow("three bytes") << QByteArray("abc") << QByteArray() << QString();
    const QByteArray full(Limit, 'f');
    QTest::newRow("exactly the limit") << qCompress(full) << full << QString();
    QTest::newRow("one byte over the limit") << qCompress(full + 'f') << QByteArray() << tooLarge;
    QTest::newRow("announcing gigabytes") << announcing(qCompress(text), 0x7FFFFFF0) << QByteArray() << tooLarge;
    // The prefix is only a promise: qUncompress would keep doubling its buffer.
    QTest::newRow("announcing little, yielding more than the limit")
        << announcing(qCompress(QByteArray(100 * Limit, 'z')), 1) << QByteArray() << tooLarge;
    QTest::newRow("announcing little, yielding within the limit")
        << announcing(qCompress(text), 1) << text << QString();
    QTest::newRow("announcing more than it yields") << announcing(qCompress(text), Limit) << text << QString();
    QTest::newRow("cut short") << qCompress(text).left(20) << QByteArray() << QString();
    // Never compressed: whatever its first four bytes announce, it is told as such.
    QTest::newRow("not zlib") << QByteArray::fromHex("00000010") + QByteArray(20, 'x') << QByteArray() << notCompressed;
    QTest::newRow("plain XML") << QByteArray("<?xml version=\"1.0\"?><m><version Value=\"2\"/></m>") << QByteArray()
                               << notCompressed;
    QTest::newRow("plain XML without a declaration") << QByteArray("<m><version Value=\"2\"/></m>") << QByteArray()
                                                     << notCompressed;
    QTest::newRow("garbage") << QByteArray::fromHex("9c3e01d2a7ff5b6e4410") << QByteArray() << notCompressed;
}

void tst_PackageDecompressor::uncompress()
{
    QFETCH(QByteArray, compressed);
    QFETCH(QByteArray, plain);
    QFETCH(QString, reason);

    QString refusal = QStringLiteral("untouched");
    QCOMPARE(PackageDecompressor::uncompress(compressed, Limit, &refusal), plain);
    QCOMPARE(refusal, reason.isEmpty() ? QStringLiteral("untouched") : reason);
    QCOMPARE(PackageDecompressor::uncompress(compressed, Limit), plain);
}

void tst_PackageDecompressor::limitsOfTheCallers()
{
    QCOMPARE(PackageDecompressor::refusalText(PackageDecompressor::ManifestLimit),
             QStringLiteral("The compressed data would uncompress to more than 16 MiB."));
    QCOMPARE(PackageDecompressor::notCompressedText(),
             QStringLiteral("The data is not a compressed manifest or package."));
    QCOMPARE(PackageDecompressor::ManifestLimit, 16 * 1024 * 1024);
    QCOMPARE(PackageDecompressor::FirmwareLimit, 64 * 1024 * 1024);
    // A manifest of 16 MiB is still taken.
    const QByteArray largest(PackageDecompressor::ManifestLimit, 'm');
    QCOMPARE(PackageDecompressor::uncompress(qCompress(largest), PackageDecompressor::ManifestLimit).size(),
             largest.size());
}

void tst_PackageDecompressor::damagedDataAsQUncompress()
{
    // Within the limit the helper gives what qUncompress gives, whatever the damage.
    QRandomGenerator random(testRandomSeed(20270313));

    QByteArray text;
    for (int i = 0; i < 600; ++i)
        text.append(char('a' + random.bounded(i % 7 + 1)));
    const QByteArray sound = qCompress(text);
    int same = 0;
    for (int round = 0; round < 1500; ++round) {
        QByteArray bytes = sound;
        const int edits = 1 + random.bounded(3);
        for (int e = 0; e < edits; ++e) {
            // Past the size prefix, so qUncompress never allocates much.
            const int at = 4 + random.bounded(bytes.size() - 3);
            switch (random.bounded(3)) {
            case 0:
                if (at < bytes.size())
                    bytes[at] = char(bytes.at(at) ^ (1 << random.bounded(8)));
                break;
            case 1:
                bytes.remove(at, 1 + random.bounded(8));
                break;
            default:
                bytes.insert(at, char(random.bounded(256)));
                break;
            }
        }
        // qUncompress warns about every damaged input.
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        const QByteArray expected = qUncompress(bytes);
        qInstallMessageHandler(previous);
        QString refusal;
        const QByteArray actual = PackageDecompressor::uncompress(bytes, Limit, &refusal);
        if (expected.size() > Limit) {
            QVERIFY2(actual.isEmpty() && !refusal.isEmpty(), qPrintable(QString::number(round)));
        } else if (refusal == PackageDecompressor::notCompressedText()) {
            // The zlib header itself was damaged: qUncompress fails on it too.
            QVERIFY2(actual.isEmpty() && expected.isEmpty(), qPrintable(QString::number(round)));
        } else {
            QVERIFY2(actual == expected && refusal.isEmpty(), qPrintable(QString::number(round)));
            if (!expected.isEmpty())
                ++same;
        }
    }
    QVERIFY(same > 0);
}

QTEST_APPLESS_MAIN(tst_PackageDecompressor)
#include "tst_PackageDecompressor.moc"
