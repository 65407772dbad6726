// The control panel of a Quorin power supply: one class for every supply model, each with its
// own constructor, slots and state display. Each model's layout (which controls it has, how
// they are bound to the Document and connected to the slots) is built by a class of its own:
// TarsilPSUAltoLayout, TarsilPSUTrioLayout, TarsilPSUGenericLayout, TarsilPSUCalmaLayout,
// TarsilPSUWavoLayout and TarsilPSUOndoLayout, from the shared TarsilPSULayoutParts.
//
// A panel writes to the instrument only through the family's request dispatcher (edits and
// presses without owner, so nothing is dropped as a duplicate, and the result is never looked
// at) and learns what the instrument did only through the Document: it polls the supply state
// every 200 ms and registers as observer of the Document's supply state, whose assignment calls
// stateChanged. The poll never waits: it re-arms itself at once, and it sends with the panel as
// owner, so a supply that stops answering or is unplugged holds at most one poll in the queue
// (until the driver gives up on it) and never blocks the GUI. Until the supply answers at this
// connection, the Document's state is not read (its notRead): the fields bound to it are empty
// and the status label says "State not read", from the moment the panel is built.
//
// The set point shown is the one the Document holds and the supply has. An input shows a value
// within its range (and with its decimals) and writes it back into the Document: a value the
// Document held outside it (a driver default outside a Generic model's ranges, a current above
// the limit a script gives the Alto panel) becomes the shown one. A panel whose inputs changed
// the set point that way sends it at once, as an edit would; the Generic panel always sends its
// set point when it is built, since opening a script writes none to a Generic.
//
// The output switches carry the dynamic property "State" ("off", "on" or "error"): the supply
// state the next press acts on. A press sends one command and changes nothing on screen; only a
// later state reply changes the property and the text.
//
// The slots are connected by name; their names and order are part of the class's interface.
#pragma once

#include <functional>

#include "drivers/alto/QuorinDriver_Alto_SupplyState.h"
#include "drivers/calma_wavo_ondo/QuorinDriver_Calma_SupplyState.h"
#include "drivers/calma_wavo_ondo/QuorinDriver_Ondo_SupplyState.h"
#include "drivers/calma_wavo_ondo/QuorinDriver_Wavo_SupplyState.h"
#include "drivers/generic/QuorinDriver_Generic_SupplyState.h"
#include "drivers/trio/QuorinDriver_Trio_SupplyState.h"

#include <QSignalMapper>
#include <QString>
#include <QVector>
#include <QWidget>

#include <boost/shared_ptr.hpp>

class PlotDataStream;
class QuorinDriver_Alto_Voltage;
class QLabel;
class QPushButton;
class QStackedWidget;
class TarsilPSUWidgetSettings;
class TarsilRequestDispatcherBase;
class Tarsil_QuorinAlto_Document;
class Tarsil_QuorinCalma_Document;
class Tarsil_QuorinGeneric_Document;
class Tarsil_QuorinOndo_Document;
class Tarsil_QuorinTrio_Document;
class Tarsil_QuorinWavo_Document;

