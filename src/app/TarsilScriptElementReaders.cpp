/*
 * Keeps two tables for the whole program, one of panel readers and one of action readers, both
 * keyed by element name. Registering a name again replaces its earlier reader, and looking up an
 * unknown name gives an empty function, which the caller must test before calling it.
 */
#include "app/TarsilScriptElementReaders.h"

#include <QHash>

namespace {

QHash<QString, TarsilScriptElementReaders::PanelReader>& panelReaders()
{
    // Built on first use, so a registration made while another source file's statics are
    // initialised already finds the table.
    static QHash<QString, TarsilScriptElementReaders::PanelReader> readers;
    return readers;
}

QHash<QString, TarsilScriptElementReaders::ActionReader>& actionReaders()
{
    static QHash<QString, TarsilScriptElementReaders::ActionReader> readers;
    return readers;
}

} // namespace

void TarsilScriptElementReaders::registerPanelReader(const QString& element, const PanelReader& reader)
{
    panelReaders().insert(element, reader);
}

void TarsilScriptElementReaders::registerActionReader(const QString& element, const ActionReader& reader)
{
    actionReaders().insert(element, reader);
}

void TarsilScriptElementReaders::unregister(const QString& element)
{
    panelReaders().remove(element);
    actionReaders().remove(element);
}

TarsilScriptElementReaders::PanelReader TarsilScriptElementReaders::panelReader(const QString& element)
{
    return panelReaders().value(element);
}

TarsilScriptElementReaders::ActionReader TarsilScriptElementReaders::actionReader(const QString& element)
{
    return actionReaders().value(element);
}
