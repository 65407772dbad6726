/*
 * Translates formula text into the syntax of muParser and evaluates it for one set of variable
 * values or for whole columns. The constructor defines the language, defineVariable() binds names
 * to addresses, and compile() then translates, parses and copies the library's bytecode into
 * steps. evaluateMany() runs those steps over blocks of positions, or asks the library position by
 * position when the bytecode could not be copied. Variables have to be defined before compile(),
 * which sizes the scratch memory by their number. Evaluating columns writes that memory and the
 * bound variables although it is const, so two threads cannot share one object.
 */
#include "plot/PlotExpression.h"

#include <muParser.h>

#include <QSet>
#include <QVector>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
// The tolerance of equal() and the value of the constant epsilon.
const double kEpsilon = 1e-10;
// Positions evaluated together by evaluateMany: small enough to stay in the cache.
const int kBlock = 256;

// NaN differs from 0.0 and so counts as true in the logical functions that go through here.
bool truth(double v) { return v != 0.0; }
double fromBool(bool b) { return b ? 1.0 : 0.0; }

double fnNot(double v) { return v == 0.0 ? 1.0 : 0.0; }
double fnIf(double c, double t, double f) { return c != 0.0 ? t : f; }
double fnNand(double a, double b) { return fromBool(!(truth(a) && truth(b))); }
double fnNor(double a, double b) { return fromBool(!(truth(a) || truth(b))); }
double fnXor(double a, double b) { return fromBool(truth(a) != truth(b)); }
double fnXnor(double a, double b) { return fromBool(truth(a) == truth(b)); }
double fnLog(double v) { return std::log(v); }
double fnLog2(double v) { return std::log2(v); }
// logn(8, 2) is 2.079 / 0.693 = 3. A base of 1 divides by zero.
double fnLogn(double v, double base) { return std::log(v) / std::log(base); }
// log1p and expm1 keep the digits that log(1 + v) and exp(v) - 1 would lose for v near 0.
double fnLog1p(double v) { return std::log1p(v); }
double fnExpm1(double v) { return std::expm1(v); }
double fnErf(double v) { return std::erf(v); }
double fnErfc(double v) { return std::erfc(v); }
// The standard normal distribution function: ncdf(0) is 0.5 * erfc(0) = 0.5. Going through erfc
// keeps the digits of the small results far to the left.
double fnNcdf(double v) { return 0.5 * std::erfc(-v / M_SQRT2); }
double fnAsinh(double v) { return std::asinh(v); }
double fnAcosh(double v) { return std::acosh(v); }
double fnAtanh(double v) { return std::atanh(v); }
double fnAtan2(double y, double x) { return std::atan2(y, x); }
double fnHypot(double x, double y) { return std::hypot(x, y); }
double fnPow(double x, double y) { return std::pow(x, y); }
double fnRound(double v) { return std::round(v); }
double fnFloor(double v) { return std::floor(v); }
double fnCeil(double v) { return std::ceil(v); }
double fnTrunc(double v) { return std::trunc(v); }
double fnFrac(double v) { return v - std::trunc(v); }
double fnSgn(double v) { return v > 0.0 ? 1.0 : (v < 0.0 ? -1.0 : 0.0); }
double fnClamp(double lo, double v, double hi) { return v < lo ? lo : (v > hi ? hi : v); }
double fnIclamp(double lo, double v, double hi)
{
    // Outside the bounds v passes unchanged; inside it moves to the nearer bound, and to lo at
    // equal distance: iclamp(0, 7, 10) gives 10 because 3 < 7, iclamp(0, 5, 10) gives 0.
    if (v <= lo || v >= hi)
        return v;
    return (hi - v) < (v - lo) ? hi : lo;
}
double fnInrange(double lo, double v, double hi) { return fromBool(lo <= v && v <= hi); }
double fnEqual(double a, double b)
{
    // The tolerance is absolute up to a magnitude of 1 and grows with the larger value above it:
    // for numbers near 1e6 it is 1e6 * 1e-10 = 1e-4. NaN equals nothing, not even itself.
    const double scale = std::max(1.0, std::max(std::fabs(a), std::fabs(b)));
    return fromBool(std::fabs(a - b) <= scale * kEpsilon);
}
double fnNotEqual(double a, double b) { return 1.0 - fnEqual(a, b); }
// The result has the sign of a: mod(-7, 3) is -1. A b of 0 gives NaN.
double fnMod(double a, double b) { return std::fmod(a, b); }
// x to the power 1/n for any real n; a negative x has a real root only for an odd whole n
// (then the negative one), and gives NaN otherwise.
double fnRoot(double v, double n)
{
    // pow() gives NaN for a negative base with a fractional exponent, so the root of -v is taken
    // and negated: root(-8, 3) is -(8 to the power 1/3) = -2. The test is against 0, as fmod gives
    // -1 for a negative odd n.
    if (v < 0.0)
        return std::trunc(n) == n && std::fmod(n, 2.0) != 0.0 ? -std::pow(-v, 1.0 / n) : kNaN;
    return std::pow(v, 1.0 / n);
}
// v rounded to n decimal places (n cut to a whole number from 0 to 16).
double fnRoundn(double v, double n)
{
    static const double powers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8,
                                    1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16};
    // The comparisons come before the cast, so that an n too large for int never reaches it; NaN
    // fails both and gives 0 places. roundn(3.14159, 2) then computes 314.159, rounds to 314 and
    // returns 3.14.
    const int k = n >= 16.0 ? 16 : (n >= 0.0 ? int(std::floor(n)) : 0);
    const double p = powers[k];
    return std::round(v * p) / p;
}
double fnSinc(double v) { return v == 0.0 ? 1.0 : std::sin(v) / v; }
double fnCot(double v) { return 1.0 / std::tan(v); }
double fnSec(double v) { return 1.0 / std::cos(v); }
double fnCsc(double v) { return 1.0 / std::sin(v); }
double fnDeg2rad(double v) { return v * (M_PI / 180.0); }
double fnRad2deg(double v) { return v * (180.0 / M_PI); }
double fnDeg2grad(double v) { return v * 10.0 / 9.0; }
double fnGrad2deg(double v) { return v * 9.0 / 10.0; }
// abs, sqrt, min and max as the evaluating library has them, defined again here so that
// evaluateMany knows them and runs them over whole blocks.
double fnAbs(double v) { return (v >= 0) ? v : -v; }
double fnSqrt(double v) { return std::sqrt(v); }
double fnMin(const double* v, int n)
{
    if (n < 1)
        return kNaN;
    // std::min keeps its first argument when a comparison with NaN fails, so a NaN at the front
    // stays the result and one further back is passed over. The block loop in evaluateBlock()
    // keeps the same argument order to give the same results.
    double result = v[0];
    for (int i = 0; i < n; ++i)
        result = std::min(result, v[i]);
    return result;
}
double fnMax(const double* v, int n)
{
    if (n < 1)
        return kNaN;
    double result = v[0];
    for (int i = 0; i < n; ++i)
        result = std::max(result, v[i]);
    return result;
}
double fnMul(const double* v, int n)
{
    double product = v[0];
    for (int i = 1; i < n; ++i)
        product *= v[i];
    return product;
}
double fnMand(const double* v, int n)
{
    for (int i = 0; i < n; ++i) {
        if (!truth(v[i]))
            return 0.0;
    }
    return 1.0;
}
double fnMor(const double* v, int n)
{
    for (int i = 0; i < n; ++i) {
        if (truth(v[i]))
            return 1.0;
    }
    return 0.0;
}

