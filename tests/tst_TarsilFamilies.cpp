// The family map: what TarsilFamilies says of every family number and of numbers no family has
// (identity, name, script elements, calibration, examples, unlock text), a script read with
// each family's own element table, and, on each family's simulated instrument, what its
// calibration and settings reads post and name, its calibration dialog and its board panel.
#include "DriverTestSupport.h"
#include "FrontEndTestSupport.h"
#include "MainWindowTestSupport.h"
#include "PanelTestSupport.h"
#include "TestConnect.h"

#include "app/TarsilContext.h"
#include "app/TarsilFamilies.h"
#include "app/TarsilScriptFile.h"
#include "app/TarsilScriptPanelReaders.h"
#include "app/TarsilScriptSource.h"
#include "frontend/tarsil1/Tarsil_I_RequestDispatcher.h"

#include <QDialog>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <type_traits>

namespace {

typedef TarsilFamilies F;

// Whether the bootloader of the identity (code, 1) needs the unlock text for an update.
QString unlockOf(int productCode)
{
    // The out parameter outranks the returned bool: an identity that is not known gives "unknown"
    // whatever the call returns. That keeps it apart from a known identity that gets no text, such
    // as code 4, which gives "not sent".
    bool known = true;
    const bool sent = F::sendsUnlockText(DeviceProductId(productCode, 1), &known);
    return !known ? QStringLiteral("unknown") : sent ? QStringLiteral("sent") : QStringLiteral("not sent");
}

} // namespace

// Three data-driven tests: the first two need no instrument and ask the map by number, including
// numbers no family has, while the last connects to a simulated instrument and lets its identity
// choose the family.
class tst_TarsilFamilies : public QObject
{
    Q_OBJECT

private slots:
    void table_data();
    void table();
    void scriptsReadWithTheirFamilysElements_data();
    void scriptsReadWithTheirFamilysElements();
    void onEachInstrument_data();
    void onEachInstrument();
};

void tst_TarsilFamilies::table_data()
{
    QTest::addColumn<int>("family");
    QTest::addColumn<int>("productCode"); // the identity (code, 1) that selects it
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("elements");
    QTest::addColumn<bool>("calibrationRead"); // as its entry declares
    // Separate from the column before it, as reading a calibration and offering a dialog for it do
    // not go together: families 5 and 9 declare a calibration read and still expect NoCalibration
    // here.
    QTest::addColumn<int>("calibration");
    QTest::addColumn<QString>("examples");
    QTest::addColumn<QString>("unlock");

    typedef TarsilContext C;
    QTest::newRow("1") << int(C::TarsilI) << 4 << "Tarsil I" << int(F::TarsilIElements) << true
                       << int(F::CalibrationDialog) << "tarsil1" << "not sent";
    QTest::newRow("2") << int(C::TarsilII) << 8 << "Tarsil II" << int(F::TarsilIIElements) << true
                       << int(F::CalibrationDialog) << "tarsil2" << "sent";
    QTest::newRow("3") << int(C::QuorinAlto) << 15 << "Quorin Alto" << int(F::AltoElements) << true
                       << int(F::CalibrationDialog) << "alto" << "sent";
    QTest::newRow("4") << int(C::QuorinGeneric) << 19 << "Quorin Generic" << int(F::SupplyElements) << true
                       << int(F::CalibrationDialog) << "generic" << "sent";
    QTest::newRow("5") << int(C::QuorinTrio) << 17 << "Quorin Trio" << int(F::TrioElements) << true
                       << int(F::NoCalibration) << "trio" << "sent";
    // Shares name, elements and examples folder with family 4, so none of these can tell the two
    // apart; only the product code does, 25 against 19, and with it the unlock answer, "unknown"
    // against "sent".
    QTest::newRow("6") << int(C::QuorinGeneric2) << 25 << "Quorin Generic" << int(F::SupplyElements) << true
                       << int(F::CalibrationDialog) << "generic" << "unknown";
    // With no script elements this family must refuse to open scripts and has no examples folder,
    // yet it exists, so its name and dispatcher are still expected.
    QTest::newRow("7") << int(C::TarsilMod) << 28 << "Tarsil Mod" << int(F::NoScriptElements) << false
                       << int(F::CalibrationNotSupported) << "" << "unknown";
    QTest::newRow("8") << int(C::QuorinCalma) << 40 << "Quorin Calma" << int(F::SupplyElements) << false
                       << int(F::NoCalibration) << "calma" << "unknown";
    QTest::newRow("9") << int(C::QuorinWavo) << 39 << "Quorin Wavo" << int(F::WavoElements) << true
                       << int(F::NoCalibration) << "wavo" << "unknown";
    QTest::newRow("10") << int(C::QuorinOndo) << 46 << "Quorin Ondo" << int(F::SupplyElements) << false
                        << int(F::NoCalibration) << "ondo" << "unknown";
    // No family has these numbers; an identity outside the table selects none.
    for (int family : {-1, 0, 11, 99})
        QTest::newRow(qPrintable(QStringLiteral("none %1").arg(family)))
            << family << 99 << "" << int(F::NoScriptElements) << false << int(F::NoCalibration) << ""
            << "unknown";
}

