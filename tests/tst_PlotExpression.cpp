#include "plot/PlotExpression.h"

#include <QtTest>

#include <cfloat>
#include <cmath>

class tst_PlotExpression : public QObject
{
    Q_OBJECT
private:
    double a = 0, b = 0, c = 0, d = 0, e = 0, x = 0;
    void bind(PlotExpression& expr)
    {
        expr.defineVariable("a", &a);
        expr.defineVariable("b", &b);
        expr.defineVariable("c", &c);
        expr.defineVariable("d", &d);
        expr.defineVariable("e", &e);
        expr.defineVariable("x", &x);
    }

private slots:
    void values_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("expected");
        // a = 3, b = 4, c = -2.5, d = 0, e = 10, x = 0.5
        QTest::newRow("difference") << "e - a" << 7.0;
        QTest::newRow("precedence") << "a + b * c ^ 2" << 3.0 + 4.0 * 6.25;
        QTest::newRow("unary minus") << "-a + +b" << 1.0;
        QTest::newRow("case pi") << "PI" << M_PI;
        QTest::newRow("case Sin") << "Sin(x)" << std::sin(0.5);
        QTest::newRow("case variable") << "A*B" << 12.0;
        QTest::newRow("epsilon") << "epsilon" << DBL_EPSILON;
        QTest::newRow("inf") << "-inf < a" << 1.0;
        QTest::newRow("implicit number name") << "2a" << 6.0;
        QTest::newRow("implicit number bracket") << "2(a+b)" << 14.0;
        QTest::newRow("implicit brackets") << "(a)(b)" << 12.0;
        QTest::newRow("implicit bracket name") << "(a+1)b" << 16.0;
        QTest::newRow("implicit name bracket") << "a(b+1)" << 15.0;
        QTest::newRow("implicit constant") << "2pi x" << M_PI;
        QTest::newRow("exponent number") << "2e1 + 1.5E-1" << 20.15;
        QTest::newRow("2e is 2 times e") << "2e" << 20.0;
        QTest::newRow("modulo") << "e % a" << 1.0;
        QTest::newRow("modulo negative") << "-7 % 3" << -1.0;
        QTest::newRow("and") << "a > 1 and b < 1" << 0.0;
        QTest::newRow("or") << "a > 1 OR b < 1" << 1.0;
        QTest::newRow("not") << "not(d)" << 1.0;
        QTest::newRow("symbol logic") << "(a > 1 & b > 1) | d" << 1.0;
        QTest::newRow("if") << "if(a > b, 1, 2)" << 2.0;
        QTest::newRow("ternary") << "a < b ? e : d" << 10.0;
        QTest::newRow("equality") << "(a = 3) + (a == 3) + (a <> 3) + (a != 4)" << 3.0;
        QTest::newRow("square brackets") << "[a + 1] * {b}" << 16.0;
        QTest::newRow("log natural") << "log(e)" << std::log(10.0);
        QTest::newRow("ln log10") << "ln(e) - log10(e)" << std::log(10.0) - 1.0;
        QTest::newRow("abs sqrt exp") << "abs(c) + sqrt(b) + exp(d)" << 5.5;
        QTest::newRow("trig") << "sin(x) + cos(x) + tan(x)" << std::sin(0.5) + std::cos(0.5) + std::tan(0.5);
        QTest::newRow("inverse trig") << "asin(x) + acos(x) + atan(x)" << std::asin(0.5) + std::acos(0.5) + std::atan(0.5);
        QTest::newRow("atan2") << "atan2(b, a)" << std::atan2(4.0, 3.0);
        QTest::newRow("hyperbolic") << "sinh(x) + cosh(x) + tanh(x)" << std::sinh(0.5) + std::cosh(0.5) + std::tanh(0.5);
        QTest::newRow("min max") << "min(a, b, c) + max(a, b, e)" << 7.5;
        QTest::newRow("avg sum") << "avg(a, b, c) + sum(a, b, c)" << 1.5 + 4.5;
        QTest::newRow("round") << "round(c) + round(2.5) + round(2.4)" << -3.0 + 3.0 + 2.0;
        QTest::newRow("floor ceil") << "floor(c) + ceil(c)" << -5.0;
        QTest::newRow("trunc frac") << "trunc(c) + frac(c)" << -2.5;
        QTest::newRow("frac negative") << "frac(c)" << -0.5;
        QTest::newRow("sgn") << "sgn(c) + sgn(d) + sgn(e)" << 0.0;
        QTest::newRow("clamp") << "clamp(0, c, 1) + clamp(0, e, 1) + clamp(0, x, 1)" << 1.5;
        QTest::newRow("hypot pow") << "hypot(a, b) + pow(2, 10) + 2^3" << 5.0 + 1024.0 + 8.0;
        QTest::newRow("division by zero") << "a / d" << qInf();
    }
    void values()
    {
        QFETCH(QString, text);
        QFETCH(double, expected);
        a = 3; b = 4; c = -2.5; d = 0; e = 10; x = 0.5;
        PlotExpression expr;
        bind(expr);
        QVERIFY2(expr.compile(text), qPrintable(expr.errorMessage()));
        const double got = expr.evaluate();
        QVERIFY2(got == expected || std::fabs(got - expected) < 1e-12,
                 qPrintable(QString("%1 gives %2").arg(text).arg(got, 0, 'g', 17)));
    }

    // Variables are bound by address: the compiled form reads their current values.
    void boundByAddress()
    {
        PlotExpression expr;
        bind(expr);
        QVERIFY(expr.compile("e - a"));
        for (int i = 0; i < 5; ++i) {
            e = 100 + i;
            a = i * 2;
            QCOMPARE(expr.evaluate(), 100.0 - i);
        }
    }

    void rejected_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("unreplaced token") << "#3 + a";
        QTest::newRow("unknown name") << "foo + 1";
        QTest::newRow("unknown function") << "bar(1)";
        QTest::newRow("syntax") << "a + * b";
        QTest::newRow("empty") << "";
        QTest::newRow("open bracket") << "(a + b";
        QTest::newRow("close bracket") << "a + b)";
        QTest::newRow("mismatched brackets") << "(a + b]";
        QTest::newRow("assignment") << "a := 5";
        QTest::newRow("compound assignment") << "a += 5";
        QTest::newRow("string") << "\"text\"";
        QTest::newRow("statements") << "a; b";
        QTest::newRow("wrong argument count") << "atan2(a)";
    }
    void rejected()
    {
        QFETCH(QString, text);
        a = 3; b = 4;
        PlotExpression expr;
        bind(expr);
        QVERIFY(!expr.compile(text));
        QVERIFY(!expr.errorMessage().isEmpty());
        QVERIFY(std::isnan(expr.evaluate()));
        QCOMPARE(a, 3.0);
    }

    // "=" compares and never writes the variable it names.
    void noSideEffects()
    {
        PlotExpression expr;
        bind(expr);
        a = 3;
        QVERIFY(expr.compile("a = 5"));
        QCOMPARE(expr.evaluate(), 0.0);
        QCOMPARE(a, 3.0);
    }

    void recompile()
    {
        PlotExpression expr;
        bind(expr);
        QVERIFY(!expr.compile("a +"));
        QVERIFY(expr.compile("1"));
        QCOMPARE(expr.evaluate(), 1.0);
        QVERIFY(!expr.compile("a +"));
        QVERIFY(std::isnan(expr.evaluate()));
    }
};

QTEST_GUILESS_MAIN(tst_PlotExpression)
#include "tst_PlotExpression.moc"
