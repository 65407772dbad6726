/*
 * Holds a version pair and its comparisons; >= and != are derived from <= and ==, so a change to
 * those two carries over.
 */
#pragma once

// A firmware version {major, minor}, compared major first, then minor.
class DeviceVersion
{
public:
    DeviceVersion() : major(0), minor(0) {}
    DeviceVersion(int majorNumber, int minorNumber) : major(majorNumber), minor(minorNumber) {}

    int major;
    int minor;
};

inline bool operator<=(const DeviceVersion& a, const DeviceVersion& b)
{
    // The minor numbers count only between equal majors: 1.9 <= 2.0 holds, 2.1 <= 2.0 does not.
    return a.major < b.major || (a.major == b.major && a.minor <= b.minor);
}

inline bool operator>=(const DeviceVersion& a, const DeviceVersion& b)
{
    return b <= a;
}

inline bool operator==(const DeviceVersion& a, const DeviceVersion& b)
{
    return a.major == b.major && a.minor == b.minor;
}

inline bool operator!=(const DeviceVersion& a, const DeviceVersion& b)
{
    return !(a == b);
}
