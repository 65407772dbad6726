#pragma once

#include "frontend/mod/Tarsil_Mod_StreamInterpreter.h"

#include "ui/UIWidgetFor.h"

#include <QLineEdit>
#include <QMap>
#include <QWidget>

#include <boost/shared_ptr.hpp>

class PlotDataStream;
class Tarsil_Mod_Document;
class Tarsil_Mod_RequestDispatcher;

// The panel of a Tarsil Mod whose extension board has no schematic: the board name as the
// instrument reports it, the thirteen channel voltages and two buttons that switch the board's
// supply.
class Tarsil_Mod_DebugWidget : public QWidget, public Tarsil_Mod_StreamInterpreter::IResultObserver
{
    Q_OBJECT

public:
    Tarsil_Mod_DebugWidget(QWidget* parent, Tarsil_Mod_Document* document,
                           const boost::shared_ptr<Tarsil_Mod_RequestDispatcher>& dispatcher,
                           PlotDataStream* stream,
                           const boost::shared_ptr<Tarsil_Mod_StreamInterpreter>& interpreter);
    ~Tarsil_Mod_DebugWidget() override;

    void newResult(const QMap<int, double>& reading, bool supplyOn) override;
    void interpreterDestroyed(Tarsil_Mod_StreamInterpreter* interpreter) override;

    // For tests.
    QString readout(int channel) const;
    QString extensionText() const;

private slots:
    void onPowerOn();
    void onPowerOff();

private:
    boost::shared_ptr<Tarsil_Mod_StreamInterpreter> m_pInterpreter;
    boost::shared_ptr<Tarsil_Mod_RequestDispatcher> m_pDispatcher;
    QMap<int, UIWidgetFor<QLineEdit>*> m_readouts;
    UIWidgetFor<QLineEdit>* m_pExtension;
};
