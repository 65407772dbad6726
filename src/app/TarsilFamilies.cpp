/*
 * Holds what differs between the instrument families and carries out an operation for whichever
 * family number it is given. Plain facts come from the Rows table through rowOf(); work on a
 * family's objects goes through visit, which hands the family's entry in the context to a generic
 * lambda, and from there to an overload for that entry's type or to a template that does nothing.
 * create() must run first, since the other operations use the dispatchers it makes. At a
 * connection, of() turns the identity into the number and install() points the data stream at that
 * family.
 */
#include "app/TarsilFamilies.h"

#include "app/TarsilScriptSource.h"
#include "drivers/alto/QuorinDriver_Alto_CommRequest.h"
#include "drivers/generic/QuorinDriver_Generic_CommRequest.h"
#include "frontend/TarsilRunPreparation.h"
#include "frontend/calibration/CalibrationDialogFactory.h"
#include "frontend/mod/Tarsil_Mod_PanelFactory.h"

#include <QHash>

namespace {

// What a read command of a family reads: the name a user knows it by, and whether it is the
// instrument's calibration.
struct Setting
{
    QString name;
    // False by default, so a table entry that gives just a name is an ordinary setting.
    bool calibration = false;
};

// Keyed by the command byte as it is sent, the form in which settingName and readsCalibration are
// asked.
typedef QHash<char, Setting> Names;

// Lets a table entry say Calibration where a bare true would not explain itself.
const bool Calibration = true;

// The model is not used: the parameter is there so that the function fits Row::reads, which the
// Generic family needs it for.
Names tarsilINames(const DeviceProductId&)
{
    typedef Tarsil_I_RequestDispatcher D;
    return {{char(D::ReadSampling), {QStringLiteral("sampling")}},
            {char(D::ReadStopwatch), {QStringLiteral("stopwatch")}},
            {char(D::ReadPWM), {QStringLiteral("PWM output")}},
            {char(D::ReadDAC), {QStringLiteral("signal generator")}},
            {char(D::ReadUserData), {QStringLiteral("calibration"), Calibration}}};
}

// Two reads count as calibration here, the user data and the signal generators' own, so
// readsCalibration is true for either command.
Names tarsilIINames(const DeviceProductId&)
{
    typedef Tarsil_II_RequestDispatcher D;
    return {{char(D::ReadSampling), {QStringLiteral("sampling")}},
            {char(D::ReadStopwatch), {QStringLiteral("stopwatch")}},
            {char(D::ReadPWMFrequency), {QStringLiteral("PWM frequency")}},
            {char(D::ReadPWM1), {QStringLiteral("PWM output 1")}},
            {char(D::ReadPWM2), {QStringLiteral("PWM output 2")}},
            {char(D::ReadDAC1), {QStringLiteral("signal generator 1")}},
            {char(D::ReadDAC2), {QStringLiteral("signal generator 2")}},
            {char(D::ReadTriggerLevel), {QStringLiteral("trigger level")}},
            {char(D::ReadUserData), {QStringLiteral("calibration"), Calibration}},
            {char(D::ReadDACCalibration), {QStringLiteral("signal generator calibration"), Calibration}}};
}

Names altoNames(const DeviceProductId&)
{
    typedef QuorinDriver_Alto_CommRequest R;
    return {{char(R::GetVoltage), {QStringLiteral("voltage")}},
            {char(R::GetPolarity), {QStringLiteral("polarity")}},
            {char(R::GetSampling), {QStringLiteral("sampling")}},
            {char(R::GetPWMFrequency), {QStringLiteral("PWM frequency")}},
            {char(R::GetPWM), {QStringLiteral("PWM output")}},
            {char(R::GetUserData), {QStringLiteral("calibration"), Calibration}},
            {char(R::GetSupplyState), {QStringLiteral("supply state")}}};
}

// The Generic family's command bytes depend on the model, and so do its reads: a model with a
// polarity switch keeps one calibration per polarity.
Names genericNames(const DeviceProductId& model)
{
    typedef QuorinDriver_Generic_CommRequest R;
    // Builds a request of the type for this model just to ask it for its byte, so the table's keys
    // follow the same mapping as the requests themselves.
    const auto byte = [&](int type) { return R(type, model).command(); };
    Names names = {{byte(R::GetVoltage), {QStringLiteral("voltage")}},
                   {byte(R::GetSupplyState), {QStringLiteral("supply state")}}};
    // A model with a polarity switch gets three more names (the polarity and two calibrations),
    // the others one, the single calibration. Asking for the wrong set would name commands the
    // model does not use.
    if (QuorinDriver_Generic_Model(model).hasPolarity()) {
        names.insert(byte(R::GetPolarity), {QStringLiteral("polarity")});
        names.insert(byte(R::GetPositiveUserData), {QStringLiteral("calibration of the positive output"), Calibration});
        names.insert(byte(R::GetNegativeUserData), {QStringLiteral("calibration of the negative output"), Calibration});
    } else {
        names.insert(byte(R::GetUserData), {QStringLiteral("calibration"), Calibration});
    }
    return names;
}

Names trioNames(const DeviceProductId&)
{
    typedef Tarsil_QuorinTrio_RequestDispatcher D;
    return {{char(D::GetVoltage1), {QStringLiteral("voltage 1")}},
            {char(D::GetVoltage2), {QStringLiteral("voltage 2")}},
            {char(D::GetVoltage3), {QStringLiteral("voltage 3")}},
            {char(D::GetSampling), {QStringLiteral("sampling")}},
            {char(D::GetPWMFrequency), {QStringLiteral("PWM frequency")}},
            {char(D::GetPWM1), {QStringLiteral("PWM output 1")}},
            {char(D::GetPWM2), {QStringLiteral("PWM output 2")}},
            {char(D::GetUserData), {QStringLiteral("calibration"), Calibration}},
            {char(D::GetSupplyState), {QStringLiteral("supply state")}},
            {char(D::GetRunMeasurement), {QStringLiteral("measurement")}}};
}

// The calibration of this family is that of the current alone; there is no user data read in its
// table.
Names wavoNames(const DeviceProductId&)
{
    typedef Tarsil_QuorinWavo_RequestDispatcher D;
    return {{char(D::GetVoltage), {QStringLiteral("voltage")}},
            {char(D::GetSupplyState), {QStringLiteral("supply state")}},
            {char(D::GetCurrentCalibration), {QStringLiteral("current calibration"), Calibration}}};
}

// No entry is marked as calibration, in keeping with the NotRead of this family's entry in the
// context.
Names modNames(const DeviceProductId&)
{
    typedef Tarsil_Mod_RequestDispatcher D;
    return {{char(D::ReadSampling), {QStringLiteral("sampling")}},
            {char(D::ReadExtension), {QStringLiteral("extension board")}}};
}

// Needs the dispatcher already made. It keeps working with the Document inside the context, so the
// context must stay where it is for as long as the dispatcher is used.
template <class Entry>
void attach(Entry& entry, USBConnectionState* connection)
{
    entry.dispatcher->setDocument(&entry.document);
    entry.dispatcher->setConnection(connection);
}

// The Generic Document learns which model is connected; the others need not know.
void takeIdentity(decltype(TarsilContext::quorinGeneric)& generic, const DeviceProductId& id)
{
    generic.document.setModel(id);
}

// Taken for an entry without an overload of its own: where both fit equally well, C++ prefers the
// plain function to the template. The other do-nothing templates below work the same way, so a
// family gains a behaviour by gaining an overload.
template <class Entry>
void takeIdentity(Entry&, const DeviceProductId&)
{
}

// The close's requests: a supply's safe state, a Tarsil Mod's stop, and the stop of what the
// instrument runs or streams (whoever started it); a Tarsil I or II needs no safe state, and
// stops only the run or stream still going.
template <class Entry>
void prepareForClose(Entry& entry, bool runGoing)
{
    // The safe state is asked for whether or not a run is going; the stop of the run follows it
    // only when there is one.
    entry.dispatcher->prepareForClose();
    if (runGoing)
        entry.dispatcher->sendStopAtClose();
}

// A Tarsil Mod's close is its stop already.
void prepareForClose(decltype(TarsilContext::tarsilMod)& mod, bool)
{
    // The flag is left unnamed because the stop goes out in both cases.
    mod.dispatcher->prepareForClose();
}

void prepareForClose(decltype(TarsilContext::tarsilI)& tarsilI, bool runGoing)
{
    // Without a run nothing is sent at all, unlike the supplies, whose output needs the safe state
    // even when idle.
    if (runGoing)
        tarsilI.dispatcher->prepareForClose();
}

void prepareForClose(decltype(TarsilContext::tarsilII)& tarsilII, bool runGoing)
{
    if (runGoing)
        tarsilII.dispatcher->prepareForClose();
}

// A supply's set point, converted with the calibration now known.
void sendConvertedAgain(decltype(TarsilContext::quorinAlto)& alto)
{
    // The raw value depends on the calibration and on the polarity, so a set point sent before the
    // calibration arrived may stand for another voltage. The Document keeps the voltage itself,
    // which is why it can be converted anew.
    Tarsil_QuorinAlto_Document& d = alto.document;
    alto.dispatcher->sendCommand(QuorinDriver_Alto_CommRequest::SetVoltage,
                                 d.getVoltage().toRawData(d.getUserData(), d.getPolarity()));
}

void sendConvertedAgain(decltype(TarsilContext::quorinGeneric)& generic)
{
    // activeUserData() picks the calibration to convert with, as a model with a polarity switch
    // has two; the Alto passes its polarity to the conversion instead.
    Tarsil_QuorinGeneric_Document& d = generic.document;
    generic.dispatcher->sendOperation(QuorinDriver_Generic_CommRequest::SetVoltage,
                                      d.getVoltage().toRawData(d.activeUserData()));
}

// The other families have nothing to convert again, so a call for them sends nothing.
template <class Entry>
void sendConvertedAgain(Entry&)
{
}

// The calibration dialogs, each aimed at its family's objects.
typedef CalibrationDialogFactory Dialogs;

// Fills in the targets of this family alone. The kind given to create() has to match them, since
// the other families' targets are left as a new Targets has them.
QDialog* calibrationDialog(TarsilContext& c, decltype(TarsilContext::tarsilI)& f, bool developer, QWidget* parent)
{
    Dialogs::Targets targets;
    targets.stream = &c.dataStream;
    targets.tarsilIDocument = &f.document;
    targets.tarsilIDispatcher = f.dispatcher;
    targets.tarsilIInterpreter = f.interpreter;
    return Dialogs::create(developer, Dialogs::TarsilI, parent, targets);
}

QDialog* calibrationDialog(TarsilContext& c, decltype(TarsilContext::tarsilII)& f, bool developer, QWidget* parent)
{
    Dialogs::Targets targets;
    targets.stream = &c.dataStream;
    targets.tarsilIIDocument = &f.document;
    targets.tarsilIIDispatcher = f.dispatcher;
    targets.tarsilIIInterpreter = f.interpreter;
    return Dialogs::create(developer, Dialogs::TarsilII, parent, targets);
}

QDialog* calibrationDialog(TarsilContext& c, decltype(TarsilContext::quorinAlto)& f, bool developer,
                           QWidget* parent)
{
    Dialogs::Targets targets;
    targets.stream = &c.dataStream;
    targets.altoDocument = &f.document;
    targets.altoDispatcher = f.dispatcher;
    targets.altoInterpreter = f.interpreter;
    return Dialogs::create(developer, Dialogs::Alto, parent, targets);
}

// There is no interpreter to hand over: the Generic entry is declared without one.
QDialog* calibrationDialog(TarsilContext& c, decltype(TarsilContext::quorinGeneric)& f, bool developer,
                           QWidget* parent)
{
    Dialogs::Targets targets;
    targets.stream = &c.dataStream;
    targets.genericDocument = &f.document;
    targets.genericDispatcher = f.dispatcher;
    return Dialogs::create(developer, Dialogs::Generic, parent, targets);
}

// No dialog for the remaining families. calibrationDialog of TarsilFamilies asks the table first,
// so this is reached only if a row says CalibrationDialog and its entry has no overload.
template <class Entry>
QDialog* calibrationDialog(TarsilContext&, Entry&, bool, QWidget*)
{
    return nullptr;
}

// A Tarsil Mod shows the panel of its extension board.
QWidget* boardPanel(TarsilContext& c, decltype(TarsilContext::tarsilMod)& mod, QWidget* parent)
{
    return Tarsil_Mod_PanelFactory::createPanel(parent, &mod.document, mod.dispatcher, &c.dataStream,
                                                mod.interpreter);
}

// Null tells the caller that the family has no board panel.
template <class Entry>
QWidget* boardPanel(TarsilContext&, Entry&, QWidget*)
{
    return nullptr;
}

// Whether an instrument's bootloader needs the unlock text to enter it for an update.
enum UnlockText { UnlockUnknown, NoUnlockText, SendsUnlockText };

typedef TarsilFamilies F;

// What the program does with a family, by its number. The objects of each family, and whether
// its calibration is read, are its entry in the device context (TarsilFamilyEntry); visit
// maps the number to the entry.
struct Row
{
    int family;
    int productCode;            // the identity that selects the family: (productCode, 1)
    const char* name;           // the name a user knows it by
    const char* examples;       // the folder of its example scripts; null without
    F::ScriptElements elements; // the element table its scripts are read with
    bool readsSettings;         // at a connection; a Calma's or an Ondo's panels ask themselves
    UnlockText unlock;          // whether its bootloader needs the unlock text
    F::Calibration calibration; // its procedure for the calibrate button
    Names (*reads)(const DeviceProductId& model); // its read commands by name; null: it reads none
};

typedef TarsilContext C;

// The values stand in the order of Row's fields. Each family number and each product code occurs
// once, so the searches, which take the first match, do not depend on the order of the rows. The
// calibration column speaks of the calibrate button only: the Trio and the Wavo say NoCalibration
// although their entries have the calibration read. The two Generic rows differ in number, product
// code and what is known of the unlock text. A new family needs its row here, its entry in the
// context, its objects in create() and its place in visit.
const Row Rows[] = {
    {C::TarsilI, 4, "Tarsil I", "tarsil1", F::TarsilIElements, true, NoUnlockText, F::CalibrationDialog,
     tarsilINames},
    {C::TarsilII, 8, "Tarsil II", "tarsil2", F::TarsilIIElements, true, SendsUnlockText, F::CalibrationDialog,
     tarsilIINames},
    {C::QuorinAlto, 15, "Quorin Alto", "alto", F::AltoElements, true, SendsUnlockText, F::CalibrationDialog,
     altoNames},
    {C::QuorinGeneric, 19, "Quorin Generic", "generic", F::SupplyElements, true, SendsUnlockText,
     F::CalibrationDialog, genericNames},
    {C::QuorinTrio, 17, "Quorin Trio", "trio", F::TrioElements, true, SendsUnlockText, F::NoCalibration, trioNames},
    {C::QuorinGeneric2, 25, "Quorin Generic", "generic", F::SupplyElements, true, UnlockUnknown,
     F::CalibrationDialog, genericNames},
    {C::TarsilMod, 28, "Tarsil Mod", nullptr, F::NoScriptElements, true, UnlockUnknown, F::CalibrationNotSupported,
     modNames},
    {C::QuorinCalma, 40, "Quorin Calma", "calma", F::SupplyElements, false, UnlockUnknown, F::NoCalibration,
     nullptr},
    {C::QuorinWavo, 39, "Quorin Wavo", "wavo", F::WavoElements, true, UnlockUnknown, F::NoCalibration, wavoNames},
    {C::QuorinOndo, 46, "Quorin Ondo", "ondo", F::SupplyElements, false, UnlockUnknown, F::NoCalibration, nullptr},
};

// The family's row; null for a number no family has.
const Row* rowOf(int family)
{
    for (const Row& row : Rows) {
        if (row.family == family)
            return &row;
    }
    return nullptr;
}

// Builds the family's table anew at each call. The Generic model is passed whatever the family is,
// and the other tables ignore it; for a Generic, install() must have given the Document its model
// before.
Names namesOf(TarsilContext& context, int family)
{
    const Row* row = rowOf(family);
    // The Generic commands depend on the model the Document was given at the connection.
    return row && row->reads ? row->reads(context.quorinGeneric.document.getModel().productId()) : Names();
}

} // namespace

