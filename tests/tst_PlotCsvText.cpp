/*
 * Compares the number formatting of PlotCsvText, and the files Plot::saveCsv() writes with it,
 * against QTextStream as the reference. Single values go through csvText() and streamText(), whole
 * files through saveCsv() and formerCsv(). The reference file is built from the graphs of the same
 * plot, so updatePlotData() has to run before either side is produced.
 */
#include "plot/Plot.h"
#include "plot/PlotCsvText.h"
#include "plot/PlotSeries.h"

#include <QtTest>
#include <QTemporaryDir>
#include <QTextStream>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// How the CSV export formerly wrote a file, kept as the reference for the text: every number
// through a QTextStream with its default settings.
QByteArray formerCsv(Plot& plot)
{
    QByteArray bytes;
    QTextStream stream(&bytes, QIODevice::WriteOnly);
    // A plot without series gives no text at all, not even the heading.
    if (plot.seriesIds().isEmpty())
        return bytes;
    const QString x = plot.xLabel();
    stream << "Index";
    QList<QSharedPointer<QCPGraphDataContainer> > columns;
    int rows = 0;
    for (int id : plot.seriesIds()) {
        const QString name = plot.series(id)->name();
        stream << ", " << name << ':' << x << ',' << name << ':' << plot.series(id)->unit();
        QSharedPointer<QCPGraphDataContainer> data = plot.graph(id)->data();
        columns.append(data);
        // The longest series sets the number of rows; shorter ones are filled up with empty cells.
        rows = qMax(rows, data->size());
    }
    stream << '\n';
    for (int row = 0; row < rows; ++row) {
        stream << row;
        for (const QSharedPointer<QCPGraphDataContainer>& data : qAsConst(columns)) {
            if (row < data->size()) {
                const QCPGraphData& point = *(data->constBegin() + row);
                stream << ", " << point.key << ", " << point.value;
            } else {
                stream << ", , ";
            }
        }
        stream << '\n';
    }
    // The stream buffers its text, so without the flush the returned bytes could be cut short.
    stream.flush();
    return bytes;
}

QByteArray streamText(double value)
{
    QByteArray bytes;
    QTextStream stream(&bytes, QIODevice::WriteOnly);
    stream << value;
    stream.flush();
    return bytes;
}

// writeNumber() returns the position behind the last character, and the length comes from that
// instead of a terminating zero. The buffer must have room for MaxNumberLength characters.
QByteArray csvText(double value)
{
    char buffer[PlotCsvText::MaxNumberLength];
    const char* end = PlotCsvText::writeNumber(buffer, value);
    return QByteArray(buffer, int(end - buffer));
}

} // namespace

class tst_PlotCsvText : public QObject
{
    Q_OBJECT
private slots:
    void number_data()
    {
        QTest::addColumn<double>("value");
        // Picked for the edges of six digit output: signed zeros, the smallest and largest
        // doubles, the change to exponent form between 0.0001 and 0.00001, and halves such as
        // 1234565, which lies midway between 1.23456e+06 and 1.23457e+06. 999999.5 tests a carry
        // through all digits.
        const double values[] = {
            0.0, -0.0, 1.0, -1.0, 7.0, 123456.0, 1234567.0, -999999.0, 100000.0, 1000000.0,
            1e-300, -1e-300, 1e300, -1e300, 5e-324, std::numeric_limits<double>::max(),
            std::numeric_limits<double>::min(), kNaN, -kNaN, kInf, -kInf, 0.1, 0.0001,
            0.00001, 1.5e-7, 2.5, 0.5, 1234565.0, -1234565.0, 0.0009765625, 999999.5, 9999995.0,
            173304.5, 6665.625, 78069.25, 0.1234565, 1.2345645, 3.14159265358979, 2.0 / 3.0,
            1e21, 1e22, 123456789012345678.0, 4.35e-5, 65535.0, -32768.0};
        for (double v : values)
            QTest::newRow(qPrintable(QString::number(v, 'g', 17))) << v;
    }
    void number()
    {
        QFETCH(double, value);
        QCOMPARE(csvText(value), streamText(value));
    }

