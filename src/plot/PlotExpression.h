#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace mu {
class Parser;
}

// A compiled arithmetic expression over variables bound by address, for the calculated
// channels. The text is compiled once; evaluating reads the bound variables as they are at
// that moment. An expression that does not compile evaluates to NaN, and no exception
// ever leaves this class.
//
// Language (names are case-insensitive):
// - numbers, the variables defined with defineVariable, the constants pi, epsilon (1e-10),
//   inf, true (1) and false (0);
// - operators, lowest precedence first, all binary ones left-associative:
//   or nor xor xnor | (also ||); and nand & (also &&); comparisons < <= > >= == = != <>;
//   + -; * / % (remainder as std::fmod); ^ (power); unary + and - (runs of signs such as
//   "1 -- -1" or "- -x" are allowed); the ternary c ? t : f;
// - brackets ( ) [ ] { };
// - functions: abs ceil floor sqrt exp round (halves away from zero) roundn trunc frac sgn
//   sign rint clamp iclamp inrange equal not_equal hypot pow root mod log (natural) ln log10
//   log2 logn log1p expm1 erf erfc ncdf sin cos tan asin acos atan atan2 sinh cosh tanh
//   asinh acosh atanh cot sec csc sinc deg2rad rad2deg deg2grad grad2deg if not, and the
//   variadic avg sum mul min max mand mor (one argument or more).
// A number, a variable or a closing bracket followed by a name, a number or an opening
// bracket multiplies ("2a", "2(a+b)", "(a)(b)"). Nothing in the language assigns, loops or
// has any other side effect.
class PlotExpression
{
public:
    PlotExpression();
    ~PlotExpression();
    PlotExpression(const PlotExpression&) = delete;
    PlotExpression& operator=(const PlotExpression&) = delete;

    // Binds a variable (its name in lower case) to an address that outlives this object.
    // Variables are numbered 0, 1, ... in the order they are defined (see evaluateMany).
    void defineVariable(const QString& name, double* address);

    // Compiles the text; false (and NaN evaluations from now on) when it does not compile.
    bool compile(const QString& text);
    bool isValid() const { return m_valid; }
    // Why the last compile failed; empty after a successful one.
    QString errorMessage() const { return m_error; }

    // The value for the current values of the bound variables; NaN when not compiled.
    double evaluate() const noexcept;

    // Evaluates count positions at once, results[j] being exactly what evaluate() gives when
    // variable k holds columns[k][j] (k in the order of defineVariable; columns has one
    // entry per defined variable). A null column keeps the variable's bound value for every
    // position. Afterwards each variable with a column holds its value of the last position.
    // The results must not overlap the columns.
    void evaluateMany(const double* const* columns, int count, double* results) const noexcept;

    // The text rewritten for the evaluating library; ok false (and an error message) when
    // the text holds a character or operator the language does not have. Public for tests.
    static QString translate(const QString& text, bool* ok, QString* error = nullptr);

private:
    struct Step;

    void defineLanguage();
    void prepareBlockProgram();
    void evaluateBlock(const double* const* columns, int n, double* results) const;

    std::unique_ptr<mu::Parser> m_parser;
    bool m_valid;
    QString m_error;
    std::vector<double*> m_addresses; // of the defined variables, by number

    // The compiled form run over blocks of positions: one step per instruction of the
    // evaluating library's compiled expression. Empty when it holds an instruction the block
    // form does not know; evaluateMany then evaluates position by position.
    std::vector<Step> m_program;
    int m_stackDepth;
    int m_conditionDepth;
    int m_maxArgs;
    mutable std::vector<double> m_scratch;
};
