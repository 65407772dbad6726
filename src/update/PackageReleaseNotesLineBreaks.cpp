#include "update/PackageReleaseNotesLineBreaks.h"

#include <QChar>
#include <QTextBoundaryFinder>
#include <QVarLengthArray>

#include <algorithm>

const int PackageReleaseNotesLineBreaks::Longest;
const int PackageReleaseNotesLineBreaks::Interval;
const ushort PackageReleaseNotesLineBreaks::Mark;

namespace {

// The text is read in steps of this many characters, with a few after them that Qt's rules may
// look at.
const int Step = 2 * PackageReleaseNotesLineBreaks::Longest;
const int Ahead = 16;

enum Place : uchar { LineBreak = 1, CharacterStart = 2 };

bool isRegionalIndicator(uint c)
{
    return c >= 0x1F1E6 && c <= 0x1F1FF;
}

// White space that breaks a line after it itself: a mark before it would add nothing.
bool breaksLine(uint c)
{
    return QChar::isSpace(c) && c != 0x00A0 && c != 0x2007 && c != 0x202F;
}

// Whether a mark may go between before and c, which begins a character of its own.
bool mayStandApart(uint before, uint c)
{
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return false;
    default:
        break;
    }
    return c != 0x200C && c != 0x200D && !(isRegionalIndicator(before) && isRegionalIndicator(c));
}

void mark(QVarLengthArray<uchar, 512>* places, const QString& text, QTextBoundaryFinder::BoundaryType type,
          uchar place)
{
    QTextBoundaryFinder finder(type, text);
    for (int at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary())
        (*places)[at] |= place;
}

} // namespace

const QString& PackageReleaseNotesLineBreaks::cut()
{
    static const QString text = QString(QChar(Mark)) + QChar(QChar::LineSeparator);
    return text;
}

int PackageReleaseNotesLineBreaks::append(const QString& text, QString* out, int max)
{
    const int size = text.size();
    const QChar* const chars = text.constData();
    int taken = 0;
    while (taken < size) {
        // What Qt's rules say of the text since the last place to break and the next step of
        // text: where a line may break, and where a character begins. A mark put in only adds a
        // place: what they say of the text after it holds.
        const int step = qMin(Step, size - taken);
        const int read = qMin(step + Ahead, size - taken);
        QString window;
        window.reserve(m_tail.size() + read);
        window.append(m_tail).append(chars + taken, read);
        QVarLengthArray<uchar, 512> places(window.size() + 1);
        std::fill(places.begin(), places.end(), uchar(0));
        mark(&places, window, QTextBoundaryFinder::Line, LineBreak);
        mark(&places, window, QTextBoundaryFinder::Grapheme, CharacterStart);

        const int offset = m_tail.size();
        // The text since the last place to break: a mark of ours, and window from tailStart on.
        int tailStart = 0;
        QString ours = m_tail.left(m_ours);
        int i = 0;
        while (i < step) {
            const int at = offset + i;
            uint c = chars[taken + i].unicode();
            int width = 1;
            if (QChar::isHighSurrogate(c) && taken + i + 1 < size && chars[taken + i + 1].isLowSurrogate()) {
                c = QChar::surrogateToUcs4(chars[taken + i], chars[taken + i + 1]);
                width = 2;
            }
            // The start of a block is a place to break.
            QString inserted;
            if (at == 0 || (places[at] & LineBreak)) {
                m_run = 0;
                m_long = false;
                tailStart = at;
                ours.clear();
            } else if (m_run >= (m_long ? Interval : Longest) && !breaksLine(c)) {
                if ((places[at] & CharacterStart) && mayStandApart(m_last, c))
                    inserted = QChar(Mark);
                else if (m_cluster >= Longest)
                    inserted = cut();
            }
            if (out->size() + inserted.size() + width > max) {
                m_tail = ours + window.mid(tailStart, at - tailStart);
                m_ours = ours.size();
                return taken + i;
            }
            out->append(inserted);
            out->append(chars + taken + i, width);
            if (inserted.isEmpty()) {
                ++m_run;
                m_cluster = (places[at] & CharacterStart) ? 1 : m_cluster + 1;
            } else {
                m_run = 1;
                m_cluster = 1;
                m_long = true;
                tailStart = at;
                ours = inserted;
            }
            m_last = c;
            i += width;
        }
        m_tail = ours + window.mid(tailStart, offset + i - tailStart);
        m_ours = ours.size();
        // White space that breaks a line gets no mark and may go on without end: what Qt's rules
        // read of it stays short.
        if (m_tail.size() > 4 * Longest) {
            m_tail = m_tail.right(Longest);
            if (m_tail.at(0).isLowSurrogate())
                m_tail.remove(0, 1);
            m_ours = 0;
        }
        taken += i;
    }
    return taken;
}

void PackageReleaseNotesLineBreaks::restart()
{
    m_tail.clear();
    m_ours = 0;
    m_last = 0;
    m_run = 0;
    m_cluster = 0;
    m_long = false;
}
