#include "update/UpdaterManifest.h"

#include "zip/ZipArchiveReader.h"

#include <QDomDocument>
#include <QDomElement>

namespace {

bool hasAll(const QDomElement& element, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        if (!element.hasAttribute(QLatin1String(name)))
            return false;
    }
    return true;
}

int intAttribute(const QDomElement& element, const char* name)
{
    return element.attribute(QLatin1String(name)).toInt(nullptr, 10);
}

quint32 checksumAttribute(const QDomElement& element)
{
    return element.attribute(QStringLiteral("Checksum")).toUInt(nullptr, 10);
}

} // namespace

QString UpdaterManifest::invalidText()
{
    return QStringLiteral("Update package contains invalid information.");
}

UpdaterResult UpdaterManifest::parse(const QByteArray& manifest, const QString& applicationName) const
{
    UpdaterResult result;
    QDomElement root;
    read(manifest, applicationName, result, &root);
    return result;
}

void UpdaterManifest::read(const QByteArray& manifest, const QString& applicationName, UpdaterResult& result,
                           QDomElement* root)
{
    result = UpdaterResult();
    QDomDocument document;
    QString parserMessage;
    if (!document.setContent(manifest, &parserMessage)) {
        result.setError(parserMessage);
        return;
    }
    if (document.childNodes().count() != 1) {
        result.setError(invalidText());
        return;
    }
    *root = document.documentElement();

    int version = 1;
    for (QDomNode node = root->firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (!node.isElement()) {
            result.setError(invalidText());
            return;
        }
        const QDomElement element = node.toElement();
        if (element.tagName() == QLatin1String("version")) {
            if (!element.hasAttribute(QStringLiteral("Value"))) {
                result.setError(invalidText());
                return;
            }
            version = intAttribute(element, "Value");
        }
    }
    if (version != 1 && version != 2) {
        result.setError(QStringLiteral("Unsupported manifest version %1.").arg(version));
        return;
    }
    result.manifestVersion = version;

    for (QDomNode node = root->firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (!node.isElement()) {
            result.setError(invalidText());
            return;
        }
        const QDomElement element = node.toElement();
        const QString tag = element.tagName();
        if (tag == QLatin1String("app")) {
            if (!hasAll(element, {"MajorVersion", "MinorVersion", "Checksum"})) {
                result.setError(invalidText());
                return;
            }
            result.majorVersion = intAttribute(element, "MajorVersion");
            result.minorVersion = intAttribute(element, "MinorVersion");
            result.files.append(PackageFileEntry(applicationName, true, checksumAttribute(element)));
        } else if (version == 2 && tag == QLatin1String("file")) {
            if (!hasAll(element, {"Name", "Checksum"})) {
                result.setError(invalidText());
                return;
            }
            // The name becomes a path in the program's and the data directory.
            const QString name = element.attribute(QStringLiteral("Name"));
            if (!ZipArchiveReader::isSafeEntryName(name) || name.endsWith(QLatin1Char('/'))) {
                result.setError(invalidText());
                return;
            }
            result.files.append(PackageFileEntry(name, false, checksumAttribute(element)));
        } else if (version == 2 && tag == QLatin1String("releasenotes")) {
            if (!element.hasAttribute(QStringLiteral("Value"))) {
                result.setError(invalidText());
                return;
            }
            result.releaseNotes = element.attribute(QStringLiteral("Value"));
        }
    }
}
