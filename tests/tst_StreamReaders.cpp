// Damaged stream forms of value sets: random bytes, every truncation and byte mutations of
// valid streams go to the readers of Properties and of every value class with a class version.
// A reader may throw StreamableVersionException (values untouched) or fail (set empty, nobody
// told); it never crashes, and a read that succeeds holds only types a value set holds.
#include <Properties>

#include "drivers/tarsil1/Tarsil_I_DriverDAC.h"
#include "drivers/tarsil1/Tarsil_I_DriverPWM.h"
#include "drivers/tarsil1/Tarsil_I_DriverSampling.h"
#include "drivers/tarsil1/Tarsil_I_DriverStopwatch.h"
#include "drivers/tarsil2/Tarsil_II_DriverDAC.h"
#include "drivers/tarsil2/Tarsil_II_DriverPWM.h"
#include "drivers/tarsil2/Tarsil_II_DriverPWMFrequency.h"
#include "drivers/tarsil2/Tarsil_II_DriverSampling.h"
#include "drivers/tarsil2/Tarsil_II_DriverStopwatch.h"
#include "drivers/tarsil2/Tarsil_II_DriverTriggerLevel.h"
#include "settings/TarsilGlobalSettings.h"

#include <QColor>
#include <QDataStream>
#include <QDate>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Fixed, so a failure repeats; the message of a failing check names the input.
const quint32 kSeed = 20261214u;
const int kMarker = 7777;

class AnyTraits {};
typedef Properties<AnyTraits> AnySet;

const QList<int> kHeldTypes = {QMetaType::UnknownType, QMetaType::Bool, QMetaType::Int,
                               QMetaType::UInt, QMetaType::LongLong, QMetaType::ULongLong,
                               QMetaType::Double, QMetaType::QString, QMetaType::QStringList,
                               QMetaType::QByteArray, QMetaType::QDate, QMetaType::QColor};

template <class Traits>
class Recorder : public Properties<Traits>::IChangeObserver
{
public:
    void onChanged(int id, const QVariant& value) override
    {
        ids.append(id);
        types.append(value.userType());
    }
    void onError(int, const QString&) override {}
    void onDetach(Properties<Traits>*) override {}
    QList<int> ids;
    QList<int> types;
};

QByteArray streamed(const std::function<void(QDataStream&)>& write,
                    QDataStream::ByteOrder order = QDataStream::BigEndian)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(order);
    write(out);
    return bytes;
}

// A set holding one value of every type a set holds, and a few more entries.
AnySet richSet()
{
    AnySet set;
    set.setValue(0, true);
    set.setValue(1, -5);
    set.setValue(2, 4000000000u);
    set.setValue(3, -(qlonglong(1) << 40));
    set.setValue(4, qulonglong(1) << 63);
    set.setValue(5, 2.5);
    set.setValue(6, QStringLiteral("Spannung"));
    set.setValue(7, QStringList{QStringLiteral("a"), QString(), QStringLiteral("ccc")});
    set.setValue(8, QByteArray("\x00\x01\xff", 3));
    set.setValue(9, QDate(2000, 1, 1));
    set.setValue(10, QColor(10, 20, 30, 40));
    set.setValue(11, QVariant());
    set.setValue(12, QColor::fromHsv(120, 200, 100));
    set.setValue(300, QString());
    return set;
}

// Feeds bytes to set.read and checks the outcome; returns false with a message on a fault.
template <class Traits>
bool feed(Properties<Traits>& set, const QByteArray& bytes, QDataStream::ByteOrder order,
          QString& message)
{
    Recorder<Traits> recorder;
    set.setValue(kMarker, 1);
    set.addObserver(&recorder);
    QDataStream in(bytes);
    in.setByteOrder(order);
    bool thrown = false;
    try {
        set.read(in);
    } catch (const StreamableVersionException&) {
        thrown = true;
    }
    set.removeObserver(&recorder);
    if (thrown) {
        if (set.value(kMarker) != QVariant(1) || !recorder.ids.isEmpty())
            message = QStringLiteral("a refused version changed the set");
    } else if (in.status() != QDataStream::Ok) {
        if (set.value(kMarker).isValid() || !recorder.ids.isEmpty())
            message = QStringLiteral("a failed read left values or told observers");
    } else {
        for (int type : qAsConst(recorder.types)) {
            if (!kHeldTypes.contains(type))
                message = QStringLiteral("a read produced type %1").arg(type);
        }
        // What was read can be written again.
        streamed([&set](QDataStream& out) { set.write(out); }, order);
    }
    if (!message.isEmpty())
        message += QStringLiteral(" (input %1)").arg(QString::fromLatin1(bytes.toHex()));
    return message.isEmpty();
}

