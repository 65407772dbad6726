#pragma once

#include <QString>

// A parsed instrument serial number: "ZK", a class letter (a-d), a link letter (h, p, n), a
// three-digit product code, a two-digit variant and optionally a four-digit unit number or
// "xxxx". When parsing fails, valid is false and the fields parsed before the failing step
// keep their values.
class DeviceSerialNumber
{
public:
    DeviceSerialNumber();
    explicit DeviceSerialNumber(const QString& text);

    // The class letter ('a' to 'd') recovered from flowMode and uartOnFifoChip.
    char classLetter() const;

    bool valid;
    bool anyUnit;
    int linkType;        // 'h' 0, 'p' 1, 'n' 2
    int flowMode;        // class 'a' 0, 'b' 1, 'c' 1, 'd' 2
    bool uartOnFifoChip; // class 'c' only
    int productCode;
    int variant;
    int unitNumber;
};