bool TarsilFamilies::exists(int family)
{
    return rowOf(family) != nullptr;
}

// Both parts of the identity must fit: (8, 1) is a Tarsil II and gives 2, while (8, 2) gives
// NoFamily because of its variant, before the table is searched.
int TarsilFamilies::of(const DeviceProductId& id)
{
    if (id.variant != 1)
        return TarsilContext::NoFamily;
    for (const Row& row : Rows) {
        if (row.productCode == id.productCode)
            return row.family;
    }
    return TarsilContext::NoFamily;
}

// The name is not unique: both Generic numbers give "Quorin Generic". A number without a row gives
// a null string.
QString TarsilFamilies::name(int family)
{
    const Row* row = rowOf(family);
    return row ? QString::fromLatin1(row->name) : QString();
}

// Makes every family's dispatcher, and the interpreter where the entry has one, whatever
// instrument is connected later. The two callbacks at the end hold the context by reference, which
// is sound because the connection state that keeps them is a member of it.
void TarsilFamilies::create(TarsilContext& c)
{
    USBConnectionState* connection = &c.connectionState;
    c.tarsilI.interpreter.reset(new Tarsil_I_StreamInterpreter);
    c.tarsilI.dispatcher.reset(new Tarsil_I_RequestDispatcher);
    attach(c.tarsilI, connection);
    c.tarsilII.interpreter.reset(new Tarsil_II_StreamInterpreter);
    c.tarsilII.dispatcher.reset(new Tarsil_II_RequestDispatcher);
    attach(c.tarsilII, connection);
    c.tarsilMod.interpreter.reset(new Tarsil_Mod_StreamInterpreter);
    c.tarsilMod.dispatcher.reset(new Tarsil_Mod_RequestDispatcher);
    attach(c.tarsilMod, connection);
    c.quorinAlto.interpreter.reset(new Tarsil_QuorinAlto_StreamInterpreter);
    c.quorinAlto.dispatcher.reset(new Tarsil_QuorinAlto_RequestDispatcher);
    attach(c.quorinAlto, connection);
    c.quorinGeneric.dispatcher.reset(new Tarsil_QuorinGeneric_RequestDispatcher);
    attach(c.quorinGeneric, connection);
    c.quorinCalma.dispatcher.reset(new Tarsil_QuorinCalma_RequestDispatcher);
    attach(c.quorinCalma, connection);
    c.quorinWavo.interpreter.reset(new Tarsil_QuorinWavo_StreamInterpreter);
    c.quorinWavo.dispatcher.reset(new Tarsil_QuorinWavo_RequestDispatcher);
    attach(c.quorinWavo, connection);
    c.quorinOndo.dispatcher.reset(new Tarsil_QuorinOndo_RequestDispatcher);
    attach(c.quorinOndo, connection);
    c.quorinTrio.interpreter.reset(new Tarsil_QuorinTrio_StreamInterpreter);
    c.quorinTrio.dispatcher.reset(new Tarsil_QuorinTrio_RequestDispatcher);
    attach(c.quorinTrio, connection);
    // A connection begins by stopping what the instrument's family runs or streams.
    connection->setRestRequest([&c](const DeviceProductId& id) {
        // The family is found from the identity handed in, not from deviceType, so the answer does
        // not depend on when deviceType is set during a connection. An unknown identity gives a
        // null request.
        TarsilRequestDispatcherBase* family = dispatcher(c, of(id));
        return family ? family->restStop() : DeviceICommRequestPtr();
    });
    // The search for the stream's framing after a purge reads no stream packet longer than the
    // family's interpreter reads.
    connection->setStreamPayloadLimit([&c](const DeviceProductId& id) {
        // Stays 0 for an unknown identity and for a family without an interpreter, such as the
        // Generic, Calma and Ondo.
        int longest = 0;
        visit(c, of(id), [&](auto& entry) {
            // decltype of an auto& parameter is a reference type, which has no members to ask; the
            // reference is taken off to reach Entry::streams. The if constexpr then leaves the
            // interpreter out of the compilation for entries that do not stream.
            typedef std::remove_reference_t<decltype(entry)> Entry;
            if constexpr (Entry::streams)
                longest = std::remove_reference_t<decltype(*entry.interpreter)>::LongestPacket;
        });
        return longest;
    });
}

