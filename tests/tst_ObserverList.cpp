#include <ObserverList>

#include <QtTest>

#include <functional>

namespace {

struct Member
{
    QString name;
    QStringList* log;
    std::function<void()> action;
    void call()
    {
        log->append(name);
        if (action)
            action();
    }
};

typedef ObserverList<Member*> List;

} // namespace

class tst_ObserverList : public QObject
{
    Q_OBJECT
private slots:
    void registrationOrderAndDuplicates()
    {
        QStringList log;
        Member a{"a", &log, nullptr}, b{"b", &log, nullptr}, c{"c", &log, nullptr};
        List list;
        list.append(&c);
        QVERIFY(list.appendUnique(&a));
        QVERIFY(!list.appendUnique(&c));
        list.append(&b);
        list.append(&c); // append holds it twice
        list.forEach([](Member* m) { m->call(); });
        QCOMPARE(log, (QStringList{"c", "a", "b", "c"}));
        QCOMPARE(list.removeAll(&c), 2);
        QCOMPARE(list.count(), 2);
        QVERIFY(!list.contains(&c));
        QCOMPARE(list.removeAll(&c), 0);
    }

    // The walk goes over the members present when it starts: one removed meanwhile is not
    // called afterwards, one added meanwhile waits for the next walk.
    void changesDuringAWalk()
    {
        QStringList log;
        List list;
        Member a{"a", &log, nullptr}, b{"b", &log, nullptr}, c{"c", &log, nullptr},
            d{"d", &log, nullptr};
        a.action = [&] {
            list.removeAll(&a); // itself
            list.removeAll(&c); // a later one
            list.append(&d);
        };
        for (Member* m : {&a, &b, &c})
            list.append(m);
        list.forEach([](Member* m) { m->call(); });
        QCOMPARE(log, (QStringList{"a", "b"}));
        log.clear();
        list.forEach([](Member* m) { m->call(); });
        QCOMPARE(log, (QStringList{"b", "d"}));

        // Removed and added back during the walk: the new entry waits for the next walk.
        log.clear();
        b.action = [&] {
            list.removeAll(&d);
            list.append(&d);
        };
        list.forEach([](Member* m) { m->call(); });
        QCOMPARE(log, (QStringList{"b"}));

        // Cleared during the walk: nobody else is called.
        log.clear();
        b.action = [&] { list.clear(); };
        list.forEach([](Member* m) { m->call(); });
        QCOMPARE(log, (QStringList{"b"}));
        QVERIFY(list.isEmpty());
    }

    // An entry handed to a member stays valid while the member removes it.
    void entryOutlivesItsRemovalDuringTheCall()
    {
        struct Entry
        {
            int id;
            QVector<int> data;
        };
        ObserverList<Entry> list;
        list.append(Entry{1, {1, 2, 3}});
        list.append(Entry{2, {4}});
        int sum = 0;
        list.forEach([&](Entry& entry) {
            list.removeIf([](const Entry& e) { return e.id == 1; });
            entry.data.append(10); // still the held entry, not freed yet
            for (int v : entry.data)
                sum += v;
        });
        QCOMPARE(sum, 1 + 2 + 3 + 10 + 4 + 10);
        QCOMPARE(list.count(), 1);
        QVERIFY(list.anyOf([](const Entry& e) { return e.id == 2 && e.data.size() == 2; }));
        QVERIFY(list.findFirst([](const Entry& e) { return e.id == 1; }) == nullptr);
    }

    void walkEndsWhenTheFunctionSaysFalse()
    {
        ObserverList<int> list;
        for (int i = 0; i < 5; ++i)
            list.append(i);
        QVector<int> seen;
        list.forEach([&seen](int i) {
            seen << i;
            return i < 2;
        });
        QCOMPARE(seen, (QVector<int>{0, 1, 2}));
    }

    // The list belongs to its holder: copies start empty, assignment keeps the target's.
    void copiesStartEmpty()
    {
        ObserverList<int> list;
        list.append(1);
        ObserverList<int> copy(list);
        QVERIFY(copy.isEmpty());
        ObserverList<int> other;
        other.append(2);
        other = list;
        QVERIFY(other.contains(2));
        QVERIFY(!other.contains(1));
    }
};

QTEST_GUILESS_MAIN(tst_ObserverList)
#include "tst_ObserverList.moc"
