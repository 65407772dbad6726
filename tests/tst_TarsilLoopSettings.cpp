/*
 * Checks the loop settings with their defaults, as read from a script's loop element, and as
 * copied by assignment. Reading from an element switches the loop on and adds any complaint to the
 * XmlScriptResult passed in, while a faulty wait time falls back to the default of 5.
 */
#include "settings/TarsilLoopSettings.h"

#include <QDomDocument>
#include <QLocale>
#include <QtTest>

class tst_TarsilLoopSettings : public QObject
{
    Q_OBJECT
private slots:
    void defaults()
    {
        TarsilLoopSettings settings;
        QCOMPARE(settings.value(TarsilLoopSettings::Loop), QVariant(false));
        QCOMPARE(settings.value(TarsilLoopSettings::WaitTime), QVariant(5.0));
        // Checked apart from the value, because QVariant compares numbers across types and an
        // integer 5 would pass above.
        QCOMPARE(settings.value(TarsilLoopSettings::WaitTime).userType(), int(QMetaType::Double));
        QVERIFY(!settings.value(0).isValid());
    }

    void fromElement_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("xml");
        QTest::addColumn<double>("wait");
        QTest::addColumn<QString>("message");

        const QString range = QStringLiteral("Attribute \"WaitTime=%1\" is out of range. Should be in the range [0 .. 100]. (1)");
        QTest::newRow("no attribute") << "C" << "<loop/>" << 5.0 << "";
        QTest::newRow("zero") << "C" << "<loop WaitTime=\"0\"/>" << 0.0 << "";
        QTest::newRow("hundred") << "C" << "<loop WaitTime=\"100\"/>" << 100.0 << "";
        QTest::newRow("decimal") << "C" << "<loop WaitTime=\"2.5\"/>" << 2.5 << "";
        // Both bounds belong to the range, so 0 and 100 are taken as they are, while 100.5 is
        // reported and leaves 5.
        QTest::newRow("above") << "C" << "<loop WaitTime=\"100.5\"/>" << 5.0 << range.arg("100.5");
        QTest::newRow("below") << "C" << "<loop WaitTime=\"-1\"/>" << 5.0 << range.arg("-1");
        QTest::newRow("comma, point locale") << "en_US" << "<loop WaitTime=\"2,5\"/>" << 5.0
            << "Attribute \"WaitTime=2,5\" is not defined correctly. Decimal value is expected. (1)";
        // The decimal sign does not follow the locale: a comma is refused even in German, and a
        // point is accepted there.
        QTest::newRow("comma, comma locale") << "de_DE" << "<loop WaitTime=\"2,5\"/>" << 5.0
            << "Attribute \"WaitTime=2,5\" is not defined correctly. Decimal value is expected. (1)";
        QTest::newRow("point, comma locale") << "de_DE" << "<loop WaitTime=\"2.5\"/>" << 2.5 << "";
    }
    void fromElement()
    {
        QFETCH(QString, locale);
        QFETCH(QString, xml);
        QFETCH(double, wait);
        QFETCH(QString, message);
        QLocale::setDefault(QLocale(locale));
        QDomDocument doc;
        QVERIFY(doc.setContent(xml));
        XmlScriptResult result(QStringLiteral("earlier"));
        TarsilLoopSettings settings(doc.documentElement(), result);
        // The default locale is shared by the whole process, so it goes back to C before the
        // comparisons, which leave the function when they fail.
        QLocale::setDefault(QLocale::c());

        QCOMPARE(settings.value(TarsilLoopSettings::Loop), QVariant(true)); // on even when faulty
        QCOMPARE(settings.value(TarsilLoopSettings::WaitTime), QVariant(wait));
        QStringList expected{QStringLiteral("earlier")}; // the caller's messages are kept
        if (!message.isEmpty())
            expected << message;
        QCOMPARE(result.messages, expected);
        // A result that started with a message stays not ok, even if this element is faultless.
        QVERIFY(!result.ok);

        // Starting without messages, the result is ok exactly when the element gives none.
        XmlScriptResult fresh;
        TarsilLoopSettings again(doc.documentElement(), fresh);
        QCOMPARE(fresh.ok, message.isEmpty());
    }

    void documentCopiesScriptSettings()
    {
        QDomDocument doc;
        QVERIFY(doc.setContent(QStringLiteral("<loop WaitTime=\"12\"/>")));
        XmlScriptResult result;
        const TarsilLoopSettings fromScript(doc.documentElement(), result);
        // Starts with the loop off and a wait of 5, so both values below must come from the
        // assignment.
        TarsilLoopSettings documentCopy;
        documentCopy = fromScript;
        QCOMPARE(documentCopy.value(TarsilLoopSettings::Loop), QVariant(true));
        QCOMPARE(documentCopy.value(TarsilLoopSettings::WaitTime), QVariant(12.0));
    }
};

QTEST_GUILESS_MAIN(tst_TarsilLoopSettings)
#include "tst_TarsilLoopSettings.moc"
