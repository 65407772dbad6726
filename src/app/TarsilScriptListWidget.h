#pragma once

#include <QString>
#include <QWidget>

struct TarsilContext;

// The panel that offers the scripts of the connected instrument: every ".kvx" file of the
// search folders (and then of the family's shipped example folder) that reads as a valid script
// of the connected family gets a push button with the script's title. Pressing a button reports
// the script's absolute path. A script that does not read is listed too, disabled, with the
// reader's messages as its tool tip; one whose "device" names another family is left out. The
// folders are searched once, when the list is built.
class TarsilScriptListWidget : public QWidget
{
    Q_OBJECT

public:
    // searchPaths: folders separated by ";", in which "%AppPath%", "%Documents%" and "%Home%"
    // stand for the program's folder, the user's documents and home folders.
    TarsilScriptListWidget(QWidget* parent, const QString& searchPaths, TarsilContext* context);

signals:
    void scriptSelected(QString path);

private slots:
    void onScriptSelected(QString path);

private:
    TarsilContext* m_pContext;
};
