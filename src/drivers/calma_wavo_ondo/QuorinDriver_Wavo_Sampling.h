#pragma once

#include <Properties>

#include <QByteArray>

class QDomNode;
class XmlScriptResult;

class QuorinDriver_Wavo_SamplingTraits
{
};

// The number of samples of a Wavo measurement run, sent with 0x21, whose sending starts the
// run. Set by the Wavo script's "sampling" element.
class QuorinDriver_Wavo_Sampling : public QuorinDriver_Wavo_SamplingTraits,
                                   public Properties<QuorinDriver_Wavo_SamplingTraits>
{
public:
    enum PropertyId {
        SampleCount = 0 // 100 to 50000
    };

    QuorinDriver_Wavo_Sampling();
    // The script's "sampling" element.
    QuorinDriver_Wavo_Sampling(const QDomNode& element, XmlScriptResult& result);

    // Payload of 0x21 (2 bytes).
    QByteArray toRawData() const;
};
