/*
 * Puts a replaceable function in front of each Qt dialog. The setters and the callers reach the
 * same function-local static through the reference its accessor returns, so a replacement holds
 * for the whole process until it is set again.
 */
#include "frontend/mod/Tarsil_Mod_Dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace {

// Built on first call and empty then, which the callers test as "no replacement".
Tarsil_Mod_Dialogs::SaveFileName& saveFileNameHandler()
{
    static Tarsil_Mod_Dialogs::SaveFileName handler;
    return handler;
}

Tarsil_Mod_Dialogs::Critical& criticalHandler()
{
    static Tarsil_Mod_Dialogs::Critical handler;
    return handler;
}

} // namespace

QString Tarsil_Mod_Dialogs::getSaveFileName(QWidget* parent, const QString& caption,
                                            const QString& dir, const QString& filter)
{
    if (saveFileNameHandler())
        return saveFileNameHandler()(parent, caption, dir, filter);
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

void Tarsil_Mod_Dialogs::critical(QWidget* parent, const QString& title, const QString& text)
{
    // The replacement stands in for the message box completely, so nothing modal blocks the
    // caller.
    if (criticalHandler()) {
        criticalHandler()(parent, title, text);
        return;
    }
    QMessageBox::critical(parent, title, text, QMessageBox::Ok);
}

void Tarsil_Mod_Dialogs::setSaveFileName(const SaveFileName& handler)
{
    saveFileNameHandler() = handler;
}

void Tarsil_Mod_Dialogs::setCritical(const Critical& handler)
{
    criticalHandler() = handler;
}