void tst_TarsilFamilies::table()
{
    QFETCH(int, family);
    QFETCH(int, productCode);
    QFETCH(QString, name);
    QFETCH(int, elements);
    QFETCH(bool, calibrationRead);
    QFETCH(int, calibration);
    QFETCH(QString, examples);
    QFETCH(QString, unlock);

    // An empty name marks the rows of numbers without a family. For them the identity has to give
    // 0, the answer for no family: the row "none 11" asks for code 99 and expects 0, not 11.
    const bool exists = !name.isEmpty();
    QCOMPARE(F::exists(family), exists);
    QCOMPARE(F::name(family), name);
    QCOMPARE(F::of(DeviceProductId(productCode, 1)), exists ? family : 0);
    // Both parts of the identity count: (4, 1) selects family 1, but (4, 2) must select none
    // although the product code is known.
    QCOMPARE(F::of(DeviceProductId(productCode, 2)), 0);
    QCOMPARE(int(F::scriptElements(family)), elements);
    QCOMPARE(F::opensScripts(family), elements != F::NoScriptElements);
    QCOMPARE(int(F::calibration(family)), calibration);
    QCOMPARE(F::examplesFolder(family), examples);
    QCOMPARE(unlockOf(productCode), unlock);

    // The number reaches the family's entry, which declares whether its calibration is read.
    TarsilContext context;
    TarsilFamilies::create(context);
    // Stays false when the visit reaches no entry, which is what the rows without a family expect.
    bool declared = false;
    // Entries differ in type from family to family, hence the generic lambda. As entry is a
    // reference, the reference has to be removed from its type before the static member can be
    // named.
    const bool visited = F::visit(context, family, [&](auto& entry) {
        declared = std::remove_reference_t<decltype(entry)>::readsCalibration;
    });
    QCOMPARE(visited, exists);
    QCOMPARE(declared, calibrationRead);
    QCOMPARE(F::dispatcher(context, family) != nullptr, exists);
    // Without a dialog nothing is made.
    if (calibration != F::CalibrationDialog)
        QVERIFY(!F::calibrationDialog(context, family, true, nullptr));
}

void tst_TarsilFamilies::scriptsReadWithTheirFamilysElements_data()
{
    QTest::addColumn<int>("family");
    QTest::addColumn<QStringList>("panels");
    // Command bytes in hex, in the order they are sent. Only rows that list "pwmcontrol" expect
    // bytes; for the others, running the pre-start list must record nothing.
    QTest::addColumn<QString>("sent"); // by the pre-start list: a PWM output, then an override

    // Families sharing a panel list still differ in their bytes: 1 and 2 have the same four
    // panels, but the same two actions send three commands in one and seven in the other.
    const QStringList tarsil = {"graph", "number", "signalgenerator", "pwmcontrol"};
    const QStringList altoTrio = {"graph", "number", "pwmcontrol", "psucontrol"};
    const QStringList supply = {"psucontrol"};
    QTest::newRow("1 Tarsil I") << 1 << tarsil << "23 42 23";
    QTest::newRow("2 Tarsil II") << 2 << tarsil << "23 43 2a 23 24 22 2a";
    QTest::newRow("3 Alto") << 3 << altoTrio << "24 44 28 24 23 28";
    QTest::newRow("4 Generic") << 4 << supply << "";
    QTest::newRow("5 Trio") << 5 << altoTrio << "26 46 30";
    QTest::newRow("6 Generic") << 6 << supply << "";
    QTest::newRow("7 Tarsil Mod") << 7 << QStringList() << "";
    QTest::newRow("8 Calma") << 8 << supply << "";
    QTest::newRow("9 Wavo") << 9 << QStringList{"graph", "psucontrol"} << "";
    QTest::newRow("10 Ondo") << 10 << supply << "";
    QTest::newRow("0 none") << 0 << QStringList() << "";
    QTest::newRow("11 none") << 11 << QStringList() << "";
}

