/*
 * Checks a set of values kept under int ids that tells its observers and an overridable hook about
 * changes. LoggingSet records the hook and Observer records the callbacks; where both are given
 * one string list, comparing that list shows who was told, with which value and in what order. The
 * origin number in a hook line gives the route of the change: 0 after setValue(), 1 after
 * assignment, 2 after read(). The stream tests get their bytes from streamed() and then compare
 * them, read them back or cut them short.
 */
#include <Properties>

#include <QBuffer>
#include <QDataStream>
#include <QtTest>

namespace {

class LogTraits {};
typedef Properties<LogTraits> LogSet;

// A value set that records its change hook in a shared log.
class LoggingSet : public LogTraits, public LogSet
{
public:
    explicit LoggingSet(QStringList* log = nullptr) : m_log(log) {}
    // Unlike the assignment below, copying takes over m_log, so a copy of a logging set writes to
    // the same list.
    LoggingSet(const LoggingSet& other) = default;
    // Assigns the values but leaves m_log alone. In a = b below, b has no log; taking over its
    // null pointer would silence the hook lines of a.
    LoggingSet& operator=(const LoggingSet& other)
    {
        LogSet::operator=(other);
        return *this;
    }
    QStringList* m_log;

protected:
    void onPropertyChanged(int id, int origin) override
    {
        if (m_log)
            m_log->append(QStringLiteral("hook %1 origin %2").arg(id).arg(origin));
    }
};

// Needs a log that is not null, as it is used unchecked. The optional action runs after the entry
// is written and still inside the set's notification, which lets a test change the observer list
// at that moment.
class Observer : public LogSet::IChangeObserver
{
public:
    Observer(const QString& name, QStringList* log) : name(name), log(log) {}
    void onChanged(int id, const QVariant& value) override
    {
        // An id that lost its value is announced with an invalid QVariant, which would otherwise
        // print as an empty string.
        log->append(QStringLiteral("%1 %2=%3").arg(name).arg(id).arg(value.isValid() ? value.toString() : "invalid"));
        if (onChangedAction)
            onChangedAction();
    }
    void onError(int id, const QString& message) override {}
    void onDetach(LogSet* source) override
    {
        log->append(QStringLiteral("%1 detach").arg(name));
        detachedFrom.append(source);
    }
    QString name;
    QStringList* log;
    std::function<void()> onChangedAction;
    // Addresses for comparison only: onDetach() comes from a set that is being destroyed, so the
    // pointers must not be followed later.
    QList<LogSet*> detachedFrom;
};

// The byte order has to be set before write(). Big-endian is QDataStream's own default, so the
// tests can read the result back with an unconfigured stream.
QByteArray streamed(const LogSet& set, QDataStream::ByteOrder order = QDataStream::BigEndian)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(order);
    set.write(out);
    return bytes;
}

} // namespace

class tst_Properties : public QObject
{
    Q_OBJECT
private slots:
    void setValueStoresAndAlwaysNotifies()
    {
        QStringList log;
        LoggingSet set(&log);
        Observer a(QStringLiteral("a"), &log);
        QVERIFY(!set.value(3).isValid());
        set.addObserver(&a);
        set.addObserver(&a); // held once
        set.setValue(3, 42);
        set.setValue(3, 42); // an equal value notifies again
        set.setValue(3, QStringLiteral("text")); // no type rule
        // The observer is told before the hook in each call. Three calls give six lines; had the
        // observer been held twice, there would be nine.
        QCOMPARE(log, (QStringList{"a 3=42", "hook 3 origin 0", "a 3=42", "hook 3 origin 0",
                                   "a 3=text", "hook 3 origin 0"}));
        QCOMPARE(set.value(3), QVariant(QStringLiteral("text")));

        log.clear();
        set.removeObserver(&a); // once is enough
        set.removeObserver(&a); // absent: ignored
        set.setValue(3, 1);
        QCOMPARE(log, QStringList{"hook 3 origin 0"});
    }

