#pragma once

#include "settings/TarsilGlobalSettings.h"

#include <QDialog>

class QTextEdit;

// The global settings of developer mode: whether the update check runs online, and the folders
// searched for scripts, one per line. The dialog edits its own copy of the settings; the caller
// takes it back with getSettings when the dialog is accepted. "Use repository" imports an update
// repository archive into the data directory at once, whatever the dialog's outcome.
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

private:
    TarsilGlobalSettings m_settings;
    QTextEdit* m_pSearchPathsEditor;
};