    // Many values of every kind: random bit patterns, binary fractions (where exact halves
    // occur), integers and decimal fractions.
    void numbersAtRandom()
    {
        // The fixed seed repeats the same values in every run, so a failure can be reproduced.
        std::mt19937_64 random(20240611);
        int checked = 0;
        for (int i = 0; i < 200000; ++i) {
            double v;
            switch (i % 4) {
            case 0: {
                const quint64 bits = random();
                // Any bit pattern may come up, including NaN, infinities and subnormal numbers.
                std::memcpy(&v, &bits, sizeof v);
                break;
            }
            case 1:
                // An integer below 10^8 divided by a power of two up to 2^39 is exact in a double,
                // so a tie in rounding is a true tie.
                v = std::ldexp(double(random() % 100000000), -int(random() % 40));
                break;
            case 2:
                v = double(qint64(random() % 2000000000) - 1000000000);
                break;
            default:
                v = double(random() % 10000000) / std::pow(10.0, double(random() % 12));
                break;
            }
            if (random() % 2)
                v = -v;
            const QByteArray expected = streamText(v);
            const QByteArray got = csvText(v);
            // Compared by hand so that the message can show the value with all its digits.
            if (got != expected)
                QFAIL(qPrintable(QString("%1: %2 instead of %3").arg(v, 0, 'g', 17)
                                     .arg(QString::fromLatin1(got), QString::fromLatin1(expected))));
            ++checked;
        }
        QCOMPARE(checked, 200000);
    }

    void integer()
    {
        char buffer[PlotCsvText::MaxNumberLength];
        // The smallest int has no positive counterpart, so simply negating it before writing the
        // digits would overflow.
        for (int v : {0, 7, -7, 1000000, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()}) {
            const char* end = PlotCsvText::writeInteger(buffer, v);
            QCOMPARE(QByteArray(buffer, int(end - buffer)), QByteArray::number(v));
        }
    }

    // The exported file is the text the former writer made, byte for byte.
    void file_data()
    {
        QTest::addColumn<QVector<QVector<double> > >("values");
        QTest::newRow("integers") << QVector<QVector<double> >{{1, 2, 3, -4, 65535, 1234567}};
        QTest::newRow("extremes") << QVector<QVector<double> >{{1e-300, 1e300, -0.0, 0.0, 5e-324}};
        QTest::newRow("NaN cells") << QVector<QVector<double> >{{kNaN, 1.5, kNaN}, {kInf, -kInf, 2}};
        // Each inner list is one series. The third one here is empty and has to keep its place as
        // blank cells in all rows.
        QTest::newRow("unequal lengths")
            << QVector<QVector<double> >{{0.1, 0.2}, {1, 2, 3, 4, 5}, {}, {0.0009765625}};
        QVector<double> wave;
        for (int i = 0; i < 20000; ++i)
            wave << std::sin(i / 1000.0) * 1000.0;
        QTest::newRow("long") << QVector<QVector<double> >{wave, wave.mid(7), wave.mid(0, 100)};
    }
    void file()
    {
        QFETCH(QVector<QVector<double> >, values);
        QWidget panel;
        Plot plot(&panel);
        plot.reset();
        for (int s = 0; s < values.size(); ++s) {
            boost::shared_ptr<PlotSeries> series(new PlotSeries);
            // The name contains a character outside ASCII, so the encoding of the heading is
            // compared too.
            series->setName(QString::fromUtf8("Kanal %1 µ").arg(s + 1));
            series->setUnit(QStringLiteral("Voltage [V]"));
            plot.addSeries(series, Plot::LeftAxis, 0, Plot::LinearScale, QPen(), PlotScatterStyle());
            QVector<Sample> samples;
            // Thirds give keys with endless digits. The first key is -1/1024 = -0.0009765625, a
            // negative number whose seventh digit is an exact half.
            for (int i = 0; i < values.at(s).size(); ++i)
                samples.append(Sample(i / 3.0 - 1.0 / 1024.0, values.at(s).at(i)));
            series->setSamples(samples);
        }
        plot.updatePlotData();
        QTemporaryDir dir;
        const QString path = dir.filePath("out.csv");
        QVERIFY(plot.saveCsv(QFileInfo(path)));
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray text = written.readAll();
        const QByteArray expected = formerCsv(plot);
        // Two empty texts would be equal, so this makes sure that there was something to compare.
        QVERIFY(!expected.isEmpty());
        if (text != expected) {
            // Looks for the first differing byte, so the message can show 40 bytes from there
            // instead of two whole files.
            int at = 0;
            while (at < text.size() && at < expected.size() && text.at(at) == expected.at(at))
                ++at;
            QFAIL(qPrintable(QString("differs at byte %1: \"%2\" instead of \"%3\"").arg(at)
                                 .arg(QString::fromUtf8(text.mid(at, 40)), QString::fromUtf8(expected.mid(at, 40)))));
        }
    }
};

QTEST_MAIN(tst_PlotCsvText)
#include "tst_PlotCsvText.moc"
