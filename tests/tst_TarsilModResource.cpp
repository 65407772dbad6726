// The extension-board overlays: the four compiled-in texts and their pictures, and the parser's
// handling of line ends, empty and unknown lines, repeated supply and graph lines.
#include "frontend/mod/Tarsil_Mod_Resource.h"

#include <QtTest>

Q_DECLARE_METATYPE(QList<QPointF>)

namespace {

typedef QList<QPointF> Path;

// Joins the points without a separator, "(113,136)(50,136)", so a whole path can be compared as
// one string. Whole coordinates print without decimals, and an empty path gives an empty string.
QString pathText(const Path& path)
{
    QStringList points;
    for (const QPointF& p : path)
        points << QStringLiteral("(%1,%2)").arg(p.x()).arg(p.y());
    return points.join(QString());
}

// "channel: positive | marker | negative" per probe.
QStringList probeLines(const Tarsil_Mod_Resource& resource)
{
    QStringList lines;
    for (const Tarsil_Mod_Resource::Probe& probe : resource.probes()) {
        lines << QStringLiteral("%1: %2 | %3 | %4")
                     .arg(probe.channel)
                     .arg(pathText(probe.positivePath))
                     .arg(pathText({probe.marker}))
                     .arg(pathText(probe.negativePath));
    }
    return lines;
}

// One "channel caption" line per curve, in the order the overlay lists them.
QStringList seriesLines(const Tarsil_Mod_Resource& resource)
{
    QStringList lines;
    for (const Tarsil_Mod_Resource::Series& series : resource.series())
        lines << QStringLiteral("%1 %2").arg(series.channel).arg(series.caption);
    return lines;
}

} // namespace

// Uses both ways to make a resource: from a board name alone, which loads the compiled-in text and
// picture, and from a name with a text, which lets the parser be tried on lines that no shipped
// board has.
class tst_TarsilModResource : public QObject
{
    Q_OBJECT
private slots:
    void shippedOverlays_data();
    void shippedOverlays();
    void shippedTextsUseCrLfWithoutFinalLineEnd();
    void edgeLines();
    void repeatedSupplyAndGraphLines();
    void missingResourceIsEmpty();
};

// In each probe line the positive path ends on the marker and the negative path starts from it, so
// the two meet where the read-out sits. Probes are listed in the order of the overlay's text, not
// by channel: the resistor board goes 8, 12, 11, 10, 9. The RC board, which has the battery
// button, differs from the rest in its supply mode, its item and its start on a supply change.
void tst_TarsilModResource::shippedOverlays_data()
{
    QTest::addColumn<QString>("board");
    QTest::addColumn<QSize>("pictureSize");
    QTest::addColumn<QStringList>("probes");
    QTest::addColumn<int>("supplyMode");
    QTest::addColumn<QString>("item");
    QTest::addColumn<bool>("hasGraph");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("series");
    QTest::addColumn<bool>("startOnSupplyChange");

    QTest::newRow("resistors") << "Tarsil-Ext-R" << QSize(1200, 500)
        << QStringList{"8: (113,136)(50,136)(50,190) | (50,190) | (50,190)(50,369)(113,369)",
                       "12: (300,142)(300,190) | (300,190) | (300,190)(300,363)",
                       "11: (578,142)(578,190) | (578,190) | (578,190)(578,363)",
                       "10: (857,142)(857,190) | (857,190) | (857,190)(857,363)",
                       "9: (1082,136)(1135,136)(1135,190) | (1135,190) | (1135,190)(1135,369)(1082,369)"}
        << 0 << "" << false << 0 << QStringList() << false;
    QTest::newRow("rc") << "Tarsil-Ext-RC" << QSize(1000, 500)
        << QStringList{"0: (523,126)(523,320) | (523,320) | (523,320)(523,459)",
                       "8: (148,245)(148,320) | (148,320) | (148,320)(148,459)"}
        << 2 << "0 (57,284)" << true << 201 << QStringList{"0 Capacitor voltage"} << true;
    QTest::newRow("rc oscillator") << "Tarsil-Ext-RC-Osc" << QSize(1000, 500)
        << QStringList{"8: (893,100)(950,100)(950,250) | (950,250) | (950,250)(950,300)(893,300)",
                       "0: (114,144)(50,144)(50,260) | (50,260) | (50,260)(50,488)(114,488)",
                       "1: (776,177)(824,177)(824,373) | (824,373) | (824,373)(824,485)",
                       "4: (228,367)(172,367)(172,407) | (172,407) | (172,407)(172,485)"}
        << 0 << "" << true << 1001
        << QStringList{"0 Threshold", "1 Comperator Output", "4 Capacitor voltage"} << false;
    QTest::newRow("bridge") << "Tarsil-Ext-Bridge" << QSize(1000, 500)
        << QStringList{"0: (263,290)(263,360) | (263,360) | (263,360)(263,477)",
                       "1: (906,290)(906,360) | (906,360) | (906,360)(906,482)(591,482)",
                       "8: (33,200)(90,200)(90,360) | (90,360) | (90,360)(90,420)(33,420)"}
        << 0 << "" << false << 0 << QStringList() << false;
}

