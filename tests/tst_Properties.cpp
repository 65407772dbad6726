#include <Properties>
#include <QtTest>

class SmokeTraits {};

class tst_Properties : public QObject
{
    Q_OBJECT
private slots:
    void storesValues()
    {
        Properties<SmokeTraits> set;
        QVERIFY(!set.value(3).isValid());
        set.setValue(3, 42);
        QCOMPARE(set.value(3).toInt(), 42);
    }
};

QTEST_GUILESS_MAIN(tst_Properties)
#include "tst_Properties.moc"
