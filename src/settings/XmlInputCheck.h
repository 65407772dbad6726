#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;
class QXmlStreamReader;

// The first look at XML text from outside (scripts, update manifests) before anything is built
// of it: the text must be well-formed, at most MaxSize bytes long, and its elements may nest at
// most MaxDepth levels. A DOM parser recurses once per level, so a few kilobytes of nested
// elements would overflow its stack; a streaming reader keeps its own stack and measures the
// depth safely. No real script or manifest comes near either bound.
//
// Only Qt Core: TarsilUpdater builds this file into its manifest reader too.
class XmlInputCheck
{
public:
    enum Outcome { Passed, NotWellFormed, TooLarge, TooDeep };

    static const int MaxSize = 16 * 1024 * 1024;
    static const int MaxDepth = 256;

    // Reads text through. Passed, or the first fault with its message and the line and column
    // at which reading stopped (0 and 0 for text that is too large to be read at all).
    Outcome check(const QByteArray& text);

    Outcome outcome() const { return m_outcome; }
    // The reason: the XML reader's own message for text that is not well-formed, else the
    // bound that was passed.
    QString message() const { return m_message; }
    int line() const { return m_line; }
    int column() const { return m_column; }

    // Sets up a reader for text the way the check reads it: without namespace processing, as
    // the DOM readers of this program parse.
    static void prepare(QXmlStreamReader& reader);

    // Reads a device through to its end, but never more than MaxSize + 1 bytes: enough to tell
    // text that is too large, without setting aside room for the largest text beforehand.
    static QByteArray readBounded(QIODevice& device);

    static QString tooLargeText();
    static QString tooDeepText();

private:
    Outcome m_outcome = Passed;
    QString m_message;
    int m_line = 0;
    int m_column = 0;
};
