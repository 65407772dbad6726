#include "QuorinDriver_Wavo_Sampling.h"

#include "DeviceByteHelpers.h"
#include "VariantConversion.h"
#include "XmlScriptAttribute.h"
#include "XmlScriptAttributeList.h"
#include "XmlScriptResult.h"

#include <QDomNode>

QuorinDriver_Wavo_Sampling::QuorinDriver_Wavo_Sampling()
{
    setValue(SampleCount, 1000);
}

QuorinDriver_Wavo_Sampling::QuorinDriver_Wavo_Sampling(const QDomNode& element,
                                                       XmlScriptResult& result)
{
    *this = QuorinDriver_Wavo_Sampling();
    XmlScriptAttributeList attributes;
    attributes.add(new XmlScriptAttribute<QuorinDriver_Wavo_Sampling, int>(
        QStringLiteral("SampleCount"), 100, 50000, false, this, SampleCount));
    result.add(attributes.parse(element));
}

QByteArray QuorinDriver_Wavo_Sampling::toRawData() const
{
    QByteArray data;
    appendUInt16LE(data, variantToInt(value(SampleCount)));
    return data;
}
