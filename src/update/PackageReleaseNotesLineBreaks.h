#pragma once

#include <QString>

// Gives Qt's text layout a place to break a line in every long stretch of release notes text
// that has none. Qt lays a word wider than its line out again from its start for every line it
// fills, and each step is dear where scripts alternate: 64 KiB of alternating Hebrew and Latin
// letters took 15 s to show.
//
// Where a line may break is for Qt's own rules to say (QTextBoundaryFinder, which reads the text
// as the layout does), whatever the text is made of. A stretch of more than Longest characters
// with no such place gets one after its first Longest characters and after every Interval more:
// a zero-width space (Mark), put before the next character that begins a character of its own
// as Qt sees it (a grapheme boundary), never before a combining mark or a joiner (the shaper
// keeps them with what stands before them), between two regional indicators (Qt's rules do not
// pair them), nor before white space that breaks a line itself. The mark shows nothing and
// takes no room, and the notes' browser leaves it out of what is copied. Words up to Longest
// characters (no real word comes near) wrap whole as before; a longer stretch (an address, a
// checksum) breaks at its marks, its lines filled but for at most Interval - 1 characters.
//
// A cluster of more than Longest characters, which no script writes (number signs that stand
// before what follows them, or combining marks, strung together), is cut after every Longest
// characters of it by a mark and a line separator (Cut): each piece shows on a line of its own,
// and the shaper, which places each mark of a cluster in time growing with the marks before it,
// never meets more than a piece at once. So no stretch without a place to break holds more than
// 2 x Longest characters, white space that breaks a line aside.
//
// Only Qt Core.
class PackageReleaseNotesLineBreaks
{
public:
    static const int Longest = 64;
    static const int Interval = 8;
    static const ushort Mark = 0x200B; // ZERO WIDTH SPACE
    static const QString& cut();

    // Appends text to out, marks added, as far as out stays within max characters; returns how
    // many characters of text went in (never half of a surrogate pair).
    int append(const QString& text, QString* out, int max);

    // What follows starts a block: the text before no longer counts.
    void restart();

private:
    // The text since the last place to break a line, starting with the mark or cut of this
    // class that made the place (ours characters), if one did.
    QString m_tail;
    int m_ours = 0;
    uint m_last = 0;     // the last character appended since the start of the block
    int m_run = 0;       // characters appended since the last place to break
    int m_cluster = 0;   // characters appended since the last grapheme boundary
    bool m_long = false; // the stretch without a place has passed Longest characters
};
