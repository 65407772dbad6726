#pragma once

#include "settings/TarsilGlobalSettings.h"

#include <QDialog>

class QTextEdit;

// The global settings of developer mode: whether the update check runs online, and the folders
// searched for scripts, one per line. The dialog edits its own copy of the settings; the caller
// takes it back with getSettings when the dialog is accepted. "Use repository" imports an update
// repository archive into the data directory at once, whatever the dialog's outcome; while it
// runs (in a worker thread) the dialog cannot be closed.
class TarsilSettingsDialog : public QDialog
{
    Q_OBJECT

public:
    TarsilSettingsDialog(QWidget* parent, const TarsilGlobalSettings& settings);
    ~TarsilSettingsDialog() override;

    TarsilGlobalSettings getSettings() const { return m_settings; }

public slots:
    void selectUpdateZipPackage();
    void onSearchPathsChanged();
    void reject() override;

private:
    TarsilGlobalSettings m_settings;
    QTextEdit* m_pSearchPathsEditor;
    bool m_importing;
};
