#pragma once

#include <QDate>
#include <QPixmap>
#include <QStringList>

// The start-up picture's text: the version (with the build date as its third part), the build
// date and the maker's web address, right-aligned at x = 525 from y = 40 on ":splash.png".
class TarsilSplash
{
public:
    static const int MajorVersion = 9;
    static const int MinorVersion = 2;

    // A build date text as the compiler gives it ("Feb 16 2024", "Feb  6 2024"); an invalid date
    // when it does not parse.
    static QDate parseBuildDate(const QString& text);
    // The three lines for a build date; an invalid date leaves its parts empty.
    static QStringList lines(const QDate& buildDate);
    // The picture with the lines drawn on it.
    static QPixmap paint(const QPixmap& picture, const QStringList& lines);
    // The splash picture of this build.
    static QPixmap picture();
};
