// The first look at XML from outside before a document reader builds anything of it: text
// within the bounds of size, nesting, entity expansion, attributes and nodes passes, whether
// well-formed or not (the reader judges that); text beyond one is refused with the bound and
// the line and column where the construct that passed it starts. Entities count where they
// are used, as the DOM parser expands them. The text is decoded for the reader: by its byte
// order mark or declared encoding, else as UTF-8 when valid and Latin-1 otherwise.

#include "settings/XmlInputCheck.h"

#include <QtTest>

namespace {

QByteArray nested(int depth)
{
    return QByteArray("<a>").repeated(depth) + QByteArray("</a>").repeated(depth);
}

QByteArray entity(const QByteArray& name, const QByteArray& value)
{
    return "<!ENTITY " + name + " \"" + value + "\">";
}

QByteArray element(int attributes)
{
    QByteArray text("<e");
    for (int i = 0; i < attributes; ++i)
        text += " a" + QByteArray::number(i) + "=\"\"";
    return text + "/>";
}

const QString TooCostlyExpansion = QStringLiteral("The XML entities expand to more than 16 MiB of text.");
const QString TooManyNodes = QStringLiteral("The XML text holds more than 262144 elements, comments and other nodes.");

} // namespace

class tst_XmlInputCheck : public QObject
{
    Q_OBJECT

private slots:
    void check_data();
    void check();
    void decode_data();
    void decode();
    void decodedTextForTheReader();
};

