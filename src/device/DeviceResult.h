#pragma once

#include <QMetaType>
#include <QString>

// The outcome of every device operation. Operations return it by value; inside the
// communication layer it is also thrown as an exception and caught by its type.
class DeviceResult
{
public:
    enum Kind { Success = 0, Warning = 1, Error = 2 };

    // Who made the result.
    enum Source {
        SourceUsbDriver = 0, // a status of the FTDI driver; code holds it
        SourceProgram = 3    // the program itself; code is 0
    };

    DeviceResult();
    DeviceResult(const QString& message, Kind kind, int source, unsigned code);
    DeviceResult(const DeviceResult& other);
    DeviceResult& operator=(const DeviceResult& other);

    // An error made by the program itself: (text, Error, 3, 0).
    static DeviceResult error(const QString& message);

    // A result for an FTDI driver status: success for 0, an error otherwise, with the
    // fixed English text of the status.
    static DeviceResult fromFtStatus(unsigned status);
    // The fixed English text of an FTDI driver status.
    static QString ftStatusText(unsigned status);

    Kind kind() const { return m_kind; }
    int source() const { return m_source; }
    unsigned code() const { return m_code; }
    // "Success" for a success, whatever text is stored; the stored text otherwise.
    QString message() const;

    bool isOk() const { return m_kind == Success; }
    bool isWarning() const { return m_kind == Warning; }

private:
    Kind m_kind;
    int m_source;
    unsigned m_code;
    QString m_message;
};

Q_DECLARE_METATYPE(DeviceResult)
