/*
 * Routes message box requests to one UIIDialogs object, chosen by the pointer g_installed. The
 * shorthands ask current anew on each call, so an install takes effect from the next box on. They
 * differ in the icon they pass, and informCritical returns the box instead of a pressed button.
 */
#include "ui/UIDialogs.h"

#include "ui/UIQtDialogs.h"

namespace {

// Null selects the Qt dialogs. An installed object must stay alive until it is replaced.
UIIDialogs* g_installed = nullptr;

} // namespace

UIIDialogs& UIDialogs::current()
{
    // Built on the first call, even while other dialogs are installed, and kept until the program
    // ends.
    static UIQtDialogs qtDialogs;
    return g_installed ? *g_installed : qtDialogs;
}

UIIDialogs* UIDialogs::install(UIIDialogs* dialogs)
{
    // Passing the returned pointer to install later restores what was there before, null included,
    // so installations can be nested.
    UIIDialogs* before = g_installed;
    g_installed = dialogs;
    return before;
}

QMessageBox::StandardButton UIDialogs::critical(QWidget* parent, const QString& title, const QString& text,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton)
{
    return current().message(parent, QMessageBox::Critical, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton UIDialogs::warning(QWidget* parent, const QString& title, const QString& text,
                                               QMessageBox::StandardButtons buttons,
                                               QMessageBox::StandardButton defaultButton)
{
    return current().message(parent, QMessageBox::Warning, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton UIDialogs::information(QWidget* parent, const QString& title, const QString& text,
                                                   QMessageBox::StandardButtons buttons,
                                                   QMessageBox::StandardButton defaultButton)
{
    return current().message(parent, QMessageBox::Information, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton UIDialogs::question(QWidget* parent, const QString& title, const QString& text,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton)
{
    return current().message(parent, QMessageBox::Question, title, text, buttons, defaultButton);
}

QWidget* UIDialogs::informCritical(QWidget* parent, const QString& title, const QString& text)
{
    return current().inform(parent, QMessageBox::Critical, title, text);
}
