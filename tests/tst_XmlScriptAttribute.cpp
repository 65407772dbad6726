/*
 * Runs attribute readers over small XML documents and checks what they store and what they report.
 * A reader looks up one attribute by name, validates its text and sets a property of its target;
 * its parse() returns a result with an ok flag and messages. makeReader() supplies a reader for a
 * kind named in a data row, and elementOf() the element to read. Further tests cover the presence
 * check, line numbers in messages, a list that runs several readers over one element, and the
 * merging of results. A refused or absent attribute must leave its property untouched.
 */
#include "settings/XmlScriptAttribute.h"
#include "settings/XmlScriptAttributeList.h"
#include "settings/XmlScriptResult.h"

#include <Properties>

#include <QColor>
#include <QDomDocument>
#include <QtTest>

#include <memory>

namespace {

// The empty traits type only selects the Properties instantiation and serves as a base, so the
// target adds no behaviour of its own to the property store.
class ReaderTargetTraits {};
class ReaderTarget : public ReaderTargetTraits, public Properties<ReaderTargetTraits> {};

// Counts the values a reader stores.
class StoreCounter : public Properties<ReaderTargetTraits>::IChangeObserver
{
public:
    // Keeps one entry per notification, repeats included, so a comparison with a one-item list
    // also proves that the value was stored only once.
    void onChanged(int id, const QVariant&) override { ids.append(id); }
    void onError(int, const QString&) override {}
    void onDetach(Properties<ReaderTargetTraits>*) override {}
    QList<int> ids;
};

const int kId = 7;
// readerKinds() takes an expected value equal to this text as "nothing stored", so no row may use
// "previous" as a value that a reader is to store.
const QVariant kPrevious(QStringLiteral("previous"));

// The caller owns the returned reader; the tests put it in a unique_ptr. An unknown kind gives a
// null pointer.
XmlScriptIAttribute* makeReader(const QString& kind, ReaderTarget* target, bool mandatory = false)
{
    const QString name = QStringLiteral("A");
    if (kind == "int")
        return new XmlScriptAttribute<ReaderTarget, int>(name, 0, 100, mandatory, target, kId);
    if (kind == "double")
        return new XmlScriptAttribute<ReaderTarget, double>(name, 0.0, 100.0, mandatory, target, kId);
    // The bounds are this wide so that the range message has to print them in exponent form, which
    // 0 and 100 never show.
    if (kind == "wide double")
        return new XmlScriptAttribute<ReaderTarget, double>(name, -1000000.0, 1000000.0, mandatory, target, kId);
    if (kind == "bool")
        return new XmlScriptAttribute<ReaderTarget, bool>(name, mandatory, target, kId);
    if (kind == "string")
        return new XmlScriptAttribute<ReaderTarget, QString>(name, mandatory, target, kId);
    if (kind == "colour")
        return new XmlScriptAttribute<ReaderTarget, QColor>(name, mandatory, target, kId);
    // The allowed values are single bits, so together they permit the mask 15.
    if (kind == "flags")
        return new XmlScriptAttribute<ReaderTarget, QSet<int> >(name, QSet<int>{1, 2, 4, 8}, mandatory, target, kId);
    if (kind == "enum") {
        // QMap sorts by name, which puts "100us" before "10us", while the codes run the other way.
        // This lets the rows tell whether a message lists names by code. Code 2 is left out, so
        // the codes have a gap.
        QMap<QString, int> names;
        names.insert(QStringLiteral("10us"), 0);
        names.insert(QStringLiteral("100us"), 1);
        names.insert(QStringLiteral("1ms"), 3);
        return new XmlScriptAttribute<ReaderTarget, QMap<QString, int> >(name, names, mandatory, target, kId);
    }
    return nullptr;
}

// A document whose element "e" stands on line 2.
QDomElement elementOf(QDomDocument& doc, const QString& attributes)
{
    // arg() scans only the format, not the text it inserts, so attributes that contain "%1"
    // themselves reach the document unchanged.
    const QString xml = QStringLiteral("<root>\n<e %1/>\n</root>\n").arg(attributes);
    QString error;
    // A failed parse does not end the test here; the warning shows the parser's error and the
    // text, so that a malformed row can be told from a reader's failure.
    if (!doc.setContent(xml, &error))
        qWarning() << "test document does not parse:" << error << xml;
    return doc.documentElement().firstChildElement(QStringLiteral("e"));
}

} // namespace

