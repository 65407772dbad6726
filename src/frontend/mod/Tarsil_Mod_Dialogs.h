#pragma once

#include <QString>

#include <functional>

class QWidget;

// The file and message dialogs of the extension-board view. By default they are Qt's modal
// dialogs; a test replaces them to answer without a user.
class Tarsil_Mod_Dialogs
{
public:
    typedef std::function<QString(QWidget* parent, const QString& caption, const QString& dir,
                                  const QString& filter)>
        SaveFileName;
    typedef std::function<void(QWidget* parent, const QString& title, const QString& text)> Critical;

    static QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                                   const QString& filter);
    static void critical(QWidget* parent, const QString& title, const QString& text);

    // An empty function restores Qt's dialog.
    static void setSaveFileName(const SaveFileName& handler);
    static void setCritical(const Critical& handler);
};
