#pragma once

#include <QByteArray>
#include <QChar>
#include <QHash>
#include <QString>

#include <vector>

class QIODevice;
class QXmlStreamReader;

// The first look at XML text from outside (scripts, update manifests) before a document reader
// builds anything of it. It decodes the text for the reader (text()) and measures what reading
// it costs, refusing only text beyond one of these bounds, which no real script or manifest
// comes near:
//   - MaxSize bytes of text;
//   - MaxDepth levels of nested elements (a DOM parser recurses once per level);
//   - MaxExpansion characters of entity text, counted as each reference is expanded, before
//     anything is built: a few entities that refer to each other expand to gigabytes;
//   - MaxAttributesPerElement attributes on one element and MaxAttributes in the whole text (a
//     reader compares each attribute with the element's others). An attribute the document
//     type declares counts on every element: a streaming reader looks at each such
//     declaration for every element it reads;
//   - MaxNodes elements, comments, processing instructions, CDATA sections and entity
//     references left as references: the nodes a DOM builds, whatever their size;
//   - MaxEntities entity declarations holding MaxEntityText characters in all: the DOM parser
//     searches every entity's text for every entity's name;
//   - MaxAttributesPerElement attributes declared by the document type.
// Whether the text is well-formed is for the document reader to judge and to say where; the
// check measures any text. It reads as the DOM parser does: a reference is replaced by the
// entity's text where it stands (entities may hold elements, parameter entities may hold
// declarations), so what an entity holds counts where it lands.
//
// Decoding: a byte order mark, or the encoding that the XML declaration names, decides (a name
// Qt does not know reads as UTF-8, faults replaced). Text with neither is UTF-8 when it is valid
// UTF-8 and Latin-1 otherwise: a script that an editor saved in Latin-1 shows "µA" where a UTF-8
// reading would show replacement characters. Wherever text reads as UTF-8, the first bytes of a
// character at its very end are left out (an editor cut it short there).
//
// Only Qt Core: TarsilUpdater builds this file into its manifest reader too.
class XmlInputCheck
{
public:
    enum Outcome { Passed, TooLarge, TooDeep, TooCostly };

    static const int MaxSize = 16 * 1024 * 1024;
    static const int MaxDepth = 256;
    static const int MaxExpansion = 16 * 1024 * 1024;
    static const int MaxAttributesPerElement = 1024;
    static const int MaxAttributes = 65536;
    static const int MaxNodes = 262144;
    static const int MaxEntities = 1024;
    static const int MaxEntityText = 1024 * 1024;

    // Decodes and measures text. Passed, or the first bound passed with its message and the line
    // and column (from 1) at which the construct that passed it starts in the text; 0 and 0 for
    // text that is too large to be read at all.
    Outcome check(const QByteArray& text);

    Outcome outcome() const { return m_outcome; }
    QString message() const { return m_message; }
    int line() const { return m_line; }
    int column() const { return m_column; }
    // The decoded text, for the document reader (empty for text that is too large).
    QString text() const { return m_text; }

    // Sets up a streaming reader for text the way the check reads it: without namespace
    // processing, as the DOM readers of this program parse, and with the whole of
    // MaxExpansion for any one entity (the check has bounded the total).
    static void prepare(QXmlStreamReader& reader);

    // Reads a device through to its end, but never more than MaxSize + 1 bytes: enough to tell
    // text that is too large, without setting aside room for the largest text beforehand.
    static QByteArray readBounded(QIODevice& device);

    // The text as the document readers must read it (see above).
    static QString decode(const QByteArray& text);

    static QString tooLargeText();
    static QString tooDeepText();

private:
    // A declared entity: its replacement text, or none for an external one. While its text is
    // being read it is in use, and a reference to it is left alone (the reader refuses it).
    struct Entity
    {
        QString text;
        bool external;
        bool inUse;
    };
    // Text being read: the document itself, or an entity's text put in place of a reference.
    // origin is where, in the document, the outermost of the references began.
    struct Frame
    {
        const QChar* at;
        const QChar* end;
        int entity;
        int origin;
    };
    enum ReferencePlace { InContent, InAttributeValue };

    void scan();
    void fail(Outcome outcome, const QString& message, int offset);
    bool scanning() const { return m_outcome == Passed; }

    // Reading across the ends of entity texts.
    bool next(QChar& c);
    bool peek(QChar& c);
    bool lookingAt(const char* text) const;
    void skip(int count);
    int level() const { return int(m_frames.size()); }
    int documentOffset() const;
    void enter(int entity, int origin);

    // Markup, read as the DOM parser reads it.
    void skipText();
    void markup();
    void startTag(int start);
    void skipName();
    void skipPast(const char* end);
    void attributeValue(QChar quote);
    void skipLiteral(QChar quote);
    bool readReferenceName();
    void reference(ReferencePlace place, int start);
    void parameterReference(int start);
    void documentType();
    void internalSubset();
    void entityDeclaration(int start);
    QString entityValue(QChar quote);
    void attributeListDeclaration(int start);
    void declarationRest();
    void countNode(int start);
    void countAttribute(int start, int* onElement);

    Outcome m_outcome = Passed;
    QString m_message;
    int m_line = 0;
    int m_column = 0;
    QString m_text;

    std::vector<Frame> m_frames;
    std::vector<Entity> m_entities;
    QHash<QString, int> m_general;
    QHash<QString, int> m_parameter;
    QString m_name;
    qint64 m_expanded = 0;
    int m_depth = 0;
    int m_nodes = 0;
    int m_attributes = 0;
    int m_declaredAttributes = 0;
    qint64 m_entityText = 0;
};