void tst_TarsilModResource::shippedOverlays()
{
    QFETCH(QString, board);
    QFETCH(QSize, pictureSize);
    QFETCH(QStringList, probes);
    QFETCH(int, supplyMode);
    QFETCH(QString, item);
    QFETCH(bool, hasGraph);
    QFETCH(int, count);
    QFETCH(QStringList, series);
    QFETCH(bool, startOnSupplyChange);

    const Tarsil_Mod_Resource resource(board);
    QCOMPARE(resource.name(), board);
    QCOMPARE(probeLines(resource), probes);
    QCOMPARE(resource.supplyMode(), supplyMode);
    // The items are joined without a separator, so a board without items gives the empty string
    // its row expects.
    QStringList items;
    for (const Tarsil_Mod_Resource::Item& i : resource.items())
        items << QStringLiteral("%1 %2").arg(i.itemId).arg(pathText({i.topLeft}));
    QCOMPARE(items.join(QString()), item);
    QCOMPARE(resource.hasGraph(), hasGraph);
    // The sample count has a meaning only with a graph; the 0 in the rows without one is a filler
    // and isn't compared.
    if (hasGraph)
        QCOMPARE(resource.graphSampleCount(), count);
    QCOMPARE(seriesLines(resource), series);
    QCOMPARE(resource.startOnSupplyChange(), startOnSupplyChange);

    const QPixmap picture = resource.pixmap();
    QCOMPARE(picture.size(), pictureSize);
    // Every probe ends on a drawn terminal: the picture is not blank there.
    const QImage image = picture.toImage();
    for (const Tarsil_Mod_Resource::Probe& probe : resource.probes()) {
        for (const QPointF& end : {probe.positivePath.first(), probe.negativePath.last()}) {
            bool drawn = false;
            // Looks for one dark pixel, grey below 128, in the 7 by 7 square around the end of the
            // path, as a line may miss the terminal's outline by a little. The square must lie
            // within the picture: the lowest end is at y = 488, so 491 is the last row read, of
            // 500.
            for (int dx = -3; dx <= 3 && !drawn; ++dx) {
                for (int dy = -3; dy <= 3 && !drawn; ++dy)
                    drawn = qGray(image.pixel(end.toPoint() + QPoint(dx, dy))) < 128;
            }
            QVERIFY2(drawn, qPrintable(QStringLiteral("%1: nothing drawn at (%2,%3)")
                                           .arg(board).arg(end.x()).arg(end.y())));
        }
    }
}

void tst_TarsilModResource::shippedTextsUseCrLfWithoutFinalLineEnd()
{
    // This test opens the texts by their resource paths and makes no Tarsil_Mod_Resource, so it
    // has to register the resources itself first.
    Tarsil_Mod_Resource::registerResources();
    for (const char* board : {"Tarsil-Ext-R", "Tarsil-Ext-RC", "Tarsil-Ext-RC-Osc", "Tarsil-Ext-Bridge"}) {
        QFile file(QStringLiteral(":%1.txt").arg(QLatin1String(board)));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        // Equal counts mean that each line feed has a carriage return before it. The check below
        // makes sure the last line has no line end, so the parser must take a last line that
        // simply stops.
        QCOMPARE(text.count('\n'), text.count("\r\n"));
        QVERIFY(!text.endsWith('\n'));
    }
}

