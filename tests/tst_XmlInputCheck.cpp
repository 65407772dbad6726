// The first look at XML from outside before a DOM is built of it: well-formed text within the
// size and nesting bounds passes; anything else is refused with the reader's message and the
// place where reading stopped.

#include "settings/XmlInputCheck.h"

#include <QtTest>

namespace {

QByteArray nested(int depth)
{
    return QByteArray("<a>").repeated(depth) + QByteArray("</a>").repeated(depth);
}

} // namespace

class tst_XmlInputCheck : public QObject
{
    Q_OBJECT

private slots:
    void check_data();
    void check();
};

void tst_XmlInputCheck::check_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("message"); // "*": the reader's own text
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");

    const int passed = XmlInputCheck::Passed;
    const int deep = XmlInputCheck::TooDeep;
    const QString tooDeep = QStringLiteral("The XML elements nest deeper than 256 levels.");
    QTest::newRow("256 levels") << nested(256) << passed << QString() << 0 << 0;
    QTest::newRow("257 levels") << nested(257) << deep << tooDeep << 1 << 257 * 3;
    QTest::newRow("deep on line 2, never closed") << "<r>\n" + QByteArray("<a>").repeated(300) << deep << tooDeep
                                                  << 2 << 256 * 3;
    QTest::newRow("50,000 levels") << nested(50000) << deep << tooDeep << 1 << 257 * 3;
    QTest::newRow("siblings do not add up")
        << "<r>" + QByteArray("<a><b/></a>").repeated(5000) + "</r>" << passed << QString() << 0 << 0;
    QTest::newRow("declaration, comment, document type")
        << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE r><!-- c --><r/>") << passed << QString() << 0 << 0;
    // The DOM readers of the program parse without namespaces.
    QTest::newRow("undeclared prefixes") << QByteArray("<p:r q:a=\"1\"/>") << passed << QString() << 0 << 0;
    QTest::newRow("not well-formed") << QByteArray("<r>\n<b></r>") << int(XmlInputCheck::NotWellFormed) << "*"
                                     << 2 << 7;
    QTest::newRow("ends early") << QByteArray("<r><b>") << int(XmlInputCheck::NotWellFormed) << "*" << 1 << 6;
    QTest::newRow("empty") << QByteArray() << int(XmlInputCheck::NotWellFormed) << "*" << 1 << 0;
    // Refused before it is read.
    QTest::newRow("larger than 16 MiB") << "<r/>" + QByteArray(XmlInputCheck::MaxSize - 3, ' ')
                                        << int(XmlInputCheck::TooLarge)
                                        << QStringLiteral("The XML text is larger than 16 MiB.") << 0 << 0;
}

void tst_XmlInputCheck::check()
{
    QFETCH(QByteArray, text);
    QFETCH(int, outcome);
    QFETCH(QString, message);
    QFETCH(int, line);
    QFETCH(int, column);

    XmlInputCheck check;
    QCOMPARE(int(check.check(text)), outcome);
    QCOMPARE(int(check.outcome()), outcome);
    if (message == QLatin1String("*"))
        QVERIFY(!check.message().isEmpty());
    else
        QCOMPARE(check.message(), message);
    QCOMPARE(check.line(), line);
    QCOMPARE(check.column(), column);
}

QTEST_APPLESS_MAIN(tst_XmlInputCheck)
#include "tst_XmlInputCheck.moc"
