// The conversion steps of the stream interpreters: unsigned and signed words, scale and
// offset, and the running median whose history outlives the operator objects.
#include "frontend/TarsilStreamInterpreterCurrentSignedSpikeFilterOperator.h"
#include "frontend/TarsilStreamInterpreterQuadOperator.h"
#include "frontend/TarsilStreamInterpreterScaleSignedOperator.h"
#include "frontend/TarsilStreamInterpreterScaleSignedSpikeFilterOperator.h"

#include <QtTest>

// Feeds raw 16-bit words to the operator classes and compares the numbers that come back. The data
// table drives the two stateless conversions through their common interface. The filter tests
// instead pass a caller-owned history vector by pointer, so they can check both the returned
// median and what stays stored for the next call. Within those tests the order of the apply calls
// matters, because each result depends on the words before it.
class tst_TarsilStreamInterpreterOperators : public QObject
{
    Q_OBJECT
private slots:
    void plainConversions_data();
    void plainConversions();
    void spikeFilterTakesTheMedian();
    void medianWindowRunsOnAcrossOperators();
    void currentSubtractsCompensation();
};

void tst_TarsilStreamInterpreterOperators::plainConversions_data()
{
    QTest::addColumn<bool>("quad");
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("offset");
    QTest::addColumn<int>("raw");
    QTest::addColumn<double>("value");
    // The quad step takes neither scale nor offset, so the zeros in its rows are only fillers.
    QTest::newRow("quad ffff") << true << 0.0 << 0.0 << 0xFFFF << 65535.0;
    QTest::newRow("quad 8000") << true << 0.0 << 0.0 << 0x8000 << 32768.0;
    QTest::newRow("quad 0") << true << 0.0 << 0.0 << 0 << 0.0;
    // The offset is taken off the signed word before scaling: 0xFFFF reads as -1, and (-1 - 10) *
    // 0.5 = -5.5.
    QTest::newRow("signed -1") << false << 0.5 << 10.0 << 0xFFFF << -5.5;
    QTest::newRow("signed max") << false << 0.5 << 10.0 << 0x7FFF << 16378.5;
    QTest::newRow("signed min") << false << 1.0 << 0.0 << 0x8000 << -32768.0;
    QTest::newRow("fractional offset") << false << 2.0 << 0.25 << 1 << 1.5;
}

void tst_TarsilStreamInterpreterOperators::plainConversions()
{
    QFETCH(bool, quad);
    QFETCH(double, scale);
    QFETCH(double, offset);
    QFETCH(int, raw);
    QFETCH(double, value);
    TarsilStreamInterpreterQuadOperator quadStep;
    TarsilStreamInterpreterScaleSignedOperator signedStep(scale, offset);
    // The cast gives both branches the base type, so the reference binds to the chosen operator
    // itself; the two classes alone have no common type.
    TarsilIStreamInterpreterOperator& step =
        quad ? static_cast<TarsilIStreamInterpreterOperator&>(quadStep) : signedStep;
    QCOMPARE(step.apply(quint16(raw)), value);
}

void tst_TarsilStreamInterpreterOperators::spikeFilterTakesTheMedian()
{
    QVector<double> history;
    TarsilStreamInterpreterScaleSignedSpikeFilterOperator step(1.0, 0.0, &history);
    QVector<double> out;
    for (int raw : {10, 1000, 11, 12, 13, 14})
        out << step.apply(quint16(raw));
    // While the window fills, an even count yields the lower middle: 10 and 1000 give 10, and 10,
    // 1000, 11, 12 give 11. The spike never comes out.
    QCOMPARE(out, (QVector<double>{10, 10, 11, 11, 12, 13}));
    // Five values are kept in arrival order, not sorted; the sixth pushed out the first 10.
    QCOMPARE(history, (QVector<double>{1000, 11, 12, 13, 14}));

    // The history holds scaled values: the filter works in physical units.
    QVector<double> scaled;
    TarsilStreamInterpreterScaleSignedSpikeFilterOperator half(0.5, 2.0, &scaled);
    // The cast wraps -8 to 0xFFF8, which the step reads as signed again: (-8 - 2) * 0.5 = -5.
    QCOMPARE(half.apply(quint16(-8)), -5.0);
    QCOMPARE(scaled, (QVector<double>{-5.0}));
}

void tst_TarsilStreamInterpreterOperators::medianWindowRunsOnAcrossOperators()
{
    // Two packets: each builds its own operator over the same history.
    QVector<double> history;
    {
        TarsilStreamInterpreterScaleSignedSpikeFilterOperator first(1.0, 0.0, &history);
        for (int raw : {5, 6, 7})
            first.apply(quint16(raw));
    }
    TarsilStreamInterpreterScaleSignedSpikeFilterOperator second(1.0, 0.0, &history);
    QCOMPARE(second.apply(quint16(500)), 6.0); // 5 6 7 500 -> lower middle 6
    QCOMPARE(second.apply(quint16(8)), 7.0);   // 5 6 7 500 8 -> 7
    QCOMPARE(second.apply(quint16(9)), 8.0);   // 6 7 500 8 9 -> 8
}

void tst_TarsilStreamInterpreterOperators::currentSubtractsCompensation()
{
    QVector<double> history;
    TarsilStreamInterpreterCurrentSignedSpikeFilterOperator step(1.0, 0.0, 2.0, &history);
    step.setCompensation(5.0);
    // The compensation is divided by the third constructor argument before it is subtracted: 10 -
    // 5 / 2 = 7.5.
    QCOMPARE(step.apply(quint16(10)), 7.5);
    step.setCompensation(0.0);
    QCOMPARE(step.apply(quint16(20)), 10.0); // median of 10 and 20 is the lower, 10
    // The history keeps 10, not 7.5: compensation comes off after the median, so changing it
    // doesn't distort stored values.
    QCOMPARE(history, (QVector<double>{10, 20}));
}

QTEST_MAIN(tst_TarsilStreamInterpreterOperators)
#include "tst_TarsilStreamInterpreterOperators.moc"