// One script names all five panel kinds and two actions, and each family takes from it what its
// own table has. The kinds it lacks must be passed over without an error, since the script has to
// be valid in every row, even for family 7 and for numbers without a family, which get no panels
// at all.
void tst_TarsilFamilies::scriptsReadWithTheirFamilysElements()
{
    QFETCH(int, family);
    QFETCH(QStringList, panels);
    QFETCH(QString, sent);

    // Comes before the script file is made, because the panels are checked straight after its
    // construction.
    TarsilScriptPanelReaders::install();
    QTemporaryDir folder;
    const QString path = MainWindowTestSupport::writeScript(
        folder, QStringLiteral("every-kind.kvx"),
        "<config><titel name=\"Every kind\"/>"
        "<ui><graph/><number/><signalgenerator/><pwmcontrol/><psucontrol/></ui>"
        "<sampling><prestart><pwm1 DutyCycle=\"5\"/><pwmoverride/></prestart></sampling></config>");

    TarsilContext context;
    // Has to be set before scriptSource is called: the source gets nothing but the context, so
    // this is how the row's family reaches the reader.
    context.deviceType = family;
    const TarsilScriptFile script(path, F::scriptSource(context));
    QVERIFY2(script.isValid(), qPrintable(script.getErrors().join(QLatin1Char('\n'))));
    QCOMPARE(script.getDeviceType(), family);
    QCOMPARE(PanelTestSupport::panelKinds(script), panels);
    // The actions write the family's own Document with the family's own command bytes.
    FrontEndTestSupport::Recording<Tarsil_I_RequestDispatcher> dispatcher;
    // Every row uses the same recording dispatcher type, so differences in the recorded bytes come
    // from the actions that the family's table produced, run in script order: PWM output first,
    // then the override.
    for (const TarsilIScriptActionPtr& action : script.getPreStartActions())
        action->execute(&dispatcher);
    QCOMPARE(PanelTestSupport::commands(dispatcher.sent).join(QLatin1Char(' ')), sent);
}

void tst_TarsilFamilies::onEachInstrument_data()
{
    QTest::addColumn<QString>("instrument"); // the simulated instrument
    QTest::addColumn<int>("family");
    // What readCalibration posts, by the names of the reads; "*" marks a calibration read.
    QTest::addColumn<QStringList>("calibrationReads");
    QTest::addColumn<bool>("readsSettings");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<bool>("board");

    QTest::newRow("tarsil1") << "tarsil1" << 1 << QStringList{"calibration*"} << true << "Tarsil_I_CalibrateDialog"
                             << false;
    // The expected names stand in alphabetical order, because the test sorts what it finds before
    // comparing.
    QTest::newRow("tarsil2") << "tarsil2" << 2 << QStringList{"calibration*", "signal generator calibration*"}
                             << true << "Tarsil_II_CalibrateDialog" << false;
    QTest::newRow("alto") << "alto" << 3 << QStringList{"calibration*"} << true << "Tarsil_QuorinAlto_CalibrateDialog"
                          << false;
    QTest::newRow("generic") << "generic" << 4 << QStringList{"calibration*"} << true
                             << "Tarsil_QuorinGeneric_CalibrateDialog" << false;
    QTest::newRow("trio") << "trio" << 5 << QStringList{"calibration*"} << true << "" << false;
    // Two calibrations, one per output, and "polarity" without a star: it is posted along with
    // them but must not count as a calibration read.
    QTest::newRow("generic25") << "generic25" << 6
                               << QStringList{"calibration of the negative output*",
                                              "calibration of the positive output*", "polarity"}
                               << true << "Tarsil_QuorinGeneric_CalibrateDialog" << false;
    // The one row with a board panel. It reads settings although it has no calibration to read, so
    // the two reads must answer independently of each other.
    QTest::newRow("mod") << "mod" << 7 << QStringList() << true << "" << true;
    // Neither read exists here, so both calls must return false and leave nothing pending.
    QTest::newRow("calma") << "calma" << 8 << QStringList() << false << "" << false;
    QTest::newRow("wavo") << "wavo" << 9 << QStringList{"current calibration*"} << true << "" << false;
    QTest::newRow("ondo") << "ondo" << 10 << QStringList() << false << "" << false;
}

