#include "update/PackageReleaseNotesLineBreaks.h"

#include <QChar>

const int PackageReleaseNotesLineBreaks::Longest;
const int PackageReleaseNotesLineBreaks::Interval;
const ushort PackageReleaseNotesLineBreaks::Mark;

namespace {

bool inRange(uint c, uint first, uint last)
{
    return c >= first && c <= last;
}

// A place where Qt's layout may break a line anyway: white space other than the no-break
// spaces, and a zero-width space.
bool breaksLine(uint c)
{
    return c == PackageReleaseNotesLineBreaks::Mark
           || (QChar::isSpace(c) && c != 0x00A0 && c != 0x2007 && c != 0x202F);
}

bool isHangulInitial(uint c)
{
    return inRange(c, 0x1100, 0x115F) || inRange(c, 0xA960, 0xA97F);
}

bool isHangulVowelOrFinal(uint c)
{
    return inRange(c, 0x1160, 0x11FF) || inRange(c, 0xD7B0, 0xD7FF);
}

bool isHangul(uint c)
{
    return isHangulInitial(c) || isHangulVowelOrFinal(c) || inRange(c, 0xAC00, 0xD7A3);
}

bool isRegionalIndicator(uint c)
{
    return inRange(c, 0x1F1E6, 0x1F1FF);
}

// Characters that stand before what they belong to (Arabic number signs and the like).
bool isPrepended(uint c)
{
    return inRange(c, 0x0600, 0x0605) || c == 0x06DD || c == 0x070F || c == 0x0890 || c == 0x0891 || c == 0x08E2
           || c == 0x110BD || c == 0x110CD;
}

// Whether a mark between before and after leaves both characters as they show: after does not
// build one character with before.
bool mayStandApart(uint before, uint after)
{
    switch (QChar::category(after)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return false;
    default:
        break;
    }
    if (after == 0x200C || after == 0x200D // zero-width non-joiner and joiner
        || inRange(after, 0x1F3FB, 0x1F3FF) // emoji skin tones
        || inRange(after, 0xE0020, 0xE007F)) // tags
        return false;
    // A joiner ties a picture to the next; letters it only keeps apart.
    if (before == 0x200D && !QChar::isLetter(after))
        return false;
    if ((isHangulInitial(before) && isHangul(after)) || (isHangul(before) && isHangulVowelOrFinal(after)))
        return false;
    if (isRegionalIndicator(before) && isRegionalIndicator(after))
        return false;
    if (isPrepended(before))
        return false;
    // A virama joins the letter after it into one shape.
    if (QChar::combiningClass(before) == 9 && QChar::script(before) == QChar::script(after))
        return false;
    return !(before == '\r' && after == '\n');
}

} // namespace

int PackageReleaseNotesLineBreaks::append(const QString& text, QString* out, int max)
{
    const int size = text.size();
    const QChar* const chars = text.constData();
    int taken = 0;
    while (taken < size) {
        uint c = chars[taken].unicode();
        int width = 1;
        if (QChar::isHighSurrogate(c) && taken + 1 < size && chars[taken + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(chars[taken], chars[taken + 1]);
            width = 2;
        }
        const bool breaks = breaksLine(c);
        const bool mark = !breaks && m_run >= (m_long ? Interval : Longest) && mayStandApart(m_last, c);
        if (out->size() + width + (mark ? 1 : 0) > max)
            break;
        if (mark) {
            out->append(QChar(Mark));
            m_run = 0;
            m_long = true;
        }
        out->append(chars + taken, width);
        taken += width;
        m_last = c;
        if (breaks) {
            m_run = 0;
            m_long = false;
        } else {
            ++m_run;
        }
    }
    return taken;
}

void PackageReleaseNotesLineBreaks::restart()
{
    m_last = 0;
    m_run = 0;
    m_long = false;
}