// The entries have different types, so the common base pointer is what the callers can share. It
// stays null when no family has the number, and it remains owned by the entry.
TarsilRequestDispatcherBase* TarsilFamilies::dispatcher(TarsilContext& context, int family)
{
    TarsilRequestDispatcherBase* found = nullptr;
    visit(context, family, [&](auto& entry) { found = entry.dispatcher.get(); });
    return found;
}

// The Documents are handed out without a type: the address tells which Document it is, but using
// it takes a cast by someone who knows the family.
const void* TarsilFamilies::document(TarsilContext& context, int family)
{
    const void* found = nullptr;
    visit(context, family, [&](auto& entry) { found = &entry.document; });
    return found;
}

// Makes the family the one the data stream works with. Everything set here replaces what the
// previous instrument left, because the objects live on from one connection to the next.
void TarsilFamilies::install(TarsilContext& context, int family, const DeviceProductId& id)
{
    visit(context, family, [&](auto& entry) {
        typedef std::remove_reference_t<decltype(entry)> Entry;
        // The identity comes first, since a Generic's commands and calibration depend on the
        // model.
        takeIdentity(entry, id);
        context.dataStream.setDispatcher(entry.dispatcher);
        // A family without an interpreter sets an empty one: leaving the stream as it is would
        // keep the interpreter of the family connected before.
        if constexpr (Entry::streams)
            context.dataStream.setInterpreter(entry.interpreter);
        else
            context.dataStream.setInterpreter(boost::shared_ptr<PlotDataStream::IStreamInterpreter>());
        entry.dispatcher->clearPendingRequests();
        // Another instrument of the same family may be connected now, and the calibration in the
        // Document is that of the last one read. Only the calibration is forgotten here;
        // readSettings forgets all the settings.
        entry.document.forgetReadValues(TarsilReads::Calibration);
    });
}