// The word operators, as the binary operators defined for the evaluating library. Their
// names hold a character the expression text may not use, so no text can spell them.
const char* const kNand = "$nand";
const char* const kNor = "$nor";
const char* const kXor = "$xor";
const char* const kXnor = "$xnor";

// Every function name of the language; a name followed by "(" that is not one of these is
// a variable or constant multiplied by the bracket.
const QSet<QString>& functionNames()
{
    // Names are in lower case, as translate() looks them up. The set also holds functions the
    // library brings itself, such as sin and avg. A function defined in defineLanguage() but left
    // out here would be taken for a variable, and its bracket would be multiplied.
    static const QSet<QString> names = {
        "abs", "sqrt", "exp", "log", "ln", "log10", "log2", "logn", "log1p", "expm1", "erf",
        "erfc", "ncdf", "sin", "cos", "tan", "asin", "acos", "atan", "atan2", "sinh", "cosh",
        "tanh", "asinh", "acosh", "atanh", "cot", "sec", "csc", "sinc", "deg2rad", "rad2deg",
        "deg2grad", "grad2deg", "min", "max", "avg", "sum", "mul", "mand", "mor", "round",
        "roundn", "floor", "ceil", "trunc", "frac", "sgn", "sign", "rint", "clamp", "iclamp",
        "inrange", "equal", "not_equal", "hypot", "pow", "root", "mod", "if", "not"};
    return names;
}

enum TokenKind { Number, Name, Open, Close, Operator };

struct Token
{
    TokenKind kind;
    // Text as it goes to the library, not as typed: a [ is stored as ( and the word "and" as &&.
    QString text;
};

// A digit cannot begin a name, so 2x is read as the number 2 and the name x.
bool isNameStart(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }
bool isNameChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }
bool isSign(const Token& t)
{
    return t.kind == Operator && (t.text == QLatin1String("+") || t.text == QLatin1String("-"));
}

} // namespace

// One instruction of the block program, made from one bytecode token. Variables are held by number
// instead of address, so each block can read them from another array.
struct PlotExpression::Step
{
    int code;      // mu::ECmdCode
    int variable;  // number of the variable read
    double factor; // multiplier of a scaled variable
    double value;  // a constant, or the addend of a scaled variable
    mu::generic_callable_type function;
    int argc; // arguments of a function; negative: that many, for a variadic one
    int bulk; // a function run over the whole block at once (Bulk), or NotBulk
};

