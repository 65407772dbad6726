#pragma once

#include <QByteArray>
#include <QList>
#include <QPixmap>
#include <QPointF>
#include <QString>

// One extension board's picture and overlay, compiled in as the resources ":<name>.png" and
// ":<name>.txt". The overlay text places the voltage probes, status texts, supply handling and
// recording graph on the picture; coordinates are picture pixels (x right, y down).
//
// Overlay lines, fields separated by ':' (other lines are ignored):
//   V:<probe>:P(x,y)...:M(x,y):N(x,y)...  a probe: wire from the positive terminal to the
//                                         read-out marker, and on to the negative terminal
//   I:<item>:TL(x,y)                      a status text with its top-left corner
//   P:ON | P:OFF | P:TOG                  the board's supply: on, off, switched by the user
//   G:<count>:S(<probe>,<caption>)...[:TP] a recording of count readings, one curve per S
//                                         token; TP starts it when the supply is switched
class Tarsil_Mod_Resource
{
public:
    struct Probe
    {
        int channel = 0;
        QList<QPointF> positivePath;
        QList<QPointF> negativePath;
        QPointF marker;
    };

    struct Item
    {
        int itemId = 0;
        QPointF topLeft;
    };

    struct Series
    {
        int channel = 0;
        QString caption;
    };

    enum SupplyMode { SupplyOn = 0, SupplyOff = 1, SupplyToggled = 2 };

    // Reads and parses the board's overlay resource; a missing resource leaves everything
    // empty.
    explicit Tarsil_Mod_Resource(const QString& name);
    // Parses the given overlay text instead of the resource.
    Tarsil_Mod_Resource(const QString& name, const QByteArray& overlayText);

    // The board picture, loaded anew on each call.
    QPixmap pixmap() const;

    QString name() const { return m_name; }
    const QList<Probe>& probes() const { return m_probes; }
    const QList<Item>& items() const { return m_items; }
    bool hasGraph() const { return m_hasGraph; }
    int graphSampleCount() const { return m_graphSampleCount; }
    const QList<Series>& series() const { return m_series; }
    bool startOnSupplyChange() const { return m_startOnSupplyChange; }
    int supplyMode() const { return m_supplyMode; }

    // Channel of a probe name (V1 to V8, Vsup, Vd1 to Vd4), -1 for an unknown name.
    static int probeChannel(const QString& sourceID);
    // Id of a status item name ("Bat"), -1 for an unknown name.
    static int itemId(const QString& infoID);
    // The probe name of a channel index.
    static QString probeName(int channel);

    // Registers the compiled-in board resources (once); the constructors do it themselves.
    static void registerResources();

private:
    void parse(const QByteArray& text);
    void parseProbe(const QStringList& fields);
    void parseItem(const QStringList& fields);
    void parseSupply(const QStringList& fields);
    void parseGraph(const QStringList& fields);
    static QList<QPointF> parsePoints(const QString& token);

    QString m_name;
    QList<Probe> m_probes;
    QList<Item> m_items;
    bool m_hasGraph = false;
    int m_graphSampleCount = 0;
    QList<Series> m_series;
    bool m_startOnSupplyChange = false;
    int m_supplyMode = SupplyOff;
};