// Two answers together, and known must not be null. Product code 8 gives true with known true, 4
// gives false with known true, and 25 gives false with known false: there false means only that it
// is not known.
bool TarsilFamilies::sendsUnlockText(const DeviceProductId& id, bool* known)
{
    const Row* row = rowOf(of(id));
    *known = row && row->unlock != UnlockUnknown;
    return row && row->unlock == SendsUnlockText;
}

// An unknown family counts as one without scripts, the same answer as for the Tarsil Mod.
TarsilFamilies::ScriptElements TarsilFamilies::scriptElements(int family)
{
    const Row* row = rowOf(family);
    return row ? row->elements : NoScriptElements;
}

bool TarsilFamilies::opensScripts(int family)
{
    return scriptElements(family) != NoScriptElements;
}

// Fills in every Document whatever is connected, and deviceType says which of them is meant. The
// Tarsil Mod's is left out, as that family has no script elements. The Documents are pointed to,
// not copied, so the source must not outlive the context.
TarsilScriptSource TarsilFamilies::scriptSource(TarsilContext& context)
{
    TarsilScriptSource source;
    source.deviceType = context.deviceType;
    source.tarsilI = &context.tarsilI.document;
    source.tarsilII = &context.tarsilII.document;
    source.alto = &context.quorinAlto.document;
    source.generic = &context.quorinGeneric.document;
    source.trio = &context.quorinTrio.document;
    source.calma = &context.quorinCalma.document;
    source.ondo = &context.quorinOndo.document;
    source.wavo = &context.quorinWavo.document;
    source.productId = context.connectionState.productId();
    source.firmwareVersion = context.connectionState.firmwareVersion();
    return source;
}