class TarsilPSUWidget : public QWidget,
                        public QuorinDriver_Alto_SupplyState::IStateChangeObserver,
                        public QuorinDriver_Generic_SupplyState::IStateChangeObserver,
                        public QuorinDriver_Trio_SupplyState::IStateChangeObserver,
                        public QuorinDriver_Calma_SupplyState::IStateChangeObserver,
                        public QuorinDriver_Wavo_SupplyState::IStateChangeObserver,
                        public QuorinDriver_Ondo_SupplyState::IStateChangeObserver
{
    Q_OBJECT

public:
    // Alto and Basso: the data stream disables the sweep controls during a run.
    TarsilPSUWidget(QWidget* parent, Tarsil_QuorinAlto_Document* document,
                    boost::shared_ptr<TarsilRequestDispatcherBase> dispatcher, PlotDataStream* stream,
                    const TarsilPSUWidgetSettings* settings);
    // The controls of the Trio depend on the firmware version connected at construction.
    TarsilPSUWidget(QWidget* parent, Tarsil_QuorinTrio_Document* document,
                    boost::shared_ptr<TarsilRequestDispatcherBase> dispatcher,
                    const TarsilPSUWidgetSettings* settings);
    TarsilPSUWidget(QWidget* parent, Tarsil_QuorinWavo_Document* document,
                    boost::shared_ptr<TarsilRequestDispatcherBase> dispatcher,
                    const TarsilPSUWidgetSettings* settings);
    TarsilPSUWidget(QWidget* parent, Tarsil_QuorinCalma_Document* document,
                    boost::shared_ptr<TarsilRequestDispatcherBase> dispatcher,
                    const TarsilPSUWidgetSettings* settings);
    TarsilPSUWidget(QWidget* parent, Tarsil_QuorinOndo_Document* document,
                    boost::shared_ptr<TarsilRequestDispatcherBase> dispatcher,
                    const TarsilPSUWidgetSettings* settings);
    // The Generic model (ranges, polarity row, command bytes) is read once, here.
    TarsilPSUWidget(QWidget* parent, Tarsil_QuorinGeneric_Document* document,
                    boost::shared_ptr<TarsilRequestDispatcherBase> dispatcher,
                    const TarsilPSUWidgetSettings* settings);
    ~TarsilPSUWidget() override;

    // A line below the switch that stays whatever the state says (a calibration that could not
    // be read), with its explanation as tool tip; empty hides it.
    void setCalibrationNote(const QString& note, const QString& explanation = QString());
    QString calibrationNote() const;

    // "error" when error is set, else "on" or "off".
    static QString supplyStateText(bool error, bool on);
    // Enables the button, and when its "State" differs from state, sets "State" and the text
    // ("Clear error", "Turn <name>off", "Turn <name>on"; name carries its own trailing blank).
    static void updateOnOffButton(QPushButton* button, bool error, bool on, bool enabled, const QString& state,
                                  const QString& name);

    void stateChanged(const QuorinDriver_Alto_SupplyState& state) override;
    void stateChanged(const QuorinDriver_Generic_SupplyState& state) override;
    void stateChanged(const QuorinDriver_Trio_SupplyState& state) override;
    void stateChanged(const QuorinDriver_Calma_SupplyState& state) override;
    void stateChanged(const QuorinDriver_Wavo_SupplyState& state) override;
    void stateChanged(const QuorinDriver_Ondo_SupplyState& state) override;
    void detached(QuorinDriver_Alto_SupplyState* state) override;
    void detached(QuorinDriver_Generic_SupplyState* state) override;
    void detached(QuorinDriver_Trio_SupplyState* state) override;
    void detached(QuorinDriver_Calma_SupplyState* state) override;
    void detached(QuorinDriver_Wavo_SupplyState* state) override;
    void detached(QuorinDriver_Ondo_SupplyState* state) override;

private slots:
    void userChangedAltoVoltage();
    void userChangedAltoStartVoltage();
    void userChangedAltoPolarity();
    void userChangedAltoOnOff();
    void userChangedAltoMode();
    void onGetAltoSupplyState();
    void userChangedTrioOutput1();
    void userChangedTrioOutput2();
    void userChangedTrioOutput3();
    void userChangedTrioOnOff(int output);
    void onGetTrioSupplyState();
    void userChangedGenericVoltage();
    void userChangedGenericPolarity();
    void userChangedGenericOnOff();
    void onGetGenericSupplyState();
    void userChangedCalmaVoltage();
    void onGetCalmaSupplyState();
    void userChangedWavoOnOff();
    void userRequestedZeroCalibration();
    void userRequestedLoadCalibration();
    void userChangedWavoVoltage();
    void onGetWavoSupplyState();
    void userChangedOndoOnOff();
    void userChangedOndoVoltage();
    void onGetOndoSupplyState();

private:
    // The layouts fill in the switches, the status label and the mode pages.
    friend class TarsilPSUAltoLayout;
    friend class TarsilPSUTrioLayout;
    friend class TarsilPSUGenericLayout;
    friend class TarsilPSUCalmaLayout;
    friend class TarsilPSUWavoLayout;
    friend class TarsilPSUOndoLayout;

    void initMembers();
    // Sets the button of index 0 as the single-output models do; the text names no output.
    void updateMainButton(bool error, bool on);
    // A state not read at this connection: the status label says so ("State not read", its
    // tool tip why), the switches stay as they are, and false is returned. A state read takes
    // the tool tip back (the state display sets the text).
    bool showRead(bool read);
    void sendAltoVoltage(const QuorinDriver_Alto_Voltage& voltage);
    void sendTrioOutput(int output);
    void runWavoCalibration(const QString& title, const QString& text, int command);
    QString switchState(int index) const;
    // Before the output goes on: what has to come before the instrument's next run (a
    // calibration read again) runs first, and switchOn once it is done (not when the panel is
    // gone by then). Presses while it runs add nothing: one switch-on waits.
    void prepareRun(const std::function<void()>& switchOn);

    Tarsil_QuorinAlto_Document* m_pQuorinAltoDocument;
    Tarsil_QuorinGeneric_Document* m_pQuorinGenericDocument;
    Tarsil_QuorinTrio_Document* m_pQuorinTrioDocument;
    Tarsil_QuorinCalma_Document* m_pQuorinCalmaDocument;
    Tarsil_QuorinWavo_Document* m_pQuorinWavoDocument;
    Tarsil_QuorinOndo_Document* m_pQuorinOndoDocument;
    boost::shared_ptr<TarsilRequestDispatcherBase> m_pRequestDispatcher;
    QVector<QPushButton*> m_onOffButtons;
    QVector<QPushButton*> m_updateButtons;
    QLabel* m_pStatusLabel;
    QLabel* m_pCalibrationNote = nullptr;
    QStackedWidget* m_pModePages;
    QSignalMapper m_onOffMapper;
    int m_dcPageIndex;
    int m_sweepPageIndex;
    // A switch-on waits for the run preparation.
    bool m_switchOnWaits = false;
};
