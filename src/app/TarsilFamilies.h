#pragma once

#include "app/TarsilContext.h"

#include <QList>
#include <QString>

class QDialog;
class QWidget;
class TarsilRequestDispatcherBase;
struct TarsilScriptSource;

// The one place that tells families apart. Per family number (TarsilContext::Family) it holds
// one table row: the instrument identity that selects it, the name a user knows it by, the
// element table its scripts are read with, whether it reads its settings at a connection, its
// calibration procedure, its bootloader's unlock text, the folder of its example scripts and
// the names of its reads; and it maps the number to the family's objects in the device
// context: its Document, request dispatcher and interpreter (the entry, which declares whether
// its calibration is read). What the program does with them whatever the family goes through
// here: install it on the data stream, read its settings or its calibration, put it into its
// safe state at close, name what it reads, hand its Documents to a script, aim its calibration
// dialog, show a Tarsil Mod's board.
class TarsilFamilies
{
public:
    // Calls f with the family's entry (TarsilFamilyEntry) and returns true; false, without a
    // call, for a family number no family has.
    template <class F>
    static bool visit(TarsilContext& context, int family, F&& f);
    // Whether a family has this number.
    static bool exists(int family);
    // The numbers of every family, in the table's order.
    static QList<int> families();
    // The family number of an instrument identity; 0 (NoFamily) for an identity no family
    // serves.
    static int of(const DeviceProductId& id);
    // The name a user knows a family by ("Tarsil II", "Quorin Trio"); empty for no family.
    static QString name(int family);

    // Creates every family's dispatcher and interpreter and ties the dispatchers to their
    // Documents and to the context's connection, which brings an instrument to rest with its
    // family's stop as a connection begins.
    static void create(TarsilContext& context);

    // The family's request dispatcher; null for no family.
    static TarsilRequestDispatcherBase* dispatcher(TarsilContext& context, int family);
    // The owner of the Document's reads at the dispatcher; null for no family.
    static const void* document(TarsilContext& context, int family);

    // Makes the family the connected one: its dispatcher and interpreter on the data stream (a
    // family without a stream gets none), the Generic Document told its model, the requests
    // an earlier connection left unanswered forgotten, and what every connection reads again
    // forgotten by the Document (forgetReadValues): the calibration back to the nominal one, so
    // that nothing is converted with another instrument's calibration, the supply state not
    // read until the supply answers, a Tarsil Mod's board not read. What was set stays.
    static void install(TarsilContext& context, int family, const DeviceProductId& id);
    // Whether the bootloader of an instrument of this identity needs the unlock text to enter
    // it for an update: true or false where known; for other identities the updater's flag
    // stays as it is (false returned, *known false).
    static bool sendsUnlockText(const DeviceProductId& id, bool* known);

    // Which of the script reader's element tables reads a family's scripts.
    enum ScriptElements {
        NoScriptElements, // nothing below "config" is read (a Tarsil Mod, no family)
        TarsilIElements,
        TarsilIIElements,
        AltoElements,
        TrioElements,
        WavoElements,
        SupplyElements // Generic, Calma, Ondo: the panels alone
    };
    static ScriptElements scriptElements(int family);
    // The family opens scripts; a Tarsil Mod does not: it shows the panel of its extension
    // board, which it reads at the connection.
    static bool opensScripts(int family);
    // What a script read now starts from: the connected family's number, every family's
    // Document and the connected instrument's identity and firmware version.
    static TarsilScriptSource scriptSource(TarsilContext& context);
    // The panel of a family that shows its extension board rather than scripts (a Tarsil Mod):
    // what its Document holds; null for any other family.
    static QWidget* boardPanel(TarsilContext& context, int family, QWidget* parent);

    // Posts the reads of every setting the Document keeps (the Tarsil Mod: its extension board
    // first), which the Document forgets first; false when the family reads nothing (Calma,
    // Ondo: their panels ask for what they show).
    static bool readSettings(TarsilContext& context, int family);
    // Posts the reads of what a script does not set: the calibration and user data; false for a
    // family whose entry declares that its calibration is not read (Calma, Ondo, Tarsil Mod).
    static bool readCalibration(TarsilContext& context, int family);
    // After the calibration was read again: sends again what was sent converted with the
    // nominal calibration (a supply's set point). The families that convert what they measure
    // when a run begins send nothing.
    static void sendConvertedAgain(TarsilContext& context, int family);
    // Sends the requests that leave a supply in its safe state (owner: the dispatcher's
    // closeOwner), and after them the family's stop when the instrument runs or streams
    // (runGoing: a run of the window, or a stream it never asked for); a Tarsil Mod asks its
    // stream to stop; a Tarsil I or II asks its run to stop when one was going, and sends
    // nothing else.
    static void prepareForClose(TarsilContext& context, int family, bool runGoing);
    // As a connection ends: posts the family's stop of its run or stream, written and never
    // waited for (TarsilRequestDispatcherBase::postLastStop); receiver gets its event once it
    // was written. Null for a family without one (Wavo, the supplies without a run).
    static DeviceICommRequestPtr postLastStop(TarsilContext& context, int family, QObject* receiver);
    // The window has closed: every family's dispatcher sends only its close's requests from now
    // on, and the runs waiting for a preparation never start.
    static void closeDown(TarsilContext& context);

    // What a user calls the setting a read command of the family reads ("signal generator 1",
    // "calibration"); the command in hexadecimal for one not named.
    static QString settingName(TarsilContext& context, int family, char command);
    // Whether the read command reads the instrument's calibration (what converts its values).
    static bool readsCalibration(TarsilContext& context, int family, char command);

    // The family's calibration procedure for the calibrate button (developer mode).
    enum Calibration {
        NoCalibration,           // none: the button is disabled
        CalibrationNotSupported, // the button says the family cannot be calibrated
        CalibrationDialog        // the family's calibration dialog (calibrationDialog)
    };
    static Calibration calibration(int family);
    // The family's calibration dialog with the parent, aimed at the family's Document,
    // dispatcher, interpreter and the data stream; null outside developer mode and for a family
    // without one.
    static QDialog* calibrationDialog(TarsilContext& context, int family, bool developerMode, QWidget* parent);

    // The folder of the family's example scripts below the examples folder; empty for a family
    // without scripts.
    static QString examplesFolder(int family);
};

template <class F>
bool TarsilFamilies::visit(TarsilContext& c, int family, F&& f)
{
    switch (family) {
    case TarsilContext::TarsilI: f(c.tarsilI); return true;
    case TarsilContext::TarsilII: f(c.tarsilII); return true;
    case TarsilContext::QuorinAlto: f(c.quorinAlto); return true;
    case TarsilContext::QuorinGeneric:
    case TarsilContext::QuorinGeneric2: f(c.quorinGeneric); return true;
    case TarsilContext::QuorinTrio: f(c.quorinTrio); return true;
    case TarsilContext::TarsilMod: f(c.tarsilMod); return true;
    case TarsilContext::QuorinCalma: f(c.quorinCalma); return true;
    case TarsilContext::QuorinWavo: f(c.quorinWavo); return true;
    case TarsilContext::QuorinOndo: f(c.quorinOndo); return true;
    default: return false;
    }
}
