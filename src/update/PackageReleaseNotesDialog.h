#pragma once

#include <QDialog>

// Shows the release notes of the stored manifest: modal, deleted when closed. Links are not
// followed and nothing the notes name is loaded (PackageReleaseNotesDocument): text only. Long
// notes show in part, as the document decides.
class PackageReleaseNotesDialog : public QDialog
{
public:
    PackageReleaseNotesDialog(QWidget* parent, const QString& notes);
};
