#pragma once

#include <QDialog>

// Shows the release notes of the stored manifest: modal, deleted when closed. The notes show as
// PackageReleaseNotesDocument builds them: their text with a few formats, at once whatever they
// hold; nothing they name is loaded, and long notes show in part.
class PackageReleaseNotesDialog : public QDialog
{
public:
    PackageReleaseNotesDialog(QWidget* parent, const QString& notes);
};
