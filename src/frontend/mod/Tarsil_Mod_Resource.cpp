/*
 * Reads a board's overlay text once, in the constructor, and keeps the result as lists and flags
 * for the schematic. parse() splits the text into lines and each line at its colons, and hands the
 * fields to the parser for the line's first letter. Probe and item names become numbers through
 * two fixed tables, and unknown names are dropped. The picture is not kept but loaded on request.
 */
#include "frontend/mod/Tarsil_Mod_Resource.h"

#include <QFile>
#include <QHash>
#include <QStringList>

// Stands outside the namespaces because Q_INIT_RESOURCE cannot be used inside one.
static void initModResources()
{
    Q_INIT_RESOURCE(mod);
}

namespace {

// The numbers are the channel keys of the readings, so this table ties an overlay name to a
// voltage: "Vsup" is channel 8.
const QHash<QString, int>& probeTable()
{
    static const QHash<QString, int> s_map = {
        {QStringLiteral("V1"), 0},   {QStringLiteral("V2"), 1},   {QStringLiteral("V3"), 2},
        {QStringLiteral("V4"), 3},   {QStringLiteral("V5"), 4},   {QStringLiteral("V6"), 5},
        {QStringLiteral("V7"), 6},   {QStringLiteral("V8"), 7},   {QStringLiteral("Vsup"), 8},
        {QStringLiteral("Vd1"), 9},  {QStringLiteral("Vd2"), 10}, {QStringLiteral("Vd3"), 11},
        {QStringLiteral("Vd4"), 12}};
    return s_map;
}

const QHash<QString, int>& itemTable()
{
    static const QHash<QString, int> s_map = {{QStringLiteral("Bat"), 0}};
    return s_map;
}

} // namespace

void Tarsil_Mod_Resource::registerResources()
{
    static bool registered = false;
    // The constructors call this before they open a resource, as the ":" paths resolve only once
    // it is registered.
    if (!registered) {
        registered = true;
        initModResources();
    }
}

Tarsil_Mod_Resource::Tarsil_Mod_Resource(const QString& name) : m_name(name)
{
    registerResources();
    QFile file(QStringLiteral(":%1.txt").arg(name));
    QByteArray text;
    // If the resource cannot be opened the text stays empty and parses to one empty line that
    // matches no kind, which leaves the defaults: no probes, no graph, supply off.
    if (file.open(QIODevice::ReadOnly))
        text = file.readAll();
    parse(text);
}

Tarsil_Mod_Resource::Tarsil_Mod_Resource(const QString& name, const QByteArray& overlayText)
    : m_name(name)
{
    registerResources();
    parse(overlayText);
}

QPixmap Tarsil_Mod_Resource::pixmap() const
{
    return QPixmap(QStringLiteral(":%1.png").arg(m_name));
}

int Tarsil_Mod_Resource::probeChannel(const QString& sourceID)
{
    const QHash<QString, int>& s_map = probeTable();
    Q_ASSERT_X(s_map.contains(sourceID), "Tarsil_Mod_Resource", "s_map.contains(sourceID)");
    // Where asserts are compiled out an unknown name gives -1, which the parsers take as the sign
    // to skip the entry.
    return s_map.value(sourceID, -1);
}

int Tarsil_Mod_Resource::itemId(const QString& infoID)
{
    const QHash<QString, int>& s_map = itemTable();
    Q_ASSERT_X(s_map.contains(infoID), "Tarsil_Mod_Resource", "s_map.contains(infoID)");
    return s_map.value(infoID, -1);
}

QString Tarsil_Mod_Resource::probeName(int channel)
{
    // Searches the table by value: 0 gives "V1", 12 gives "Vd4", and a channel outside the table
    // gives a null string.
    return probeTable().key(channel);
}

void Tarsil_Mod_Resource::parse(const QByteArray& bytes)
{
    QString text = QString::fromUtf8(bytes);
    // With CR LF line ends a last field would otherwise be "TP\r" and fail the exact comparisons.
    text.remove(QLatin1Char('\r'));
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        // The colon always separates, so a caption cannot contain one.
        const QStringList fields = line.split(QLatin1Char(':'));
        const QString kind = fields.value(0);
        if (kind == QLatin1String("V"))
            parseProbe(fields);
        else if (kind == QLatin1String("I"))
            parseItem(fields);
        else if (kind == QLatin1String("P"))
            parseSupply(fields);
        else if (kind == QLatin1String("G"))
            parseGraph(fields);
    }
}

