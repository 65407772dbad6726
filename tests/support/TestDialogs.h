// Dialogs that answer from a list prepared by the test, and remember what was asked.
#pragma once

#include "ui/UIDialogs.h"

#include <QStringList>

#include <functional>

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
        // What happens while the box is open: a box runs an event loop of its own.
        if (whileOpen)
            whileOpen(title);
        return answer;
    }
    // A box nobody waits for is noted as any other.
    void inform(QWidget*, QMessageBox::Icon icon, const QString& title, const QString& text) override
    {
        messages << QStringLiteral("%1 %2: %3").arg(int(icon)).arg(title, text);
    }

    // Answers of the file dialogs, taken in order; an empty list answers "cancelled".
    QStringList fileNames;
    QMessageBox::StandardButton answer = QMessageBox::Ok;
    QStringList asked;
    // "<icon> <title>: <text>"; icon 3 is critical.
    QStringList messages;
    // Called with the title while a box that waits for its answer is open, before it is
    // answered (it may run the event loop, as the box would).
    std::function<void(const QString&)> whileOpen;

private:
    UIIDialogs* m_previous;
};
