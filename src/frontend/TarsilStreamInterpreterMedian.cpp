#include "frontend/TarsilStreamInterpreterMedian.h"

double TarsilStreamInterpreterMedian::step(QVector<double>& history, double value)
{
    if (history.size() >= Window) {
        // Drop the oldest value in place: the window keeps its storage from sample to sample.
        while (history.size() > Window)
            history.removeFirst();
        double* values = history.data();
        for (int i = 1; i < Window; ++i)
            values[i - 1] = values[i];
        values[Window - 1] = value;
    } else {
        history.append(value);
    }

    // Insertion sort of a copy: at most five values.
    double sorted[Window];
    const int count = history.size();
    const double* values = history.constData();
    for (int i = 0; i < count; ++i) {
        const double v = values[i];
        int j = i;
        while (j > 0 && sorted[j - 1] > v) {
            sorted[j] = sorted[j - 1];
            --j;
        }
        sorted[j] = v;
    }
    return sorted[(count - 1) / 2];
}
