#include "app/TarsilFamilies.h"

#include "drivers/alto/QuorinDriver_Alto_CommRequest.h"
#include "drivers/generic/QuorinDriver_Generic_CommRequest.h"
#include "frontend/calibration/CalibrationDialogFactory.h"

#include <QHash>

namespace {

// What a read command of a family reads: the name a user knows it by, and whether it is the
// instrument's calibration.
struct Setting
{
    QString name;
    bool calibration = false;
};

typedef QHash<char, Setting> Names;

const bool Calibration = true;

Names tarsilINames()
{
    typedef Tarsil_I_RequestDispatcher D;
    return {{char(D::ReadSampling), {QStringLiteral("sampling")}},
            {char(D::ReadStopwatch), {QStringLiteral("stopwatch")}},
            {char(D::ReadPWM), {QStringLiteral("PWM output")}},
            {char(D::ReadDAC), {QStringLiteral("signal generator")}},
            {char(D::ReadUserData), {QStringLiteral("calibration"), Calibration}}};
}

Names tarsilIINames()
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

Names altoNames()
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

// The Generic family's command bytes depend on the model.
Names genericNames(const DeviceProductId& model)
{
    typedef QuorinDriver_Generic_CommRequest R;
    const auto byte = [&](int type) { return R(type, model).command(); };
    return {{byte(R::GetVoltage), {QStringLiteral("voltage")}},
            {byte(R::GetPolarity), {QStringLiteral("polarity")}},
            {byte(R::GetUserData), {QStringLiteral("calibration"), Calibration}},
            {byte(R::GetPositiveUserData), {QStringLiteral("calibration of the positive output"), Calibration}},
            {byte(R::GetNegativeUserData), {QStringLiteral("calibration of the negative output"), Calibration}},
            {byte(R::GetSupplyState), {QStringLiteral("supply state")}}};
}

Names trioNames()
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

Names wavoNames()
{
    typedef Tarsil_QuorinWavo_RequestDispatcher D;
    return {{char(D::GetVoltage), {QStringLiteral("voltage")}},
            {char(D::GetSupplyState), {QStringLiteral("supply state")}},
            {char(D::GetCurrentCalibration), {QStringLiteral("current calibration"), Calibration}}};
}

Names modNames()
{
    typedef Tarsil_Mod_RequestDispatcher D;
    return {{char(D::ReadSampling), {QStringLiteral("sampling")}},
            {char(D::ReadExtension), {QStringLiteral("extension board")}}};
}

Names namesOf(TarsilContext& context, int family)
{
    switch (family) {
    case TarsilContext::TarsilI: return tarsilINames();
    case TarsilContext::TarsilII: return tarsilIINames();
    case TarsilContext::QuorinAlto: return altoNames();
    case TarsilContext::QuorinGeneric:
    case TarsilContext::QuorinGeneric2: return genericNames(context.connectionState.productId());
    case TarsilContext::QuorinTrio: return trioNames();
    case TarsilContext::QuorinWavo: return wavoNames();
    case TarsilContext::TarsilMod: return modNames();
    default: return Names();
    }
}

template <class Entry>
void attach(Entry& entry, USBConnectionState* connection)
{
    entry.dispatcher->setDocument(&entry.document);
    entry.dispatcher->setConnection(connection);
}

} // namespace

bool TarsilFamilies::exists(int family)
{
    switch (family) {
    case TarsilContext::TarsilI:
    case TarsilContext::TarsilII:
    case TarsilContext::QuorinAlto:
    case TarsilContext::QuorinGeneric:
    case TarsilContext::QuorinGeneric2:
    case TarsilContext::QuorinTrio:
    case TarsilContext::TarsilMod:
    case TarsilContext::QuorinCalma:
    case TarsilContext::QuorinWavo:
    case TarsilContext::QuorinOndo: return true;
    default: return false;
    }
}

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
}

TarsilRequestDispatcherBase* TarsilFamilies::dispatcher(TarsilContext& context, int family)
{
    TarsilRequestDispatcherBase* found = nullptr;
    visit(context, family, [&](auto& entry) { found = entry.dispatcher.get(); });
    return found;
}

const void* TarsilFamilies::document(TarsilContext& context, int family)
{
    const void* found = nullptr;
    visit(context, family, [&](auto& entry) { found = &entry.document; });
    return found;
}

void TarsilFamilies::install(TarsilContext& context, int family, const DeviceProductId& id)
{
    if (family == TarsilContext::QuorinGeneric || family == TarsilContext::QuorinGeneric2)
        context.quorinGeneric.document.setModel(id);
    visit(context, family, [&](auto& entry) {
        typedef std::remove_reference_t<decltype(entry)> Entry;
        context.dataStream.setDispatcher(entry.dispatcher);
        if constexpr (TarsilFamiliesDetail::Streaming<Entry>::value)
            context.dataStream.setInterpreter(entry.interpreter);
        else
            context.dataStream.setInterpreter(boost::shared_ptr<PlotDataStream::IStreamInterpreter>());
        entry.dispatcher->clearPendingRequests();
        entry.document.forgetReadValues();
    });
}