namespace {

enum Bulk { NotBulk, BulkAbs, BulkSqrt, BulkMin, BulkMax };

// A bytecode token gives the address of its function, so the functions are recognised by that.
// This works because defineLanguage() puts the functions of this file in place of the library's
// own.
Bulk bulkOf(const mu::generic_callable_type& f)
{
    if (f._pUserData)
        return NotBulk;
    if (f._pRawFun == reinterpret_cast<mu::erased_fun_type>(&fnAbs))
        return BulkAbs;
    if (f._pRawFun == reinterpret_cast<mu::erased_fun_type>(&fnSqrt))
        return BulkSqrt;
    if (f._pRawFun == reinterpret_cast<mu::erased_fun_type>(&fnMin))
        return BulkMin;
    if (f._pRawFun == reinterpret_cast<mu::erased_fun_type>(&fnMax))
        return BulkMax;
    return NotBulk;
}

} // namespace

PlotExpression::PlotExpression()
    : m_parser(new mu::Parser), m_valid(false), m_stackDepth(0), m_conditionDepth(0),
      m_maxArgs(0)
{
    try {
        defineLanguage();
    } catch (...) {
        // Without a parser defineVariable() does nothing, compile() reports an error and
        // evaluation gives NaN.
        m_parser.reset();
    }
}

PlotExpression::~PlotExpression() = default;

void PlotExpression::defineLanguage()
{
    mu::Parser& p = *m_parser;
    p.DefineConst("pi", M_PI);
    p.DefineConst("epsilon", kEpsilon);
    p.DefineConst("inf", std::numeric_limits<double>::infinity());
    p.DefineConst("true", 1.0);
    p.DefineConst("false", 0.0);
    // % binds like multiplication: 1 + 7 % 4 is 1 + 3 = 4. The last argument lets the library fold
    // constant operands while parsing.
    p.DefineOprt("%", fnMod, mu::prMUL_DIV, mu::oaLEFT, true);
    // nand binds like and, the other three like or: a nor b and c is a nor (b and c).
    p.DefineOprt(kNand, fnNand, mu::prLAND, mu::oaLEFT, true);
    p.DefineOprt(kNor, fnNor, mu::prLOR, mu::oaLEFT, true);
    p.DefineOprt(kXor, fnXor, mu::prLOR, mu::oaLEFT, true);
    p.DefineOprt(kXnor, fnXnor, mu::prLOR, mu::oaLEFT, true);
    p.DefineFun("not", fnNot);
    p.DefineFun("if", fnIf);
    p.DefineFun("log", fnLog);
    p.DefineFun("log2", fnLog2);
    p.DefineFun("logn", fnLogn);
    p.DefineFun("log1p", fnLog1p);
    p.DefineFun("expm1", fnExpm1);
    p.DefineFun("erf", fnErf);
    p.DefineFun("erfc", fnErfc);
    p.DefineFun("ncdf", fnNcdf);
    p.DefineFun("asinh", fnAsinh);
    p.DefineFun("acosh", fnAcosh);
    p.DefineFun("atanh", fnAtanh);
    p.DefineFun("atan2", fnAtan2);
    p.DefineFun("hypot", fnHypot);
    p.DefineFun("pow", fnPow);
    p.DefineFun("root", fnRoot);
    p.DefineFun("mod", fnMod);
    p.DefineFun("round", fnRound);
    p.DefineFun("roundn", fnRoundn);
    p.DefineFun("floor", fnFloor);
    p.DefineFun("ceil", fnCeil);
    p.DefineFun("trunc", fnTrunc);
    p.DefineFun("frac", fnFrac);
    p.DefineFun("sgn", fnSgn);
    p.DefineFun("clamp", fnClamp);
    p.DefineFun("iclamp", fnIclamp);
    p.DefineFun("inrange", fnInrange);
    p.DefineFun("equal", fnEqual);
    p.DefineFun("not_equal", fnNotEqual);
    p.DefineFun("sinc", fnSinc);
    p.DefineFun("cot", fnCot);
    p.DefineFun("sec", fnSec);
    p.DefineFun("csc", fnCsc);
    p.DefineFun("deg2rad", fnDeg2rad);
    p.DefineFun("rad2deg", fnRad2deg);
    p.DefineFun("deg2grad", fnDeg2grad);
    p.DefineFun("grad2deg", fnGrad2deg);
    // Functions taking an array and a count accept a varying number of arguments; the bytecode
    // marks their calls with a negative count.
    p.DefineFun("mul", fnMul);
    p.DefineFun("abs", fnAbs);
    p.DefineFun("sqrt", fnSqrt);
    p.DefineFun("min", fnMin);
    p.DefineFun("max", fnMax);
    p.DefineFun("mand", fnMand);
    p.DefineFun("mor", fnMor);
}

