/*
 * Turns the compile date into the lines of text and draws them right-aligned on a copy of the
 * splash picture.
 */
#include "app/TarsilSplash.h"

#include <QFont>
#include <QFontMetrics>
#include <QLocale>
#include <QPainter>

namespace {

const int RightEdge = 525;
const int FirstBaseline = 40;

} // namespace

// simplified() turns the double space of "Feb  6 2024" into one, which the pattern needs.
QDate TarsilSplash::parseBuildDate(const QString& text)
{
    // Month names are English whatever the user's locale.
    return QLocale::c().toDate(text.simplified(), QStringLiteral("MMM d yyyy"));
}

QStringList TarsilSplash::lines(const QDate& buildDate)
{
    // For 16 February 2024 this gives "Version 9.2.160224": day, month and year run together as
    // the third part.
    return {QStringLiteral("Version %1.%2.%3%4%5")
                .arg(MajorVersion)
                .arg(MinorVersion)
                .arg(buildDate.toString(QStringLiteral("dd")), buildDate.toString(QStringLiteral("MM")),
                     buildDate.toString(QStringLiteral("yy"))),
            QStringLiteral("Build date %1").arg(buildDate.toString(QStringLiteral("dd/MM/yyyy"))),
            QStringLiteral("orvane.example")};
}

QPixmap TarsilSplash::paint(const QPixmap& picture, const QStringList& lines)
{
    // Painting detaches this copy, so the caller's picture stays as it was.
    QPixmap painted = picture;
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(12);
    const QFontMetrics metrics(font);
    QPainter painter(&painted);
    painter.setFont(font);
    for (int k = 0; k < lines.size(); ++k)
        painter.drawText(RightEdge - metrics.horizontalAdvance(lines.at(k)), FirstBaseline + k * metrics.height(),
                         lines.at(k));
    return painted;
}

QPixmap TarsilSplash::picture()
{
    // __DATE__ is the day this source was compiled, so rebuilding other sources alone leaves it
    // unchanged.
    return paint(QPixmap(QStringLiteral(":splash.png")), lines(parseBuildDate(QStringLiteral(__DATE__))));
}