void tst_XmlInputCheck::check_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");

    const int passed = XmlInputCheck::Passed;
    const int deep = XmlInputCheck::TooDeep;
    const int costly = XmlInputCheck::TooCostly;
    const QString tooDeep = QStringLiteral("The XML elements nest deeper than 256 levels.");

    // Nesting: the place is the start of the first element too deep.
    QTest::newRow("256 levels") << nested(256) << passed << QString() << 0 << 0;
    QTest::newRow("257 levels") << nested(257) << deep << tooDeep << 1 << 256 * 3 + 1;
    QTest::newRow("deep on line 2, never closed")
        << "<r>\n" + QByteArray("<a>").repeated(300) << deep << tooDeep << 2 << 255 * 3 + 1;
    QTest::newRow("deep on line 3 after CR LF and CR")
        << "<r>\r\n<r>\r" + QByteArray("<a/>") + QByteArray("<a>").repeated(300) << deep << tooDeep << 3
        << 4 + 254 * 3 + 1;
    QTest::newRow("50,000 levels") << nested(50000) << deep << tooDeep << 1 << 256 * 3 + 1;
    QTest::newRow("siblings do not add up")
        << "<r>" + QByteArray("<a><b/></a>").repeated(5000) + "</r>" << passed << QString() << 0 << 0;
    QTest::newRow("empty element one level too deep")
        << QByteArray("<a>").repeated(256) + "<b/>" << deep << tooDeep << 1 << 256 * 3 + 1;
    // Markup inside comments, CDATA sections, processing instructions and values is text.
    QTest::newRow("markup that is text")
        << "<r>" + QByteArray("<!-- <a> --><![CDATA[<a>]]><?p <a>?><e v=\"<a>\" w='>'/>").repeated(300) + "</r>"
        << passed << QString() << 0 << 0;

    // Well-formed or not is the reader's to say: the check measures any text.
    QTest::newRow("declaration, comment, document type")
        << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE r><!-- c --><r/>") << passed << QString() << 0 << 0;
    QTest::newRow("undeclared prefixes") << QByteArray("<p:r q:a=\"1\"/>") << passed << QString() << 0 << 0;
    QTest::newRow("tags that do not match") << QByteArray("<r>\n<b></r>") << passed << QString() << 0 << 0;
    QTest::newRow("ends early") << QByteArray("<r><b>") << passed << QString() << 0 << 0;
    QTest::newRow("empty") << QByteArray() << passed << QString() << 0 << 0;
    QTest::newRow("undeclared entity") << QByteArray("<r a=\"x&nbsp;y\">a&nbsp;b</r>") << passed << QString() << 0
                                       << 0;
    QTest::newRow("Latin-1 bytes") << QByteArray("<r a=\"\xb5" "A\">\n\xb0" "C</r>") << passed << QString() << 0
                                   << 0;
    QTest::newRow("entity that refers to itself")
        << "<!DOCTYPE r [" + entity("a", "x&b;") + entity("b", "&a;") + "]><r>&a;</r>" << passed << QString() << 0
        << 0;
    // An encoding fault does not stop the count.
    QTest::newRow("Latin-1 byte, then too deep")
        << "<r a=\"\xb5\">\n" + QByteArray("<a>").repeated(300) << deep << tooDeep << 2 << 255 * 3 + 1;
    QTest::newRow("undeclared entity, then too deep")
        << "<r>&nbsp;\n" + QByteArray("<a>").repeated(300) << deep << tooDeep << 2 << 255 * 3 + 1;

    // Entities: what they hold counts where they are used, in content and in values, however
    // they nest; the place is the reference in the document.
    const QByteArray x4096(4096, 'x');
    const QByteArray flat = "<!DOCTYPE r [" + entity("e", x4096) + "]><r>";
    QTest::newRow("16 MiB of entity text") << flat + QByteArray("&e;").repeated(4096) + "</r>" << passed << QString()
                                           << 0 << 0;
    QTest::newRow("one reference more")
        << flat + QByteArray("&e;").repeated(4097) + "</r>" << costly << TooCostlyExpansion << 1
        << flat.size() + 4096 * 3 + 1;
    QByteArray laughs = "<!DOCTYPE r [" + entity("e0", "xxxxxxxxxx");
    for (int i = 1; i < 10; ++i)
        laughs += entity("e" + QByteArray::number(i), ("&e" + QByteArray::number(i - 1) + ";").repeated(10));
    laughs += "]>\n<r>&e9;</r>";
    QTest::newRow("entities of entities") << laughs << costly << TooCostlyExpansion << 2 << 4;
    const QByteArray inValue = flat.left(flat.size() - 3) + "<r a=\"";
    QTest::newRow("references in an attribute value")
        << inValue + QByteArray("&e;").repeated(4097) + "\"/>" << costly << TooCostlyExpansion << 1
        << inValue.size() + 4096 * 3 + 1;
    const QByteArray byParameter = "<!DOCTYPE r [<!ENTITY % p \"<!ENTITY e '" + x4096 + "'>\">%p;]><r>";
    // The parameter entity's 4110 characters count too: the 4095th reference is one too many.
    QTest::newRow("declared by a parameter entity")
        << byParameter + QByteArray("&e;").repeated(4097) << costly << TooCostlyExpansion << 1
        << byParameter.size() + 4094 * 3 + 1;
    // The DOM parser reads a declaration on past the end of the parameter entity that began it
    // (whose 12 characters make the 4096th reference one too many).
    const QByteArray split = "<!DOCTYPE r [<!ENTITY % p \"<!ENTITY e '\"> %p;" + x4096 + "'>]><r>";
    QTest::newRow("declaration across a parameter entity's end")
        << split + QByteArray("&e;").repeated(4097) << costly << TooCostlyExpansion << 1
        << split.size() + 4095 * 3 + 1;
    const QByteArray defaults = "<!DOCTYPE r [" + entity("e", x4096) + "<!ATTLIST r a CDATA \"";
    QTest::newRow("attribute default values")
        << defaults + QByteArray("&e;").repeated(4097) + "\">]><r/>" << costly << TooCostlyExpansion << 1
        << defaults.size() + 4096 * 3 + 1;
    const QByteArray opening = "<!DOCTYPE r [" + entity("o", "<a>") + "]><r>";
    QTest::newRow("elements from entities, too deep")
        << opening + QByteArray("&o;").repeated(300) << deep << tooDeep << 1 << opening.size() + 255 * 3 + 1;
    // Markup built of character references: 1024 elements a reference.
    const QByteArray elements = "<!DOCTYPE r [" + entity("e", QByteArray("&#60;a/&#62;").repeated(1024)) + "]><r>";
    QTest::newRow("elements from character references, too many")
        << elements + QByteArray("&e;").repeated(256) + "</r>" << costly << TooManyNodes << 1
        << elements.size() + 255 * 3 + 1;

    // Declarations: the DOM parser searches every entity's text for every entity's name.
    QByteArray declarations = "<!DOCTYPE r [";
    for (int i = 0; i < 1024; ++i)
        declarations += entity("e" + QByteArray::number(i), "x");
    QTest::newRow("1024 entities") << declarations + "]><r/>" << passed << QString() << 0 << 0;
    QTest::newRow("1025 entities") << declarations + entity("e", "x") + "]><r/>" << costly
                                   << QStringLiteral("The XML text declares more than 1024 entities.") << 1
                                   << declarations.size() + 1;
    const QByteArray half = "<!DOCTYPE r [" + entity("a", QByteArray(512 * 1024, 'x'));
    QTest::newRow("entities holding 1 MiB") << half + entity("b", QByteArray(512 * 1024, 'x')) + "]><r/>" << passed
                                            << QString() << 0 << 0;
    QTest::newRow("entities holding more")
        << half + entity("b", QByteArray(512 * 1024 + 1, 'x')) + "]><r/>" << costly
        << QStringLiteral("The XML entities declared hold more than 1 MiB of text.") << 1 << half.size() + 1;
    const QByteArray listed = "<!DOCTYPE r [<!ATTLIST r " + QByteArray(" a CDATA #IMPLIED").repeated(1000) + ">";
    QTest::newRow("1025 declared attributes")
        << listed + "<!ATTLIST s " + QByteArray(" a CDATA 'v'").repeated(25) + ">]><r/>" << costly
        << QStringLiteral("The XML text declares more than 1024 attributes.") << 1 << listed.size() + 1;

    // Attributes: on one element, and in all (a declared attribute counts on every element).
    QTest::newRow("1024 attributes") << "<r>" + element(1024) + "</r>" << passed << QString() << 0 << 0;
    QTest::newRow("1025 attributes")
        << "<r>\n" + element(1) + element(1025) + "</r>" << costly
        << QStringLiteral("An XML element has more than 1024 attributes.") << 2 << element(1).size() + 1;
    const QByteArray many = "<r>" + element(1024).repeated(64);
    QTest::newRow("65537 attributes in all")
        << many + element(1) + "</r>" << costly
        << QStringLiteral("The XML elements have more than 65536 attributes in all.") << 1 << many.size() + 1;
    const QByteArray declared = "<!DOCTYPE r [<!ATTLIST x " + QByteArray(" a CDATA #IMPLIED").repeated(16) + ">]>";
    QTest::newRow("declared attributes on every element")
        << declared + "<r>" + QByteArray("<a/>").repeated(4096) + "</r>" << costly
        << QStringLiteral("The XML elements have more than 65536 attributes in all.") << 1
        << declared.size() + 3 + 4095 * 4 + 1;

    // Nodes of a DOM: elements, comments and references that stay references alike.
    QTest::newRow("262144 nodes") << "<r>" + QByteArray("<a/>").repeated(262143) + "</r>" << passed << QString()
                                  << 0 << 0;
    QTest::newRow("262145 nodes") << "<r>" + QByteArray("<!---->").repeated(262144) + "</r>" << costly
                                  << TooManyNodes << 1 << 3 + 262143 * 7 + 1;
    QTest::newRow("references to undeclared entities")
        << "<r>" + QByteArray("&x;").repeated(262144) + "</r>" << costly << TooManyNodes << 1 << 3 + 262143 * 3 + 1;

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
    QCOMPARE(check.message(), message);
    QCOMPARE(check.line(), line);
    QCOMPARE(check.column(), column);
}