// Lower case matches the names translate() produces. The order of accepted definitions is the
// order of the columns in evaluateMany(). The address is kept, not the value, so it must stay
// valid as long as the expression is used.
void PlotExpression::defineVariable(const QString& name, double* address)
{
    const QString lower = name.toLower();
    if (!m_parser || !address)
        return;
    try {
        m_parser->DefineVar(lower.toStdString(), address);
        m_addresses.push_back(address);
    } catch (...) {
    }
}

bool PlotExpression::compile(const QString& text)
{
    m_valid = false;
    m_error.clear();
    m_program.clear();
    if (!m_parser) {
        m_error = QStringLiteral("The expression evaluator could not be set up.");
        return false;
    }
    bool ok = false;
    const QString translated = translate(text, &ok, &m_error);
    if (!ok)
        return false;
    try {
        // Trailing blanks: the library compares the names of the word operators with the
        // text at the reading position without checking the end of the text first.
        m_parser->SetExpr(translated.toStdString() + std::string(8, ' '));
        // The value is thrown away, but computing it reads the bound variables, so their addresses
        // must be readable by now. A syntax error shows up here as an exception.
        m_parser->Eval(); // parses now, so later evaluations run the compiled form
        m_valid = true;
    } catch (const mu::Parser::exception_type& e) {
        m_error = QString::fromStdString(e.GetMsg());
    } catch (...) {
        m_error = QStringLiteral("The expression could not be compiled.");
    }
    if (m_valid)
        prepareBlockProgram();
    return m_valid;
}

double PlotExpression::evaluate() const noexcept
{
    if (!m_valid)
        return kNaN;
    try {
        return m_parser->Eval();
    } catch (...) {
        return kNaN;
    }
}

// Copies the evaluating library's compiled expression into steps that each run over a block
// of positions. Every step does per position exactly what the library does for one
// evaluation; a conditional evaluates both branches (nothing has side effects) and picks.
void PlotExpression::prepareBlockProgram()
{
    m_program.clear();
    m_stackDepth = m_conditionDepth = m_maxArgs = 0;
    // Built aside and swapped in only when complete. Every early return therefore leaves m_program
    // empty, which evaluateMany() takes as the sign to go position by position.
    std::vector<Step> program;
    int depth = 0;
    int maxDepth = 0;
    int conditions = 0;
    int maxConditions = 0;
    int maxArgs = 0;
    try {
        const mu::ParserByteCode& code = m_parser->GetByteCode();
        const mu::SToken* tokens = code.GetBase();
        const std::size_t size = code.GetSize();
        if (!tokens || size == 0)
            return;
        // The number of a variable is its place in m_addresses, which is also its column index. An
        // address not found there gives -1 and ends the copying.
        auto variableOf = [this](const double* address) {
            for (std::size_t k = 0; k < m_addresses.size(); ++k) {
                if (m_addresses[k] == address)
                    return int(k);
            }
            return -1;
        };
        bool ended = false;
        for (std::size_t i = 0; i < size && !ended; ++i) {
            const mu::SToken& t = tokens[i];
            Step step{int(t.Cmd), -1, 0.0, 0.0, mu::generic_callable_type{nullptr, nullptr}, 0, NotBulk};
            switch (t.Cmd) {
            // The library folds simple uses of one variable into one token: a square becomes
            // cmVARPOW2, and 2 * x + 3 becomes cmVARMUL with factor 2 and addend 3. Each adds one
            // stack entry.
            case mu::cmVAR:
            case mu::cmVARPOW2:
            case mu::cmVARPOW3:
            case mu::cmVARPOW4:
            case mu::cmVARMUL:
                step.variable = variableOf(t.Val.ptr);
                if (step.variable < 0)
                    return;
                step.factor = t.Val.data;
                step.value = t.Val.data2;
                ++depth;
                break;
            case mu::cmVAL:
                step.value = t.Val.data2;
                ++depth;
                break;
            case mu::cmLE: case mu::cmGE: case mu::cmNEQ: case mu::cmEQ: case mu::cmLT:
            case mu::cmGT: case mu::cmADD: case mu::cmSUB: case mu::cmMUL: case mu::cmDIV:
            case mu::cmPOW: case mu::cmLAND: case mu::cmLOR:
                if (depth < 2)
                    return;
                --depth;
                break;
            case mu::cmFUNC: {
                const int argc = t.Fun.argc;
                const int used = argc < 0 ? -argc : argc;
                // evaluateBlock() calls functions with at most three fixed arguments, so one with
                // more is refused here.
                if (argc > 3 || depth < used || !t.Fun.cb)
                    return;
                step.function = t.Fun.cb;
                step.argc = argc;
                step.bulk = bulkOf(t.Fun.cb);
                // The block loops fit one argument for abs and sqrt and the variadic form for min
                // and max; another form goes through the normal call.
                if ((step.bulk == BulkAbs || step.bulk == BulkSqrt) && argc != 1)
                    step.bulk = NotBulk;
                if ((step.bulk == BulkMin || step.bulk == BulkMax) && argc >= 0)
                    step.bulk = NotBulk;
                // Three arguments change the depth by -2, none by +1.
                depth += 1 - used;
                maxArgs = std::max(maxArgs, used);
                break;
            }
            // For a ? b : c the depth is 1 with a, 0 after cmIF, 1 with b, 0 after cmELSE, 1 with
            // c, and cmENDIF keeps it at 1. The condition and b wait outside the stack, in two
            // blocks for each conditional open at once.
            case mu::cmIF:
                if (depth < 1)
                    return;
                --depth;
                maxConditions = std::max(maxConditions, ++conditions);
                break;
            case mu::cmELSE:
                if (depth < 1 || conditions < 1)
                    return;
                --depth;
                break;
            case mu::cmENDIF:
                if (depth < 1 || conditions < 1)
                    return;
                --conditions;
                break;
            case mu::cmEND:
                // cmEND is stored as a step too; evaluateBlock() passes over it.
                ended = true;
                break;
            default:
                return; // not known here: evaluateMany goes position by position
            }
            maxDepth = std::max(maxDepth, depth);
            program.push_back(step);
        }
        // A usable program leaves exactly one value. Text such as "1, 2" leaves two and is
        // evaluated by the library.
        if (!ended || depth != 1 || conditions != 0)
            return;
    } catch (...) {
        return;
    }
    m_program.swap(program);
    m_stackDepth = maxDepth;
    m_conditionDepth = maxConditions;
    m_maxArgs = maxArgs;
    // In order: the stack entries, two blocks per nested conditional, one block per variable, then
    // the arguments of one variadic call. With a stack depth of 2, one conditional and 3 variables
    // that is (2 + 2 + 3) * 256 = 1792 numbers plus m_maxArgs. evaluateMany() and evaluateBlock()
    // compute their pointers from the same layout, so the three must change together.
    m_scratch.assign(std::size_t(m_stackDepth + 2 * m_conditionDepth + int(m_addresses.size()))
                         * kBlock + std::size_t(m_maxArgs),
                     0.0);
}