class tst_XmlScriptAttribute : public QObject
{
    Q_OBJECT
private slots:
    void readerKinds_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("attribute"); // as written in the element
        QTest::addColumn<QVariant>("stored");   // kPrevious: untouched
        QTest::addColumn<QString>("message");   // empty: none, ok

        // The templates end in "(2)" because elementOf() places the element on the second line.
        const QString integerExpected = QStringLiteral("Attribute \"A=%1\" is not defined correctly. Integer value is expected. (2)");
        const QString decimalExpected = QStringLiteral("Attribute \"A=%1\" is not defined correctly. Decimal value is expected. (2)");
        const QString boolExpected = QStringLiteral("Attribute \"A=%1\" is not defined correctly. Bool value is expected. (2)");
        const QString range = QStringLiteral("Attribute \"A=%1\" is out of range. Should be in the range [%2 .. %3]. (2)");

        QTest::newRow("int upper bound") << "int" << "A=\"100\"" << QVariant(100) << "";
        QTest::newRow("int lower bound") << "int" << "A=\"0\"" << QVariant(0) << "";
        QTest::newRow("int not a number") << "int" << "A=\"abc\"" << kPrevious << integerExpected.arg("abc");
        QTest::newRow("int decimal") << "int" << "A=\"2.5\"" << kPrevious << integerExpected.arg("2.5");
        // An attribute that is present but empty is not treated as absent: even an optional int
        // reader reports it.
        QTest::newRow("int empty") << "int" << "A=\"\"" << kPrevious << integerExpected.arg("");
        QTest::newRow("int above") << "int" << "A=\"101\"" << kPrevious << range.arg("101", "0", "100");
        QTest::newRow("int below") << "int" << "A=\"-1\"" << kPrevious << range.arg("-1", "0", "100");
        // The value's own "%1%2" must survive in the message. Building the message with chained
        // arg() calls would break this, since a later call would fill placeholders that came in
        // with the value.
        QTest::newRow("int placeholder text verbatim") << "int" << "A=\"%1%2\"" << kPrevious
                                                       << "Attribute \"A=%1%2\" is not defined correctly. Integer value is expected. (2)";

        QTest::newRow("double") << "double" << "A=\"2.5\"" << QVariant(2.5) << "";
        QTest::newRow("double exponent") << "double" << "A=\"1e1\"" << QVariant(10.0) << "";
        QTest::newRow("double comma") << "double" << "A=\"0,5\"" << kPrevious << decimalExpected.arg("0,5");
        QTest::newRow("double above") << "double" << "A=\"100.5\"" << kPrevious << range.arg("100.5", "0", "100");
        // "nan" does parse as a double, hence the range message and not the decimal one.
        // Comparisons with NaN are false, so a test for "below minimum or above maximum" would let
        // it through.
        QTest::newRow("double NaN lies in no range") << "double" << "A=\"nan\"" << kPrevious << range.arg("nan", "0", "100");
        // The message quotes the value as written, "2e6", but formats the bounds itself: 1000000
        // becomes "1e+06".
        QTest::newRow("double bounds in general format") << "wide double" << "A=\"2e6\"" << kPrevious
                                                         << range.arg("2e6", "-1e+06", "1e+06");
        QTest::newRow("double placeholder text verbatim") << "double" << "A=\"%2\"" << kPrevious
                                                          << "Attribute \"A=%2\" is not defined correctly. Decimal value is expected. (2)";

        QTest::newRow("bool TRUE") << "bool" << "A=\"TRUE\"" << QVariant(true) << "";
        QTest::newRow("bool True") << "bool" << "A=\"True\"" << QVariant(true) << "";
        QTest::newRow("bool 1") << "bool" << "A=\"1\"" << QVariant(true) << "";
        QTest::newRow("bool false") << "bool" << "A=\"false\"" << QVariant(false) << "";
        QTest::newRow("bool 0") << "bool" << "A=\"0\"" << QVariant(false) << "";
        // Case is ignored for true and false, but surrounding spaces are not trimmed.
        QTest::newRow("bool leading space") << "bool" << "A=\" true\"" << kPrevious << boolExpected.arg(" true");
        QTest::newRow("bool yes") << "bool" << "A=\"yes\"" << kPrevious << boolExpected.arg("yes");

