// Dialogs that answer from a list prepared by the test, and remember what was asked.
#pragma once

#include "ui/UIDialogs.h"

#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <functional>

class TestDialogs : public UIIDialogs
{
public:
    TestDialogs() : m_previous(UIDialogs::install(this)) {}
    ~TestDialogs() override
    {
        closeInformed();
        UIDialogs::install(m_previous);
    }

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
    // A box nobody waits for is noted as any other; it stays "open" (a hidden stand-in in
    // informed) until the program closes it (QWidget::close, as a box the user closes) or the
    // test does with closeInformed().
    QWidget* inform(QWidget*, QMessageBox::Icon icon, const QString& title, const QString& text) override
    {
        messages << QStringLiteral("%1 %2: %3").arg(int(icon)).arg(title, text);
        auto* box = new InformedBox;
        box->setObjectName(title);
        // As the Qt box: it goes once it is closed.
        box->setAttribute(Qt::WA_DeleteOnClose);
        informed << box;
        return box;
    }
    // Whether a stand-in is open: not deleted, nor closed.
    static bool isOpen(const QPointer<QWidget>& box) { return box && !box->property(ClosedProperty).toBool(); }
    // The stand-ins of the boxes nobody waits for that are open.
    int openInformed() const
    {
        int open = 0;
        for (const QPointer<QWidget>& box : informed)
            open += isOpen(box) ? 1 : 0;
        return open;
    }
    void closeInformed()
    {
        for (const QPointer<QWidget>& box : informed)
            delete box.data();
        informed.clear();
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
    QList<QPointer<QWidget>> informed;

private:
    static constexpr const char* ClosedProperty = "testDialogsClosed";

    // A stand-in that notes when it is closed.
    class InformedBox : public QWidget
    {
    protected:
        void closeEvent(QCloseEvent* event) override
        {
            setProperty(ClosedProperty, true);
            QWidget::closeEvent(event);
        }
    };

    UIIDialogs* m_previous;
};
