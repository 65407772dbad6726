#pragma once

#include "settings/TarsilGlobalSettings.h"

#include <QDialog>
#include <QFutureWatcher>

#include <atomic>

class QTextEdit;

// The global settings of developer mode: whether the update check runs online, and the folders
// searched for scripts, one per line. The dialog edits its own copy of the settings; the caller
// takes it back with getSettings when the dialog is accepted. "Use repository" imports an update
// repository archive into the data directory at once, whatever the dialog's outcome. The import
// runs in a worker (QtConcurrent) while the windows go on being drawn: the dialog takes no input
// and cannot be closed until it has ended and its outcome is shown. Should the dialog be
// destroyed meanwhile (the program quitting as its window closes), the import is told to stop
// and its end waits for it: it stops at its next safe point, leaving the data directory with the
// old content or the new, whole, and the package lock free.
class TarsilSettingsDialog : public QDialog
{
    Q_OBJECT

public:
    TarsilSettingsDialog(QWidget* parent, const TarsilGlobalSettings& settings);
    ~TarsilSettingsDialog() override;

    TarsilGlobalSettings getSettings() const { return m_settings; }

signals:
    // An import has ended, once its outcome has been shown: it may have changed the stored
    // packages, or (refused because they are in use) another Tarsil may have changed them.
    void repositoryImported();

public slots:
    void selectUpdateZipPackage();
    void onSearchPathsChanged();
    void reject() override;

private:
    // What an import found.
    struct ImportOutcome
    {
        bool ok = false;
        bool inUse = false;       // refused: the packages are in use
        bool folderFault = false; // not the archive's fault: error names the folder and why
        QString error;
    };
    void onImportEnded();

    TarsilGlobalSettings m_settings;
    QTextEdit* m_pSearchPathsEditor;
    // The running import, or null.
    QFutureWatcher<ImportOutcome>* m_pImport;
    // Set when the running import is to stop.
    std::atomic<bool> m_importStop;
};