    void observersChangingDuringNotification()
    {
        QStringList log;
        Observer a(QStringLiteral("a"), &log);
        Observer b(QStringLiteral("b"), &log);
        Observer late(QStringLiteral("late"), &log);
        LoggingSet set; // destroyed first: it tells the observers while they still exist
        set.addObserver(&a);
        set.addObserver(&b);
        // Each removes the other: whichever is told first, the other is not told afterwards.
        a.onChangedAction = [&] { set.removeObserver(&b); set.addObserver(&late); };
        b.onChangedAction = [&] { set.removeObserver(&a); set.addObserver(&late); };
        set.setValue(1, 5);
        // One line, because whichever observer is told first removes the other before its turn.
        QCOMPARE(log.size(), 1); // the late observer is not told in this notification either
        log.clear();
        a.onChangedAction = nullptr;
        b.onChangedAction = nullptr;
        // The survivor of the first round and the late observer are registered now, so the value 6
        // gives two lines.
        set.setValue(1, 6);
        QCOMPARE(log.size(), 2);
        QVERIFY(log.contains("late 1=6"));
    }

    void copiesCarryValuesButNoObservers()
    {
        QStringList log;
        LoggingSet original;
        Observer a(QStringLiteral("a"), &log);
        original.setValue(1, 10);
        original.addObserver(&a);
        LoggingSet copy(original);
        QCOMPARE(copy.value(1), QVariant(10));
        copy.setValue(1, 11);
        copy.setValue(2, 22);
        QVERIFY(log.isEmpty());
        QCOMPARE(original.value(1), QVariant(10)); // the shared values detached on write
        QVERIFY(!original.value(2).isValid());
        // Locals are destroyed in reverse order, so the observer goes before the set. Without this
        // removal the set's destructor would call a dead observer.
        original.removeObserver(&a);
    }

    void assignmentAnnouncesOldAndNewIds()
    {
        QStringList log;
        LoggingSet a(&log);
        LoggingSet b;
        Observer observerOfA(QStringLiteral("A"), &log);
        Observer observerOfB(QStringLiteral("B"), &log);
        a.setValue(0, QStringLiteral("a0"));
        a.setValue(1, QStringLiteral("a1"));
        b.setValue(1, QStringLiteral("b1"));
        b.setValue(2, QStringLiteral("b2"));
        a.addObserver(&observerOfA);
        b.addObserver(&observerOfB);
        log.clear();

        a = b;
        // The ids of both sides together are 0, 1 and 2: three announcements and three hooks. Id 1
        // is in both sets but counts once, and id 0, which b lacks, is announced as invalid.
        QCOMPARE(log.size(), 6);
        // Each id once, each announcement followed by its hook; the order of ids is free.
        for (const QString& entry : {QStringLiteral("A 0=invalid"), QStringLiteral("A 1=b1"), QStringLiteral("A 2=b2")}) {
            const int at = log.indexOf(entry);
            QVERIFY2(at >= 0, qPrintable(entry));
            // mid(2, 1) cuts the id out of the entry, "1" from "A 1=b1", so this works for
            // one-digit ids. QStringList::value() gives an empty string past the end, which fails
            // the comparison instead of asserting.
            QCOMPARE(log.value(at + 1), QStringLiteral("hook %1 origin 1").arg(entry.mid(2, 1)));
        }
        QVERIFY(!a.value(0).isValid());
        QCOMPARE(a.value(1), QVariant(QStringLiteral("b1")));
        QCOMPARE(a.value(2), QVariant(QStringLiteral("b2")));

        // The target keeps its own observers; the source's take no part.
        log.clear();
        a.setValue(5, 5);
        QCOMPARE(log, (QStringList{"A 5=5", "hook 5 origin 0"}));
        QVERIFY(!b.value(5).isValid());

        // Assigning a set to itself announces all its ids once more.
        log.clear();
        LoggingSet& self = a;
        a = self;
        // The set now holds 1, 2 and 5, as 0 went with the assignment: again three announcements
        // and three hooks.
        QCOMPARE(log.size(), 6);
        QCOMPARE(log.filter("hook").size(), 3);
        a.removeObserver(&observerOfA);
        b.removeObserver(&observerOfB);
    }

    void destructionDetachesEachObserverOnce()
    {
        QStringList log;
        Observer a(QStringLiteral("a"), &log);
        Observer b(QStringLiteral("b"), &log);
        // Held as LogSet*, the type onDetach() passes. It is taken while the set is alive and
        // afterwards compared but not followed.
        LogSet* address = nullptr;
        {
            LoggingSet set;
            address = &set;
            set.addObserver(&a);
            set.addObserver(&b);
            set.addObserver(&a);
        }
        QCOMPARE(a.detachedFrom, QList<LogSet*>{address});
        QCOMPARE(b.detachedFrom, QList<LogSet*>{address});
        QCOMPARE(log.size(), 2);
    }