QWidget* TarsilFamilies::boardPanel(TarsilContext& context, int family, QWidget* parent)
{
    QWidget* panel = nullptr;
    // The leading :: is needed here and in the calls like it below: inside a member function the
    // plain name finds the class's own function and hides the overloads above.
    visit(context, family, [&](auto& entry) { panel = ::boardPanel(context, entry, parent); });
    return panel;
}

// False means that nothing was asked for: the number is unknown, or the family is a Calma or an
// Ondo.
bool TarsilFamilies::readSettings(TarsilContext& context, int family)
{
    const Row* row = rowOf(family);
    if (!row || !row->readsSettings)
        return false;
    return visit(context, family, [&](auto& entry) {
        // Forgotten before the read, so that a value of an earlier connection cannot pass for one
        // just read if its answer fails to come.
        entry.document.forgetReadValues(TarsilReads::AllSettings);
        entry.document.readAllFromDevice(entry.dispatcher);
    });
}

// The result says whether the family has a calibration to read and the read was called for, not
// what came of it.
bool TarsilFamilies::readCalibration(TarsilContext& context, int family)
{
    bool read = false;
    visit(context, family, [&](auto& entry) {
        typedef std::remove_reference_t<decltype(entry)> Entry;
        // A family that declares its calibration read must be able to read it: without the
        // Document's read this does not compile.
        if constexpr (Entry::readsCalibration) {
            entry.document.readCalibrationFromDevice(entry.dispatcher);
            read = true;
        }
    });
    return read;
}

