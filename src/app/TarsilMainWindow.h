#pragma once

#include "app/TarsilContext.h"

#include <QCoreApplication>
#include <QMainWindow>
#include <QStringList>

#include <boost/shared_ptr.hpp>

class QLabel;
class TarsilApplicationTraits;
class TarsilMainWidget;

// The program's main window. It owns the device context, decides the family of each connected
// instrument, installs that family's dispatcher and interpreter on the data stream and hands
// over to the main widget. Closing it runs the connected supply's close commands.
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

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    void onConnectionStatusChanged();
    void onAvailableDevicesChanged();
    // Sizes the window for the panels it shows, within the screen's available area: it grows
    // for panels that need more room and shrinks back to its resting size when they go.
    void fitToPanels();

private:
    void createCentralWidget(const QStringList& arguments);
    // Steps 3 to 5 of a connection for one family: dispatcher and interpreter on the stream,
    // pending requests forgotten.
    template <class Entry>
    void installFamily(Entry& entry);
    template <class Entry>
    void installFamilyWithoutStream(Entry& entry);
    void prepareForClose();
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
};