    void streamFormBytes_data()
    {
        QTest::addColumn<int>("byteOrder");
        QTest::addColumn<QByteArray>("expected");
        // version 1, two entries, highest id first: 3 -> QString "a", 1 -> int 5.
        QTest::newRow("big-endian") << int(QDataStream::BigEndian)
                                    << QByteArray::fromHex("00000001" "00000002"
                                                           "00000003" "0000000a" "00" "00000002" "0061"
                                                           "00000001" "00000002" "00" "00000005");
        // The same fields in the same order as above; each integer and the UTF-16 unit 0061 are
        // turned around, while the one-byte field has nothing to swap.
        QTest::newRow("little-endian") << int(QDataStream::LittleEndian)
                                       << QByteArray::fromHex("01000000" "02000000"
                                                              "03000000" "0a000000" "00" "02000000" "6100"
                                                              "01000000" "02000000" "00" "05000000");
    }
    void streamFormBytes()
    {
        QFETCH(int, byteOrder);
        QFETCH(QByteArray, expected);
        LoggingSet set;
        set.setValue(1, 5);
        set.setValue(3, QStringLiteral("a"));
        QCOMPARE(streamed(set, QDataStream::ByteOrder(byteOrder)).toHex(), expected.toHex());
    }

    void readReplacesValuesAndAnnouncesNewIdsInOrder()
    {
        LoggingSet source;
        source.setValue(4, 4.5);
        source.setValue(2, QStringLiteral("two"));
        const QByteArray bytes = streamed(source);

        QStringList log;
        LoggingSet target(&log);
        Observer a(QStringLiteral("a"), &log);
        target.setValue(9, 9);
        target.addObserver(&a);
        log.clear();
        QDataStream in(bytes);
        target.read(in);
        // The stream holds id 4 before id 2, yet the announcements come in ascending order. The
        // dropped id 9 is not announced, unlike in an assignment.
        QCOMPARE(log, (QStringList{"a 2=two", "hook 2 origin 2", "a 4=4.5", "hook 4 origin 2"}));
        QVERIFY(!target.value(9).isValid());
        QCOMPARE(target.value(2), QVariant(QStringLiteral("two")));
        QCOMPARE(target.value(4), QVariant(4.5));
        target.removeObserver(&a);
    }

    void readRefusesOtherVersions_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("version");
        QTest::newRow("2") << QByteArray::fromHex("00000002" "00000000") << 2;
        // This row and the next end after the version number, so the refusal must rest on that
        // number alone.
        QTest::newRow("0") << QByteArray::fromHex("00000000") << 0;
        QTest::newRow("-1") << QByteArray::fromHex("ffffffff") << -1;
    }
    void readRefusesOtherVersions()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, version);
        QStringList log;
        LoggingSet set(&log);
        set.setValue(1, 11);
        log.clear();
        QDataStream in(bytes);
        try {
            set.read(in);
            QFAIL("no exception");
        } catch (const StreamableVersionException& e) {
            QCOMPARE(e.version, version);
            QCOMPARE(e.file, QStringLiteral("Properties"));
            QVERIFY(e.line > 0);
        }
        // The version is refused before the set is touched: the old value stays and nobody is
        // told.
        QCOMPARE(set.value(1), QVariant(11));
        QVERIFY(log.isEmpty());
    }

    void truncatedStreamLeavesSetEmptyAndSilent()
    {
        LoggingSet source;
        source.setValue(1, 5);
        source.setValue(2, QStringLiteral("long enough text"));
        const QByteArray bytes = streamed(source);

        QStringList log;
        LoggingSet set(&log);
        set.setValue(7, 7);
        log.clear();
        // Entries are written highest id first, so the cut falls into the value of id 1, while id
        // 2 is complete in the stream. Even so, id 2 is not kept, and the old id 7 is gone too.
        QDataStream in(bytes.left(bytes.size() - 3));
        set.read(in);
        QVERIFY(log.isEmpty());
        QVERIFY(!set.value(7).isValid());
        QVERIFY(!set.value(1).isValid());
        QVERIFY(!set.value(2).isValid());
    }
};

// A core application is enough here. The moc include below is needed because the Q_OBJECT class is
// declared in this source file.
QTEST_GUILESS_MAIN(tst_Properties)
#include "tst_Properties.moc"
