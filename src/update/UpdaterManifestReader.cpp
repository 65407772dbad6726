#include "update/UpdaterManifestReader.h"

#include "settings/XmlInputCheck.h"

#include <QSet>
#include <QXmlStreamReader>

namespace {

bool hasAll(const QXmlStreamAttributes& attributes, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        if (!attributes.hasAttribute(QLatin1String(name)))
            return false;
    }
    return true;
}

QString text(const QXmlStreamAttributes& attributes, const char* name)
{
    return attributes.value(QLatin1String(name)).toString();
}

// Decimal text; text that does not convert gives 0.
int integer(const QXmlStreamAttributes& attributes, const char* name)
{
    return text(attributes, name).toInt(nullptr, 10);
}

quint32 checksum(const QXmlStreamAttributes& attributes)
{
    return text(attributes, "Checksum").toUInt(nullptr, 10);
}

// Text that the DOM reader dropped between elements: white space as QChar::isSpace() sees it,
// which takes in a no-break space (U+00A0), an ideographic space (U+3000) and the like beside
// XML's own.
bool isWhiteSpace(const QStringRef& characters)
{
    for (const QChar c : characters) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

// What a reference to an entity that is not declared stands for. The DOM reader that read
// manifests before left such a reference out of an attribute's value and kept it as a node of
// its own in content: a character no manifest holds marks where one stood, so that the walk
// below can do both.
const QChar UndeclaredEntityMark(0xFDD0);

class UndeclaredEntities : public QXmlStreamEntityResolver
{
public:
    QString resolveUndeclaredEntity(const QString&) override
    {
        found = true;
        return QString(UndeclaredEntityMark);
    }

    bool found = false;
};

// A copy of the attributes an element carries, with text of its own, undeclared entities left
// out when there were any: the reader's own copies share its internal buffers, and kept for each
// of many elements they take a kilobyte or more apiece. A default that the document type
// declares is left out as the DOM reader left it: it would neither fill in a required attribute
// nor be copied onto every element that lacks it (its text was counted once, where declared).
QXmlStreamAttributes ownCopy(const QXmlStreamAttributes& attributes, bool undeclared)
{
    QXmlStreamAttributes copy;
    if (attributes.isEmpty())
        return copy;
    copy.reserve(attributes.size());
    for (const QXmlStreamAttribute& attribute : attributes) {
        if (attribute.isDefault())
            continue;
        QString value = attribute.value().toString();
        if (undeclared)
            value.remove(UndeclaredEntityMark);
        copy.append(attribute.qualifiedName().toString(), value);
    }
    return copy;
}

} // namespace

QString UpdaterManifestReader::invalidText()
{
    return QStringLiteral("Update package contains invalid information.");
}

bool UpdaterManifestReader::isPlainFileName(const QString& name, const QString& applicationName)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return false;
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).unicode() < 128 && name.at(0).isLetter())
        return false;
    // Its package would be extracted over the stored manifest.
    return name.compare(applicationName + QStringLiteral(".pkm"), Qt::CaseInsensitive) != 0;
}

void UpdaterManifestReader::setError(const QString& text)
{
    ok = false;
    message = text;
}

bool UpdaterManifestReader::readStructure(const QByteArray& manifest)
{
    XmlInputCheck check;
    if (check.check(manifest) != XmlInputCheck::Passed) {
        setError(invalidText() + QLatin1Char(' ') + check.message());
        return false;
    }

    // The text is within every bound: walk it once for the top-level nodes and the root's
    // children, and for the reader's verdict on its form.
    QXmlStreamReader xml(check.text());
    XmlInputCheck::prepare(xml);
    UndeclaredEntities undeclared;
    xml.setEntityResolver(&undeclared);
    int topLevelNodes = 0;
    int depth = 0;
    bool onlyElements = true;
    QVector<Element> children;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        switch (token) {
        case QXmlStreamReader::StartDocument:
            // A DOM keeps the XML declaration as a processing instruction beside the root.
            if (!xml.documentVersion().isEmpty())
                ++topLevelNodes;
            break;
        case QXmlStreamReader::StartElement:
            if (depth == 0) {
                ++topLevelNodes;
            } else if (depth == 1) {
                children.append(Element{xml.qualifiedName().toString(), ownCopy(xml.attributes(), undeclared.found)});
            }
            ++depth;
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        case QXmlStreamReader::Characters:
            if (depth == 1 && (xml.isCDATA() || !isWhiteSpace(xml.text())))
                onlyElements = false;
            break;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
        case QXmlStreamReader::EntityReference:
            if (depth == 0)
                ++topLevelNodes;
            else if (depth == 1)
                onlyElements = false;
            break;
        default: // the document type, the end of the document
            break;
        }
    }
    if (xml.hasError()) {
        setError(xml.errorString());
        return false;
    }
    if (topLevelNodes != 1 || !onlyElements) {
        setError(invalidText());
        return false;
    }
    elements = children;
    return true;
}

void UpdaterManifestReader::read(const QByteArray& manifest, const QString& applicationName)
{
    *this = UpdaterManifestReader();
    if (!readStructure(manifest))
        return;

    int version = 1;
    for (const Element& element : qAsConst(elements)) {
        if (element.name == QLatin1String("version")) {
            if (!hasAll(element.attributes, {"Value"})) {
                setError(invalidText());
                return;
            }
            version = integer(element.attributes, "Value");
        }
    }
    if (version != 1 && version != 2) {
        setError(QStringLiteral("Unsupported manifest version %1.").arg(version));
        return;
    }
    manifestVersion = version;

    bool application = false;
    // Each file is named once: a second entry would leave each reader to pick one of its two
    // checksums, and would have the same file checked once per entry.
    QSet<QString> named;
    for (const Element& element : qAsConst(elements)) {
        const QXmlStreamAttributes& attributes = element.attributes;
        if (element.name == QLatin1String("app")) {
            // A second program package would leave each reader to pick one of the two.
            if (application || !hasAll(attributes, {"MajorVersion", "MinorVersion", "Checksum"})) {
                setError(invalidText());
                return;
            }
            if (named.contains(applicationName)) {
                setError(invalidText());
                return;
            }
            named.insert(applicationName);
            application = true;
            majorVersion = integer(attributes, "MajorVersion");
            minorVersion = integer(attributes, "MinorVersion");
            files.append(File{applicationName, true, checksum(attributes)});
        } else if (version == 2 && element.name == QLatin1String("file")) {
            if (!hasAll(attributes, {"Name", "Checksum"})) {
                setError(invalidText());
                return;
            }
            const QString name = text(attributes, "Name");
            if (!isPlainFileName(name, applicationName) || named.contains(name)) {
                setError(invalidText());
                return;
            }
            named.insert(name);
            files.append(File{name, false, checksum(attributes)});
        } else if (version == 2 && element.name == QLatin1String("releasenotes")) {
            if (!hasAll(attributes, {"Value"})) {
                setError(invalidText());
                return;
            }
            releaseNotes = text(attributes, "Value");
        }
    }
}
