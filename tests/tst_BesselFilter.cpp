// The second-order Bessel designs of platform/filter, checked against numbers computed
// independently: tests/reference/bessel_reference.py substitutes the bilinear transform
// into the analog transfer functions by hand (no root finding) and runs the difference
// equation. The numbers below are its output.
#include "filter/FilterBesselDesign.h"

#include <QtTest>

#include <cmath>
#include <vector>

// The slots follow the design from its poles to its coefficients to the running filter, so the
// earliest slot that fails points to the stage that broke. Qt Test calls a slot once per row of
// its _data partner.
class tst_BesselFilter : public QObject
{
    Q_OBJECT
private slots:
    void prototype()
    {
        // The second-order reverse Bessel polynomial is s^2 + 3s + 3, and the first argument picks
        // the power of s: 3 for the constant, 3 for s, 1 for s^2.
        QCOMPARE(FilterBesselDesign::reverseBesselCoefficient(0, 2), 3.0);
        QCOMPARE(FilterBesselDesign::reverseBesselCoefficient(1, 2), 3.0);
        QCOMPARE(FilterBesselDesign::reverseBesselCoefficient(2, 2), 1.0);
        std::complex<double> p1, p2;
        FilterBesselDesign::prototypePoles(p1, p2);
        // The roots of s^2 + 3s + 3 are -1.5 plus or minus i*sqrt(3)/2, because the discriminant
        // is 9 - 12 = -3. Either sign is accepted for p1, so the order of the pair stays free; p2
        // must then be its conjugate.
        QVERIFY(std::abs(p1 - std::complex<double>(-1.5, std::sqrt(3.0) / 2)) < 1e-12
                || std::abs(p1 - std::complex<double>(-1.5, -std::sqrt(3.0) / 2)) < 1e-12);
        QVERIFY(std::abs(p2 - std::conj(p1)) < 1e-12);
    }

    // a1 and a2 belong to the denominator 1 + a1/z + a2/z^2, so the difference equation subtracts
    // them. The first row shows the unit gain at zero frequency: the b values add up to 0.552863,
    // and so does 1 - 0.596368 + 0.149231.
    void coefficients_data()
    {
        QTest::addColumn<bool>("highPass");
        QTest::addColumn<double>("fc");
        QTest::addColumn<double>("fs");
        QTest::addColumn<QVector<double>>("expected"); // b0 b1 b2 a1 a2
        QTest::newRow("lp 100/1000") << false << 100.0 << 1000.0
            << QVector<double>{0.13821581264944, 0.276431625298879, 0.13821581264944,
                                   -0.596367687065283, 0.149230937663041};
        QTest::newRow("lp 10/2000") << false << 10.0 << 2000.0
            << QVector<double>{0.000706522226188545, 0.00141304445237709,
                                   0.000706522226188545, -1.90722410613865, 0.9100501950434};
        QTest::newRow("hp 100/1000") << true << 100.0 << 1000.0
            << QVector<double>{0.735234308192409, -1.47046861638482, 0.735234308192409,
                                   -1.41872144892541, 0.522215783844223};
        QTest::newRow("hp 10/2000") << true << 10.0 << 2000.0
            << QVector<double>{0.984453979664059, -1.96890795932812, 0.984453979664059,
                                   -1.96874599649812, 0.969069922158118};
    }
    void coefficients()
    {
        QFETCH(bool, highPass);
        QFETCH(double, fc);
        QFETCH(double, fs);
        QFETCH(QVector<double>, expected);
        const FilterBiquad f = highPass ? FilterBesselDesign::highPass(fc, fs)
                                        : FilterBesselDesign::lowPass(fc, fs);
        const double got[5] = {f.b0(), f.b1(), f.b2(), f.a1(), f.a2()};
        for (int i = 0; i < 5; ++i)
            QVERIFY2(std::fabs(got[i] - expected[i]) < 1e-12,
                     qPrintable(QString("coefficient %1: %2 vs %3").arg(i).arg(got[i], 0, 'g', 15)
                                    .arg(expected[i], 0, 'g', 15)));
    }

