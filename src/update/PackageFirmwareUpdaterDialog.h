#pragma once

#include "update/BootloaderIProgress.h"

#include <QDialog>

class QLabel;
class QProgressBar;

// The small modal window shown while a firmware update runs: a warning not to unplug the
// device, the step text and, for packages with secondary images, a progress bar with its text.
class PackageFirmwareUpdaterDialog : public QDialog, public BootloaderIProgress
{
    Q_OBJECT

public:
    PackageFirmwareUpdaterDialog(QWidget* parent, bool showProgress);
    ~PackageFirmwareUpdaterDialog() override;

    // Shows the step text and centres the dialog on the screen of its parent.
    void setMessage(const QString& text);
    QString message() const;

    void setProgress(const QString& text, int percent) override;
    void finish() override;

    // Null unless the dialog shows progress, and again after finish.
    QProgressBar* progressBar() const { return m_pProgressBar; }
    QString progressText() const;

signals:
    void messageChanged(const QString& text);

private:
    QLabel* m_pMessageLabel;
    QLabel* m_pProgressLabel;
    QProgressBar* m_pProgressBar;
};
