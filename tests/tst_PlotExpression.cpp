/*
 * Checks the plotting expression language by compiling short texts and comparing the result with a
 * known number. The variables are members of the test class, bound into a local PlotExpression by
 * address, so a test binds, compiles and then evaluates, with the members set before the
 * evaluation. The rows of languageRows are run by checkLanguage with a relative tolerance, while
 * values has its own rows and an absolute one. Further tests cover texts that must fail, compiling
 * again with the same object, and evaluateMany against evaluating position by position.
 */
#include "plot/PlotExpression.h"

#include <QtTest>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Equal, both NaN, or within a few units in the last place (values computed elsewhere may
// round their last digit differently).
bool same(double got, double expected)
{
    // NaN compares unequal to everything, itself included, so an expected NaN has to be settled
    // before the comparisons below.
    if (std::isnan(expected))
        return std::isnan(got);
    // Equal infinities must be accepted here: their difference is NaN, which would fail the
    // comparison below.
    if (got == expected)
        return true;
    // The tolerance scales with the expected value: for 3.0 it is about 2.7e-15. For an expected 0
    // it is 0, so such rows pass only on an exact zero.
    return std::fabs(got - expected) <= 4.0 * DBL_EPSILON * std::fabs(expected);
}

} // namespace

// QtTest runs all rows on one object, so the variable members keep their values from one row or
// test to the next. A test that depends on a value therefore assigns it first.
class tst_PlotExpression : public QObject
{
    Q_OBJECT
private:
    // The expression holds the addresses of these members, so they must outlive it. The tests
    // create their PlotExpression as a local, which ends before this object does.
    double a = 0, b = 0, c = 0, d = 0, e = 0, x = 0;
    // Gives the names in lower case; texts such as "A*B" must still find them. The order a, b, c,
    // d, e, x is also the order of the column pointers handed to evaluateMany.
    void bind(PlotExpression& expr)
    {
        expr.defineVariable("a", &a);
        expr.defineVariable("b", &b);
        expr.defineVariable("c", &c);
        expr.defineVariable("d", &d);
        expr.defineVariable("e", &e);
        expr.defineVariable("x", &x);
    }

