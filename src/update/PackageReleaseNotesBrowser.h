#pragma once

#include <QTextBrowser>

// The viewer of the release notes. What is copied (or dragged) out of it leaves out the
// zero-width spaces PackageReleaseNotesLineBreaks puts into long stretches of text, so that a
// long address or checksum copied from the notes is the one they hold (the notes' own
// zero-width spaces, invisible as well, are left out with them).
class PackageReleaseNotesBrowser : public QTextBrowser
{
public:
    explicit PackageReleaseNotesBrowser(QWidget* parent);

protected:
    QMimeData* createMimeDataFromSelection() const override;
};
