#include "app/TarsilFamilies.h"

#include "drivers/alto/QuorinDriver_Alto_CommRequest.h"
#include "drivers/generic/QuorinDriver_Generic_CommRequest.h"

#include <QHash>

namespace {

typedef QHash<char, QString> Names;

Names tarsilINames()
{
    typedef Tarsil_I_RequestDispatcher D;
    return {{char(D::ReadSampling), QStringLiteral("sampling")},
            {char(D::ReadStopwatch), QStringLiteral("stopwatch")},
            {char(D::ReadPWM), QStringLiteral("PWM output")},
            {char(D::ReadDAC), QStringLiteral("signal generator")},
            {char(D::ReadUserData), QStringLiteral("calibration")}};
}

Names tarsilIINames()
{
    typedef Tarsil_II_RequestDispatcher D;
    return {{char(D::ReadSampling), QStringLiteral("sampling")},
            {char(D::ReadStopwatch), QStringLiteral("stopwatch")},
            {char(D::ReadPWMFrequency), QStringLiteral("PWM frequency")},
            {char(D::ReadPWM1), QStringLiteral("PWM output 1")},
            {char(D::ReadPWM2), QStringLiteral("PWM output 2")},
            {char(D::ReadDAC1), QStringLiteral("signal generator 1")},
            {char(D::ReadDAC2), QStringLiteral("signal generator 2")},
            {char(D::ReadTriggerLevel), QStringLiteral("trigger level")},
            {char(D::ReadUserData), QStringLiteral("calibration")},
            {char(D::ReadDACCalibration), QStringLiteral("signal generator calibration")}};
}

Names altoNames()
{
    typedef QuorinDriver_Alto_CommRequest R;
    return {{char(R::GetVoltage), QStringLiteral("voltage")},
            {char(R::GetPolarity), QStringLiteral("polarity")},
            {char(R::GetSampling), QStringLiteral("sampling")},
            {char(R::GetPWMFrequency), QStringLiteral("PWM frequency")},
            {char(R::GetPWM), QStringLiteral("PWM output")},
            {char(R::GetUserData), QStringLiteral("calibration")},
            {char(R::GetSupplyState), QStringLiteral("supply state")}};
}

// The Generic family's command bytes depend on the model.
Names genericNames(const DeviceProductId& model)
{
    typedef QuorinDriver_Generic_CommRequest R;
    const auto byte = [&](int type) { return R(type, model).command(); };
    return {{byte(R::GetVoltage), QStringLiteral("voltage")},
            {byte(R::GetPolarity), QStringLiteral("polarity")},
            {byte(R::GetUserData), QStringLiteral("calibration")},
            {byte(R::GetPositiveUserData), QStringLiteral("calibration of the positive output")},
            {byte(R::GetNegativeUserData), QStringLiteral("calibration of the negative output")},
            {byte(R::GetSupplyState), QStringLiteral("supply state")}};
}

Names trioNames()
{
    typedef Tarsil_QuorinTrio_RequestDispatcher D;
    return {{char(D::GetVoltage1), QStringLiteral("voltage 1")},
            {char(D::GetVoltage2), QStringLiteral("voltage 2")},
            {char(D::GetVoltage3), QStringLiteral("voltage 3")},
            {char(D::GetSampling), QStringLiteral("sampling")},
            {char(D::GetPWMFrequency), QStringLiteral("PWM frequency")},
            {char(D::GetPWM1), QStringLiteral("PWM output 1")},
            {char(D::GetPWM2), QStringLiteral("PWM output 2")},
            {char(D::GetUserData), QStringLiteral("calibration")},
            {char(D::GetSupplyState), QStringLiteral("supply state")},
            {char(D::GetRunMeasurement), QStringLiteral("measurement")}};
}

Names wavoNames()
{
    typedef Tarsil_QuorinWavo_RequestDispatcher D;
    return {{char(D::GetVoltage), QStringLiteral("voltage")},
            {char(D::GetSupplyState), QStringLiteral("supply state")},
            {char(D::GetCurrentCalibration), QStringLiteral("current calibration")}};
}

Names modNames()
{
    typedef Tarsil_Mod_RequestDispatcher D;
    return {{char(D::ReadSampling), QStringLiteral("sampling")},
            {char(D::ReadExtension), QStringLiteral("extension board")}};
}

} // namespace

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
    });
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

void TarsilFamilies::prepareForClose(TarsilContext& context, int family)
{
    visit(context, family, [](auto& entry) { entry.dispatcher->prepareForClose(); });
}

QString TarsilFamilies::settingName(TarsilContext& context, int family, char command)
{
    Names names;
    switch (family) {
    case TarsilContext::TarsilI: names = tarsilINames(); break;
    case TarsilContext::TarsilII: names = tarsilIINames(); break;
    case TarsilContext::QuorinAlto: names = altoNames(); break;
    case TarsilContext::QuorinGeneric:
    case TarsilContext::QuorinGeneric2: names = genericNames(context.connectionState.productId()); break;
    case TarsilContext::QuorinTrio: names = trioNames(); break;
    case TarsilContext::QuorinWavo: names = wavoNames(); break;
    case TarsilContext::TarsilMod: names = modNames(); break;
    default: break;
    }
    const QString name = names.value(command);
    return name.isEmpty() ? QStringLiteral("0x%1").arg(int(quint8(command)), 2, 16, QLatin1Char('0')) : name;
}
