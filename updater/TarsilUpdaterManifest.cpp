#include "updater/TarsilUpdaterManifest.h"

#include <QString>
#include <QVector>
#include <QXmlStreamReader>

namespace {

struct Child
{
    QString name;
    QXmlStreamAttributes attributes;
};

bool hasAll(const QXmlStreamAttributes& attributes, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        if (!attributes.hasAttribute(QLatin1String(name)))
            return false;
    }
    return true;
}

// The root's children in document order; false when the text is not well-formed XML or the
// root holds anything but elements (white space aside).
bool readChildren(const QByteArray& manifest, QVector<Child>* children)
{
    QXmlStreamReader xml(manifest);
    while (!xml.atEnd() && xml.readNext() != QXmlStreamReader::StartElement) {
    }
    if (xml.tokenType() != QXmlStreamReader::StartElement)
        return false;
    for (;;) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement)
            break;
        if (token == QXmlStreamReader::Characters && xml.isWhitespace() && !xml.isCDATA())
            continue;
        if (token != QXmlStreamReader::StartElement)
            return false;
        children->append(Child{xml.name().toString(), xml.attributes()});
        xml.skipCurrentElement();
    }
    while (!xml.atEnd())
        xml.readNext();
    return !xml.hasError();
}

} // namespace

bool TarsilUpdaterManifest::applicationChecksum(const QByteArray& manifest, quint32* checksum)
{
    QVector<Child> children;
    if (!readChildren(manifest, &children))
        return false;

    int version = 1;
    for (const Child& child : children) {
        if (child.name == QLatin1String("version")) {
            if (!hasAll(child.attributes, {"Value"}))
                return false;
            version = child.attributes.value(QLatin1String("Value")).toString().toInt();
        }
    }
    if (version != 1 && version != 2)
        return false;

    bool found = false;
    quint32 value = 0;
    for (const Child& child : children) {
        if (child.name == QLatin1String("app")) {
            if (!hasAll(child.attributes, {"MajorVersion", "MinorVersion", "Checksum"}))
                return false;
            value = child.attributes.value(QLatin1String("Checksum")).toString().toUInt();
            found = true;
        } else if (version == 2 && child.name == QLatin1String("file")) {
            if (!hasAll(child.attributes, {"Name", "Checksum"}))
                return false;
        } else if (version == 2 && child.name == QLatin1String("releasenotes")) {
            if (!hasAll(child.attributes, {"Value"}))
                return false;
        }
    }
    if (found && checksum)
        *checksum = value;
    return found;
}
