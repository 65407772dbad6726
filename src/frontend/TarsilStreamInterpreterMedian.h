#pragma once

#include <QVector>

// The running median of the spike-filter operators: the history holds the last (at most 5)
// scaled values and belongs to the interpreter, so the window runs on across packets.
class TarsilStreamInterpreterMedian
{
public:
    enum { Window = 5 };

    // Appends value to the history (dropping the oldest of a full window) and returns the
    // median of the history: the middle value of 5, the lower middle one of fewer.
    static double step(QVector<double>& history, double value);
};
