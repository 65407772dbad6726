#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>
#include <QXmlStreamAttributes>

// The one reading of an update manifest that Tarsil and TarsilUpdater share, so that both take
// or refuse a manifest alike: Tarsil's manifest readers (UpdaterManifest,
// PackageUpdaterManifest) build their results from it, and TarsilUpdater, which links Qt Core
// and Widgets only, builds this file in as it is. Only Qt Core and the XML check.
//
// The text must pass XmlInputCheck (which also decodes it), be well-formed and hold exactly
// one top-level node, the root element (an XML declaration, a processing instruction or a
// comment beside the root counts as a node; a document type does not); every child of the root
// must be an element (space between them aside, any that QChar::isSpace() knows). A default that
// the document type declares for an attribute is no attribute of an element. A reference to an entity that is not
// declared (say "&nbsp;") reads as it did with the DOM reader before: left out of an
// attribute's value, a node of its own among the root's children. Then the version, "app",
// "file" and "releasenotes" elements are read in the order and with the messages of
// UpdaterManifest; a second "app" element makes the manifest invalid, so that no reader has to
// pick one of two program packages. Reading stops at the first fault; what was read before it
// stays.
//
// A "file" name must be a plain file name: it becomes "<name>.pkg" and "<name>.pkz" in the
// data directory and "<name>" beside the program. A name with a folder ("/" or "\"), "." or
// "..", a drive letter, or the name of the manifest itself is refused.
class UpdaterManifestReader
{
public:
    struct Element
    {
        QString name;
        QXmlStreamAttributes attributes;
    };

    struct File
    {
        QString name; // the application name for an "app" element
        bool isApplication;
        quint32 checksum;
    };

    // Reads manifest for the application named applicationName ("Tarsil").
    void read(const QByteArray& manifest, const QString& applicationName);

    // Whether name may name a "file" entry of the application's manifest.
    static bool isPlainFileName(const QString& name, const QString& applicationName);
    static QString invalidText();

    bool ok = true;
    QString message;
    int manifestVersion = 0;
    int majorVersion = 0;
    int minorVersion = 0;
    QVector<File> files; // "app" and "file" entries in document order
    QString releaseNotes;
    // The root's children in document order, for readers of further elements; filled when the
    // structure is sound.
    QVector<Element> elements;

private:
    void setError(const QString& text);
    bool readStructure(const QByteArray& manifest);
};
