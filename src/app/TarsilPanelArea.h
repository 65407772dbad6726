#pragma once

#include <QList>
#include <QPointer>
#include <QScrollArea>

class QLabel;
class QVBoxLayout;

// The main widget's panel area: a column of panels that scrolls when the panels need more room
// than the window gives. It shows the placeholder (what is true while no instrument is
// connected), a board preview, the Tarsil Mod panel or what a script offers; the wheel over a
// panel's value input that has not been clicked into scrolls the area instead of changing the
// value. It says when its contents changed, once the new panels are shown.
class TarsilPanelArea : public QScrollArea
{
    Q_OBJECT

public:
    explicit TarsilPanelArea(QWidget* parent = nullptr);

    // The widgets the area shows now, in insertion order; those who add to the column or take
    // panels out change it, then call notePanelsChanged.
    QList<QWidget*>& panels() { return m_panels; }
    const QList<QWidget*>& panels() const { return m_panels; }
    // The panel column.
    QVBoxLayout* column() const { return m_pLayout; }
    // stretch: the panel's share of the room the column has to spare (0 for a notice line).
    void addPanel(QWidget* panel, Qt::Alignment alignment, int stretch = 1);
    void removePanels();
    // Sends panelsChanged once the panels now in the area are shown.
    void notePanelsChanged();
    // How much more room (negative: less) the panels want than the area shows now.
    QSize shortfall() const;

    // Adds the placeholder; its text comes from setPlaceholder.
    void showPlaceholder();
    // Puts text into the placeholder, when it is shown: a short notice twice the default size,
    // or (refusal) the reason a plugged-in instrument was refused, wrapped at a reading width.
    void setPlaceholder(const QString& text, bool refusal);
    // The placeholder's text, empty while the area shows something else.
    QString placeholderText() const;

signals:
    // The contents changed; sent once the new panels are shown.
    void panelsChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sendPanelsChanged(int waited);
    // Lets the wheel over the panels' value inputs scroll the area (see eventFilter).
    void guardAgainstScrollingValues();

    QWidget* m_pPanelContainer;
    QVBoxLayout* m_pLayout;
    QList<QWidget*> m_panels;
    QPointer<QLabel> m_pPlaceholderLabel;
    bool m_panelsChangePending = false;
};
