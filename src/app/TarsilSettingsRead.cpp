/*
 * Posts a family's reads through its dispatcher and ends once the Document has nothing pending
 * there or the timer runs out. start() fixes the family, dispatcher and Document, and the later
 * steps keep to these. Commands that timed out or failed gather in m_unreadCommands, which answers
 * the questions asked after finished().
 */
#include "app/TarsilSettingsRead.h"

#include "app/TarsilContext.h"
#include "app/TarsilFamilies.h"
#include "frontend/TarsilRequestDispatcherBase.h"

#include <algorithm>

TarsilSettingsRead::TarsilSettingsRead(TarsilContext* context, QObject* parent) : QObject(parent), m_pContext(context)
{
    m_timeLimit.setSingleShot(true);
    connect(&m_timeLimit, &QTimer::timeout, this, &TarsilSettingsRead::onTimeUp);
}

TarsilSettingsRead::~TarsilSettingsRead()
{
    cancel();
}

void TarsilSettingsRead::start(What what, int limitMs)
{
    cancel();
    m_running = true;
    m_what = what;
    m_unreadCommands.clear();
    m_family = m_pContext->deviceType;
    m_pDispatcher = TarsilFamilies::dispatcher(*m_pContext, m_family);
    m_pOwner = TarsilFamilies::document(*m_pContext, m_family);
    if (!m_pDispatcher) {
        // Queued, so that finished() comes only after start() has returned to its caller.
        QMetaObject::invokeMethod(this, &TarsilSettingsRead::finish, Qt::QueuedConnection);
        return;
    }
    connect(m_pDispatcher.data(), &TarsilRequestDispatcherBase::ownerAnswered, this,
            &TarsilSettingsRead::onOwnerAnswered);
    // What an earlier read still waits for would hold back the same reads now (the dispatcher
    // sends a command once while its owner waits for it), and says nothing of this one.
    m_pDispatcher->abandon(m_pOwner);
    // The result is dropped on purpose: taking the old failures now keeps finish() from counting
    // them against this read.
    m_pDispatcher->takeFailedCommands(m_pOwner);
    const bool sent = what == AllSettings ? TarsilFamilies::readSettings(*m_pContext, m_family)
                                          : TarsilFamilies::readCalibration(*m_pContext, m_family);
    if (!sent || !m_pDispatcher->isPending(m_pOwner)) {
        QMetaObject::invokeMethod(this, &TarsilSettingsRead::finish, Qt::QueuedConnection);
        return;
    }
    // A negative limit counts as zero and runs out on the next pass of the event loop.
    m_timeLimit.start(std::max(0, limitMs));
}

void TarsilSettingsRead::cancel()
{
    if (!m_running)
        return;
    // Disconnects before abandoning, so that no signal sent meanwhile can end in finish().
    stopWaiting();
    if (m_pDispatcher)
        m_pDispatcher->abandon(m_pOwner);
}

void TarsilSettingsRead::stopWaiting()
{
    m_running = false;
    m_timeLimit.stop();
    if (m_pDispatcher)
        disconnect(m_pDispatcher.data(), nullptr, this, nullptr);
}

void TarsilSettingsRead::onOwnerAnswered(const void* owner)
{
    // The signal also names other owners, and this one may have more replies to come; only its
    // last one ends the read.
    if (owner == m_pOwner && m_pDispatcher && !m_pDispatcher->isPending(m_pOwner))
        finish();
}

void TarsilSettingsRead::onTimeUp()
{
    if (m_pDispatcher) {
        // Taken before abandon(), which gives up the very commands listed here.
        m_unreadCommands = m_pDispatcher->pendingCommands(m_pOwner);
        m_pDispatcher->abandon(m_pOwner);
    }
    finish();
}

void TarsilSettingsRead::finish()
{
    if (!m_running)
        return;
    // Comes before the signal, so that a slot of finished() finds the read ended and may start
    // another.
    stopWaiting();
    if (m_pDispatcher)
        m_unreadCommands += m_pDispatcher->takeFailedCommands(m_pOwner);
    emit finished();
}

bool TarsilSettingsRead::calibrationUnread() const
{
    for (char command : m_unreadCommands) {
        if (TarsilFamilies::readsCalibration(*m_pContext, m_family, command))
            return true;
    }
    return false;
}

bool TarsilSettingsRead::settingUnread() const
{
    for (char command : m_unreadCommands) {
        if (!TarsilFamilies::readsCalibration(*m_pContext, m_family, command))
            return true;
    }
    return false;
}

QStringList TarsilSettingsRead::unread() const
{
    QList<char> commands = m_unreadCommands.values();
    // Compared unsigned: where char is signed, 0x80 would be -128 and sort before 0x01.
    std::sort(commands.begin(), commands.end(), [](char a, char b) { return quint8(a) < quint8(b); });
    QStringList names;
    for (char command : commands) {
        const QString name = TarsilFamilies::settingName(*m_pContext, m_family, command);
        // Commands sharing a name give one entry, at the place of the lowest command byte.
        if (!names.contains(name))
            names << name;
    }
    return names;
}