        // An empty string is a value like any other: it replaces the previous text and must
        // produce one change notification.
        QTest::newRow("string empty") << "string" << "A=\"\"" << QVariant(QString("")) << "";
        QTest::newRow("string unchanged") << "string" << "A=\" x %1 \"" << QVariant(QString(" x %1 ")) << "";

        QTest::newRow("colour hex") << "colour" << "A=\"#ff0000\"" << QVariant(QColor(Qt::red)) << "";
        QTest::newRow("colour name") << "colour" << "A=\"blue\"" << QVariant(QColor(Qt::blue)) << "";
        QTest::newRow("colour invalid") << "colour" << "A=\"reddish\"" << kPrevious << "Invalid colour definition.";

        // A single number is a mask of bits: 5 is 4 + 1, both allowed, and is stored as 5.
        QTest::newRow("flags mask") << "flags" << "A=\"5\"" << QVariant(5) << "";
        // 3 is not itself an allowed value, yet as a lone number it is a mask of the allowed bits
        // 1 and 2, so it is kept whole.
        QTest::newRow("flags mask takes allowed values whole") << "flags" << "A=\"3\"" << QVariant(3) << "";
        QTest::newRow("flags list") << "flags" << "A=\"1|8\"" << QVariant(9) << "";
        // With a separator each part must be an allowed value by itself. Here 3 is dropped without
        // a message and only 4 remains, unlike the lone "3" above.
        QTest::newRow("flags list ignores unknown") << "flags" << "A=\"3|4\"" << QVariant(4) << "";
        // 16 has no bit in common with the mask 15, so 0 is stored and no error is reported.
        QTest::newRow("flags mask without allowed bit") << "flags" << "A=\"16\"" << QVariant(0) << "";
        QTest::newRow("flags list with spaces") << "flags" << "A=\" 2 | 4 \"" << QVariant(6) << "";
        QTest::newRow("flags empty") << "flags" << "A=\"\"" << QVariant(0) << "";
        QTest::newRow("flags separators only") << "flags" << "A=\"||\"" << QVariant(0) << "";
        // One part that is no number refuses the whole list; the valid 1 before it is not stored
        // either.
        QTest::newRow("flags bad part") << "flags" << "A=\"1|x\"" << kPrevious << "Invalid value in list.";
        QTest::newRow("flags single bad") << "flags" << "A=\"x\"" << kPrevious << "Invalid value in list.";

        QTest::newRow("enum name") << "enum" << "A=\"1ms\"" << QVariant(3) << "";
        QTest::newRow("enum name code 0") << "enum" << "A=\"10us\"" << QVariant(0) << "";
        // Text that matches no name may still give a known code as a number. "7" below is refused
        // because no name has that code.
        QTest::newRow("enum code") << "enum" << "A=\"3\"" << QVariant(3) << "";
        // The message names the attribute, its text, the names in the order of their codes and the line.
        const QString enumeration = QStringLiteral("Invalid enumeration. Attribute \"A=%1\" should be one of: 10us, 100us, 1ms. (2)");
        QTest::newRow("enum name case-sensitive") << "enum" << "A=\"1MS\"" << kPrevious << enumeration.arg("1MS");
        QTest::newRow("enum unknown code") << "enum" << "A=\"7\"" << kPrevious << enumeration.arg("7");
        QTest::newRow("enum name not trimmed") << "enum" << "A=\" 1ms\"" << kPrevious << enumeration.arg(" 1ms");
        QTest::newRow("enum placeholder text verbatim") << "enum" << "A=\"%1\"" << kPrevious
                                                        << "Invalid enumeration. Attribute \"A=%1\" should be one of: 10us, 100us, 1ms. (2)";

