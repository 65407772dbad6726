/*
 * Turns a driver's error event into a call of the stored report, tagged with the number given at
 * construction.
 */
#include "app/TarsilConnectionLink.h"

#include "device/DevicePacketErrorEvent.h"

TarsilConnectionLink::TarsilConnectionLink(int connection, QObject* parent, const Report& report)
    : QObject(parent), m_connection(connection), m_report(report)
{
}

void TarsilConnectionLink::customEvent(QEvent* event)
{
    if (event->type() != QEvent::Type(DevicePacketErrorEvent::EventType)) {
        QObject::customEvent(event);
        return;
    }
    auto* error = static_cast<DevicePacketErrorEvent*>(event);
    error->accept();
    // Calling an empty std::function would throw std::bad_function_call.
    if (m_report)
        m_report(m_connection, error->result());
}