    void stepResponse_data()
    {
        QTest::addColumn<bool>("highPass");
        QTest::addColumn<QVector<double>>("expected");
        // The first output is b0. The second is b0 + b1 - a1*y0 = 0.138216 + 0.276432 + 0.596368 *
        // 0.138216 = 0.497075. The response overshoots to about 1.0096 before it settles at 1.
        QTest::newRow("lp 100/1000") << false << QVector<double>{
            0.138215812649, 0.497074882454, 0.828676573224, 0.972880231099, 1.00939340177,
            1.00964902983, 1.00435258345, 1.00115580635, 1.00003974545, 0.999851220838,
            0.999905341664, 0.999965751281};
        QTest::newRow("hp 100/1000") << true << QVector<double>{
            0.735234308192, 0.307858374826, 0.0528143190351, -0.0858396952973, -0.149363087901,
            -0.167077772718, -0.159037057768, -0.138378634987, -0.113269075746,
            -0.0884337599239, -0.0663119728372, -0.0478967129277};
    }
    void stepResponse()
    {
        QFETCH(bool, highPass);
        QFETCH(QVector<double>, expected);
        FilterBiquad f = highPass ? FilterBesselDesign::highPass(100.0, 1000.0)
                                  : FilterBesselDesign::lowPass(100.0, 1000.0);
        std::vector<double> data(expected.size(), 1.0);
        // process() works in place: the ones in data are replaced by the step response.
        f.process(data.data(), int(data.size()));
        for (size_t i = 0; i < data.size(); ++i)
            QVERIFY2(std::fabs(data[i] - expected[i]) < 1e-7, qPrintable(QString::number(i)));
    }

    // The state carries over between calls: any split of the input gives one result.
    void splitDoesNotMatter()
    {
        std::vector<double> xs(12000);
        // Sample 0 is sin(0) + 1 = 1, so the first low-pass output below is b0 itself. The extra 1
        // on every seventh sample adds jumps to the smooth sine.
        for (int i = 0; i < 12000; ++i)
            xs[i] = std::sin(0.37 * i) + (i % 7 == 0 ? 1.0 : 0.0);
        FilterBiquad whole = FilterBesselDesign::lowPass(100.0, 1000.0);
        std::vector<double> a = xs;
        whole.process(a.data(), int(a.size()));
        QVERIFY(std::fabs(a[0] - 0.138215812649) < 1e-7);
        QVERIFY(std::fabs(a[4] - 0.771330527662) < 1e-7);
        QVERIFY(std::fabs(a[5000] - 1.11133763417) < 1e-7);
        QVERIFY(std::fabs(a[11999] - 0.371971846625) < 1e-7);

        FilterBiquad parts = FilterBesselDesign::lowPass(100.0, 1000.0);
        std::vector<double> b = xs;
        // Neighbouring entries bound one block. The blocks hold 1, 1, 997, 4001, 1, 6998 and 1
        // samples, so single-sample calls occur at the start, in the middle and at the end.
        const int cuts[] = {0, 1, 2, 999, 5000, 5001, 11999, 12000};
        for (int i = 0; i + 1 < int(sizeof cuts / sizeof cuts[0]); ++i)
            parts.process(b.data() + cuts[i], cuts[i + 1] - cuts[i]);
        // This is exact equality without a tolerance, so process() has to do the same arithmetic
        // in the same order wherever a block ends.
        QVERIFY(a == b);

        FilterBiquad hp = FilterBesselDesign::highPass(100.0, 1000.0);
        std::vector<double> c = xs;
        hp.process(c.data(), int(c.size()));
        QVERIFY(std::fabs(c[1] - -0.161503861414) < 1e-7);
        QVERIFY(std::fabs(c[5000] - -0.758031532188) < 1e-7);
        QVERIFY(std::fabs(c[11999] - -0.88389911148) < 1e-7);
    }

    void resetAndImpossibleDesigns()
    {
        FilterBiquad f = FilterBesselDesign::lowPass(100.0, 1000.0);
        double x[3] = {1.0, 1.0, 1.0};
        f.process(x, 3);
        // reset() clears the delayed samples but keeps the coefficients. Without it the next
        // output would be the fourth step value, 0.97288, and not b0 again.
        f.reset();
        double y = f.processOne(1.0);
        QVERIFY(std::fabs(y - 0.138215812649) < 1e-7);

        // Cut-off at or beyond half the sample rate, zero, negative or NaN: pass-through.
        const double bad[][2] = {{500.0, 1000.0}, {600.0, 1000.0}, {0.0, 1000.0},
                                 {-5.0, 1000.0}, {100.0, 0.0}, {NAN, 1000.0}};
        for (const auto& p : bad) {
            FilterBiquad l = FilterBesselDesign::lowPass(p[0], p[1]);
            FilterBiquad h = FilterBesselDesign::highPass(p[0], p[1]);
            // A NaN result fails here too, since a comparison with NaN is false. The high-pass
            // must also return 3.5, so an impossible design does not block the signal.
            QVERIFY(std::fabs(l.processOne(3.5) - 3.5) < 1e-6);
            QVERIFY(std::fabs(h.processOne(3.5) - 3.5) < 1e-6);
        }
    }
};


// Runs the slots under a QCoreApplication, so no display is needed. The .moc file has to be
// included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_BesselFilter)
#include "tst_BesselFilter.moc"
