// The dialogs as the program shows them: QFileDialog and QMessageBox.
#pragma once

#include "ui/UIIDialogs.h"

// Holds no state: each call builds its dialog from the arguments alone.
class UIQtDialogs : public UIIDialogs
{
public:
    // Returns an empty string when the user cancels, so test for that before using the path.
    QString getSaveFileName(QWidget* parent, const QString& caption, const QString& directory,
                            const QString& filter) override;
    QString getOpenFileName(QWidget* parent, const QString& caption, const QString& directory,
                            const QString& filter) override;
    QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) override;
    // A caller that keeps the returned pointer needs to watch it, for example with QPointer.
    QWidget* inform(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) override;
};
