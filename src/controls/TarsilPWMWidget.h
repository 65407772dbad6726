// The script panel that drives the PWM and digital outputs of Tarsil I (one output), Tarsil II
// (two outputs, each with an optional on-timer, and the trip notice of the stream), Trio (two
// outputs) and Basso (one output, in the Alto-family Document). Every input is bound to the
// family's Document, and every edit is written to the instrument at once: the outputs, the
// frequency and the family's trailing command. An output held by a PWM-override action is left
// out of the panel's writes until an action releases it. A panel without the mode row (PWM only
// or digital only) writes an output whose input the user edits in that input's mode.
#pragma once

#include "frontend/tarsil2/Tarsil_II_StreamInterpreter.h"

#include "controls/TarsilPWMOverrideScriptAction.h"

#include <QHash>
#include <QMap>
#include <QWidget>

#include <boost/shared_ptr.hpp>

#include <functional>

class QFormLayout;
class QLabel;
class QPushButton;
class QTimer;
class Tarsil_I_Document;
class Tarsil_II_Document;
class Tarsil_QuorinAlto_Document;
class Tarsil_QuorinTrio_Document;
class TarsilPWMWidgetSettings;
class TarsilRequestDispatcherBase;

class TarsilPWMWidget : public QWidget,
                        public Tarsil_II_StreamInterpreter::ITripHandler,
                        public TarsilPWMOverrideScriptAction::IPWMOverride
{
    Q_OBJECT

public:
    TarsilPWMWidget(QWidget* parent, Tarsil_I_Document* document,
                    boost::shared_ptr<TarsilRequestDispatcherBase> dispatcher, const TarsilPWMWidgetSettings* settings);
    TarsilPWMWidget(QWidget* parent, Tarsil_II_Document* document,
                    boost::shared_ptr<TarsilRequestDispatcherBase> dispatcher, const TarsilPWMWidgetSettings* settings,
                    boost::shared_ptr<Tarsil_II_StreamInterpreter> interpreter);
    TarsilPWMWidget(QWidget* parent, Tarsil_QuorinTrio_Document* document,
                    boost::shared_ptr<TarsilRequestDispatcherBase> dispatcher, const TarsilPWMWidgetSettings* settings);
    TarsilPWMWidget(QWidget* parent, Tarsil_QuorinAlto_Document* document,
                    boost::shared_ptr<TarsilRequestDispatcherBase> dispatcher, const TarsilPWMWidgetSettings* settings);
    ~TarsilPWMWidget() override;

    // The stream interpreter's trip notice: tells the user, then reads both outputs back.
    void tripped() override;

    // Held outputs are not written by the send slots; the inputs stay usable.
    void setOverride1(bool held) override { m_override1 = held; }
    void setOverride2(bool held) override { m_override2 = held; }
    bool override1() const { return m_override1; }
    bool override2() const { return m_override2; }

private slots:
    void userChangedTarsilIPWM();
    void userChangedTarsilIIPWM();
    void userChangedQuorinBassoPWM();
    void userChangedQuorinTrioPWM();
    void onStartStopTarsilIITimer(int output);
    void onUpdateTarsilIITimer(int output);

private:
    void updateTimerLabel(int output);
    // Run first by the send slots: when the edit comes from an input that stands for one mode,
    // puts its output in that mode.
    void takeModeOfEditedInput();

    Tarsil_I_Document* m_pTarsilIDocument = nullptr;
    Tarsil_II_Document* m_pTarsilIIDocument = nullptr;
    Tarsil_QuorinAlto_Document* m_pQuorinBassoDocument = nullptr;
    Tarsil_QuorinTrio_Document* m_pQuorinTrioDocument = nullptr;
    boost::shared_ptr<TarsilRequestDispatcherBase> m_pRequestDispatcher;
    boost::shared_ptr<Tarsil_II_StreamInterpreter> m_pStreamInterpreter;
    QMap<int, QPushButton*> m_timerButtons;
    QMap<int, QLabel*> m_timerLabels;
    QMap<int, bool> m_timerActive;
    QMap<int, QTimer*> m_timers;
    QMap<int, int> m_timerRemaining;
    bool m_override1 = false;
    bool m_override2 = false;
    // Input to what sets its output's mode, for the inputs of a panel without the mode row.
    QHash<const QObject*, std::function<void()>> m_modeOfInput;
};
