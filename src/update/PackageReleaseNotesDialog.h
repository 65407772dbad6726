#pragma once

#include <QDialog>

// Shows the release notes of the stored manifest: modal, deleted when closed. Links are not
// followed and nothing is loaded from elsewhere.
class PackageReleaseNotesDialog : public QDialog
{
public:
    PackageReleaseNotesDialog(QWidget* parent, const QString& notes);
};
