#pragma once

#include <qcustomplot.h>

// The graph of one plot series. When its points outnumber the pixels, QCustomPlot draws a
// graph from the extremes of its points in each pixel column, which it finds by scanning
// every visible point on every redraw. This graph keeps that envelope from one redraw to the
// next and only scans the points added since, as long as the key axis maps keys to the same
// pixels and the points were only appended: then a redraw costs the same however long the
// run, and draws exactly the picture QCustomPlot draws.
class PlotGraph : public QCPGraph
{
public:
    PlotGraph(QCPAxis* keyAxis, QCPAxis* valueAxis);

    // The points changed other than by appending (cleared, replaced): the envelope starts
    // again at the next redraw.
    void forgetEnvelope() { m_envelope.valid = false; }

    // For inspection: whether the last redraw drew from the kept envelope, and how many
    // points it scanned.
    bool drewFromEnvelope() const { return m_drewFromEnvelope; }
    int lastScanned() const { return m_lastScanned; }

protected:
    void getOptimizedLineData(QVector<QCPGraphData>* lineData,
                              const QCPGraphDataContainer::const_iterator& begin,
                              const QCPGraphDataContainer::const_iterator& end) const override;

private:
    // The state of QCustomPlot's adaptive sampling after `scanned` points, with the points
    // of every closed pixel column.
    struct Envelope
    {
        bool valid = false;
        // What it was made for.
        const QCPGraphDataContainer* container = nullptr;
        QCPAxis* keyAxis = nullptr;
        double rangeLower = 0.0;
        double rangeUpper = 0.0;
        bool reversed = false;
        QRect axisRect;
        double firstKey = 0.0;
        double firstValue = 0.0;
        double lastKey = 0.0;   // of the last point scanned
        double lastValue = 0.0;
        // The scan.
        int scanned = 0;
        double minValue = 0.0;
        double maxValue = 0.0;
        int intervalFirst = 0;
        double intervalStartKey = 0.0;
        double lastIntervalEndKey = 0.0;
        double keyEpsilon = 0.0;
        int intervalCount = 0;
        int reversedRound = 0;
        QVector<QCPGraphData> closed;
    };

    bool envelopeFits(QCPAxis* keyAxis, const QCPGraphDataContainer::const_iterator& begin) const;
    void startEnvelope(QCPAxis* keyAxis, const QCPGraphDataContainer::const_iterator& begin) const;
    void scan(QCPAxis* keyAxis, const QCPGraphDataContainer::const_iterator& begin, int end) const;

    mutable Envelope m_envelope;
    mutable bool m_drewFromEnvelope;
    mutable int m_lastScanned;
};
