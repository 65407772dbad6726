/*
 * Puts itself in front of the installed dialogs for the length of a scope and answers the first
 * save question with a fixed path. The flag m_asked both ends that special treatment and tells the
 * owner that the question came. The remaining calls are forwarded through previous().
 */
#include "seam/TarsilTestSaveAnswer.h"

#include "ui/UIDialogs.h"
#include "ui/UIQtDialogs.h"

TarsilTestSaveAnswer::TarsilTestSaveAnswer(const QString& path)
    : m_path(path), m_asked(false), m_previous(UIDialogs::install(this))
{
}

TarsilTestSaveAnswer::~TarsilTestSaveAnswer()
{
    UIDialogs::install(m_previous);
}

UIIDialogs& TarsilTestSaveAnswer::previous()
{
    // The fallback when install() returned null; static, so that the reference handed out stays
    // valid after the return.
    static UIQtDialogs qtDialogs;
    return m_previous ? *m_previous : static_cast<UIIDialogs&>(qtDialogs);
}

QString TarsilTestSaveAnswer::getSaveFileName(QWidget* parent, const QString& caption, const QString& directory,
                                              const QString& filter)
{
    // A second save question in the same scope goes to the earlier dialogs, so the path is used
    // once.
    if (m_asked)
        return previous().getSaveFileName(parent, caption, directory, filter);
    m_asked = true;
    return m_path;
}

QString TarsilTestSaveAnswer::getOpenFileName(QWidget* parent, const QString& caption, const QString& directory,
                                              const QString& filter)
{
    return previous().getOpenFileName(parent, caption, directory, filter);
}

QMessageBox::StandardButton TarsilTestSaveAnswer::message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                                          const QString& text, QMessageBox::StandardButtons buttons,
                                                          QMessageBox::StandardButton defaultButton)
{
    return previous().message(parent, icon, title, text, buttons, defaultButton);
}

QWidget* TarsilTestSaveAnswer::inform(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                      const QString& text)
{
    return previous().inform(parent, icon, title, text);
}