// columns has one pointer per defined variable, null for one that keeps its bound value; the
// others need count values. results must not overlap a column, because intermediate values are
// written there while columns are still being read.
void PlotExpression::evaluateMany(const double* const* columns, int count,
                                  double* results) const noexcept
{
    if (count <= 0)
        return;
    const std::size_t variables = m_addresses.size();
    if (!m_valid) {
        std::fill(results, results + count, kNaN);
    } else if (m_program.empty()) {
        // Position by position with the library's own evaluation.
        for (int j = 0; j < count; ++j) {
            // Columns reach the library only through the bound addresses, so the values are copied
            // there before each evaluation.
            for (std::size_t k = 0; k < variables; ++k) {
                if (columns[k])
                    *m_addresses[k] = columns[k][j];
            }
            results[j] = evaluate();
        }
        return;
    } else {
        // Variables without a column: their bound value in every position of a block.
        double* held = m_scratch.data() + std::size_t(m_stackDepth + 2 * m_conditionDepth) * kBlock;
        std::vector<const double*> block(variables, nullptr);
        for (std::size_t k = 0; k < variables; ++k) {
            if (!columns[k])
                std::fill(held + k * kBlock, held + (k + 1) * kBlock, *m_addresses[k]);
        }
        // 600 positions run as blocks of 256, 256 and 88. Column pointers move on with start, held
        // blocks are read again from their beginning.
        for (int start = 0; start < count; start += kBlock) {
            const int n = std::min(kBlock, count - start);
            for (std::size_t k = 0; k < variables; ++k)
                block[k] = columns[k] ? columns[k] + start : held + k * kBlock;
            evaluateBlock(block.data(), n, results + start);
        }
    }
    // Leaves the variables as the position-by-position way would, at the values of the last
    // position.
    for (std::size_t k = 0; k < variables; ++k) {
        if (columns[k])
            *m_addresses[k] = columns[k][count - 1];
    }
}