void tst_XmlInputCheck::decode_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("decoded");

    const QString micro = QStringLiteral("<r>\u00b5A</r>");
    QTest::newRow("UTF-8") << QByteArray("<r>\xc2\xb5" "A</r>") << micro;
    QTest::newRow("Latin-1, no declaration") << QByteArray("<r>\xb5" "A</r>") << micro;
    QTest::newRow("Latin-1, declaration without encoding")
        << QByteArray("<?xml version=\"1.0\"?><r>\xb5" "A</r>") << "<?xml version=\"1.0\"?>" + micro;
    QTest::newRow("declared ISO-8859-1") << QByteArray("<?xml version=\"1.0\" encoding='ISO-8859-1'?><r>\xb5" "A</r>")
                                         << "<?xml version=\"1.0\" encoding='ISO-8859-1'?>" + micro;
    QTest::newRow("declared windows-1252")
        << QByteArray("<?xml version=\"1.0\"\n encoding = \"windows-1252\"?><r>\x80</r>")
        << QStringLiteral("<?xml version=\"1.0\"\n encoding = \"windows-1252\"?><r>\u20ac</r>");
    // As the readers always read it: a fault in declared UTF-8 is a replacement character.
    QTest::newRow("declared UTF-8, a Latin-1 byte")
        << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>\xb5</r>")
        << QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>\ufffd</r>");
    QTest::newRow("unknown encoding") << QByteArray("<?xml version=\"1.0\" encoding=\"x-none\"?><r>\xb5</r>")
                                      << QStringLiteral("<?xml version=\"1.0\" encoding=\"x-none\"?><r>\ufffd</r>");
    // What the DOM reader made of a character cut off at the end: nothing.
    QTest::newRow("UTF-8, a cut-off character at the end")
        << QByteArray("<r>\xc2\xb5" "A</r>\n\xe2\x82") << micro + QLatin1Char('\n');
    // With a byte order mark, or a declaration naming UTF-8, as without either.
    QTest::newRow("UTF-8 byte order mark, a cut-off character at the end")
        << QByteArray("\xef\xbb\xbf<r>\xc2\xb5" "A</r>\n\xe2\x82") << micro + QLatin1Char('\n');
    QTest::newRow("declared UTF-8, a cut-off character at the end")
        << QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?><r>\xc2\xb5" "A</r>\n\xe2\x82")
        << "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + micro + QLatin1Char('\n');
    QTest::newRow("unknown encoding, a cut-off character at the end")
        << QByteArray("<?xml version=\"1.0\" encoding=\"x-none\"?><r>\xc2\xb5" "A</r>\n\xe2\x82")
        << "<?xml version=\"1.0\" encoding=\"x-none\"?>" + micro + QLatin1Char('\n');
    QTest::newRow("UTF-8, a cut-off character after Latin-1 text")
        << QByteArray("<r>\xb5" "A</r>\xe2\x82") << QString::fromLatin1("<r>\xb5" "A</r>\xe2\x82");
    QTest::newRow("UTF-8 byte order mark") << QByteArray("\xef\xbb\xbf<r>\xc2\xb5" "A</r>") << micro;
    QTest::newRow("UTF-16 byte order mark") << QByteArray("\xff\xfe<\0r\0/\0>\0", 10) << QStringLiteral("<r/>");
    QTest::newRow("UTF-16 without one") << QByteArray("\0<\0r\0/\0>", 8) << QStringLiteral("<r/>");
}

void tst_XmlInputCheck::decode()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, decoded);
    QCOMPARE(XmlInputCheck::decode(text), decoded);
}

void tst_XmlInputCheck::decodedTextForTheReader()
{
    XmlInputCheck check;
    QCOMPARE(int(check.check("<r t=\"Strom in \xb5" "A\">\n25 \xb0" "C</r>")), int(XmlInputCheck::Passed));
    QCOMPARE(check.text(), QStringLiteral("<r t=\"Strom in \u00b5A\">\n25 \u00b0C</r>"));
    // A text too large is not decoded.
    QCOMPARE(int(check.check(QByteArray(XmlInputCheck::MaxSize + 1, ' '))), int(XmlInputCheck::TooLarge));
    QVERIFY(check.text().isEmpty());
}

QTEST_APPLESS_MAIN(tst_XmlInputCheck)
#include "tst_XmlInputCheck.moc"
