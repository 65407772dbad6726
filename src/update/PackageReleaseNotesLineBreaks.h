#pragma once

#include <QString>

// Gives Qt's text layout a place to break a line in every long stretch of release notes text
// that has none. Qt lays a word wider than its line out again from its start for every line it
// fills, and each step is dear where scripts alternate: 64 KiB of alternating Hebrew and Latin
// letters took 15 s to show.
//
// A stretch of more than Longest characters with no place to break (a space other than a
// no-break one) gets one after its first Longest characters and after every Interval more: a
// zero-width space (Mark), put before the next character that may stand apart from the one
// before it: never inside a surrogate pair, before a combining mark, a joiner or a Hangul vowel
// or final, after a Hangul initial, between two regional indicators, nor between a virama and
// the letter of its script it joins. The mark shows nothing and takes no room, and the notes'
// browser leaves it out of what is copied. Words up to Longest characters (no real word comes
// near) wrap whole as before; a longer stretch (an address, a checksum) breaks at its marks,
// its lines filled but for at most Interval - 1 characters.
//
// Only Qt Core.
class PackageReleaseNotesLineBreaks
{
public:
    static const int Longest = 64;
    static const int Interval = 8;
    static const ushort Mark = 0x200B; // ZERO WIDTH SPACE

    // Appends text to out, marks added, as far as out stays within max characters; returns how
    // many characters of text went in (never half of a surrogate pair).
    int append(const QString& text, QString* out, int max);

    // What follows starts a block: the text before no longer counts.
    void restart();

private:
    uint m_last = 0;     // the last character appended since the start of the block
    int m_run = 0;       // characters appended since the last place to break
    bool m_long = false; // the stretch without a space has passed Longest characters
};
