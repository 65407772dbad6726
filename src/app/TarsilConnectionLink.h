#pragma once

#include "device/DeviceResult.h"

#include <QObject>

#include <functional>

// The receiver of one connection's communication errors (the driver's error receiver while that
// connection lasts). Each connection gets a link of its own, which passes what reaches it on
// with the connection's number: an error of a connection that has ended, still on its way when
// a later one was made, is known as that connection's and never acts on the later one.
class TarsilConnectionLink : public QObject
{
public:
    typedef std::function<void(int connection, const DeviceResult& error)> Report;

    TarsilConnectionLink(int connection, QObject* parent, const Report& report);

    int connection() const { return m_connection; }

protected:
    void customEvent(QEvent* event) override;

private:
    int m_connection;
    Report m_report;
};
