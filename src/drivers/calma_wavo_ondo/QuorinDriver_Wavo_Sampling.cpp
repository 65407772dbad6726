/*
 * Holds the sample count of a Wavo run, 1000 by default or taken from a script element, and
 * encodes it as the payload of 0x21.
 */
#include "drivers/calma_wavo_ondo/QuorinDriver_Wavo_Sampling.h"

#include "device/DeviceByteHelpers.h"
#include "settings/VariantConversion.h"
#include "settings/XmlScriptAttribute.h"
#include "settings/XmlScriptAttributeList.h"
#include "settings/XmlScriptResult.h"

#include <QDomNode>

QuorinDriver_Wavo_Sampling::QuorinDriver_Wavo_Sampling()
{
    setValue(SampleCount, 1000);
}

QuorinDriver_Wavo_Sampling::QuorinDriver_Wavo_Sampling(const QDomNode& element,
                                                       XmlScriptResult& result)
    : QuorinDriver_Wavo_Sampling()
{
    XmlScriptAttributeList attributes;
    // The upper limit of 50000 fits the unsigned 16-bit word written by toRawData, which ends at
    // 65535.
    attributes.add(new XmlScriptAttribute<QuorinDriver_Wavo_Sampling, int>(
        QStringLiteral("SampleCount"), 100, 50000, false, this, SampleCount));
    result.add(attributes.parse(element));
}

QByteArray QuorinDriver_Wavo_Sampling::toRawData() const
{
    QByteArray data;
    // Low byte first: 1000 is sent as E8 03.
    appendUInt16LE(data, variantToInt(value(SampleCount)));
    return data;
}
