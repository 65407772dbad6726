#pragma once

#include "app/TarsilFamilyEntry.h"
#include "device/USBConnectionState.h"
#include "frontend/alto/Tarsil_QuorinAlto_Document.h"
#include "frontend/alto/Tarsil_QuorinAlto_RequestDispatcher.h"
#include "frontend/alto/Tarsil_QuorinAlto_StreamInterpreter.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinCalma_Document.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinCalma_RequestDispatcher.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinOndo_Document.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinOndo_RequestDispatcher.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinWavo_Document.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinWavo_RequestDispatcher.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinWavo_StreamInterpreter.h"
#include "frontend/generic/Tarsil_QuorinGeneric_Document.h"
#include "frontend/generic/Tarsil_QuorinGeneric_RequestDispatcher.h"
#include "frontend/mod/Tarsil_Mod_Document.h"
#include "frontend/mod/Tarsil_Mod_RequestDispatcher.h"
#include "frontend/mod/Tarsil_Mod_StreamInterpreter.h"
#include "frontend/tarsil1/Tarsil_I_Document.h"
#include "frontend/tarsil1/Tarsil_I_RequestDispatcher.h"
#include "frontend/tarsil1/Tarsil_I_StreamInterpreter.h"
#include "frontend/tarsil2/Tarsil_II_Document.h"
#include "frontend/tarsil2/Tarsil_II_RequestDispatcher.h"
#include "frontend/tarsil2/Tarsil_II_StreamInterpreter.h"
#include "frontend/trio/Tarsil_QuorinTrio_Document.h"
#include "frontend/trio/Tarsil_QuorinTrio_RequestDispatcher.h"
#include "frontend/trio/Tarsil_QuorinTrio_StreamInterpreter.h"
#include "plot/PlotDataStream.h"
#include "settings/TarsilGlobalSettings.h"
#include "update/PackageFirmwareUpdater.h"
#include "update/TarsilPackageCustomJob.h"

#include <boost/shared_ptr.hpp>

// The device context of the program: the connection state, the data stream, the global
// settings, the family number of the connected instrument, the firmware updater with its custom
// job, and every family's Document,
// dispatcher and interpreter. All instrument objects exist for the whole run; a connection only
// decides which family is active. Members are built in declaration order and destroyed in
// reverse, so the connection state, built first, closes an open instrument last.
struct TarsilContext
{
    // Family numbers of deviceType; what each family is and does is TarsilFamilies' table.
    enum Family {
        NoFamily = 0,
        TarsilI = 1,
        TarsilII = 2,
        QuorinAlto = 3,
        QuorinGeneric = 4,
        QuorinTrio = 5,
        QuorinGeneric2 = 6,
        TarsilMod = 7,
        QuorinCalma = 8,
        QuorinWavo = 9,
        QuorinOndo = 10
    };

    USBConnectionState connectionState{USBConnectionState::PacketProtocol};
    PlotDataStream dataStream;
    TarsilGlobalSettings globalSettings;
    int deviceType = 0;
    // The firmware check the connection state runs at every connection, and the job that keeps
    // the calibration across an update; both filled by the main window.
    boost::shared_ptr<PackageFirmwareUpdater> firmwareUpdater;
    boost::shared_ptr<TarsilPackageCustomJob> customJob;

    // Each family declares whether the program reads its calibration (TarsilFamilyEntry).
    TarsilFamilyEntry<Tarsil_I_Document, Tarsil_I_RequestDispatcher, TarsilCalibration::Read,
                      Tarsil_I_StreamInterpreter>
        tarsilI;
    TarsilFamilyEntry<Tarsil_II_Document, Tarsil_II_RequestDispatcher, TarsilCalibration::Read,
                      Tarsil_II_StreamInterpreter>
        tarsilII;
    TarsilFamilyEntry<Tarsil_Mod_Document, Tarsil_Mod_RequestDispatcher, TarsilCalibration::NotRead,
                      Tarsil_Mod_StreamInterpreter>
        tarsilMod;
    TarsilFamilyEntry<Tarsil_QuorinAlto_Document, Tarsil_QuorinAlto_RequestDispatcher, TarsilCalibration::Read,
                      Tarsil_QuorinAlto_StreamInterpreter>
        quorinAlto;
    TarsilFamilyEntry<Tarsil_QuorinGeneric_Document, Tarsil_QuorinGeneric_RequestDispatcher, TarsilCalibration::Read>
        quorinGeneric;
    TarsilFamilyEntry<Tarsil_QuorinTrio_Document, Tarsil_QuorinTrio_RequestDispatcher, TarsilCalibration::Read,
                      Tarsil_QuorinTrio_StreamInterpreter>
        quorinTrio;
    TarsilFamilyEntry<Tarsil_QuorinCalma_Document, Tarsil_QuorinCalma_RequestDispatcher, TarsilCalibration::NotRead>
        quorinCalma;
    TarsilFamilyEntry<Tarsil_QuorinOndo_Document, Tarsil_QuorinOndo_RequestDispatcher, TarsilCalibration::NotRead>
        quorinOndo;
    TarsilFamilyEntry<Tarsil_QuorinWavo_Document, Tarsil_QuorinWavo_RequestDispatcher, TarsilCalibration::Read,
                      Tarsil_QuorinWavo_StreamInterpreter>
        quorinWavo;
};