// Splitting at '(' leaves the tag in the first piece and one point in each further piece:
// "P(10,20)(30,40)" gives "P", "10,20)" and "30,40)", hence the points (10,20) and (30,40).
QList<QPointF> Tarsil_Mod_Resource::parsePoints(const QString& token)
{
    QList<QPointF> points;
    const QStringList pieces = token.split(QLatin1Char('('));
    for (QString piece : pieces) {
        if (!piece.contains(QLatin1Char(')')))
            continue; // the tag
        piece.remove(QLatin1Char(')'));
        const QStringList coordinateEntries = piece.split(QLatin1Char(','));
        Q_ASSERT_X(coordinateEntries.count() == 2, "Tarsil_Mod_Resource",
                   "coordinateEntries.count() == 2");
        if (coordinateEntries.count() != 2)
            continue;
        points.append(QPointF(coordinateEntries[0].toDouble(), coordinateEntries[1].toDouble()));
    }
    return points;
}

void Tarsil_Mod_Resource::parseProbe(const QStringList& fields)
{
    Probe probe;
    probe.channel = probeChannel(fields.value(1));
    if (probe.channel < 0)
        return;
    // Tokens are applied in their order, so P must come before M and N after it.
    // "P(0,0)(0,50):M(40,50):N(40,90)" gives the positive path (0,0), (0,50), (40,50) and the
    // negative path (40,50), (40,90).
    for (int i = 2; i < fields.size(); ++i) {
        const QString& token = fields[i];
        if (token.startsWith(QLatin1Char('P'))) {
            probe.positivePath += parsePoints(token);
        } else if (token.startsWith(QLatin1Char('M'))) {
            const QList<QPointF> positions = parsePoints(token);
            Q_ASSERT_X(positions.count() == 1, "Tarsil_Mod_Resource", "positions.count() == 1");
            if (positions.count() != 1)
                continue;
            // The marker ends one wire and begins the other, so both meet at the read-out box.
            probe.positivePath.append(positions.first());
            probe.marker = positions.first();
            probe.negativePath.append(positions.first());
        } else if (token.startsWith(QLatin1Char('N'))) {
            probe.negativePath += parsePoints(token);
        }
    }
    m_probes.append(probe);
}

void Tarsil_Mod_Resource::parseItem(const QStringList& fields)
{
    Q_ASSERT_X(fields.size() > 2, "Tarsil_Mod_Resource", "an item line names its position");
    Item item;
    item.itemId = itemId(fields.value(1));
    if (item.itemId < 0 || fields.size() < 3)
        return;
    const QString& token = fields[2];
    if (token.startsWith(QLatin1String("TL"))) {
        const QList<QPointF> positions = parsePoints(token);
        Q_ASSERT_X(positions.count() == 1, "Tarsil_Mod_Resource", "positions.count() == 1");
        if (positions.count() == 1)
            item.topLeft = positions.first();
    }
    m_items.append(item);
}

void Tarsil_Mod_Resource::parseSupply(const QStringList& fields)
{
    // An unknown mode changes nothing; without a valid P line the supply stays off.
    const QString mode = fields.value(1);
    if (mode == QLatin1String("ON"))
        m_supplyMode = SupplyOn;
    else if (mode == QLatin1String("OFF"))
        m_supplyMode = SupplyOff;
    else if (mode == QLatin1String("TOG"))
        m_supplyMode = SupplyToggled;
}

void Tarsil_Mod_Resource::parseGraph(const QStringList& fields)
{
    m_hasGraph = true;
    // A further G line replaces the count and the start condition, while its series are added to
    // those already there.
    m_startOnSupplyChange = false;
    m_graphSampleCount = fields.value(1).toInt(); // 0 when it does not parse
    for (int i = 2; i < fields.size(); ++i) {
        QString token = fields[i];
        if (token.startsWith(QLatin1Char('S'))) {
            // Leaves the bare pair: "S(V1,Ua)" becomes "V1,Ua", that is channel 0 with the caption
            // "Ua".
            token.remove(QLatin1Char('S')).remove(QLatin1Char('(')).remove(QLatin1Char(')'));
            const QStringList entries = token.split(QLatin1Char(','));
            Q_ASSERT_X(entries.count() == 2, "Tarsil_Mod_Resource", "entries.count() == 2");
            if (entries.count() != 2)
                continue;
            Series series;
            series.channel = probeChannel(entries[0]);
            series.caption = entries[1];
            if (series.channel >= 0)
                m_series.append(series);
        } else if (token == QLatin1String("TP")) {
            m_startOnSupplyChange = true;
        }
    }
}