    // Selects the block of rows that languageRows adds, so that three tests can share one column
    // layout and one checker.
    enum Table { Logic, SignRuns, Functions };
    // Adds the columns and then the rows of one table. The expected numbers are worked out for the
    // variable values noted below, which checkLanguage assigns; a change to those values there
    // means working out these rows again.
    void languageRows(Table table)
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("expected");
        // a = 3, b = 4, c = -2.5, d = 0, e = 10, x = 0.5
        if (table == Logic) {
            QTest::newRow("nand 11") << "1 nand 1" << 0.0;
            QTest::newRow("nand 10") << "1 nand 0" << 1.0;
            QTest::newRow("nand 00") << "0 nand 0" << 1.0;
            QTest::newRow("nor 10") << "1 nor 0" << 0.0;
            QTest::newRow("nor 00") << "0 nor 0" << 1.0;
            QTest::newRow("xor 11") << "1 xor 1" << 0.0;
            // An operand is true when it is not zero: a = 3 and d = 0 make this 1 xor 0.
            QTest::newRow("xor 10") << "a xor d" << 1.0;
            QTest::newRow("xor 00") << "0 xor 0" << 0.0;
            // Negative numbers are true too: c = -2.5 and e = 10 agree, so xnor gives 1.
            QTest::newRow("xnor 11") << "c xnor e" << 1.0;
            QTest::newRow("xnor 10") << "1 xnor 0" << 0.0;
            QTest::newRow("xnor 00") << "0 xnor 0" << 1.0;
            // 0/0 is NaN, which is not equal to zero and so counts as true.
            QTest::newRow("NaN is true") << "(0/0) xor 0" << 1.0;
            // Also depends on precedence: 0 nand 0 is 1, then 1 xor 1 is 0. Grouped from the left
            // it would be 1 nand 0 = 1.
            QTest::newRow("case") << "1 XOR 0 NAND 0" << 0.0;
            QTest::newRow("true false") << "true + TRUE + false" << 2.0;
            QTest::newRow("true and false") << "true and false" << 0.0;
            // 1 and 0 is taken first, leaving 1 xor 0 = 1; from the left it would be 0 and 0 = 0.
            QTest::newRow("and over xor") << "1 xor 1 and 0" << 1.0;
            // 0 nand 0 = 1 is taken first, so 1 nor 1 = 0; from the left, 0 nand 0 would give 1.
            QTest::newRow("nand over nor") << "1 nor 0 nand 0" << 0.0;
            // nor and or share a level and group from the left: (0 nor 0) or 1 = 1, while 0 nor (0
            // or 1) would be 0.
            QTest::newRow("nor left of or") << "0 nor 0 or 1" << 1.0;
            // (1 | 0) xnor 0 = 0, while 1 | (0 xnor 0) would be 1.
            QTest::newRow("or left of xnor") << "1 | 0 xnor 0" << 0.0;
            // (0 nand 0) & 0 = 0, while 0 nand (0 & 0) would be 1.
            QTest::newRow("and left of nand") << "0 nand 0 & 0" << 0.0;
            QTest::newRow("xor left of xor") << "0 xor 1 xor 1" << 0.0;
            QTest::newRow("comparison over xor") << "a < b xor b < a" << 1.0;
            // The sum comes first, then both comparisons, then nand: 4 == 4 and 4 > 3 are true,
            // and 1 nand 1 is 0.
            QTest::newRow("comparison over nand") << "a + 1 == b nand b > a" << 0.0;
            QTest::newRow("equality over xnor") << "a = 3 xnor b <> 4" << 0.0;
            QTest::newRow("arithmetic over nor") << "2 * a - 6 nor d" << 1.0;
            // The whole xor is the condition: 1 xor 1 = 0 selects b = 4. With the ternary taken
            // first it would be 1 xor 3 = 0.
            QTest::newRow("ternary below xor") << "1 xor 1 ? a : b" << 4.0;
        } else if (table == SignRuns) {
            // The first minus subtracts and the other two cancel: 1 - 1 = 0.
            QTest::newRow("1 -- -1") << "1 -- -1" << 0.0;
            QTest::newRow("a +- -1") << "a +- -1" << 4.0;
            QTest::newRow("- -a") << "- -a" << 3.0;
            QTest::newRow("--a") << "--a" << 3.0;
            QTest::newRow("- - -a") << "- - -a" << -3.0;
            // Three minuses leave one subtraction: 3 - 4 = -1.
            QTest::newRow("a - - - b") << "a - - - b" << -1.0;
            QTest::newRow("a - +b") << "a - +b" << -1.0;
            QTest::newRow("a ++ b") << "a ++ b" << 7.0;
            QTest::newRow("a * - -b") << "a * - -b" << 12.0;
            // The power binds tighter than the sign: 3 - (-(4^2)) = 19. Squaring -4 instead would
            // give 3 - 16 = -13.
            QTest::newRow("a - -b^2") << "a - -b^2" << 19.0;
            // Both signs apply to 2^4 = 16 and cancel. If the inner sign belonged to the base,
            // (-2)^4 = 16 would be negated to -16.
            QTest::newRow("- -2^4") << "- -2^4" << 16.0;
            QTest::newRow("- - -2^4") << "- - -2^4" << -16.0;
            // A run of signs is allowed in an exponent as well: 2^1 = 2.
            QTest::newRow("2^- -1") << "2^- -1" << 2.0;
            QTest::newRow("(+-a)") << "(+-a)" << -3.0;
            QTest::newRow("-(- -a)") << "-(- -a)" << -3.0;
            QTest::newRow("min(- -a, b)") << "min(- -a, b)" << 3.0;
            // Signs that do not form a run must keep their meaning: 1 + 1 - 3 = -1.
            QTest::newRow("single signs unchanged") << "1 - -1 + -a" << -1.0;
        } else {
            QTest::newRow("avg one") << "avg(c)" << -2.5;
            // (3 + 4 - 2.5 + 10) / 4 = 14.5 / 4 = 3.625.
            QTest::newRow("avg many") << "avg(a, b, c, e)" << 3.625;
            QTest::newRow("sum one") << "sum(c)" << -2.5;
            QTest::newRow("sum many") << "sum(a, b, c, d, e)" << 14.5;
            QTest::newRow("mul one") << "mul(c)" << -2.5;
            QTest::newRow("mul many") << "mul(a, b, c, e, x)" << -150.0;
            QTest::newRow("min one") << "min(e)" << 10.0;
            QTest::newRow("min many") << "min(a, b, c, e)" << -2.5;
            QTest::newRow("max one") << "max(c)" << -2.5;
            QTest::newRow("max many") << "max(a, b, c, e)" << 10.0;
            QTest::newRow("mand one true") << "mand(c)" << 1.0;
            QTest::newRow("mand one false") << "mand(d)" << 0.0;
            QTest::newRow("mand many true") << "mand(a, b, c)" << 1.0;
            QTest::newRow("mand many false") << "mand(a, b, d, e)" << 0.0;
            QTest::newRow("mor one true") << "mor(a)" << 1.0;
            QTest::newRow("mor one false") << "mor(d)" << 0.0;
            QTest::newRow("mor many true") << "mor(d, d, c)" << 1.0;
            QTest::newRow("mor many false") << "mor(d, 0, false)" << 0.0;
            // A call is an ordinary operand: mor(d) and 1 is 0, then mand(a, b) xor 0 is 1.
            QTest::newRow("variadic in logic") << "mand(a, b) xor mor(d) and 1" << 1.0;
            // The arguments are lower bound, value, upper bound. A value inside the bounds moves
            // to the nearer one.
            QTest::newRow("iclamp low half") << "iclamp(0, 0.25, 1)" << 0.0;
            QTest::newRow("iclamp high half") << "iclamp(0, 0.75, 1)" << 1.0;
            // x = 0.5 lies exactly halfway, and the lower bound wins.
            QTest::newRow("iclamp tie") << "iclamp(0, x, 1)" << 0.0;
            // Values outside the bounds pass unchanged, the opposite of clamp: 3 stays 3 and, in
            // the next row, -2.5 stays -2.5.
            QTest::newRow("iclamp above") << "iclamp(0, a, 1)" << 3.0;
            QTest::newRow("iclamp below") << "iclamp(0, c, 1)" << -2.5;
            QTest::newRow("iclamp bound") << "iclamp(0, 1, 1)" << 1.0;
            // The bounds are included: a = 3 equals the upper one.
            QTest::newRow("inrange inside") << "inrange(1, a, 3)" << 1.0;
            QTest::newRow("inrange outside") << "inrange(1, b, 3)" << 0.0;
            QTest::newRow("inrange negative") << "inrange(c, d, e)" << 1.0;
            // This row and the next put the tolerance near 1 between 1e-11 and 1e-9.
            QTest::newRow("equal close") << "equal(1, 1 + 1e-11)" << 1.0;
            QTest::newRow("equal apart") << "equal(1, 1 + 1e-9)" << 0.0;
            // The tolerance grows with the operands: 50 in 1e12 is a relative difference of only
            // 5e-11.
            QTest::newRow("equal scaled") << "equal(1e12, 1e12 + 50)" << 1.0;
            QTest::newRow("equal NaN") << "equal(0/0, 0/0)" << 0.0;
            // The first call gives 1 and the second 0, since a is 3.
            QTest::newRow("not_equal") << "not_equal(1, 1.1) + Not_Equal(a, 3)" << 1.0;
            // Squaring 1e200 directly would overflow to infinity, although the result itself fits
            // in a double.
            QTest::newRow("hypot no overflow") << "hypot(1e200, 1e200)" << 1.414213562373095e+200;
            QTest::newRow("root") << "root(27, 3)" << 3.0;
            // std::pow gives NaN for a negative base with a fractional exponent, so an odd root
            // has to carry the sign separately.
            QTest::newRow("root odd negative") << "root(-27, 3)" << -3.0;
            QTest::newRow("root fourth") << "root(16, 4)" << 2.0;
            QTest::newRow("root fifth") << "root(2, 5)" << 1.148698354997035;
            QTest::newRow("root even negative") << "root(-16, 2)" << qQNaN();
            QTest::newRow("root fraction") << "root(8, 3.001)" << std::pow(8.0, 1.0 / 3.001);
            // An n close to an integer must not be treated as that integer: 8^(1/3.001) is about
            // 1.99954, while a cube root would give 200000 here.
            QTest::newRow("root fraction value") << "round(root(8, 3.001) * 1e5)" << 199954.0;
            // A negative n gives the reciprocal: 1 / root(8, 3) = 0.5.
            QTest::newRow("root negative n") << "root(8, -3)" << 0.5;
            QTest::newRow("root negative x, negative odd n") << "root(-8, -3)" << -0.5;
            QTest::newRow("root negative x, fraction") << "root(-8, 3.001)" << qQNaN();
            // 1 / 0.5 = 2, so this is 16 squared.
            QTest::newRow("root half") << "root(16, 0.5)" << 256.0;
            QTest::newRow("root negative x, n one") << "root(-7.5, 1)" << -7.5;
            // The exponent 1/0 is infinite: a base above 1 grows to infinity, and a base between 0
            // and 1, as in the next row, goes to 0.
            QTest::newRow("root zeroth") << "root(16, 0)" << qInf();
            QTest::newRow("root zeroth of a fraction") << "root(x, 0)" << 0.0;
            QTest::newRow("root negative x, n zero") << "root(-16, 0)" << qQNaN();
            QTest::newRow("root NaN n") << "root(16, 0/0)" << qQNaN();
            QTest::newRow("roundn") << "roundn(1.2345678, 4)" << 1.2346;
            QTest::newRow("roundn negative") << "roundn(-1.2345678, 2)" << -1.23;
            // Halves round away from zero, 3 + -3 = 0. The sum alone would also hold for 2 + -2,
            // which the next row rules out.
            QTest::newRow("roundn half") << "roundn(2.5, 0) + roundn(-2.5, 0)" << 0.0;
            QTest::newRow("roundn half up") << "roundn(2.5, 0)" << 3.0;
            QTest::newRow("logn") << "logn(8, 2)" << 3.0;
            QTest::newRow("logn fraction base") << "logn(10, 0.5)" << -3.3219280948873626;
            // Forming 1 + 1e-10 first would keep only about six digits of the small term, so log(1
            // + x) would miss this value. The small expm1 row checks the same kind of loss.
            QTest::newRow("log1p small") << "log1p(1e-10)" << 9.999999999500001e-11;
            QTest::newRow("log1p") << "log1p(a)" << 1.3862943611198906;
            QTest::newRow("expm1 small") << "expm1(1e-10)" << 1.00000000005e-10;
            QTest::newRow("expm1") << "expm1(x)" << 0.6487212707001282;
            QTest::newRow("erf") << "erf(x)" << 0.5204998778130465;
            QTest::newRow("erfc") << "erfc(x)" << 0.4795001221869535;
            // 1 - erf(5) would keep only about four correct digits of this result.
            QTest::newRow("erfc tail") << "erfc(5)" << 1.5374597944280351e-12;
            QTest::newRow("ncdf zero") << "ncdf(0)" << 0.5;
            QTest::newRow("ncdf") << "ncdf(1.96)" << 0.9750021048517795;
            QTest::newRow("ncdf negative") << "ncdf(-1)" << 0.15865525393145707;
            // A formula that adds 1 to erf would return 0 this far out, because erf is already
            // rounded to -1.
            QTest::newRow("ncdf tail") << "ncdf(-10)" << 7.619853024160593e-24;
            // The weights 1, 2 and 4 show which sign is wrong when the row fails: -1 + 0 + 4 = 3.
            QTest::newRow("sgn") << "sgn(c) + 2 sgn(d) + 4 sgn(e)" << 3.0;
            // The fraction keeps the sign of its argument: 0.5 + -0.5 = 0.
            QTest::newRow("frac") << "frac(a / 2) + frac(c)" << 0.0;
            QTest::newRow("trunc") << "trunc(c) + trunc(2.7)" << 0.0;
            // sin(0)/0 would be NaN, so zero needs its own case.
            QTest::newRow("sinc zero") << "sinc(0)" << 1.0;
            QTest::newRow("sinc") << "sinc(x)" << 0.958851077208406;
            QTest::newRow("cot") << "cot(x)" << 1.830487721712452;
            QTest::newRow("sec") << "sec(x)" << 1.139493927324549;
            QTest::newRow("csc") << "csc(x)" << 2.085829642933488;
            QTest::newRow("deg2rad") << "deg2rad(30)" << 0.5235987755982988;
            QTest::newRow("rad2deg") << "rad2deg(pi)" << 180.0;
            QTest::newRow("deg2grad") << "deg2grad(a)" << 3.3333333333333335;
            QTest::newRow("deg2grad right angle") << "deg2grad(90)" << 100.0;
            QTest::newRow("grad2deg") << "grad2deg(100)" << 90.0;
            // The remainder takes the sign of the dividend: 1 + -1 = 0. A remainder that is never
            // negative would give 1 + 2 = 3.
            QTest::newRow("mod") << "mod(e, a) + mod(-7, 3)" << 0.0;
            // The textbook form log(x + sqrt(x*x + 1)) subtracts two nearly equal numbers here and
            // loses most digits.
            QTest::newRow("asinh large negative") << "asinh(-1e6)" << -14.50865773852447;
            QTest::newRow("acosh") << "acosh(a)" << 1.762747174039086;
            QTest::newRow("atanh") << "atanh(x)" << 0.5493061443340548;
            // 536870912 is 2^29.
            QTest::newRow("log2 exact") << "log2(536870912)" << 29.0;
            QTest::newRow("case") << "AVG(A, B) + Sinc(0)" << 4.5;
            QTest::newRow("implicit multiplication") << "2root(a*9, 3)" << 6.0;
            // Ternaries group from the right: 3 > 4 is false, so c < 0 is tested next and selects
            // 2.
            QTest::newRow("ternary") << "a > b ? 1 : c < 0 ? 2 : 3" << 2.0;
            QTest::newRow("if") << "if(c, a, b)" << 3.0;
        }
    }

    // Runs one row of languageRows: assigns the variables, compiles the text with a new expression
    // and compares through same.
    void checkLanguage()
    {
        QFETCH(QString, text);
        QFETCH(double, expected);
        // Repeated for each row because the members are shared with the tests that change them,
        // such as boundByAddress and the bulk test.
        a = 3; b = 4; c = -2.5; d = 0; e = 10; x = 0.5;
        PlotExpression expr;
        bind(expr);
        QVERIFY2(expr.compile(text), qPrintable(expr.errorMessage()));
        const double got = expr.evaluate();
        // Prints 17 significant digits, enough to tell any two different doubles apart.
        QVERIFY2(same(got, expected),
                 qPrintable(QString("%1 gives %2, expected %3").arg(text).arg(got, 0, 'g', 17)
                                .arg(expected, 0, 'g', 17)));
    }

