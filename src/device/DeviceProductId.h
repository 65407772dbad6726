#pragma once

// The identity of an instrument model as its USB serial number carries it: product code and
// variant. It keys the table of supported instruments.
class DeviceProductId
{
public:
    DeviceProductId() : productCode(0), variant(0) {}
    DeviceProductId(int productCode, int variant) : productCode(productCode), variant(variant) {}

    int productCode;
    int variant;
};

inline bool operator==(const DeviceProductId& a, const DeviceProductId& b)
{
    return a.productCode == b.productCode && a.variant == b.variant;
}

inline bool operator!=(const DeviceProductId& a, const DeviceProductId& b)
{
    return !(a == b);
}