// Meant for the time when the calibration has become known. Only the Alto and the Generic send
// something, their voltage.
void TarsilFamilies::sendConvertedAgain(TarsilContext& context, int family)
{
    visit(context, family, [](auto& entry) { ::sendConvertedAgain(entry); });
}

void TarsilFamilies::prepareForClose(TarsilContext& context, int family, bool runGoing)
{
    visit(context, family, [runGoing](auto& entry) { ::prepareForClose(entry, runGoing); });
}

// The request is returned so that the caller can tell it from others; it is null when the number
// has no family, and then nothing was posted.
DeviceICommRequestPtr TarsilFamilies::postLastStop(TarsilContext& context, int family, QObject* receiver)
{
    TarsilRequestDispatcherBase* target = dispatcher(context, family);
    return target ? target->postLastStop(receiver) : DeviceICommRequestPtr();
}

// In the order of the table, without NoFamily, so each number given here has a row.
QList<int> TarsilFamilies::families()
{
    QList<int> numbers;
    for (const Row& row : Rows)
        numbers << row.family;
    return numbers;
}

void TarsilFamilies::closeDown(TarsilContext& context)
{
    // Every family of the table (two numbers may share an entry, which a second time changes
    // nothing).
    for (const Row& row : Rows) {
        visit(context, row.family, [](auto& entry) {
            // The preparation of a run is dropped before its dispatcher closes down, so that it
            // cannot go on with a dispatcher already closed. This is done for all families, not
            // just the connected one, because all their objects exist for the whole run.
            TarsilRunPreparation::drop(entry.dispatcher.get());
            entry.dispatcher->closeDown();
        });
    }
}