bool TarsilFamilies::sendsUnlockText(const DeviceProductId& id, bool* known)
{
    *known = false;
    if (id.variant != 1)
        return false;
    switch (TarsilContext::familyOf(id)) {
    case TarsilContext::TarsilI: *known = true; return false;
    case TarsilContext::TarsilII:
    case TarsilContext::QuorinAlto:
    case TarsilContext::QuorinTrio:
    case TarsilContext::QuorinGeneric: *known = true; return true;
    default: return false;
    }
}

bool TarsilFamilies::opensScripts(int family)
{
    return exists(family) && family != TarsilContext::TarsilMod;
}

bool TarsilFamilies::readSettings(TarsilContext& context, int family)
{
    // A Calma or an Ondo reads nothing: its panels ask for what they show.
    if (family == TarsilContext::QuorinCalma || family == TarsilContext::QuorinOndo)
        return false;
    return visit(context, family, [&](auto& entry) { entry.document.readAllFromDevice(entry.dispatcher); });
}

bool TarsilFamilies::readCalibration(TarsilContext& context, int family)
{
    bool read = false;
    visit(context, family, [&](auto& entry) {
        typedef std::remove_reference_t<decltype(entry)> Entry;
        if constexpr (TarsilFamiliesDetail::CalibrationRead<Entry>::value) {
            entry.document.readCalibrationFromDevice(entry.dispatcher);
            read = true;
        }
    });
    return read;
}

void TarsilFamilies::sendConvertedAgain(TarsilContext& c, int family)
{
    if (family == TarsilContext::QuorinAlto) {
        Tarsil_QuorinAlto_Document& d = c.quorinAlto.document;
        c.quorinAlto.dispatcher->sendCommand(QuorinDriver_Alto_CommRequest::SetVoltage,
                                             d.getVoltage().toRawData(d.getUserData(), d.getPolarity()));
    } else if (family == TarsilContext::QuorinGeneric || family == TarsilContext::QuorinGeneric2) {
        Tarsil_QuorinGeneric_Document& d = c.quorinGeneric.document;
        c.quorinGeneric.dispatcher->sendOperation(QuorinDriver_Generic_CommRequest::SetVoltage,
                                                  d.getVoltage().toRawData(d.activeUserData()));
    }
}

void TarsilFamilies::prepareForClose(TarsilContext& context, int family)
{
    visit(context, family, [](auto& entry) { entry.dispatcher->prepareForClose(); });
}

QString TarsilFamilies::settingName(TarsilContext& context, int family, char command)
{
    const QString name = namesOf(context, family).value(command).name;
    return name.isEmpty() ? QStringLiteral("0x%1").arg(int(quint8(command)), 2, 16, QLatin1Char('0')) : name;
}

bool TarsilFamilies::readsCalibration(TarsilContext& context, int family, char command)
{
    return namesOf(context, family).value(command).calibration;
}

TarsilFamilies::Calibration TarsilFamilies::calibration(int family, int* dialog)
{
    switch (family) {
    case TarsilContext::TarsilI: *dialog = CalibrationDialogFactory::TarsilI; return CalibrationDialog;
    case TarsilContext::TarsilII: *dialog = CalibrationDialogFactory::TarsilII; return CalibrationDialog;
    case TarsilContext::QuorinAlto: *dialog = CalibrationDialogFactory::Alto; return CalibrationDialog;
    case TarsilContext::QuorinGeneric:
    case TarsilContext::QuorinGeneric2: *dialog = CalibrationDialogFactory::Generic; return CalibrationDialog;
    case TarsilContext::TarsilMod: return CalibrationNotSupported;
    default: return NoCalibration;
    }
}

QString TarsilFamilies::examplesFolder(int family)
{
    switch (family) {
    case TarsilContext::TarsilI: return QStringLiteral("tarsil1");
    case TarsilContext::TarsilII: return QStringLiteral("tarsil2");
    case TarsilContext::QuorinAlto: return QStringLiteral("alto");
    case TarsilContext::QuorinGeneric:
    case TarsilContext::QuorinGeneric2: return QStringLiteral("generic");
    case TarsilContext::QuorinTrio: return QStringLiteral("trio");
    case TarsilContext::QuorinCalma: return QStringLiteral("calma");
    case TarsilContext::QuorinWavo: return QStringLiteral("wavo");
    case TarsilContext::QuorinOndo: return QStringLiteral("ondo");
    default: return QString();
    }
}
