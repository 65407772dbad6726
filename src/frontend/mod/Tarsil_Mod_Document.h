#pragma once

#include "drivers/mod/Tarsil_Mod_DriverExtension.h"
#include "drivers/mod/Tarsil_Mod_DriverSampling.h"
#include "frontend/TarsilReads.h"

#include <QObject>

#include <boost/shared_ptr.hpp>

class Tarsil_Mod_RequestDispatcher;

// The program's live state of a connected Tarsil Mod: the extension board it reports and the
// sampling block that starts its stream. No script drives a Mod, so there are no actions, loop
// settings or calibration. The accessors return the members themselves.
class Tarsil_Mod_Document : public QObject
{
public:
    Tarsil_Mod_Document();
    ~Tarsil_Mod_Document() override;

    Tarsil_Mod_DriverSampling& getSampling() { return m_sampling; }
    Tarsil_Mod_DriverExtension& getExtension() { return m_extension; }

    // Asks the instrument which extension board it carries (0x41, the Document as owner). The
    // result of the post is not looked at: without a reply the board stays not read, as every
    // connection starts (forgetReadValues).
    void readAllFromDevice(const boost::shared_ptr<Tarsil_Mod_RequestDispatcher>& dispatcher);

    // At a connection (whatever it reads), so that nothing an earlier connection read stays: the
    // extension board is not read (Tarsil_Mod_DriverExtension::notRead), and its panel that of an
    // instrument without a board until the board is read. The sampling block is the panel's own
    // setting.
    void forgetReadValues(TarsilReads reads);

private:
    Tarsil_Mod_DriverSampling m_sampling;
    Tarsil_Mod_DriverExtension m_extension;
};
