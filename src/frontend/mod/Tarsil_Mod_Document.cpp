/*
 * Posts the query for the extension board and resets the stored board; the reply is written into
 * the Document by the dispatcher's customEvent(), not by this class.
 */
#include "frontend/mod/Tarsil_Mod_Document.h"

#include "frontend/mod/Tarsil_Mod_RequestDispatcher.h"

Tarsil_Mod_Document::Tarsil_Mod_Document() : QObject(nullptr) {}

Tarsil_Mod_Document::~Tarsil_Mod_Document() {}

void Tarsil_Mod_Document::readAllFromDevice(
    const boost::shared_ptr<Tarsil_Mod_RequestDispatcher>& dispatcher)
{
    Q_ASSERT(dispatcher);
    if (dispatcher)
        dispatcher->send(Tarsil_Mod_RequestDispatcher::ReadExtension, QByteArray(), this);
}

void Tarsil_Mod_Document::forgetReadValues(TarsilReads)
{
    m_extension = Tarsil_Mod_DriverExtension::notRead();
}
