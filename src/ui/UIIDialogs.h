// The modal questions a panel or dialog asks the user: where to save or open a file, and message
// boxes. Panels ask through UIDialogs::current(), so tests can put answers of their own in place
// of the Qt dialogs.
#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

class UIIDialogs
{
public:
    virtual ~UIIDialogs() {}

    // The chosen file name, empty when the user cancels.
    virtual QString getSaveFileName(QWidget* parent, const QString& caption, const QString& directory,
                                    const QString& filter) = 0;
    virtual QString getOpenFileName(QWidget* parent, const QString& caption, const QString& directory,
                                    const QString& filter) = 0;

    // A message box of the given icon with the buttons; returns the button pressed.
    virtual QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                                const QString& text, QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton) = 0;
    // A message box with an OK button that the caller does not wait for: it is shown, and the
    // caller goes on at once (the window's events go on while it is open). Returns the box, which
    // goes when it is closed (null where none stays open).
    virtual QWidget* inform(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) = 0;
};
