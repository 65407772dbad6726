/*
 * Appends batches directly into the container's own vector without sorting. Both appendInOrder()
 * overloads therefore check the whole batch against the last stored key first, and only then let
 * grow() enlarge the vector and return the first new slot.
 */
#include "plot/PlotGraphData.h"

bool PlotGraphData::followsInOrder(const double* keys, int count) const
{
    if (count <= 0)
        return true;
    // The negated >= also rejects NaN, which a plain < would let through; equal keys pass.
    if (!isEmpty() && !(keys[0] >= (constEnd() - 1)->key))
        return false;
    for (int i = 1; i < count; ++i) {
        if (!(keys[i] >= keys[i - 1]))
            return false;
    }
    return true;
}

QCPGraphData* PlotGraphData::grow(int count)
{
    const int size = mData.size();
    if (count > mData.capacity() - size) {
        // Doubling, unless a reservation made room ahead.
        const int doubled = size < (1 << 29) ? 2 * size : size + count;
        mData.reserve(qMax(size + count, doubled));
    }
    mData.resize(size + count);
    // Taken after the resize, which may move the storage.
    return mData.data() + size;
}

bool PlotGraphData::appendInOrder(const double* keys, const double* values, int count)
{
    if (!followsInOrder(keys, count))
        return false;
    if (count <= 0)
        return true;
    QCPGraphData* out = grow(count);
    for (int i = 0; i < count; ++i) {
        out[i].key = keys[i];
        out[i].value = values[i];
    }
    return true;
}

bool PlotGraphData::appendInOrder(const Sample* samples, int count)
{
    if (count <= 0)
        return true;
    if (!isEmpty() && !(samples[0].x >= (constEnd() - 1)->key))
        return false;
    for (int i = 1; i < count; ++i) {
        if (!(samples[i].x >= samples[i - 1].x))
            return false;
    }
    QCPGraphData* out = grow(count);
    for (int i = 0; i < count; ++i) {
        out[i].key = samples[i].x;
        out[i].value = samples[i].y;
    }
    return true;
}

void PlotGraphData::reserve(int count)
{
    if (count > mData.capacity())
        mData.reserve(count);
}
