#pragma once

#include "app/TarsilContext.h"
#include "frontend/TarsilIScriptAction.h"

#include <QList>

#include <functional>

class QVBoxLayout;
class QWidget;
class TarsilIWidgetSettings;
class TarsilRequestDispatcherBase;
class TarsilScriptFile;

// Builds what a script asks for on the connected family: its values go to the family's Document
// and to the instrument, and its panels, one per panel entry of the script, into the main
// widget's panel column, in rows where the script gives them one; then (where the family has
// action lists) its post-stop actions run once.
class TarsilScriptPanelBuilder
{
public:
    // parent: the panels' parent; column: where they go; panels: the list of the panels shown,
    // which the new ones join.
    TarsilScriptPanelBuilder(TarsilContext* context, QWidget* parent, QVBoxLayout* column, QList<QWidget*>* panels);

    // Gives the script's values to the connected family's Document and writes them to the
    // instrument; nothing for no family or a Tarsil Mod (no script route).
    void applyToInstrument(const TarsilScriptFile& script);
    // Builds the connected family's panels.
    void build(const TarsilScriptFile& script);

private:
    // The connected family's builder, for the family's entry in the context.
    void buildFor(decltype(TarsilContext::tarsilI)& family, const TarsilScriptFile& script);
    void buildFor(decltype(TarsilContext::tarsilII)& family, const TarsilScriptFile& script);
    void buildFor(decltype(TarsilContext::quorinAlto)& family, const TarsilScriptFile& script);
    void buildFor(decltype(TarsilContext::quorinGeneric)& family, const TarsilScriptFile& script);
    void buildFor(decltype(TarsilContext::quorinTrio)& family, const TarsilScriptFile& script);
    void buildFor(decltype(TarsilContext::quorinCalma)& family, const TarsilScriptFile& script);
    void buildFor(decltype(TarsilContext::quorinWavo)& family, const TarsilScriptFile& script);
    void buildFor(decltype(TarsilContext::quorinOndo)& family, const TarsilScriptFile& script);
    void buildFor(decltype(TarsilContext::tarsilMod)& family, const TarsilScriptFile& script);
    // What the builders share: create sets up one panel from its settings entry (null when
    // the entry has no panel for the family, which is then left out).
    void buildPanels(const TarsilScriptFile& script, const std::function<QWidget*(TarsilIWidgetSettings&)>& create);
    // Runs the post-stop actions of a Document's list once with the family's dispatcher.
    void runPostStopActions(const TarsilScriptActionList& actions, TarsilRequestDispatcherBase* dispatcher);

    TarsilContext* m_pContext;
    QWidget* m_pParent;
    QVBoxLayout* m_pLayout;
    QList<QWidget*>* m_pPanels;
};