// A stack machine whose entries are whole blocks. Entries are pointers, and a result is written
// only to the block own() gives for its index, never through top, since an entry may point at a
// caller's column.
void PlotExpression::evaluateBlock(const double* const* columns, int n, double* results) const
{
    double* const stack = m_scratch.data();
    double* const conditionBase = stack + std::size_t(m_stackDepth) * kBlock;
    double* const args = conditionBase + std::size_t(2 * m_conditionDepth + int(m_addresses.size())) * kBlock;
    // What each stack entry holds: a variable's column or the entry's own scratch block.
    const double* entry[64];
    std::vector<const double*> bigEntry;
    const double** top = entry;
    if (m_stackDepth > 64) {
        bigEntry.resize(std::size_t(m_stackDepth));
        top = bigEntry.data();
    }
    int s = -1; // index of the top entry
    int c = -1; // index of the innermost open conditional
    // The bottom entry is made in the results themselves.
    auto own = [stack, results](int index) {
        // With the bottom entry in results, the final value is normally in place without a copy.
        return index == 0 ? results : stack + std::size_t(index) * kBlock;
    };

    for (const Step& step : m_program) {
        switch (step.code) {
        case mu::cmVAR:
            top[++s] = columns[step.variable];
            break;
        case mu::cmVAL: {
            double* out = own(++s);
            std::fill(out, out + n, step.value);
            top[s] = out;
            break;
        }
        case mu::cmVARPOW2: case mu::cmVARPOW3: case mu::cmVARPOW4: case mu::cmVARMUL: {
            const double* v = columns[step.variable];
            double* out = own(++s);
            if (step.code == mu::cmVARPOW2) {
                for (int i = 0; i < n; ++i)
                    out[i] = v[i] * v[i];
            } else if (step.code == mu::cmVARPOW3) {
                for (int i = 0; i < n; ++i)
                    out[i] = v[i] * v[i] * v[i];
            } else if (step.code == mu::cmVARPOW4) {
                for (int i = 0; i < n; ++i)
                    out[i] = v[i] * v[i] * v[i] * v[i];
            } else {
                const double f = step.factor, a = step.value;
                for (int i = 0; i < n; ++i)
                    out[i] = v[i] * f + a;
            }
            top[s] = out;
            break;
        }
        case mu::cmLE: case mu::cmGE: case mu::cmNEQ: case mu::cmEQ: case mu::cmLT:
        case mu::cmGT: case mu::cmADD: case mu::cmSUB: case mu::cmMUL: case mu::cmDIV:
        case mu::cmPOW: case mu::cmLAND: case mu::cmLOR: {
            // Operands are fetched before s moves. With s at 1, l is entry 0, r is entry 1 and the
            // result goes to entry 0; l and out may be the same block, which works because
            // position i is read before it is written and not needed again.
            const double* l = top[s - 1];
            const double* r = top[s];
            double* out = own(--s);
            switch (step.code) {
            case mu::cmLE: for (int i = 0; i < n; ++i) out[i] = l[i] <= r[i]; break;
            case mu::cmGE: for (int i = 0; i < n; ++i) out[i] = l[i] >= r[i]; break;
            case mu::cmNEQ: for (int i = 0; i < n; ++i) out[i] = l[i] != r[i]; break;
            case mu::cmEQ: for (int i = 0; i < n; ++i) out[i] = l[i] == r[i]; break;
            case mu::cmLT: for (int i = 0; i < n; ++i) out[i] = l[i] < r[i]; break;
            case mu::cmGT: for (int i = 0; i < n; ++i) out[i] = l[i] > r[i]; break;
            case mu::cmADD: for (int i = 0; i < n; ++i) out[i] = l[i] + r[i]; break;
            case mu::cmSUB: for (int i = 0; i < n; ++i) out[i] = l[i] - r[i]; break;
            case mu::cmMUL: for (int i = 0; i < n; ++i) out[i] = l[i] * r[i]; break;
            case mu::cmDIV: for (int i = 0; i < n; ++i) out[i] = l[i] / r[i]; break;
            case mu::cmPOW: for (int i = 0; i < n; ++i) out[i] = std::pow(l[i], r[i]); break;
            case mu::cmLAND: for (int i = 0; i < n; ++i) out[i] = l[i] && r[i]; break;
            case mu::cmLOR: for (int i = 0; i < n; ++i) out[i] = l[i] || r[i]; break;
            default: break;
            }
            top[s] = out;
            break;
        }
        case mu::cmFUNC: {
            const mu::generic_callable_type& f = step.function;
            if (step.bulk == BulkAbs || step.bulk == BulkSqrt) {
                const double* a0 = top[s];
                double* out = own(s);
                if (step.bulk == BulkAbs) {
                    for (int i = 0; i < n; ++i)
                        out[i] = a0[i] >= 0 ? a0[i] : -a0[i];
                } else {
                    for (int i = 0; i < n; ++i)
                        out[i] = std::sqrt(a0[i]);
                }
                top[s] = out;
                break;
            }
            if (step.bulk == BulkMin || step.bulk == BulkMax) {
                // With three arguments and s at 4, s becomes 2 and the arguments are entries 2, 3
                // and 4.
                const int m = -step.argc;
                s -= m - 1;
                double* out = own(s);
                const double* a0 = top[s];
                // The first argument may be a column, which must stay untouched, so the minimum or
                // maximum gathers in the entry's own block.
                if (out != a0)
                    std::copy(a0, a0 + n, out);
                for (int a = 1; a < m; ++a) {
                    const double* v = top[s + a];
                    if (step.bulk == BulkMin) {
                        for (int i = 0; i < n; ++i)
                            out[i] = std::min(out[i], v[i]);
                    } else {
                        for (int i = 0; i < n; ++i)
                            out[i] = std::max(out[i], v[i]);
                    }
                }
                top[s] = out;
                break;
            }
            if (step.argc < 0) {
                const int m = -step.argc;
                s -= m - 1;
                double* out = own(s);
                for (int i = 0; i < n; ++i) {
                    for (int a = 0; a < m; ++a)
                        args[a] = top[s + a][i];
                    out[i] = f.call_multfun(args, m);
                }
                top[s] = out;
                break;
            }
            // Two arguments lower s by one; none raises it by one, opening a new entry.
            s -= step.argc - 1;
            double* out = own(s);
            switch (step.argc) {
            case 0:
                for (int i = 0; i < n; ++i)
                    out[i] = f.call_fun<0>();
                break;
            case 1: {
                const double* a0 = top[s];
                for (int i = 0; i < n; ++i)
                    out[i] = f.call_fun<1>(a0[i]);
                break;
            }
            case 2: {
                const double* a0 = top[s];
                const double* a1 = top[s + 1];
                for (int i = 0; i < n; ++i)
                    out[i] = f.call_fun<2>(a0[i], a1[i]);
                break;
            }
            default: {
                const double* a0 = top[s];
                const double* a1 = top[s + 1];
                const double* a2 = top[s + 2];
                for (int i = 0; i < n; ++i)
                    out[i] = f.call_fun<3>(a0[i], a1[i], a2[i]);
                break;
            }
            }
            top[s] = out;
            break;
        }
        case mu::cmIF: {
            // Conditional c owns block 2 * c for its condition and block 2 * c + 1 for its first
            // branch. The condition is copied because the first branch reuses its stack entry.
            double* condition = conditionBase + std::size_t(2 * ++c) * kBlock;
            std::copy(top[s], top[s] + n, condition);
            --s;
            break;
        }
        case mu::cmELSE: {
            double* chosen = conditionBase + std::size_t(2 * c + 1) * kBlock;
            std::copy(top[s], top[s] + n, chosen);
            --s;
            break;
        }
        case mu::cmENDIF: {
            const double* condition = conditionBase + std::size_t(2 * c) * kBlock;
            const double* then = condition + kBlock;
            const double* otherwise = top[s];
            double* out = own(s);
            // For x > 0 ? x : -x with x = -3 the condition is 0, so the second branch gives 3. out
            // may be the block of the second branch; each position is read before it is written.
            for (int i = 0; i < n; ++i)
                out[i] = condition[i] != 0.0 ? then[i] : otherwise[i];
            top[s] = out;
            --c;
            break;
        }
        default:
            break;
        }
    }
    if (top[0] != results)
        std::copy(top[0], top[0] + n, results); // a variable's own column
}

