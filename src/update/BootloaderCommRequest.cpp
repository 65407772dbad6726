/*
 * Describes one bootloader command to the protocol layer and keeps what comes back. The type and
 * variant given at construction settle the command byte, the framing and the form of the reply.
 * The reply is stored either through setReturnData or, for the page-size request with its variable
 * length, through parseReply or readReply. Whoever sent the request then reads it with returnData,
 * which leaves out the bytes closing a page.
 */
#include "update/BootloaderCommRequest.h"

#include "device/DeviceDefaultCommRequest.h"
#include "device/DeviceISocket.h"

#include <QMap>

namespace {

typedef QMap<int, QMap<int, char>> CommandTable;

// Filled on first use; only the GUI thread builds requests.
const CommandTable& commandTable()
{
    static CommandTable table;
    if (table.isEmpty()) {
        // Type 3 and types 17 to 20 have no entry in this row, so commandByte gives 0 for them.
        QMap<int, char>& v0 = table[0];
        v0[0] = 0x00;
        v0[1] = 0x00;
        v0[2] = 'E';
        v0[4] = '*';
        v0[5] = 0x00;
        v0[6] = 'C';
        v0[7] = 'D';
        v0[8] = 'd';
        v0[9] = 'P';
        v0[10] = 'p';
        v0[11] = 's';
        v0[12] = 'a';
        v0[13] = 'A';
        v0[14] = 'S';
        v0[15] = 0x00;
        v0[16] = 0x00;

        // The row that Bootloader uses. It covers all types from 0 to 20, each with a different
        // byte other than 0.
        QMap<int, char>& v1 = table[1];
        v1[0] = 0x02;
        v1[1] = 0x09;
        v1[2] = 0x03;
        v1[3] = 0x07;
        v1[4] = 0x04;
        v1[5] = 0x08;
        v1[6] = 0x10;
        v1[7] = 0x11;
        v1[8] = 0x12;
        v1[9] = 0x13;
        v1[10] = 0x14;
        v1[11] = 0x15;
        v1[12] = 0x16;
        v1[13] = 0x17;
        v1[14] = 0x18;
        v1[15] = 0x06;
        v1[16] = 0x0A;
        v1[17] = 0x19;
        v1[18] = 0x1A;
        v1[19] = 0x1B;
        v1[20] = 0x1C;
    }
    return table;
}

const QString& unexpectedStatusFormat()
{
    static const QString format =
        QStringLiteral("Instruction stream was corrupted (unexpected return value [%1])");
    return format;
}

} // namespace

// m_command is declared ahead of m_type and m_variant and so is initialized before them; it has to
// be computed from the parameters, not from those members.
BootloaderCommRequest::BootloaderCommRequest(int variant, int type, int pageSize)
    : m_command(commandByte(variant, type)), m_type(type), m_variant(variant), m_pageSize(pageSize),
      m_id(DeviceDefaultCommRequest::nextId()), m_finished(false)
{
}

BootloaderCommRequest::~BootloaderCommRequest() = default;

BootloaderCommRequestPtr BootloaderCommRequest::make(int variant, int type, const QByteArray& payload,
                                                     int pageSize)
{
    BootloaderCommRequestPtr request(new BootloaderCommRequest(variant, type, pageSize));
    request->setPayload(payload);
    return request;
}

// A result of 0 does not tell a missing pair from a tabled one, as variant 0 holds 0 for several
// types.
char BootloaderCommRequest::commandByte(int variant, int type)
{
    const CommandTable& table = commandTable();
    const auto row = table.constFind(variant);
    if (row == table.constEnd())
        return 0;
    return row->value(type, 0);
}

// A page size of 256 needs 258 bytes with 0xFF at 256 and 257. The length is tested first to keep
// at() in range, and the casts are needed because a signed char 0xFF would compare as -1.
bool BootloaderCommRequest::hasValidPageReply() const
{
    return m_pageSize != 0 && m_receivedData.size() == m_pageSize + 2
        && quint8(m_receivedData.at(m_pageSize)) == 0xFF
        && quint8(m_receivedData.at(m_pageSize + 1)) == 0xFF;
}