        // A value far longer than any valid one is refused without being read, and a message
        // quotes only its start.
        const QString digits = QString(2000, QLatin1Char('1'));
        const QString start = QString(40, QLatin1Char('1'));
        // The quote keeps the first 40 characters and adds the full length, so the size of a
        // message does not grow with the value.
        QTest::newRow("int, 2000 digits") << "int" << "A=\"" + digits + "\"" << kPrevious
                                          << integerExpected.arg(start + "... (2000 characters)");
        QTest::newRow("int, 100 digits") << "int" << "A=\"" + digits.left(100) + "\"" << kPrevious
                                         << integerExpected.arg(start + "... (100 characters)");
        QTest::newRow("double, 2000 digits") << "double" << "A=\"" + digits + "\"" << kPrevious
                                             << decimalExpected.arg(start + "... (2000 characters)");
        // The text is 2000 characters long: "1", 1998 zeros and a last zero. The decimal message,
        // not the range message, shows that the length was judged before the number.
        QTest::newRow("double, 2000 characters out of range")
            << "double" << "A=\"1" + QString(1998, QLatin1Char('0')) + "0\"" << kPrevious
            << decimalExpected.arg("1" + QString(39, QLatin1Char('0')) + "... (2000 characters)");
        // At 100 characters (4 for "101." and 96 zeros) the number is still read, so the range
        // message appears, with the value shortened in it.
        QTest::newRow("double, 100 characters out of range")
            << "double" << "A=\"101." + QString(96, QLatin1Char('0')) + "\"" << kPrevious
            << range.arg("101." + QString(36, QLatin1Char('0')) + "... (100 characters)", "0", "100");
        QTest::newRow("bool, 2000 characters") << "bool" << "A=\"" + digits + "\"" << kPrevious
                                               << boolExpected.arg(start + "... (2000 characters)");
        QTest::newRow("colour, 2000 characters") << "colour" << "A=\"#" + digits + "\"" << kPrevious
                                                 << "Invalid colour definition.";
        // Flags have no such length limit at these sizes: 512 and 513 repeats are both read. The
        // parts are combined as bits, not added up, so the result stays 1.
        QTest::newRow("flags, 1024 characters") << "flags" << "A=\"" + QString("1|").repeated(512) + "\""
                                                << QVariant(1) << "";
        QTest::newRow("flags, 1026 characters") << "flags" << "A=\"" + QString("1|").repeated(513) + "\""
                                                << QVariant(1) << "";
        QTest::newRow("enum, 2000 digits") << "enum" << "A=\"" + digits + "\"" << kPrevious
                                           << enumeration.arg(start + "... (2000 characters)");