void tst_TarsilFamilies::onEachInstrument()
{
    QFETCH(QString, instrument);
    QFETCH(int, family);
    QFETCH(QStringList, calibrationReads);
    QFETCH(bool, readsSettings);
    QFETCH(QString, dialog);
    QFETCH(bool, board);

    // Declared before the context and therefore destroyed after it, so the instrument is still
    // there when the connection goes away.
    const std::unique_ptr<TarsilSimulatedInstrument> simulated = MainWindowTestSupport::install(instrument);
    QVERIFY(simulated);
    TarsilContext context;
    TarsilFamilies::create(context);
    const QVector<DevicePtr> devices = USBConnectionState::enumerateDevices(true);
    QCOMPARE(devices.size(), 1);
    QVERIFY(TestConnect::connect(&context.connectionState, devices[0]).isOk());
    // The identity is taken from the open connection and the family is derived from it, as in the
    // running program's order: connect, identify, install the family, then set the device type.
    // The row's number only checks the result.
    const DeviceProductId id = context.connectionState.productId();
    QCOMPARE(F::of(id), family);
    F::install(context, family, id);
    context.deviceType = family;

    // The calibration read posts the reads the family names as its calibration.
    TarsilRequestDispatcherBase* dispatcher = F::dispatcher(context, family);
    // The Document's address serves as the key under which the dispatcher is asked for pending
    // requests and told to drop them.
    const void* owner = F::document(context, family);
    QVERIFY(dispatcher && owner);
    // The return value tells whether there was anything to read, so it must be false exactly when
    // the row lists no reads.
    QCOMPARE(F::readCalibration(context, family), !calibrationReads.isEmpty());
    QStringList reads;
    {
        const DriverTestSupport::MessageCapture messages;
        // Each pending command byte is turned into its name, with a star if the family calls it a
        // calibration read. For "trio" this gives the single entry "calibration*".
        for (char command : dispatcher->pendingCommands(owner))
            reads << F::settingName(context, family, command)
                         + (F::readsCalibration(context, family, command) ? QStringLiteral("*") : QString());
        // Naming a read checks nothing the family does not have.
        QCOMPARE(messages.lines(), QStringList());
    }
    // The order in which the dispatcher lists its pending commands is not part of the check.
    std::sort(reads.begin(), reads.end());
    QCOMPARE(reads, calibrationReads);
    // Drops the calibration reads before the settings are asked for. Left pending, they would make
    // isPending true below even if readSettings had posted nothing.
    dispatcher->abandon(owner);

    QCOMPARE(F::readSettings(context, family), readsSettings);
    QCOMPARE(dispatcher->isPending(owner), readsSettings);
    dispatcher->abandon(owner);

    QWidget parent;
    // With the flag false no dialog may be made, even for a family that has one; the same call
    // with true follows.
    QVERIFY(!F::calibrationDialog(context, family, false, &parent));
    // The pointer is declared after the parent, so the dialog is deleted first, also when a
    // failing comparison leaves the function early, and the parent never deletes it a second time.
    std::unique_ptr<QDialog> made(F::calibrationDialog(context, family, true, &parent));
    QCOMPARE(made ? QString::fromLatin1(made->metaObject()->className()) : QString(), dialog);
    made.reset();
    QWidget* panel = F::boardPanel(context, family, &parent);
    QCOMPARE(panel != nullptr, board);
    // Deleting null is harmless for the families without a panel. If the comparison above fails,
    // this line is not reached and a panel made as a child goes with its parent.
    delete panel;
}

QTEST_MAIN(tst_TarsilFamilies)
#include "tst_TarsilFamilies.moc"
