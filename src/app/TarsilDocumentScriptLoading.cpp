// The Documents' loadFromScript operations. They belong to the Document classes, but read the
// script file of this layer, so they are defined here, next to the script reader.
#include "app/TarsilScriptFile.h"

#include "frontend/alto/Tarsil_QuorinAlto_Document.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinCalma_Document.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinOndo_Document.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinWavo_Document.h"
#include "frontend/generic/Tarsil_QuorinGeneric_Document.h"
#include "frontend/tarsil1/Tarsil_I_Document.h"
#include "frontend/tarsil2/Tarsil_II_Document.h"
#include "frontend/trio/Tarsil_QuorinTrio_Document.h"

// Overwrites the members one by one with the script's values, so nothing of an earlier script
// stays in those listed. It gets no dispatcher: the values change in the Document only, and
// sending them is a step of its own.
void Tarsil_I_Document::loadFromScript(const TarsilScriptFile& script)
{
    m_mode = script.getMode();
    m_sampling = script.getTarsil_I_DriverSampling();
    m_stopwatch = script.getTarsil_I_DriverStopwatch();
    m_pwm = script.getTarsil_I_DriverPWM();
    m_dac = script.getTarsil_I_DriverDAC();
    m_preStartActions = script.getPreStartActions();
    m_postStartActions = script.getPostStartActions();
    m_postStopActions = script.getPostStopActions();
    m_loopSettings = script.getLoopSettings();
}

// The PWM frequency is one value beside two outputs, so it is loaded apart from them, while each
// output and each signal generator has its own settings.
void Tarsil_II_Document::loadFromScript(const TarsilScriptFile& script)
{
    m_mode = script.getMode();
    m_sampling = script.getTarsil_II_DriverSampling();
    m_stopwatch = script.getTarsil_II_DriverStopwatch();
    m_pwmFrequency = script.getTarsil_II_DriverPWMFrequency();
    m_pwm1 = script.getTarsil_II_DriverPWM1();
    m_pwm2 = script.getTarsil_II_DriverPWM2();
    m_dac1 = script.getTarsil_II_DriverDAC1();
    m_dac2 = script.getTarsil_II_DriverDAC2();
    m_triggerLevel = script.getTarsil_II_DriverTriggerLevel();
    m_preStartActions = script.getPreStartActions();
    m_postStartActions = script.getPostStartActions();
    m_postStopActions = script.getPostStopActions();
    m_loopSettings = script.getLoopSettings();
}

void Tarsil_QuorinAlto_Document::loadFromScript(const TarsilScriptFile& script)
{
    m_sampling = script.getQuorinDriver_Alto_Sampling();
    m_voltage = script.getQuorinDriver_Alto_Voltage();
    m_polarity = script.getQuorinDriver_Alto_Polarity();
    m_pwm = script.getQuorinDriver_Alto_PWM();
    m_pwmFrequency = script.getQuorinDriver_Alto_PWMFrequency();
    m_preStartActions = script.getPreStartActions();
    m_postStartActions = script.getPostStartActions();
    m_postStopActions = script.getPostStopActions();
    m_loopSettings = script.getLoopSettings();
}

// Takes the three action lists but no loop settings, the one load here that has the former without
// the latter.
void Tarsil_QuorinTrio_Document::loadFromScript(const TarsilScriptFile& script)
{
    m_sampling = script.getQuorinDriver_Trio_Sampling();
    m_runMeasurement = script.getQuorinDriver_Trio_RunMeasurement();
    m_voltage1 = script.getQuorinDriver_Trio_Voltage1();
    m_voltage2 = script.getQuorinDriver_Trio_Voltage2();
    m_voltage3 = script.getQuorinDriver_Trio_Voltage3();
    m_pwm1 = script.getQuorinDriver_Trio_PWM1();
    m_pwm2 = script.getQuorinDriver_Trio_PWM2();
    m_pwmFrequency = script.getQuorinDriver_Trio_PWMFrequency();
    m_preStartActions = script.getPreStartActions();
    m_postStartActions = script.getPostStartActions();
    m_postStopActions = script.getPostStopActions();
}

// Voltage and sampling are all that is taken: no action lists and no loop settings reach this
// Document from a script.
void Tarsil_QuorinWavo_Document::loadFromScript(const TarsilScriptFile& script)
{
    m_voltage = script.getQuorinDriver_Wavo_Voltage();
    m_sampling = script.getQuorinDriver_Wavo_Sampling();
}

// Calma, Ondo and Generic scripts are read with the same element table (SupplyElements), yet each
// Document asks the getter of its own family.
void Tarsil_QuorinCalma_Document::loadFromScript(const TarsilScriptFile& script)
{
    m_voltage = script.getQuorinDriver_Calma_Voltage();
}

// Like the Calma's load, the voltage alone.
void Tarsil_QuorinOndo_Document::loadFromScript(const TarsilScriptFile& script)
{
    m_voltage = script.getQuorinDriver_Ondo_Voltage();
}

// The model the Document was given at the connection is not assigned, so opening a script does not
// change which command bytes and calibration apply.
void Tarsil_QuorinGeneric_Document::loadFromScript(const TarsilScriptFile& script)
{
    m_voltage = script.getQuorinDriver_Generic_Voltage();
    m_preStartActions = script.getPreStartActions();
    m_postStartActions = script.getPostStartActions();
    m_postStopActions = script.getPostStopActions();
    m_loopSettings = script.getLoopSettings();
}