// The version words ahead of a set's entries: the set version and, for a class with one, the
// class version before it.
QByteArray versionWords(int count, QDataStream::ByteOrder order)
{
    return streamed([count](QDataStream& out) {
        for (int i = 0; i < count; ++i)
            out << qint32(1);
    }, order);
}

template <class Traits>
void fuzz(Properties<Traits>& set, const QList<QByteArray>& validStreams, int versions,
          quint32 seed)
{
    QRandomGenerator random(seed);
    QString message;
    for (QDataStream::ByteOrder order : {QDataStream::BigEndian, QDataStream::LittleEndian}) {
        for (const QByteArray& valid : validStreams) {
            QByteArray bytes = valid;
            if (order == QDataStream::LittleEndian) // the same set, written little-endian
                bytes = streamed([&](QDataStream& out) {
                    QDataStream in(valid);
                    set.read(in);
                    set.write(out);
                }, order);
            // Every truncation.
            for (int length = 0; length < bytes.size(); ++length)
                QVERIFY2(feed(set, bytes.left(length), order, message), qPrintable(message));
            // Every byte position, each set to a few damaging values and a random one.
            for (int at = 0; at < bytes.size(); ++at) {
                for (char damage : {char(0x00), char(0xff), char(0x7f), char(0x80),
                                    char(random.bounded(256))}) {
                    QByteArray mutated = bytes;
                    mutated[at] = damage;
                    QVERIFY2(feed(set, mutated, order, message), qPrintable(message));
                }
            }
            // Several random bytes changed at once, at every length.
            for (int round = 0; round < 200; ++round) {
                QByteArray mutated = bytes.left(int(random.bounded(bytes.size() + 1)));
                for (int n = 0; n < 4 && !mutated.isEmpty(); ++n)
                    mutated[int(random.bounded(mutated.size()))] = char(random.bounded(256));
                QVERIFY2(feed(set, mutated, order, message), qPrintable(message));
            }
        }
        // Random bytes of every length, behind the right versions and behind none.
        const QByteArray prefix = versionWords(versions, order);
        for (int length = 0; length <= 96; ++length) {
            for (int round = 0; round < 8; ++round) {
                QByteArray bytes(length, Qt::Uninitialized);
                for (char& byte : bytes)
                    byte = char(random.bounded(256));
                QVERIFY2(feed(set, bytes, order, message), qPrintable(message));
                QVERIFY2(feed(set, prefix + bytes, order, message), qPrintable(message));
            }
        }
    }
}

// The valid streams of a value class with a class version: its defaults, and the rich set.
template <class T>
QList<QByteArray> streamsOf(const T& defaults)
{
    return {streamed([&](QDataStream& out) { defaults.write(out); }),
            versionWords(1, QDataStream::BigEndian)
                + streamed([](QDataStream& out) { richSet().write(out); })};
}

} // namespace