// Works in three passes: tokens, runs of signs, then output with the multiplication signs the user
// left out: 2x(y + 1) becomes 2*x*(y+1). On failure it returns an empty string with *ok false and
// a message in error, if given. Syntax beyond brackets and characters is left for the library to
// judge.
QString PlotExpression::translate(const QString& text, bool* ok, QString* error)
{
    *ok = false;
    auto fail = [&](const QString& message) {
        if (error)
            *error = message;
        return QString();
    };

    // 1. Tokens, names in lower case, the word operators and bracket kinds mapped.
    QVector<Token> tokens;
    // All kinds are written as round brackets, so the kinds typed are kept here to refuse a pair
    // such as [x).
    QVector<QChar> brackets;
    const int n = text.size();
    int i = 0;
    while (i < n) {
        const QChar c = text.at(i);
        if (c.isSpace()) {
            ++i;
            continue;
        }
        if (c.isDigit() || (c == QLatin1Char('.') && i + 1 < n && text.at(i + 1).isDigit())) {
            int j = i;
            while (j < n && text.at(j).isDigit())
                ++j;
            if (j < n && text.at(j) == QLatin1Char('.')) {
                ++j;
                while (j < n && text.at(j).isDigit())
                    ++j;
            }
            // An exponent only when digits follow; "2e" is 2 times e.
            if (j < n && (text.at(j) == QLatin1Char('e') || text.at(j) == QLatin1Char('E'))) {
                // j moves only once a digit is found: 2e3 is one number, while 2e+x leaves e to be
                // read as a name.
                int k = j + 1;
                if (k < n && (text.at(k) == QLatin1Char('+') || text.at(k) == QLatin1Char('-')))
                    ++k;
                if (k < n && text.at(k).isDigit()) {
                    while (k < n && text.at(k).isDigit())
                        ++k;
                    j = k;
                }
            }
            tokens.append({Number, text.mid(i, j - i)});
            i = j;
            continue;
        }
        if (isNameStart(c)) {
            int j = i;
            while (j < n && isNameChar(text.at(j)))
                ++j;
            const QString name = text.mid(i, j - i).toLower();
            i = j;
            // The words "and" and "or" have operators in the library; the other four become
            // operators defined in defineLanguage(), with blanks so that they do not run into a
            // neighbouring name.
            if (name == QLatin1String("and"))
                tokens.append({Operator, QStringLiteral("&&")});
            else if (name == QLatin1String("or"))
                tokens.append({Operator, QStringLiteral("||")});
            else if (name == QLatin1String("nand"))
                tokens.append({Operator, QStringLiteral(" %1 ").arg(QLatin1String(kNand))});
            else if (name == QLatin1String("nor"))
                tokens.append({Operator, QStringLiteral(" %1 ").arg(QLatin1String(kNor))});
            else if (name == QLatin1String("xor"))
                tokens.append({Operator, QStringLiteral(" %1 ").arg(QLatin1String(kXor))});
            else if (name == QLatin1String("xnor"))
                tokens.append({Operator, QStringLiteral(" %1 ").arg(QLatin1String(kXnor))});
            else
                tokens.append({Name, name});
            continue;
        }
        if (c == QLatin1Char('(') || c == QLatin1Char('[') || c == QLatin1Char('{')) {
            brackets.append(c);
            tokens.append({Open, QStringLiteral("(")});
            ++i;
            continue;
        }
        if (c == QLatin1Char(')') || c == QLatin1Char(']') || c == QLatin1Char('}')) {
            const QChar open = c == QLatin1Char(')') ? QLatin1Char('(')
                             : c == QLatin1Char(']') ? QLatin1Char('[') : QLatin1Char('{');
            if (brackets.isEmpty() || brackets.last() != open)
                return fail(QStringLiteral("Unmatched bracket at position %1.").arg(i + 1));
            brackets.removeLast();
            tokens.append({Close, QStringLiteral(")")});
            ++i;
            continue;
        }
        // Pairs are tried before single characters, or <= would be split into < and a comparison
        // for equality.
        const QString two = text.mid(i, 2);
        static const QStringList pairs = {"<=", ">=", "==", "!=", "<>", "&&", "||"};
        if (pairs.contains(two)) {
            tokens.append({Operator, two == QLatin1String("<>") ? QStringLiteral("!=") : two});
            i += 2;
            continue;
        }
        if (two == QLatin1String(":="))
            return fail(QStringLiteral("Assignment is not allowed."));
        switch (c.unicode()) {
        case '+': case '-': case '*': case '/': case '%': case '^': case ',': case '?':
        case ':': case '<': case '>':
            tokens.append({Operator, QString(c)});
            break;
        case '=':
            tokens.append({Operator, QStringLiteral("==")});
            break;
        case '&':
            tokens.append({Operator, QStringLiteral("&&")});
            break;
        case '|':
            tokens.append({Operator, QStringLiteral("||")});
            break;
        default:
            return fail(QStringLiteral("Unexpected character \"%1\" at position %2.").arg(c).arg(i + 1));
        }
        ++i;
    }
    if (!brackets.isEmpty())
        return fail(QStringLiteral("Missing closing bracket."));

    // 2. A run of two or more signs becomes one sign, minus when the run holds an odd number
    // of minus signs: after a value it is the binary operator ("1 -- -1" is 1 - 1), elsewhere
    // the unary sign ("- -x" is x, a plus is left out). A single sign stays as it is.
    const QSet<QString>& functions = functionNames();
    // A function name does not end a value, as its bracket has yet to come; a variable or constant
    // name does.
    auto endsValue = [&functions](const Token& t) {
        return t.kind == Number || t.kind == Close
            || (t.kind == Name && !functions.contains(t.text));
    };
    QVector<Token> signed_;
    signed_.reserve(tokens.size());
    for (int t = 0; t < tokens.size();) {
        int end = t;
        int minus = 0;
        while (end < tokens.size() && isSign(tokens.at(end))) {
            if (tokens.at(end).text == QLatin1String("-"))
                ++minus;
            ++end;
        }
        if (end - t < 2) {
            signed_.append(tokens.at(t));
            ++t;
            continue;
        }
        const bool negative = minus % 2 == 1;
        // 3 - + - 2 holds two minus signs and becomes 3 + 2. After a value the plus has to be
        // written, or the two values would meet without an operator.
        if (!signed_.isEmpty() && endsValue(signed_.last()))
            signed_.append({Operator, negative ? QStringLiteral("-") : QStringLiteral("+")});
        else if (negative)
            signed_.append({Operator, QStringLiteral("-")});
        t = end;
    }
    tokens = signed_;

    // 3. Implicit multiplication.
    QString out;
    for (int t = 0; t < tokens.size(); ++t) {
        const Token& cur = tokens.at(t);
        if (t > 0) {
            const Token& prev = tokens.at(t - 1);
            const bool prevValue = endsValue(prev);
            bool multiply = false;
            // A bracket or name after a value is multiplied: 2x, x(3), (a)(b), 2 sin(x). A number
            // is multiplied only after a closing bracket, as in (x)2.
            if (prevValue) {
                if (cur.kind == Open)
                    multiply = true;
                else if (cur.kind == Name)
                    multiply = true;
                else if (cur.kind == Number)
                    multiply = prev.kind == Close;
            }
            if (multiply)
                out += QLatin1Char('*');
            else if ((prev.kind == Name || prev.kind == Number)
                     && (cur.kind == Name || cur.kind == Number))
                out += QLatin1Char(' '); // keeps "2 3" two numbers (an error)
        }
        out += cur.text;
    }
    *ok = true;
    return out;
}
