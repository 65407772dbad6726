#pragma once

#include "app/TarsilContext.h"

#include <QString>

#include <type_traits>
#include <utility>

class TarsilRequestDispatcherBase;

// The one place that maps a family number to its objects in the device context: its Document,
// request dispatcher and interpreter (the entry), and what the program does with them whatever
// the family: install it on the data stream, read its settings or its calibration, put it into
// its safe state at close, name what it reads.
class TarsilFamilies
{
public:
    // Calls f with the family's entry (TarsilFamilyEntry) and returns true; false, without a
    // call, for a family number no family has.
    template <class F>
    static bool visit(TarsilContext& context, int family, F&& f);
    // Whether a family has this number.
    static bool exists(int family);

    // Creates every family's dispatcher and interpreter and ties the dispatchers to their
    // Documents and to the context's connection.
    static void create(TarsilContext& context);

    // The family's request dispatcher; null for no family.
    static TarsilRequestDispatcherBase* dispatcher(TarsilContext& context, int family);
    // The owner of the Document's reads at the dispatcher; null for no family.
    static const void* document(TarsilContext& context, int family);

    // Makes the family the connected one: its dispatcher and interpreter on the data stream (a
    // family without a stream gets none), the Generic Document told its model, the requests
    // an earlier connection left unanswered forgotten, and every value an earlier connection
    // read forgotten by the Document (forgetReadValues): the calibration back to the nominal
    // one, so that nothing is converted with another instrument's calibration, the settings
    // back to a new Document's, and the supply state not read until the supply answers.
    static void install(TarsilContext& context, int family, const DeviceProductId& id);
    // Whether the bootloader of an instrument of this identity needs the unlock text to enter
    // it for an update: true or false where known; for other identities the updater's flag
    // stays as it is (false returned, *known false).
    static bool sendsUnlockText(const DeviceProductId& id, bool* known);

    // The family opens scripts; a Tarsil Mod does not: it shows the panel of its extension
    // board, which it reads at the connection.
    static bool opensScripts(int family);
    // Posts the reads of every setting the Document keeps (the Tarsil Mod: its extension board
    // first); false when the family reads nothing.
    static bool readSettings(TarsilContext& context, int family);
    // Posts the reads of what a script does not set: the calibration and user data; false for a
    // family that keeps no calibration in the program (Calma, Ondo, Tarsil Mod).
    static bool readCalibration(TarsilContext& context, int family);
    // After the calibration was read again: sends again what was sent converted with the
    // nominal calibration (a supply's set point). The families that convert what they measure
    // when a run begins send nothing.
    static void sendConvertedAgain(TarsilContext& context, int family);
    // Sends the requests that leave a supply in its safe state (owner: the dispatcher's
    // closeOwner); a Tarsil Mod asks its run to stop; the Tarsil I and II send nothing.
    static void prepareForClose(TarsilContext& context, int family);

    // What a user calls the setting a read command of the family reads ("signal generator 1",
    // "calibration"); the command in hexadecimal for one not named.
    static QString settingName(TarsilContext& context, int family, char command);
    // Whether the read command reads the instrument's calibration (what converts its values).
    static bool readsCalibration(TarsilContext& context, int family, char command);

    // The family's calibration procedure for the calibrate button (developer mode).
    enum Calibration {
        NoCalibration,         // none: the button is disabled
        CalibrationNotSupported, // the button says the family cannot be calibrated
        CalibrationDialog      // the dialog of CalibrationDialogFactory::Family *dialog
    };
    static Calibration calibration(int family, int* dialog);

    // The folder of the family's example scripts below the examples folder; empty for a family
    // without scripts.
    static QString examplesFolder(int family);
};

namespace TarsilFamiliesDetail {

template <class Entry, class = void>
struct CalibrationRead : std::false_type
{
};

template <class Entry>
struct CalibrationRead<Entry, std::void_t<decltype(std::declval<Entry&>().document.readCalibrationFromDevice(
                                 std::declval<Entry&>().dispatcher))>> : std::true_type
{
};

template <class Entry, class = void>
struct Streaming : std::false_type
{
};

template <class Entry>
struct Streaming<Entry, std::void_t<decltype(std::declval<Entry&>().interpreter)>> : std::true_type
{
};

} // namespace TarsilFamiliesDetail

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