class tst_StreamReaders : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
        QStandardPaths::setTestModeEnabled(true);
    }

    // A valid stream of every held type reads back the same values.
    void heldTypesRoundTrip()
    {
        const AnySet source = richSet();
        for (QDataStream::ByteOrder order : {QDataStream::BigEndian, QDataStream::LittleEndian}) {
            AnySet target;
            QDataStream in(streamed([&](QDataStream& out) { source.write(out); }, order));
            in.setByteOrder(order);
            target.read(in);
            QCOMPARE(in.status(), QDataStream::Ok);
            for (int id : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 300}) {
                QCOMPARE(target.value(id).userType(), source.value(id).userType());
                QCOMPARE(target.value(id), source.value(id));
            }
        }
    }

    // Streams that make Qt's own QVariant reader allocate without bound or build a type a
    // set never holds fail cleanly.
    void damagedStreams_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // version 1, one entry id 1, then the value.
        const QByteArray head = QByteArray::fromHex("00000001" "00000001" "00000001");
        QTest::newRow("string list of 2^32-1 items")
            << head + QByteArray::fromHex("0000000b" "00" "ffffffff" "00000000");
        QTest::newRow("variant list of 2^30 items")
            << head + QByteArray::fromHex("00000009" "00" "40000000");
        QTest::newRow("pixmap") << head + QByteArray::fromHex("00000041" "00" "00000000");
        QTest::newRow("user type by name")
            << head + QByteArray::fromHex("0000007f" "00" "00000005" "51446174650000000000");
        QTest::newRow("unknown type number") << head + QByteArray::fromHex("00001234" "00");
        QTest::newRow("colour of unknown model 100")
            << head + QByteArray::fromHex("00000043" "00" "64" "ffff00000000000000000000");
        QTest::newRow("text longer than the stream")
            << head + QByteArray::fromHex("0000000a" "00" "7ffffffe" "0061");
        QTest::newRow("one id twice")
            << QByteArray::fromHex("00000001" "00000002" "00000001" "00000002" "00" "00000005"
                                   "00000001" "00000002" "00" "00000006");
    }
    void damagedStreams()
    {
        QFETCH(QByteArray, bytes);
        AnySet set;
        set.setValue(1, 11);
        set.setValue(kMarker, 1);
        QDataStream in(bytes);
        set.read(in);
        QVERIFY(in.status() != QDataStream::Ok);
        QVERIFY(!set.value(1).isValid());
        QVERIFY(!set.value(kMarker).isValid());
    }

    // The value set, then every value class with a class version, one row each (so that ctest
    // can share the rows out between parts of the program, see tests/CMakeLists.txt).
    void randomAndMutatedStreams_data()
    {
        QTest::addColumn<int>("kind");
        const char* const kinds[] = {"value set",
                                     "TarsilGlobalSettings",
                                     "Tarsil_I_DriverSampling",
                                     "Tarsil_I_DriverStopwatch",
                                     "Tarsil_I_DriverPWM",
                                     "Tarsil_I_DriverDAC",
                                     "Tarsil_II_DriverSampling",
                                     "Tarsil_II_DriverStopwatch",
                                     "Tarsil_II_DriverPWM",
                                     "Tarsil_II_DriverPWMFrequency",
                                     "Tarsil_II_DriverDAC",
                                     "Tarsil_II_DriverTriggerLevel"};
        for (int kind = 0; kind < int(sizeof kinds / sizeof kinds[0]); ++kind)
            QTest::newRow(kinds[kind]) << kind;
    }
    void randomAndMutatedStreams()
    {
        QFETCH(int, kind);
        const quint32 seed = kSeed + quint32(kind);
        switch (kind) {
        case 0: {
            AnySet set;
            const QByteArray rich = streamed([](QDataStream& out) { richSet().write(out); });
            const QByteArray empty = streamed([](QDataStream& out) { AnySet().write(out); });
            fuzz(set, {rich, empty}, 1, seed);
            break;
        }
        case 1: fuzzClass<TarsilGlobalSettings>(seed); break;
        case 2: fuzzClass<Tarsil_I_DriverSampling>(seed); break;
        case 3: fuzzClass<Tarsil_I_DriverStopwatch>(seed); break;
        case 4: fuzzClass<Tarsil_I_DriverPWM>(seed); break;
        case 5: fuzzClass<Tarsil_I_DriverDAC>(seed); break;
        case 6: fuzzClass<Tarsil_II_DriverSampling>(seed); break;
        case 7: fuzzClass<Tarsil_II_DriverStopwatch>(seed); break;
        case 8: fuzzClass<Tarsil_II_DriverPWM>(seed); break;
        case 9: fuzzClass<Tarsil_II_DriverPWMFrequency>(seed); break;
        case 10: fuzzClass<Tarsil_II_DriverDAC>(seed); break;
        case 11: fuzzClass<Tarsil_II_DriverTriggerLevel>(seed); break;
        default: QFAIL("unknown kind");
        }
    }

private:
    template <class T>
    void fuzzClass(quint32 seed)
    {
        T set;
        const QList<QByteArray> streams = streamsOf(T());
        QVERIFY(streams.first().startsWith(QByteArray::fromHex("00000001" "00000001")));
        fuzz(set, streams, 2, seed);
        if (QTest::currentTestFailed())
            qWarning("in %s", typeid(T).name());
    }

    QTemporaryDir m_config;
};

QTEST_GUILESS_MAIN(tst_StreamReaders)
#include "tst_StreamReaders.moc"