        // An absent optional attribute counts as success: no message, ok is true and nothing is
        // stored.
        QTest::newRow("optional absent") << "int" << "" << kPrevious << "";
        QTest::newRow("other attribute ignored") << "enum" << "B=\"x\"" << kPrevious << "";
        QTest::newRow("name case-sensitive") << "int" << "a=\"5\"" << kPrevious << "";
    }
    void readerKinds()
    {
        QFETCH(QString, kind);
        QFETCH(QString, attribute);
        QFETCH(QVariant, stored);
        QFETCH(QString, message);

        ReaderTarget target;
        // Set before the observer is added, so that this first store is not counted as one by the
        // reader.
        target.setValue(kId, kPrevious);
        StoreCounter counter;
        target.addObserver(&counter);
        std::unique_ptr<XmlScriptIAttribute> reader(makeReader(kind, &target));
        QVERIFY(reader);
        QDomDocument doc;
        const XmlScriptResult result = reader->parse(elementOf(doc, attribute).attributes());

        // The whole list is compared, so a second message for the same fault would fail the row
        // too.
        QCOMPARE(result.messages, message.isEmpty() ? QStringList() : QStringList(message));
        QCOMPARE(result.ok, message.isEmpty());
        // QVariant's == converts between types (true equals "previous"), so types are compared too.
        QCOMPARE(target.value(kId).userType(), stored.userType());
        QCOMPARE(target.value(kId), stored);
        // Derived from the expected value, not from the target. The type is tested first because
        // QVariant's == may convert its operands.
        const bool untouched = stored.userType() == QMetaType::QString && stored == kPrevious;
        if (!untouched) {
            QCOMPARE(counter.ids, QList<int>{kId}); // stored through setValue
        } else {
            QVERIFY(counter.ids.isEmpty());
        }
        target.removeObserver(&counter);
    }

    void mandatory_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("int") << "int";
        QTest::newRow("double") << "double";
        QTest::newRow("bool") << "bool";
        QTest::newRow("string") << "string";
        QTest::newRow("colour") << "colour";
        QTest::newRow("flags") << "flags";
        QTest::newRow("enum") << "enum";
    }
    void mandatory()
    {
        QFETCH(QString, kind);
        ReaderTarget target;
        std::unique_ptr<XmlScriptIAttribute> reader(makeReader(kind, &target, true));
        QDomDocument doc;
        // The element carries another attribute, so the reader has to miss its own name and not
        // merely find an empty map.
        const XmlScriptResult result = reader->parse(elementOf(doc, QStringLiteral("B=\"1\"")).attributes());
        QCOMPARE(result.messages, QStringList{QStringLiteral("Attribute \"A\" is missing.")});
        QVERIFY(!result.ok);
        // The property was never set, so an invalid value shows that the reader did not write a
        // default in place of the missing attribute.
        QVERIFY(!target.value(kId).isValid());
    }

    void presenceTest()
    {
        QDomDocument doc;
        QDomElement element = elementOf(doc, QStringLiteral("A=\"1\""));
        QStringList messages;
        QVERIFY(checkXmlScriptAttribute(element.attributes(), messages, QStringLiteral("A"), true));
        // True means "no fault", not "present": an absent optional attribute passes as well, so a
        // caller still has to find out whether there is anything to read.
        QVERIFY(checkXmlScriptAttribute(element.attributes(), messages, QStringLiteral("Z"), false));
        QVERIFY(messages.isEmpty());
        QVERIFY(!checkXmlScriptAttribute(element.attributes(), messages, QStringLiteral("Z"), true));
        QCOMPARE(messages, QStringList{QStringLiteral("Attribute \"Z\" is missing.")});

        // An item of the map that is no attribute node is refused with its line.
        QDomNamedNodeMap map = element.attributes();
        // A node made by createElement() was never parsed and has no line number; Qt reports -1
        // for it, which is the "(-1)" expected below.
        QDomElement stray = doc.createElement(QStringLiteral("B"));
        map.setNamedItem(stray);
        if (!map.contains(QStringLiteral("B")) || map.namedItem(QStringLiteral("B")).isAttr())
            QSKIP("this Qt does not keep a non-attribute node in an attribute map");
        // The check appends to the list it is given, so the message from the step before has to go
        // first.
        messages.clear();
        QVERIFY(!checkXmlScriptAttribute(map, messages, QStringLiteral("B"), false));
        QCOMPARE(messages, QStringList{QStringLiteral("Attribute \"B\" is not defined correctly. (-1)")});
    }

    // Attribute nodes carry no line in Qt 5; messages show the line of the element instead.
    void messagesShowTheElementsLine()
    {
        QDomDocument doc;
        QVERIFY(doc.setContent(QStringLiteral("<root>\n\n\n  <e A=\"x\"/>\n  <e A=\"y\"/>\n</root>")));
        ReaderTarget target;
        QDomElement first = doc.documentElement().firstChildElement();
        QDomElement second = first.nextSiblingElement();
        QCOMPARE(XmlScriptReading::lineOf(first.attributeNode(QStringLiteral("A"))), 4);
        XmlScriptAttribute<ReaderTarget, int> reader(QStringLiteral("A"), 0, 1, false, &target, kId);
        // value(0) gives an empty string when there is no message, so a missing one fails the
        // comparison instead of reading past the list's end.
        QCOMPARE(reader.parse(first.attributes()).messages.value(0).right(3), QStringLiteral("(4)"));
        QCOMPARE(reader.parse(second.attributes()).messages.value(0).right(3), QStringLiteral("(5)"));
        XmlScriptAttribute<ReaderTarget, QMap<QString, int> > enumeration(
            QStringLiteral("A"), QMap<QString, int>{{QStringLiteral("on"), 1}}, false, &target, kId);
        QCOMPARE(enumeration.parse(second.attributes()).messages,
                 QStringList{QStringLiteral("Invalid enumeration. Attribute \"A=y\" should be one of: on. (5)")});

        // An element built in memory has no line: the enumeration message then ends without one.
        QDomElement built = doc.createElement(QStringLiteral("e"));
        built.setAttribute(QStringLiteral("A"), QStringLiteral("off"));
        QCOMPARE(enumeration.parse(built.attributes()).messages,
                 QStringList{QStringLiteral("Invalid enumeration. Attribute \"A=off\" should be one of: on.")});
    }

    void listCollectsAllMessagesInOrder()
    {
        ReaderTarget target;
        // Each property starts with its own number, so a value that was stored under the wrong id,
        // or by a failed reader, can be seen.
        target.setValue(1, 11);
        target.setValue(2, 22);
        target.setValue(3, 33);
        target.setValue(4, 44);
        XmlScriptAttributeList list;
        list.add(new XmlScriptAttribute<ReaderTarget, bool>(QStringLiteral("Z"), false, &target, 1));
        list.add(new XmlScriptAttribute<ReaderTarget, int>(QStringLiteral("A"), 0, 10, false, &target, 2));
        list.add(new XmlScriptAttribute<ReaderTarget, int>(QStringLiteral("Good"), 0, 10, true, &target, 3));
        list.add(new XmlScriptAttribute<ReaderTarget, QString>(QStringLiteral("Must"), true, &target, 4));
        QDomDocument doc;
        // Attribute order in the element differs from the readers' order on purpose.
        const XmlScriptResult result = list.parse(elementOf(doc, QStringLiteral("Good=\"5\" A=\"99\" Unknown=\"?\" Z=\"maybe\"")));
        // Messages follow the order in which the readers were added: Z, A, then Must, although A
        // stands before Z in the element. The extra parentheses keep the macro from splitting the
        // braced list at its commas.
        QCOMPARE(result.messages, (QStringList{
            QStringLiteral("Attribute \"Z=maybe\" is not defined correctly. Bool value is expected. (2)"),
            QStringLiteral("Attribute \"A=99\" is out of range. Should be in the range [0 .. 10]. (2)"),
            QStringLiteral("Attribute \"Must\" is missing.")}));
        QVERIFY(!result.ok);
        QCOMPARE(target.value(1), QVariant(11)); // failed readers leave their property
        QCOMPARE(target.value(2), QVariant(22));
        QCOMPARE(target.value(3), QVariant(5)); // a good reader among failing ones still stores
        QCOMPARE(target.value(4), QVariant(44));

        // All good: ok and no message.
        const XmlScriptResult good = list.parse(elementOf(doc, QStringLiteral("Good=\"1\" Must=\"\" Z=\"0\"")));
        QVERIFY(good.ok);
        QVERIFY(good.messages.isEmpty());
        QCOMPARE(target.value(1), QVariant(false));
    }

    void nodeThatIsNoElement()
    {
        ReaderTarget target;
        target.setValue(2, 22);
        XmlScriptAttributeList list;
        list.add(new XmlScriptAttribute<ReaderTarget, int>(QStringLiteral("M"), 0, 10, true, &target, 1));
        list.add(new XmlScriptAttribute<ReaderTarget, int>(QStringLiteral("O"), 0, 10, false, &target, 2));
        QDomDocument doc;
        QVERIFY(doc.setContent(QStringLiteral("<root>text</root>")));
        // The first child of root is a text node, which has no attributes. The list treats it like
        // an element without any: the mandatory reader reports its attribute missing and the
        // optional one stays silent.
        const XmlScriptResult result = list.parse(doc.documentElement().firstChild());
        QCOMPARE(result.messages, QStringList{QStringLiteral("Attribute \"M\" is missing.")});
        QVERIFY(!result.ok);
        QCOMPARE(target.value(2), QVariant(22));
        // A null node gives the same single message for M.
        QCOMPARE(list.parse(QDomNode()).messages.size(), 1);
    }

    void resultForms()
    {
        XmlScriptResult empty;
        QVERIFY(empty.ok);
        QVERIFY(empty.messages.isEmpty());
        // Constructing a result from a message makes it a failure; the default form is a success
        // without messages.
        XmlScriptResult one(QStringLiteral("broken"));
        QVERIFY(!one.ok);
        QCOMPARE(one.messages, QStringList{QStringLiteral("broken")});

        XmlScriptResult collected;
        // Messages alone do not mean failure: a result can carry a note and still be ok, and
        // adding it leaves the collected result ok.
        XmlScriptResult okWithMessage;
        okWithMessage.messages << QStringLiteral("note");
        collected.add(okWithMessage);
        QVERIFY(collected.ok);
        collected.add(one);
        // A success added after a failure must not turn ok back to true. The flag stays false once
        // any added result has failed, while messages are appended in the order of the calls.
        collected.add(XmlScriptResult());
        QVERIFY(!collected.ok);
        QCOMPARE(collected.messages, (QStringList{QStringLiteral("note"), QStringLiteral("broken")}));
    }
};

// No GUI application is needed although colours are read: QColor is a plain value class and works
// without one.
QTEST_GUILESS_MAIN(tst_XmlScriptAttribute)
#include "tst_XmlScriptAttribute.moc"
