#pragma once

#include "app/TarsilContext.h"

#include <QCoreApplication>
#include <QMainWindow>
#include <QStringList>

#include <boost/shared_ptr.hpp>

class QLabel;
class TarsilApplicationTraits;
class TarsilMainWidget;

// The program's main window. It owns the device context and the main widget, whose connection
// sequence decides the family of each connected instrument and how far the connection is, which
// the status bar and the connection icon say. A close while a panel holds a recording never saved
// asks first; "No" leaves the window open as it was. Closing it hands the close to the sequence,
// which sends the connected supply's close commands, and offers a stored program update; closed()
// follows once the commands are answered or have timed out (or the instrument went away) and the
// offer is answered, and the program ends then.
class TarsilMainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // arguments: the command line the main widget follows (the program's own by default).
    explicit TarsilMainWindow(const QStringList& arguments = QCoreApplication::arguments());
    ~TarsilMainWindow() override;

    TarsilContext* context() { return &m_context; }
    TarsilMainWidget* mainWidget() const { return m_pMainWidget; }

    // The connection icon in the status bar.
    QLabel* connectionIcon() const { return m_pConnectionIcon; }

signals:
    // The window was closed and what its close sent to the instrument has been answered (or
    // timed out): nothing is left for the program to do.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    void onAvailableDevicesChanged();
    // The connection's sequence moved on: the status bar and the icon say so.
    void onConnectionStateChanged();
    // Sizes the window for the panels it shows, within the screen's available area: it grows
    // for panels that need more room and shrinks back to its resting size when they go.
    void fitToPanels();

private:
    void createCentralWidget(const QStringList& arguments);
    void showConnectionIcon(bool connected);
    // The room the screen gives the window's contents: its available area less the frame.
    QRect availableRoom() const;

    TarsilMainWidget* m_pMainWidget;
    TarsilContext m_context;
    boost::shared_ptr<TarsilApplicationTraits> m_traits;
    QLabel* m_pConnectionIcon;
    // The size the window has without panels that need more room: 850 by 600 where that fits,
    // or what the user last chose.
    QSize m_restingSize;
    // The size the window last gave itself; any other size was the user's choice.
    QSize m_fittedSize;
    bool m_shownBefore = false;
    // The close asks about a recording never saved: a close meanwhile waits for its answer.
    bool m_askingToClose = false;
};
