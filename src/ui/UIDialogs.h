// Where the program's dialogs come from: the Qt dialogs unless a test has installed its own.
#pragma once

#include "ui/UIIDialogs.h"

class UIDialogs
{
public:
    // The dialogs in use; the Qt ones when none were installed.
    static UIIDialogs& current();
    // Puts dialogs in place (not owned; null restores the Qt ones) and returns those that were
    // installed before (null for the Qt ones).
    static UIIDialogs* install(UIIDialogs* dialogs);

    // Shorthands for the usual message boxes, each with an OK button unless buttons are given.
    static QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                                QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                                QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                               QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                               QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                                   QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                                   QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    // A critical box that nobody waits for (UIIDialogs::inform); the box, or null.
    static QWidget* informCritical(QWidget* parent, const QString& title, const QString& text);
    static QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                                QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
                                                QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
};
