#include "frontend/TarsilStreamInterpreterMedian.h"

#include <algorithm>

double TarsilStreamInterpreterMedian::step(QVector<double>& history, double value)
{
    while (history.size() >= Window)
        history.removeFirst();
    history.append(value);

    double sorted[Window];
    const int count = history.size();
    std::copy(history.constBegin(), history.constEnd(), sorted);
    std::sort(sorted, sorted + count);
    return sorted[(count - 1) / 2];
}
