// How one channel of measured data is shown: label, axis text, fixed or automatic range,
// scale, offset and divisor, value axis, linearisation, colour and low-pass filter.
#pragma once

#include "settings/XmlScriptResult.h"

#include <Properties>

#include <QColor>
#include <QDomNode>
#include <QMap>
#include <QPair>
#include <QString>

class TarsilDataPresentationSettingsTraits
{
};

class TarsilDataPresentationSettings : public TarsilDataPresentationSettingsTraits,
                                       public Properties<TarsilDataPresentationSettingsTraits>
{
public:
    enum Id {
        Label = 1,        // QString "Data"
        YDescription = 2, // QString "Y": text of the value axis
        YMin = 3,         // double 0.0
        YMax = 4,         // double 0.0; equal ends mean an automatic range
        YScaling = 5,     // double 1.0
        YOffset = 6,      // double 0.0
        YModulus = 7,     // double 1.0 (int when read from a script): divisor of the raw values
        YAxis = 8,        // int 0: 0 by axis group, 1 first axis, 2 second axis
        DefaultRange = 9, // double 1.0: half range shown while the series has no data
        AxisGroup = 10,   // int 1: series of one group share a value axis when YAxis is 0
        Linearise = 100,  // bool false
        Colour = 200,     // QColor red
        Filter = 301,     // int 0: none, 1 and 2 the two filter types
        FilterFC = 302,   // double 100.0: cut-off frequency in hertz
    };

    // A value axis of a plot: (side, index), side 0 left and 1 right, index from 0 per side.
    typedef QPair<int, int> AxisId;
    // Axis group -> key -> axis, owned by the caller of yAxis and shared by the series of a graph.
    typedef QMap<int, QMap<int, AxisId> > AxisMap;

    TarsilDataPresentationSettings();
    TarsilDataPresentationSettings(const TarsilDataPresentationSettings& other) = default;
    // Starts from base and changes what the element's attributes say. Messages go to result.
    TarsilDataPresentationSettings(const TarsilDataPresentationSettings& base, const QDomNode& element,
                                   XmlScriptResult& result);
    TarsilDataPresentationSettings& operator=(const TarsilDataPresentationSettings& other);

    QString label() const;
    double yMin() const;
    double yMax() const;
    double yScaling() const;
    double yOffset() const;
    int yModulus() const;
    double defaultRange() const;
    // True when the fixed range has two different ends (a NaN end counts as different).
    bool hasYRange() const;
    bool linearise() const;
    // An invalid colour when the value is no colour.
    QColor colour() const;
    int filter() const;
    double filterFC() const;
    // The axis of this series: fixed by YAxis 1 or 2, otherwise the axis its group got first
    // (a group asked for the first time is given one and keeps it in axisMap).
    AxisId yAxis(AxisMap& axisMap) const;
};

// Stores the default presentation of every sample source under its source flag (1, 2, 0x200,
// 0x80, 0x100, 4, 8, 0x10, 0x40 and the stopwatch 0xff), replacing those entries and leaving
// others alone.
void defaultDataPresentations(QMap<int, TarsilDataPresentationSettings>& presentations);
