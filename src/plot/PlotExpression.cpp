#include "plot/PlotExpression.h"

#include <muParser.h>

#include <QSet>
#include <QVector>

#include <cfloat>
#include <cmath>
#include <limits>

namespace {

double fnNot(double v) { return v == 0.0 ? 1.0 : 0.0; }
double fnIf(double c, double t, double f) { return c != 0.0 ? t : f; }
double fnLog(double v) { return std::log(v); }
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
double fnMod(double a, double b) { return std::fmod(a, b); }

// Every function name of the language; a name followed by "(" that is not one of these is
// a variable or constant multiplied by the bracket.
const QSet<QString>& functionNames()
{
    static const QSet<QString> names = {
        "abs", "sqrt", "exp", "log", "ln", "log10", "log2", "sin", "cos", "tan", "asin",
        "acos", "atan", "atan2", "sinh", "cosh", "tanh", "asinh", "acosh", "atanh", "min",
        "max", "avg", "sum", "round", "floor", "ceil", "trunc", "frac", "sgn", "sign",
        "rint", "clamp", "hypot", "pow", "if", "not"};
    return names;
}

enum TokenKind { Number, Name, Open, Close, Operator };

struct Token
{
    TokenKind kind;
    QString text;
};

bool isNameStart(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }
bool isNameChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }

} // namespace

PlotExpression::PlotExpression() : m_parser(new mu::Parser), m_valid(false)
{
    try {
        defineLanguage();
    } catch (...) {
        m_parser.reset();
    }
}

PlotExpression::~PlotExpression() = default;

void PlotExpression::defineLanguage()
{
    mu::Parser& p = *m_parser;
    p.DefineConst("pi", M_PI);
    p.DefineConst("epsilon", std::numeric_limits<double>::epsilon());
    p.DefineConst("inf", std::numeric_limits<double>::infinity());
    p.DefineOprt("%", fnMod, mu::prMUL_DIV, mu::oaLEFT, true);
    p.DefineFun("not", fnNot);
    p.DefineFun("if", fnIf);
    p.DefineFun("log", fnLog);
    p.DefineFun("atan2", fnAtan2);
    p.DefineFun("hypot", fnHypot);
    p.DefineFun("pow", fnPow);
    p.DefineFun("round", fnRound);
    p.DefineFun("floor", fnFloor);
    p.DefineFun("ceil", fnCeil);
    p.DefineFun("trunc", fnTrunc);
    p.DefineFun("frac", fnFrac);
    p.DefineFun("sgn", fnSgn);
    p.DefineFun("clamp", fnClamp);
}

void PlotExpression::defineVariable(const QString& name, double* address)
{
    const QString lower = name.toLower();
    if (!m_parser || !address)
        return;
    try {
        m_parser->DefineVar(lower.toStdString(), address);
    } catch (...) {
    }
}

bool PlotExpression::compile(const QString& text)
{
    m_valid = false;
    m_error.clear();
    if (!m_parser) {
        m_error = QStringLiteral("The expression evaluator could not be set up.");
        return false;
    }
    bool ok = false;
    const QString translated = translate(text, &ok, &m_error);
    if (!ok)
        return false;
    try {
        m_parser->SetExpr(translated.toStdString());
        m_parser->Eval(); // parses now, so later evaluations run the compiled form
        m_valid = true;
    } catch (const mu::Parser::exception_type& e) {
        m_error = QString::fromStdString(e.GetMsg());
    } catch (...) {
        m_error = QStringLiteral("The expression could not be compiled.");
    }
    return m_valid;
}

double PlotExpression::evaluate() const noexcept
{
    if (!m_valid)
        return std::numeric_limits<double>::quiet_NaN();
    try {
        return m_parser->Eval();
    } catch (...) {
        return std::numeric_limits<double>::quiet_NaN();
    }
}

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
            if (name == QLatin1String("and"))
                tokens.append({Operator, QStringLiteral("&&")});
            else if (name == QLatin1String("or"))
                tokens.append({Operator, QStringLiteral("||")});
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

    // 2. Implicit multiplication.
    QString out;
    const QSet<QString>& functions = functionNames();
    for (int t = 0; t < tokens.size(); ++t) {
        const Token& cur = tokens.at(t);
        if (t > 0) {
            const Token& prev = tokens.at(t - 1);
            const bool prevValue = prev.kind == Number || prev.kind == Close
                || (prev.kind == Name && !functions.contains(prev.text));
            bool multiply = false;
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