private slots:
    // Basic rows of the language. Expected values are written as the C++ calculation where that
    // shows the intended grouping or function.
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
        // A constant of the language, like pi and inf; bind does not define it.
        QTest::newRow("epsilon") << "epsilon" << 1e-10;
        QTest::newRow("inf") << "-inf < a" << 1.0;
        QTest::newRow("implicit number name") << "2a" << 6.0;
        QTest::newRow("implicit number bracket") << "2(a+b)" << 14.0;
        QTest::newRow("implicit brackets") << "(a)(b)" << 12.0;
        QTest::newRow("implicit bracket name") << "(a+1)b" << 16.0;
        QTest::newRow("implicit name bracket") << "a(b+1)" << 15.0;
        // Products without an operator chain: 2 * pi * 0.5 = pi.
        QTest::newRow("implicit constant") << "2pi x" << M_PI;
        QTest::newRow("exponent number") << "2e1 + 1.5E-1" << 20.15;
        // Without digits after it the letter is no exponent, so this is 2 times the variable e =
        // 10.
        QTest::newRow("2e is 2 times e") << "2e" << 20.0;
        QTest::newRow("modulo") << "e % a" << 1.0;
        QTest::newRow("modulo negative") << "-7 % 3" << -1.0;
        QTest::newRow("and") << "a > 1 and b < 1" << 0.0;
        QTest::newRow("or") << "a > 1 OR b < 1" << 1.0;
        QTest::newRow("not") << "not(d)" << 1.0;
        QTest::newRow("symbol logic") << "(a > 1 & b > 1) | d" << 1.0;
        QTest::newRow("if") << "if(a > b, 1, 2)" << 2.0;
        QTest::newRow("ternary") << "a < b ? e : d" << 10.0;
        // One equals sign and two both compare: 1 + 1 + 0 + 1 = 3.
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
        // Halves round away from zero, so -2.5 becomes -3 and 2.5 becomes 3.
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
        // Equality comes first for the infinite row, whose difference would be NaN. The limit is
        // absolute, which suits expected values of about a thousand or less.
        QVERIFY2(got == expected || std::fabs(got - expected) < 1e-12,
                 qPrintable(QString("%1 gives %2").arg(text).arg(got, 0, 'g', 17)));
    }

    // The word operators and the truth constants; the precedence rows are chosen so that
    // any other grouping gives a different value.
    void logic_data() { languageRows(Logic); }
    // A failed check returns only from checkLanguage, so nothing that relies on its success may
    // follow the call here.
    void logic() { checkLanguage(); }

    // Runs of signs.
    void signRuns_data() { languageRows(SignRuns); }
    void signRuns() { checkLanguage(); }

    // The functions added to the language; expected values computed independently.
    void functions_data() { languageRows(Functions); }
    void functions() { checkLanguage(); }

    // Variables are bound by address: the compiled form reads their current values.
    void boundByAddress()
    {
        PlotExpression expr;
        bind(expr);
        // Compiled once, before the loop; the changing results can only come from reading the
        // variables again.
        QVERIFY(expr.compile("e - a"));
        for (int i = 0; i < 5; ++i) {
            e = 100 + i;
            a = i * 2;
            // (100 + i) - 2i = 100 - i, for example 104 - 8 = 96 for i = 4.
            QCOMPARE(expr.evaluate(), 100.0 - i);
        }
    }

    // Texts that compile must refuse: broken syntax, unknown names, and constructs such as
    // assignments, loops, strings and vectors that do not belong to a plotted formula.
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
        QTest::newRow("variadic without arguments") << "avg()";
        QTest::newRow("word operator alone") << "xor";
        QTest::newRow("word operator missing operand") << "a nand";
        // The words xor and nand are operators, but a spelling with a dollar sign must not be
        // accepted from the text.
        QTest::newRow("internal operator name") << "a $xor b";
        QTest::newRow("sign run without operand") << "a - -";
        QTest::newRow("loop") << "for (a; b; c) { a }";
        QTest::newRow("switch") << "switch { case a : b; }";
        QTest::newRow("vector") << "var v[3] := {1, 2, 3}";
        QTest::newRow("string function") << "toupper('a')";
    }
    void rejected()
    {
        QFETCH(QString, text);
        // a gets a known value so that the last check can tell whether one of the assignment rows
        // wrote to it.
        a = 3; b = 4;
        PlotExpression expr;
        bind(expr);
        QVERIFY(!expr.compile(text));
        QVERIFY(!expr.errorMessage().isEmpty());
        // Evaluating after a failed compile is allowed and gives NaN.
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
        // a is 3, so the comparison with 5 is false and gives 0.
        QCOMPARE(expr.evaluate(), 0.0);
        QCOMPARE(a, 3.0);
    }

    // One object goes through failure, success and failure again, so that neither an old error nor
    // an old program is carried over.
    void recompile()
    {
        PlotExpression expr;
        bind(expr);
        QVERIFY(!expr.compile("a +"));
        QVERIFY(expr.compile("1"));
        QCOMPARE(expr.evaluate(), 1.0);
        QVERIFY(!expr.compile("a +"));
        // If the earlier program survived the failed compile, this would still give 1.
        QVERIFY(std::isnan(expr.evaluate()));
    }

    // Evaluating many positions at once gives, position for position, exactly what
    // evaluating each one gives (bit for bit, NaN as NaN), across block boundaries, with a
    // variable held at its bound value, and leaves the variables at the last position.
    void bulkMatchesPerSample_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("difference") << "e - a";
        QTest::newRow("constant") << "7.5";
        QTest::newRow("scaled") << "2*b + 3 - a*0.5 - 4/c";
        QTest::newRow("powers") << "a^2 + b^3 - c^4 + a^2.5 + pow(b, x)";
        QTest::newRow("signs") << "-a + - -b - (+c) + 1 -- -d";
        QTest::newRow("comparisons") << "(a < b) + (a <= c) + (b > c) + (b >= d) + (a == e) + (a != x)";
        QTest::newRow("logic") << "a and b or c xor d nand e nor x xnor 1";
        QTest::newRow("symbol logic") << "(a & b) | (c && !0) || d";
        QTest::newRow("ternary") << "a > b ? c : d";
        QTest::newRow("nested ternary") << "a > 0 ? (b > 0 ? c : d + 1) : (e < 0 ? x : -x)";
        QTest::newRow("ternaries in a row") << "(a > 0 ? 1 : 2) + (b > 0 ? 3 : 4) * (c > 0 ? 5 : e)";
        QTest::newRow("if") << "if(a, b, c) + if(d > e, 1, x)";
        QTest::newRow("functions") << "sin(a) + cos(b) + tan(c) + sqrt(abs(d)) + exp(-e*e) + log(abs(x) + 1)";
        QTest::newRow("more functions") << "hypot(a, b) + atan2(c, d) + clamp(-1, e, 1) + iclamp(0, x, 1) + sgn(a) + frac(b)";
        QTest::newRow("round family") << "round(a) + roundn(b, 2) + floor(c) + ceil(d) + trunc(e) + rint(x)";
        QTest::newRow("special functions") << "erf(a) + erfc(b) + ncdf(c) + log1p(abs(d)) + expm1(e/100) + sinc(x)";
        QTest::newRow("roots and logs") << "root(a, 3) + logn(abs(b) + 2, 3) + log2(abs(c)) + log10(abs(d)) + ln(abs(e))";
        QTest::newRow("variadic") << "avg(a) + sum(a, b, c) + mul(d, e) + min(x) + max(a, b, c, d, e, x) + mand(a, b) + mor(c, d, e)";
        QTest::newRow("equality") << "equal(a, b) + not_equal(c, d) + inrange(a, b, c) + (a % b) + mod(c, d)";
        QTest::newRow("ten terms") << "a + 2*b - c/3 + d*e + sin(x) + sqrt(abs(a)) + b^2 - 0.5*c + max(d, e) + 1";
        // After a failed compile both ways of evaluating have to agree as well, which is why the
        // test ignores the result of compile.
        QTest::newRow("does not compile") << "a +* b";
    }
    void bulkMatchesPerSample()
    {
        QFETCH(QString, text);
        const int count = 700; // more than one block
        // Values where shortcuts tend to differ: both zeros, NaN, infinities, very large and very
        // small numbers and the subnormal 1e-320. The index below uses % 14, which has to match
        // the length of this list.
        const double special[] = {0.0, -0.0, 1.0, -1.0, qQNaN(), qInf(), -qInf(), 0.5, -0.5, 2.0,
                                  1e300, -1e-300, 3.0, 1e-320};
        std::vector<std::vector<double> > columns(6, std::vector<double>(count));
        // A fixed start value gives the same columns on every run, so a failing position can be
        // reproduced.
        quint64 state = 12345;
        for (int k = 0; k < 6; ++k) {
            for (int j = 0; j < count; ++j) {
                // Unsigned arithmetic wraps modulo 2^64, which this generator relies on.
                state = state * 6364136223846793005ULL + 1442695040888963407ULL;
                // The low bits of such a generator repeat after short periods, so only the upper
                // 31 bits are used.
                const quint64 r = state >> 33;
                // About one value in five is special; the others run from -10000/997 to 10000/997,
                // roughly -10 to 10. The cast comes before the subtraction because the unsigned r
                // would wrap below zero.
                columns[k][j] = (r % 5 == 0) ? special[(r / 5) % 14]
                                             : (double(r % 20001) - 10000.0) / 997.0;
            }
        }
        double held = 0.0;
        // Takes the values -1, 2 and 5: no variable held, then c, then x.
        for (int heldVariable = -1; heldVariable < 6; heldVariable += 3) {
            PlotExpression expr;
            bind(expr);
            expr.compile(text);
            double* variables[6] = {&a, &b, &c, &d, &e, &x};
            const double* pointers[6];
            // A null column means that the variable keeps its bound value for all positions.
            for (int k = 0; k < 6; ++k)
                pointers[k] = k == heldVariable ? nullptr : columns[k].data();
            // A starting value other than the columns' last ones shows whether evaluateMany really
            // writes the variables.
            a = b = c = d = e = x = 0.25;
            if (heldVariable >= 0)
                held = *variables[heldVariable] = -3.5;
            std::vector<double> bulk(count);
            expr.evaluateMany(pointers, count, bulk.data());
            // This must come before the loop below, which overwrites the variables.
            for (int k = 0; k < 6; ++k)
                QCOMPARE(*variables[k], k == heldVariable ? held : columns[k][count - 1]);
            for (int j = 0; j < count; ++j) {
                // The held variable is skipped, so it still has -3.5 from above.
                for (int k = 0; k < 6; ++k) {
                    if (k != heldVariable)
                        *variables[k] = columns[k][j];
                }
                const double single = expr.evaluate();
                // The byte comparison tells 0.0 from -0.0, which == would not; NaNs count as equal
                // whatever their bits.
                const bool same = (std::isnan(single) && std::isnan(bulk[j]))
                    || std::memcmp(&single, &bulk[j], sizeof single) == 0;
                if (!same)
                    QFAIL(qPrintable(QString("%1 at %2: %3 at once, %4 alone").arg(text).arg(j)
                                         .arg(bulk[j], 0, 'g', 17).arg(single, 0, 'g', 17)));
            }
        }
    }
};

// The expressions need no window system, so a core application is enough.
QTEST_GUILESS_MAIN(tst_PlotExpression)
#include "tst_PlotExpression.moc"
