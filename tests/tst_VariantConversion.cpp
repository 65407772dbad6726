/*
 * Converts QVariants to double, int and text under different default locales and compares value
 * and success flag. Qt Test runs each test body once per row of the _data slot with the same name,
 * and the body sets the row's locale before it converts, because the conversions take no locale
 * argument. The default locale is shared by the whole process, so cleanup() resets it between
 * rows. The last test joins both directions and sends numbers to text and back.
 */
#include "settings/VariantConversion.h"

#include <QLocale>
#include <QtTest>

#include <cmath>

// Every case names the locale it runs in; the default locale is set per case and restored.
class tst_VariantConversion : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this after each row, also after one that a failed QCOMPARE ended early, so no
    // row's locale leaks into the next.
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void toDouble_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<double>("expected");
        QTest::addColumn<bool>("expectedOk");

        QTest::newRow("comma locale, decimal comma") << "de_DE" << QVariant(QStringLiteral("2,5")) << 2.5 << true;
        // In en_US the comma separates groups of thousands, and a single digit after it forms no
        // group. The text must be refused, not read as 25. The de_DE row with a point is the
        // mirror case.
        QTest::newRow("point locale, decimal comma") << "en_US" << QVariant(QStringLiteral("2,5")) << 0.0 << false;
        QTest::newRow("point locale, decimal point") << "en_US" << QVariant(QStringLiteral("2.5")) << 2.5 << true;
        QTest::newRow("comma locale, decimal point is no number") << "de_DE" << QVariant(QStringLiteral("2.5")) << 0.0 << false;
        // Spaces inside the number go as well as the outer ones: " -1 000.5 " is read as -1000.5.
        QTest::newRow("spaces removed") << "en_US" << QVariant(QStringLiteral(" -1 000.5 ")) << -1000.5 << true;
        QTest::newRow("not a number") << "en_US" << QVariant(QStringLiteral("abc")) << 0.0 << false;
        QTest::newRow("empty text") << "en_US" << QVariant(QString()) << 0.0 << false;
        QTest::newRow("double passes") << "de_DE" << QVariant(2.75) << 2.75 << true;
        QTest::newRow("int passes") << "de_DE" << QVariant(-7) << -7.0 << true;
        QTest::newRow("bool") << "en_US" << QVariant(true) << 1.0 << true;
        QTest::newRow("invalid") << "en_US" << QVariant() << 0.0 << false;
    }
    void toDouble()
    {
        QFETCH(QString, locale);
        QFETCH(QVariant, value);
        QFETCH(double, expected);
        QFETCH(bool, expectedOk);
        QLocale::setDefault(QLocale(locale));
        // Starts as the opposite of the expected flag, so a conversion that never writes to it
        // fails the comparison below.
        bool ok = !expectedOk;
        QCOMPARE(variantToDouble(value, &ok), expected);
        QCOMPARE(ok, expectedOk);
        QCOMPARE(variantToDouble(value), expected); // no ok pointer: same value, no crash
    }

    void toInt_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("expectedOk");

        QTest::newRow("text with space") << "en_US" << QVariant(QStringLiteral("1 000")) << 1000 << true;
        QTest::newRow("text with space, comma locale") << "de_DE" << QVariant(QStringLiteral("1 000")) << 1000 << true;
        QTest::newRow("negative text") << "en_US" << QVariant(QStringLiteral("-12")) << -12 << true;
        QTest::newRow("decimal text is no int") << "en_US" << QVariant(QStringLiteral("2.5")) << 0 << false;
        QTest::newRow("not a number") << "en_US" << QVariant(QStringLiteral("x1")) << 0 << false;
        // The fraction is cut, not rounded, for a double; the text "2.5" above is refused instead.
        QTest::newRow("double truncates") << "en_US" << QVariant(2.9) << 2 << true;
        QTest::newRow("negative double truncates toward zero") << "en_US" << QVariant(-2.9) << -2 << true;
        QTest::newRow("int passes") << "en_US" << QVariant(123456789) << 123456789 << true;
        QTest::newRow("bool true") << "en_US" << QVariant(true) << 1 << true;
        QTest::newRow("bool false") << "en_US" << QVariant(false) << 0 << true;
        // 1e12 is held at the largest 32-bit int and still reports success, as does NaN with 0, so
        // ok does not reveal that the number changed.
        QTest::newRow("double beyond int range is limited") << "en_US" << QVariant(1e12) << 2147483647 << true;
        QTest::newRow("NaN gives 0") << "en_US" << QVariant(std::nan("")) << 0 << true;
    }
    void toInt()
    {
        QFETCH(QString, locale);
        QFETCH(QVariant, value);
        QFETCH(int, expected);
        QFETCH(bool, expectedOk);
        QLocale::setDefault(QLocale(locale));
        bool ok = !expectedOk;
        QCOMPARE(variantToInt(value, &ok), expected);
        QCOMPARE(ok, expectedOk);
    }

    void toString_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("expected");

        QTest::newRow("0.1 point locale") << "en_US" << QVariant(0.1) << "0.1";
        QTest::newRow("0.1 comma locale") << "de_DE" << QVariant(0.1) << "0,1";
        // Six significant digits cannot hold 1234567, so it turns to exponent form. 123456.0 below
        // just fits, stays plain and therefore shows its group separator.
        QTest::newRow("large in exponent form") << "en_US" << QVariant(1234567.0) << "1.23457e+06";
        QTest::newRow("small in exponent form") << "en_US" << QVariant(0.0000123) << "1.23e-05";
        QTest::newRow("six significant digits") << "en_US" << QVariant(3.14159265) << "3.14159";
        QTest::newRow("float") << "de_DE" << QVariant(0.5f) << "0,5";
        QTest::newRow("group separator of point locale stays") << "en_US" << QVariant(123456.0) << "123,456";
        QTest::newRow("int plain decimal") << "en_US" << QVariant(42) << "42";
        QTest::newRow("int has no group separator") << "en_US" << QVariant(1234567) << "1234567";
        QTest::newRow("bool") << "en_US" << QVariant(true) << "true";
        QTest::newRow("text unchanged, spaces kept") << "en_US" << QVariant(QStringLiteral(" a b ")) << " a b ";
        QTest::newRow("invalid") << "en_US" << QVariant() << "";
    }
    void toString()
    {
        QFETCH(QString, locale);
        QFETCH(QVariant, value);
        QFETCH(QString, expected);
        QLocale::setDefault(QLocale(locale));
        QCOMPARE(variantToString(value), expected);
    }

    // Text shown by variantToString reads back to the same number in the same locale.
    void shownTextReadsBack_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("en_US") << "en_US";
        QTest::newRow("de_DE") << "de_DE";
        QTest::newRow("fr_FR") << "fr_FR";
    }
    void shownTextReadsBack()
    {
        QFETCH(QString, locale);
        QLocale::setDefault(QLocale(locale));
        // The values cover both notations: in en_US 12345.6 is shown with a group separator that
        // must be read back, while 1234567.0 and 1e-7 use an exponent.
        for (double d : {0.1, -2.5, 12345.6, 1234567.0, 1e-7}) {
            bool ok = false;
            const double back = variantToDouble(variantToString(d), &ok);
            QVERIFY2(ok, qPrintable(variantToString(d)));
            // Six significant digits lose at most 5e-6 of the value, so 1e-5 is enough room:
            // 1234567 comes back as 1234570, off by 3 where about 12 is allowed.
            QVERIFY(qAbs(back - d) <= qAbs(d) * 1e-5);
        }
    }
};

QTEST_GUILESS_MAIN(tst_VariantConversion)
#include "tst_VariantConversion.moc"
