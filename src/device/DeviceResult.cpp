/*
 * Builds the outcome values of device operations, from a driver status number or from a message of
 * the program. Both routes end in the four-field constructor, so kind, source, code and text are
 * set together, while a default-constructed value is a plain success.
 */
#include "device/DeviceResult.h"

#include "ftdi/FtdiTypes.h"

DeviceResult::DeviceResult() : m_kind(Success), m_source(0), m_code(0) {}

DeviceResult::DeviceResult(const QString& message, Kind kind, int source, unsigned code)
    : m_kind(kind), m_source(source), m_code(code), m_message(message)
{
}

DeviceResult::DeviceResult(const DeviceResult& other)
    : m_kind(other.m_kind), m_source(other.m_source), m_code(other.m_code),
      m_message(other.m_message)
{
}

DeviceResult& DeviceResult::operator=(const DeviceResult& other)
{
    m_kind = other.m_kind;
    m_source = other.m_source;
    m_code = other.m_code;
    m_message = other.m_message;
    return *this;
}

DeviceResult DeviceResult::error(const QString& message)
{
    return DeviceResult(message, Error, SourceProgram, 0);
}

QString DeviceResult::message() const
{
    // Successes may store different texts, none by default and "Valid" from status 0, yet both
    // read the same here.
    if (m_kind == Success)
        return QStringLiteral("Success");
    return m_message;
}

QString DeviceResult::ftStatusText(unsigned status)
{
    // The position in the table is the status number, so a row inserted in the middle would shift
    // the texts after it.
    static const char* const texts[] = {
        "Valid",                  // 0
        "Invalid handle",         // 1
        "Device not found",       // 2
        "Device not opened",      // 3
        "Communication error",    // 4
        "Insufficient resources", // 5
        "Invalid parameter",      // 6
        "Invalid BAUD rate",      // 7
        "Unable to erase",        // 8
        "Unable to write",        // 9
        "Unable to write",        // 10
        "Unable to read EEPROM",  // 11
        "Unable to write EEPROM", // 12
        "Unable to erase EEPROM", // 13
        "EEPROM not present",     // 14
        "EEPROM not programmed",  // 15
        "Invalid arguments",      // 16
        "Unsupported devices",    // 17
    };
    // Tested before the table, so this status gets its own text whatever its number is.
    if (status == Ftdi::LinkFailed)
        return QStringLiteral("USB link kept failing (the device is still connected; check its "
                              "cable and USB port)");
    // Counted from the table itself, so a row added at the end is in range at once.
    const unsigned count = sizeof(texts) / sizeof(texts[0]);
    if (status < count)
        return QString::fromLatin1(texts[status]);
    return QStringLiteral("Unknown error");
}

DeviceResult DeviceResult::fromFtStatus(unsigned status)
{
    // The number is kept as the code even when its text is only "Unknown error".
    return DeviceResult(ftStatusText(status), status == 0 ? Success : Error, SourceUsbDriver,
                        status);
}
