#pragma once

#include <QTextBrowser>

// The viewer of the release notes. What is copied (or dragged) out of it leaves out the
// zero-width spaces PackageReleaseNotesLineBreaks puts into long stretches of text, and the line
// separators it puts after them to cut clusters too long to be one character, so that a long
// address or checksum copied from the notes is the one they hold (the notes' own zero-width
// spaces, invisible as well, are left out with them, and so is a line break of the notes right
// after one).
class PackageReleaseNotesBrowser : public QTextBrowser
{
public:
    explicit PackageReleaseNotesBrowser(QWidget* parent);

protected:
    QMimeData* createMimeDataFromSelection() const override;
};