bool BootloaderCommRequest::isRaw() const
{
    if (m_variant == 0)
        return false;
    // In variant 1 these types are exactly the ones with command bytes below 0x10. A type added to
    // the table needs a decision here too, since it is not raw by default.
    switch (m_type) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 15:
    case 16:
        return true;
    default:
        return false;
    }
}

char BootloaderCommRequest::command() const
{
    return m_command;
}

QByteArray BootloaderCommRequest::payload() const
{
    return m_payload;
}

bool BootloaderCommRequest::isType(int type) const
{
    return type == m_type;
}

void BootloaderCommRequest::setReturnData(const QByteArray& data)
{
    m_receivedData = data;
}

// Of a 258-byte reply to a 256-byte page read this gives the first 256. hasValidPageReply
// therefore looks at the stored bytes, not at this result.
QByteArray BootloaderCommRequest::returnData() const
{
    if (m_pageSize != 0)
        return m_receivedData.left(m_pageSize);
    return m_receivedData;
}

DeviceResult BootloaderCommRequest::checkStatus(unsigned char status) const
{
    // 91 and 92 count as success just like 0; any value not listed becomes an error that shows its
    // number.
    switch (status) {
    case 0:
    case 91:
    case 92:
        return DeviceResult();
    case 1:
        return DeviceResult::error(QStringLiteral("Instruction was not recognised by target device"));
    case 2:
        return DeviceResult::error(QStringLiteral("Target device is busy"));
    case 3:
        return DeviceResult::error(QStringLiteral("Device was not unlocked for write"));
    default:
        return DeviceResult::error(unexpectedStatusFormat().arg(int(status)));
    }
}

int BootloaderCommRequest::getExpectedReturnDataCount() const
{
    // Checked in debug builds only; in a release build such a type falls through to a length of 0.
    Q_ASSERT_X(m_type != 1 && m_type >= 0 && m_type <= 20, "BootloaderCommRequest",
               "request type 1 or above 20 has no reply length");
    // The page-size request also gets 0 here: its length is known only once its first byte has
    // arrived, so hasCustomReply announces it instead.
    switch (m_type) {
    case TypeReadInformation:
        return m_pageSize + 2;
    case TypeBeginSecondary:
        return 2;
    default:
        return 0;
    }
}

bool BootloaderCommRequest::hasCustomReply() const
{
    return m_type == TypePageSize;
}

DeviceResult BootloaderCommRequest::parseReply(const QByteArray& data)
{
    if (m_type == TypePageSize)
        m_receivedData = data;
    return DeviceResult();
}

// Reads two bytes, and two more only if the first is 0xFF, so the reply has 2 or 4 bytes. Asking
// for 4 at once would wait for bytes that the short form does not have.
DeviceResult BootloaderCommRequest::readReply(DeviceISocketPtr socket)
{
    if (m_type == TypePageSize) {
        QByteArray reply = socket->read(2);
        if (!reply.isEmpty() && quint8(reply.at(0)) == 0xFF)
            reply.append(socket->read(2));
        // Stored even when empty or cut short; takePageSize judges the form later.
        m_receivedData = reply;
    }
    return DeviceResult();
}

int BootloaderCommRequest::id() const
{
    return m_id;
}

void BootloaderCommRequest::finish(const DeviceResult& result)
{
    m_result = result;
    m_finished = true;
}

bool BootloaderCommRequest::isFinished() const
{
    return m_finished;
}

DeviceResult BootloaderCommRequest::result() const
{
    return m_result;
}

// Gives a null pointer, so a caller cannot get a second request this way and must build a new one
// with make.
DeviceICommRequestPtr BootloaderCommRequest::clone() const
{
    return DeviceICommRequestPtr();
}
