/*
 * Turns a read script into instrument state and widgets for the connected family.
 * TarsilFamilies::visit picks the family's entry in the context by deviceType, and both public
 * calls work on that entry: one loads and sends its Document, the other chooses a buildFor
 * overload by the entry's type. Each overload with panels hands buildPanels a lambda that calls
 * its family's create method, so layout rules stay in one place. The Document is shared between
 * the calls, so applyToInstrument must come before build if panels and post-stop actions are to
 * meet the script's values.
 */
#include "app/TarsilScriptPanelBuilder.h"

#include "app/TarsilContext.h"
#include "app/TarsilFamilies.h"
#include "app/TarsilScriptFile.h"

#include <QHBoxLayout>
#include <QMap>
#include <QVBoxLayout>

#include <type_traits>

TarsilScriptPanelBuilder::TarsilScriptPanelBuilder(TarsilContext* context, QWidget* parent, QVBoxLayout* column,
                                                   QList<QWidget*>* panels)
    : m_pContext(context), m_pParent(parent), m_pLayout(column), m_pPanels(panels)
{
}

void TarsilScriptPanelBuilder::applyToInstrument(const TarsilScriptFile& script)
{
    // A Tarsil Mod has no script route.
    TarsilFamilies::visit(*m_pContext, m_pContext->deviceType, [&](auto& family) {
        // decltype(family) is a reference type, which would never equal the plain entry type, so
        // the reference is stripped before comparing. With if constexpr the branch is not
        // instantiated for tarsilMod, whose type therefore need not support the calls inside.
        typedef std::remove_reference_t<decltype(family)> Entry;
        if constexpr (!std::is_same<Entry, decltype(TarsilContext::tarsilMod)>::value) {
            // Load first: applyToDevice gets no script and can only work from what the Document
            // holds.
            family.document.loadFromScript(script);
            family.document.applyToDevice(family.dispatcher);
        }
    });
}

void TarsilScriptPanelBuilder::build(const TarsilScriptFile& script)
{
    // Overload resolution happens at compile time for every entry type visit can pass, so a new
    // family needs its own buildFor.
    TarsilFamilies::visit(*m_pContext, m_pContext->deviceType, [&](auto& family) { buildFor(family, script); });
}

void TarsilScriptPanelBuilder::buildFor(decltype(TarsilContext::tarsilMod)&, const TarsilScriptFile&)
{
    // A Tarsil Mod has no script panels: it shows the panel of its extension board.
}

void TarsilScriptPanelBuilder::buildPanels(const TarsilScriptFile& script,
                                   const std::function<QWidget*(TarsilIWidgetSettings&)>& create)
{
    // Keyed by row number, which groups panels but does not order them. Entries with rows 2, -1,
    // 2, 0 fill the column with row 2, the single panel, then row 0; the third entry joins the
    // first.
    QMap<int, QHBoxLayout*> rows;
    for (const TarsilIWidgetSettingsPtr& settings : script.getWidgetSettings()) {
        if (!settings)
            continue;
        const int row = settings->layoutRow();
        if (row == -1) {
            QWidget* panel = create(*settings);
            if (!panel)
                continue;
            m_pPanels->append(panel);
            m_pLayout->addWidget(panel, settings->layoutStretch());
            continue;
        }
        QHBoxLayout* layout = rows.value(row, nullptr);
        if (!layout) {
            layout = new QHBoxLayout;
            // The first entry of a row fixes its place and stretch, even if create then returns
            // null. With stretches 3 and 5 in one row, the row keeps 3.
            m_pLayout->addLayout(layout, settings->layoutStretch());
            rows.insert(row, layout);
        }
        QWidget* panel = create(*settings);
        if (!panel)
            continue;
        m_pPanels->append(panel);
        layout->addWidget(panel, 0);
    }
}

void TarsilScriptPanelBuilder::runPostStopActions(const TarsilScriptActionList& actions,
                                          TarsilRequestDispatcherBase* dispatcher)
{
    for (const TarsilIScriptActionPtr& action : actions) {
        if (action)
            action->execute(dispatcher);
    }
}

void TarsilScriptPanelBuilder::buildFor(decltype(TarsilContext::tarsilI)& f, const TarsilScriptFile& script)
{
    // Capturing by reference holds because buildPanels calls the lambda only before it returns.
    buildPanels(script, [&](TarsilIWidgetSettings& settings) {
        return settings.createTarsil_IWidget(m_pParent, &f.document, f.dispatcher, &m_pContext->dataStream, f.interpreter);
    });
    // The actions come from the Document, not from the script argument, and run after the panels
    // exist.
    runPostStopActions(f.document.getPostStopActions(), f.dispatcher.get());
}

void TarsilScriptPanelBuilder::buildFor(decltype(TarsilContext::tarsilII)& f, const TarsilScriptFile& script)
{
    buildPanels(script, [&](TarsilIWidgetSettings& settings) {
        return settings.createTarsil_IIWidget(m_pParent, &f.document, f.dispatcher, &m_pContext->dataStream, f.interpreter);
    });
    runPostStopActions(f.document.getPostStopActions(), f.dispatcher.get());
}

void TarsilScriptPanelBuilder::buildFor(decltype(TarsilContext::quorinAlto)& f, const TarsilScriptFile& script)
{
    buildPanels(script, [&](TarsilIWidgetSettings& settings) {
        return settings.createQuorinAltoWidget(m_pParent, &f.document, f.dispatcher, &m_pContext->dataStream,
                                               f.interpreter);
    });
    runPostStopActions(f.document.getPostStopActions(), f.dispatcher.get());
}

// Panels here get neither data stream nor interpreter, but post-stop actions still run.
void TarsilScriptPanelBuilder::buildFor(decltype(TarsilContext::quorinGeneric)& f, const TarsilScriptFile& script)
{
    buildPanels(script, [&](TarsilIWidgetSettings& settings) {
        return settings.createQuorinGenericWidget(m_pParent, &f.document, f.dispatcher);
    });
    runPostStopActions(f.document.getPostStopActions(), f.dispatcher.get());
}

void TarsilScriptPanelBuilder::buildFor(decltype(TarsilContext::quorinTrio)& f, const TarsilScriptFile& script)
{
    buildPanels(script, [&](TarsilIWidgetSettings& settings) {
        return settings.createQuorinTrioWidget(m_pParent, &f.document, f.dispatcher, &m_pContext->dataStream,
                                               f.interpreter);
    });
    runPostStopActions(f.document.getPostStopActions(), f.dispatcher.get());
}

void TarsilScriptPanelBuilder::buildFor(decltype(TarsilContext::quorinCalma)& f, const TarsilScriptFile& script)
{
    buildPanels(script, [&](TarsilIWidgetSettings& settings) {
        return settings.createQuorinCalmaWidget(m_pParent, &f.document, f.dispatcher);
    });
}

// Takes the data stream and interpreter like the measuring families above, yet runs no post-stop
// actions.
void TarsilScriptPanelBuilder::buildFor(decltype(TarsilContext::quorinWavo)& f, const TarsilScriptFile& script)
{
    buildPanels(script, [&](TarsilIWidgetSettings& settings) {
        return settings.createQuorinWavoWidget(m_pParent, &f.document, f.dispatcher, &m_pContext->dataStream,
                                               f.interpreter);
    });
}

void TarsilScriptPanelBuilder::buildFor(decltype(TarsilContext::quorinOndo)& f, const TarsilScriptFile& script)
{
    buildPanels(script, [&](TarsilIWidgetSettings& settings) {
        return settings.createQuorinOndoWidget(m_pParent, &f.document, f.dispatcher);
    });
}
