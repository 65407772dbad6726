// Dialogs that answer from a list prepared by the test, and remember what was asked.
#pragma once

#include "ui/UIDialogs.h"

#include <QStringList>

class TestDialogs : public UIIDialogs
{
public:
    TestDialogs() : m_previous(UIDialogs::install(this)) {}
    ~TestDialogs() override { UIDialogs::install(m_previous); }

    QString getSaveFileName(QWidget*, const QString& caption, const QString&, const QString& filter) override
    {
        asked << caption + QStringLiteral(" | ") + filter;
        return fileNames.isEmpty() ? QString() : fileNames.takeFirst();
    }
    QString getOpenFileName(QWidget*, const QString& caption, const QString&, const QString& filter) override
    {
        asked << caption + QStringLiteral(" | ") + filter;
        return fileNames.isEmpty() ? QString() : fileNames.takeFirst();
    }
    QMessageBox::StandardButton message(QWidget*, QMessageBox::Icon icon, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons, QMessageBox::StandardButton) override
    {
        messages << QStringLiteral("%1 %2: %3").arg(int(icon)).arg(title, text);
        return answer;
    }

    // Answers of the file dialogs, taken in order; an empty list answers "cancelled".
    QStringList fileNames;
    QMessageBox::StandardButton answer = QMessageBox::Ok;
    QStringList asked;
    // "<icon> <title>: <text>"; icon 3 is critical.
    QStringList messages;

private:
    UIIDialogs* m_previous;
};
