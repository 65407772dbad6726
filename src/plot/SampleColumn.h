#pragma once

#include <QtGlobal>

#include <cstdlib>
#include <cstring>
#include <new>

// One column of sample data (the keys or the values of a channel), as a growable array of
// doubles. Unlike QVector and std::vector, growing leaves the new elements uninitialised, so
// a producer writes each value once; clear keeps the capacity, and swap hands a whole column
// over without copying it.
class SampleColumn
{
public:
    SampleColumn() : m_data(nullptr), m_size(0), m_capacity(0) {}
    SampleColumn(const SampleColumn& other) : SampleColumn() { append(other.m_data, other.m_size); }
    SampleColumn(SampleColumn&& other) noexcept : SampleColumn() { swap(other); }
    SampleColumn& operator=(SampleColumn other) noexcept
    {
        swap(other);
        return *this;
    }
    ~SampleColumn() { std::free(m_data); }

    int size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    double* data() { return m_data; }
    const double* constData() const { return m_data; }
    double at(int i) const { return m_data[i]; }
    double& operator[](int i) { return m_data[i]; }
    double last() const { return m_data[m_size - 1]; }

    // Empties the column; the memory stays for the next values.
    void clear() { m_size = 0; }
    void reserve(int capacity)
    {
        if (capacity > m_capacity)
            reallocate(capacity);
    }
    // Appends n uninitialised elements and returns the first of them.
    double* grow(int n)
    {
        if (n > m_capacity - m_size)
            reallocate(qMax(m_size + n, m_capacity < (1 << 29) ? 2 * m_capacity : m_size + n));
        double* first = m_data + m_size;
        m_size += n;
        return first;
    }
    // Keeps the first n elements (n at most size()).
    void truncate(int n) { m_size = qBound(0, n, m_size); }
    void append(const double* values, int n)
    {
        if (n > 0)
            std::memcpy(grow(n), values, sizeof(double) * std::size_t(n));
    }
    void append(double value) { *grow(1) = value; }
    void swap(SampleColumn& other) noexcept
    {
        qSwap(m_data, other.m_data);
        qSwap(m_size, other.m_size);
        qSwap(m_capacity, other.m_capacity);
    }

private:
    void reallocate(int capacity)
    {
        void* data = std::realloc(m_data, sizeof(double) * std::size_t(capacity));
        if (!data)
            throw std::bad_alloc();
        m_data = static_cast<double*>(data);
        m_capacity = capacity;
    }

    double* m_data;
    int m_size;
    int m_capacity;
};
