#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>

class QWidget;

// The box the window shows of the connection: why an instrument was refused ("Error
// connecting", "Connection error", "Connection"), a communication error, an unplug, or why a
// script did not open ("Script"). There is at most one box at a time: a new one takes the place
// of the one open, which says what is no longer the latest news. A communication error opens "Communication error", which closes itself
// after 3 s; closing it (either way) ends the connection it came from. When the instrument was
// unplugged, the box says so instead ("Instrument disconnected", and where the recording is when
// one was kept) and stays until the user closes it. The boxes are application-modal but never
// block: the window's events go on.
class TarsilErrorBox : public QObject
{
    Q_OBJECT

public:
    explicit TarsilErrorBox(QWidget* parent);

    // Why the instrument was refused, in place of the box open.
    void showRefusal(const QString& title, const QString& text);
    // A communication error of the connection with this number, in place of the box open (an
    // error box of that connection stays: further errors are dropped).
    void showError(const QString& message, int connection);
    // The instrument was unplugged: the open box says so and stays; without one, a new box says
    // it. kept: a graph kept its recording; runCutShort: a run was going on.
    void showUnplugged(bool kept, bool runCutShort);
    // Why a script did not open ("Script", a box nobody waits for, from UIDialogs), in place of
    // the box open; the same box still open stays, so that a reconnection adds no other.
    void showScript(const QString& text);
    bool isOpen() const { return !m_pBox.isNull(); }
    // The window has closed: the open box goes too, without closed().
    void dismiss();

signals:
    // The box opened for a communication error of this connection was closed, by the user or
    // by itself.
    void closed(int connection);

private:
    QMessageBox* open(QMessageBox::Icon icon, const QString& title, const QString& text, int connection);

    QWidget* m_pParent;
    QPointer<QWidget> m_pBox;
    // The connection whose communication error the open box says; 0 for any other box.
    int m_errorOf = 0;
    // What the open "Script" box says; empty for any other box.
    QString m_scriptText;
};
