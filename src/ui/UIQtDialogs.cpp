/*
 * Wraps Qt's ready-made dialogs behind one interface. The two file-name calls and message wait in
 * a nested event loop until the user answers, so timers and other events still run meanwhile;
 * inform returns with its box still open.
 */
#include "ui/UIQtDialogs.h"

#include <QFileDialog>

QString UIQtDialogs::getSaveFileName(QWidget* parent, const QString& caption, const QString& directory,
                                     const QString& filter)
{
    return QFileDialog::getSaveFileName(parent, caption, directory, filter);
}

QString UIQtDialogs::getOpenFileName(QWidget* parent, const QString& caption, const QString& directory,
                                     const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, caption, directory, filter);
}

QMessageBox::StandardButton UIQtDialogs::message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                                 const QString& text, QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setDefaultButton(defaultButton);
    // The box lives on the stack because exec returns only after it has closed.
    return QMessageBox::StandardButton(box.exec());
}

QWidget* UIQtDialogs::inform(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
    box->setWindowModality(Qt::ApplicationModal);
    // The box frees itself once dismissed, so the returned pointer is valid only until then.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return box;
}
