#include "settings/XmlInputCheck.h"

#include <QIODevice>
#include <QXmlStreamReader>

const int XmlInputCheck::MaxSize;
const int XmlInputCheck::MaxDepth;

QByteArray XmlInputCheck::readBounded(QIODevice& device)
{
    QByteArray text;
    const qint64 limit = qint64(MaxSize) + 1;
    while (text.size() < limit) {
        const QByteArray chunk = device.read(qMin<qint64>(64 * 1024, limit - text.size()));
        if (chunk.isEmpty())
            break;
        text += chunk;
    }
    return text;
}

QString XmlInputCheck::tooLargeText()
{
    return QStringLiteral("The XML text is larger than %1 MiB.").arg(MaxSize / (1024 * 1024));
}

QString XmlInputCheck::tooDeepText()
{
    return QStringLiteral("The XML elements nest deeper than %1 levels.").arg(MaxDepth);
}

void XmlInputCheck::prepare(QXmlStreamReader& reader)
{
    reader.setNamespaceProcessing(false);
}

XmlInputCheck::Outcome XmlInputCheck::check(const QByteArray& text)
{
    m_outcome = Passed;
    m_message.clear();
    m_line = 0;
    m_column = 0;
    if (text.size() > MaxSize) {
        m_outcome = TooLarge;
        m_message = tooLargeText();
        return m_outcome;
    }

    QXmlStreamReader reader(text);
    prepare(reader);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement && ++depth > MaxDepth) {
            m_outcome = TooDeep;
            m_message = tooDeepText();
            break;
        }
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    // The whole text is there: a document that ends early is as faulty as any other.
    if (m_outcome == Passed && reader.hasError()) {
        m_outcome = NotWellFormed;
        m_message = reader.errorString();
    }
    if (m_outcome != Passed) {
        m_line = int(reader.lineNumber());
        m_column = int(reader.columnNumber());
    }
    return m_outcome;
}
