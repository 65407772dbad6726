#pragma once

#include "ui/UIIDialogs.h"

#include <QString>

// Test-only: while it exists, the next file question that asks where to save is answered with
// a given path instead of showing a file dialog; every other question goes to the dialogs that
// were in place before, which come back when it is destroyed. The control's export commands
// put one around the press of an export button.
class TarsilTestSaveAnswer : public UIIDialogs
{
public:
    explicit TarsilTestSaveAnswer(const QString& path);
    ~TarsilTestSaveAnswer() override;

    TarsilTestSaveAnswer(const TarsilTestSaveAnswer&) = delete;
    TarsilTestSaveAnswer& operator=(const TarsilTestSaveAnswer&) = delete;

    // Whether the save question was asked (and answered).
    bool wasAsked() const { return m_asked; }

    QString getSaveFileName(QWidget* parent, const QString& caption, const QString& directory,
                            const QString& filter) override;
    QString getOpenFileName(QWidget* parent, const QString& caption, const QString& directory,
                            const QString& filter) override;
    QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) override;
    QWidget* inform(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) override;

private:
    UIIDialogs& previous();

    QString m_path;
    bool m_asked;
    UIIDialogs* m_previous;
};