QString TarsilFamilies::settingName(TarsilContext& context, int family, char command)
{
    const QString name = namesOf(context, family).value(command).name;
    // A command without a name is shown as its byte, in two hexadecimal digits. The cast to quint8
    // matters where char is signed: the byte 0xC3 would be -61 there, while through quint8 it is
    // 195 and gives "0xc3".
    return name.isEmpty() ? QStringLiteral("0x%1").arg(int(quint8(command)), 2, 16, QLatin1Char('0')) : name;
}

bool TarsilFamilies::readsCalibration(TarsilContext& context, int family, char command)
{
    // A command that is not in the table gives a default Setting, so the answer is false for it
    // and for a family that reads nothing.
    return namesOf(context, family).value(command).calibration;
}

TarsilFamilies::Calibration TarsilFamilies::calibration(int family)
{
    const Row* row = rowOf(family);
    return row ? row->calibration : NoCalibration;
}

QDialog* TarsilFamilies::calibrationDialog(TarsilContext& context, int family, bool developerMode, QWidget* parent)
{
    QDialog* dialog = nullptr;
    if (calibration(family) == CalibrationDialog)
        visit(context, family,
              [&](auto& entry) { dialog = ::calibrationDialog(context, entry, developerMode, parent); });
    return dialog;
}

QString TarsilFamilies::examplesFolder(int family)
{
    const Row* row = rowOf(family);
    // The column is null for the Tarsil Mod, so it is tested along with the row; both cases give a
    // null string.
    return row && row->examples ? QString::fromLatin1(row->examples) : QString();
}