// The names select channels: V1 is 0, V3 is 2, Vsup is 8 and Vd2 is 10. The empty line and the X
// line add nothing. "V:Vd2" has no fields and still gives a probe, with empty paths and its marker
// at (0,0). The unknown Q field is skipped and the P after it still counts.
void tst_TarsilModResource::edgeLines()
{
    const QByteArray lfOnly = "V:Vsup:P(113,136)(50,136):M(50,190):N(50,369)(113,369)\n"
                              "\n"
                              "X:1\n"
                              "V:Vd2\n"
                              "V:V3:Q(1,2):P(1.5,2.25)\n"
                              "I:Bat:TL(57,284)\n"
                              "G:201:S(V1,Capacitor voltage):TP\n";
    QByteArray crLf = lfOnly;
    crLf.replace("\n", "\r\n");
    // The same text with either line end must give the same result; a carriage return left over
    // would spoil the last field of a line, such as TP.
    for (const QByteArray& text : {lfOnly, crLf}) {
        const Tarsil_Mod_Resource resource(QStringLiteral("test"), text);
        // The marker (50,190) is added to the end of the P path and the start of the N path. The
        // V3 probe has no M field, so its path stays as written and does not run on to (0,0).
        QCOMPARE(probeLines(resource),
                 (QStringList{"8: (113,136)(50,136)(50,190) | (50,190) | (50,190)(50,369)(113,369)",
                              "10:  | (0,0) | ", "2: (1.5,2.25) | (0,0) | "}));
        QCOMPARE(resource.items().size(), 1);
        QCOMPARE(resource.items()[0].topLeft, QPointF(57, 284));
        QCOMPARE(resource.supplyMode(), int(Tarsil_Mod_Resource::SupplyOff)); // no P line
        QVERIFY(resource.hasGraph());
        QCOMPARE(resource.graphSampleCount(), 201);
        QCOMPARE(seriesLines(resource), QStringList{"0 Capacitor voltage"});
        QVERIFY(resource.startOnSupplyChange());
    }
}

// Of several supply lines the last valid one counts: ON replaces TOG, and the unknown word "maybe"
// leaves it alone. A second graph line adds its curves to the first one's but replaces the rest:
// "x" is no number, so the count falls from 10 to 0, and without TP the start on a supply change
// is off again.
void tst_TarsilModResource::repeatedSupplyAndGraphLines()
{
    const Tarsil_Mod_Resource resource(QStringLiteral("test"),
                                       "P:TOG\nP:ON\nP:maybe\nG:10:S(V1,A):TP\nG:x:S(Vd4,second curve)");
    QCOMPARE(resource.supplyMode(), int(Tarsil_Mod_Resource::SupplyOn));
    QCOMPARE(resource.graphSampleCount(), 0);
    QCOMPARE(seriesLines(resource), (QStringList{"0 A", "12 second curve"}));
    QVERIFY(!resource.startOnSupplyChange());
    QVERIFY(resource.probes().isEmpty());
}

// A board name without a compiled-in text is no error: the result has no probes, items or graph,
// its supply mode is off and its picture is null, so a caller has to check for that.
void tst_TarsilModResource::missingResourceIsEmpty()
{
    const Tarsil_Mod_Resource resource(QStringLiteral("Tarsil-Ext-None"));
    QVERIFY(resource.probes().isEmpty());
    QVERIFY(resource.items().isEmpty());
    QVERIFY(!resource.hasGraph());
    QCOMPARE(resource.supplyMode(), int(Tarsil_Mod_Resource::SupplyOff));
    QVERIFY(resource.pixmap().isNull());
}

// The pictures are pixmaps, which need a GUI application object; the main made here creates it
// before the tests run.
QTEST_MAIN(tst_TarsilModResource)
#include "tst_TarsilModResource.moc"
