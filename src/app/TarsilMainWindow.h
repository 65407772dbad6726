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

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void onConnectionStatusChanged();
    void onAvailableDevicesChanged();

private:
    void createCentralWidget(const QStringList& arguments);
    // Steps 3 to 5 of a connection for one family: dispatcher and interpreter on the stream,
    // pending requests forgotten.
    template <class Entry>
    void installFamily(Entry& entry);
    template <class Entry>
    void installFamilyWithoutStream(Entry& entry);
    void readAllFromDevice();
    void prepareForClose();

    TarsilMainWidget* m_pMainWidget;
    TarsilContext m_context;
    boost::shared_ptr<TarsilApplicationTraits> m_traits;
    QLabel* m_pConnectionIcon;
};
