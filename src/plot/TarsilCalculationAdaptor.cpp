/*
 * Turns the samples of several channels into one calculated channel. The constructor replaces the
 * channel tokens by variables and registers for those channels; newSamples parks each delivery in
 * its channel's queue, and the delivery that completes the count evaluates the whole cycle and
 * passes it to the target. The count is of deliveries, so the stream has to serve each used
 * channel once per cycle. Entry i of m_usedQueues and entry i of m_usedVariables belong to the
 * same channel.
 */
#include "plot/TarsilCalculationAdaptor.h"

#include "settings/VariantConversion.h"

#include <algorithm>

namespace {

struct ChannelToken
{
    const char* token;
    const char* variable;
    int channelId;
    bool unwrap16;
    int index; // of the queue and variable
};

// Replaced in this order, so "#16" is gone before "#1" could match its first characters.
const ChannelToken kTokens[] = {
    {"#16", "e", 16, true, 4},
    {"#8", "d", 8, true, 3},
    {"#4", "c", 4, true, 2},
    {"#2", "b", 2, false, 1},
    {"#1", "a", 1, false, 0},
};

// The table runs from the highest channel down, so a position in it is not the index and has to be
// searched for.
const ChannelToken* tokenForIndex(int index)
{
    for (const ChannelToken& t : kTokens) {
        if (t.index == index)
            return &t;
    }
    return nullptr;
}

} // namespace

TarsilCalculationAdaptor::TarsilCalculationAdaptor(
    PlotDataStream* stream, const boost::shared_ptr<PlotDataStream::IStreamClient>& target,
    const TarsilCalculationSettings& settings, double samplePeriod)
    : m_previousValue(0.0), m_integratedCount(0), m_runningTotal(0.0), m_settings(settings),
      m_pStream(stream), m_pTarget(target), m_samplePeriod(samplePeriod), m_yScaling(1.0),
      m_yOffset(0.0), m_usedChannelCount(0), m_deliveries(0), m_variables{0, 0, 0, 0, 0},
      m_x(0.0), m_results(false), m_integrate(false)
{
    QString text = variantToString(m_settings.value(TarsilCalculationSettings::Expression));
    for (const ChannelToken& t : kTokens) {
        const QString token = QLatin1String(t.token);
        // Tested on the text as replaced so far: "#16 - #1" becomes "e - #1" and then "e - a". The
        // used lists therefore run from the highest channel to the lowest.
        if (!text.contains(token))
            continue;
        if (m_pStream)
            m_pStream->addClient(this, t.channelId, t.unwrap16);
        text.replace(token, QLatin1String(t.variable));
        use(t.index);
    }
    // An expression such as "x * 2" names no channel but still needs one, to set off the
    // evaluation and to supply the keys.
    if (m_usedChannelCount == 0 && m_pStream) {
        // No token: follow the first channel the stream already serves.
        for (int index = 0; index < 5; ++index) {
            const ChannelToken* t = tokenForIndex(index);
            if (m_pStream->hasChannel(t->channelId)) {
                m_pStream->addClient(this, t->channelId, t->unwrap16);
                use(index);
                break;
            }
        }
    }
    Q_ASSERT_X(m_usedQueues.count() == m_usedVariables.count(), "TarsilCalculationAdaptor",
               "m_usedQueues.count() == m_usedVariables.count()");

    static const char* const names[5] = {"a", "b", "c", "d", "e"};
    // All names are defined before the compile, used or not. The order a to e, then x, is also the
    // order of the columns that newSamples passes to evaluateMany.
    for (int i = 0; i < 5; ++i)
        m_expression.defineVariable(QLatin1String(names[i]), &m_variables[i]);
    m_expression.defineVariable(QStringLiteral("x"), &m_x);
    m_expressionText = text;
    m_expression.compile(text); // a text that does not compile evaluates to NaN

    m_yScaling = m_settings.presentation().yScaling();
    m_yOffset = m_settings.presentation().yOffset();
    m_integrate = variantToInt(m_settings.value(TarsilCalculationSettings::Operation)) == 1;
}

TarsilCalculationAdaptor::~TarsilCalculationAdaptor()
{
    // Null after detachStream, so a stream that has let go of this client is not called again.
    if (m_pStream)
        m_pStream->removeClient(this);
}

void TarsilCalculationAdaptor::use(int index)
{
    ++m_usedChannelCount;
    m_usedQueues.append(&m_queues[index]);
    m_usedVariables.append(&m_variables[index]);
}

TarsilCalculationAdaptor::Queue* TarsilCalculationAdaptor::queueForChannel(int channelId)
{
    switch (channelId) {
    case 1: return &m_queues[0];
    case 2: return &m_queues[1];
    case 4: return &m_queues[2];
    case 8: return &m_queues[3];
    case 16: return &m_queues[4];
    default: return nullptr;
    }
}

// m_previousValue and m_runningTotal can stay as they are: with the count at 0, the next
// integrated sample sets both.
void TarsilCalculationAdaptor::reset()
{
    for (Queue& q : m_queues)
        q.clear();
    m_deliveries = 0;
    m_integratedCount = 0;
}

void TarsilCalculationAdaptor::newSamples(ChannelRecord& record)
{
    Queue* queue = queueForChannel(record.channelId());
    // An unknown channel returns before the count, so it cannot complete a cycle.
    if (!queue)
        return;
    record.takeSamples(queue->keys, queue->values); // taken over while the queue is empty
    ++m_deliveries;
    if (m_deliveries != m_usedChannelCount)
        return;

    m_deliveries = 0;
    // The whole cycle at once: position j takes sample j of every used queue; a queue that
    // runs out earlier repeats its last value, one without samples keeps its variable's
    // value, and the key is that of the last queue (in m_usedQueues order) reaching j. A
    // queue that delivered for every position is read as it is.
    const int used = m_usedQueues.size();
    // The longest queue sets the number of positions: deliveries of 5 and 3 samples give 5
    // results.
    int count = 0;
    for (const Queue* q : qAsConst(m_usedQueues))
        count = qMax(count, q->size());
    m_values.clear();
    double* const ys = m_values.grow(count);
    if (count > 0) {
        const double* columns[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
        Queue* last = m_usedQueues.at(used - 1);
        // The last queue has first say on the keys, so when it covers every position its key
        // column can be swapped in whole instead of copied.
        const bool keysAsDelivered = last->size() == count;
        m_keys.clear();
        if (keysAsDelivered)
            m_keys.swap(last->keys);
        else
            m_keys.grow(count);
        double* const keys = m_keys.data();
        int keyed = keysAsDelivered ? count : 0; // positions whose key is known, from the later queues
        for (int i = used - 1; i >= 0; --i) {
            const Queue* q = m_usedQueues.at(i);
            // Counted on the values: the swap above may have emptied this queue's keys, and size()
            // counts keys.
            const int n = q->values.size();
            if (n == 0)
                continue;
            // Fills just the keys that later queues did not reach. With e delivering 5 samples and
            // a delivering 3, a is visited first and sets keys 0 to 2, then e sets keys 3 and 4.
            for (int j = qMin(keyed, n); j < n; ++j)
                keys[j] = q->keys.at(j);
            keyed = qMax(keyed, n);
            const double* column = q->values.constData();
            if (n < count) {
                // The size needed is the same for the whole cycle, so a resize can happen only
                // before the first pointer into m_columns is taken. Growing it later in the loop
                // would leave earlier padded columns dangling.
                if (m_columns.size() < std::size_t(used) * std::size_t(count))
                    m_columns.resize(std::size_t(used) * std::size_t(count));
                double* padded = m_columns.data() + std::size_t(i) * std::size_t(count);
                std::copy(column, column + n, padded);
                std::fill(padded + n, padded + count, column[n - 1]);
                column = padded;
            }
            // The distance from the start of m_variables is the column number: the address of d
            // gives 3.
            columns[m_usedVariables.at(i) - m_variables] = column;
        }
        columns[5] = keys;
        m_expression.evaluateMany(columns, count, ys);
    }
    // The queues must be empty before the next cycle, which takes its samples over into them.
    for (Queue* q : qAsConst(m_usedQueues))
        q->clear();

    if (!m_integrate) {
        for (int j = 0; j < count; ++j)
            ys[j] = m_yScaling * ys[j] + m_yOffset;
    } else {
        for (int j = 0; j < count; ++j) {
            double& v = ys[j];
            v = m_yScaling * v + m_yOffset;
            // Trapezoidal integral of the scaled values. With a sample period of 0.5 the values 2,
            // 4, 6 give 0, 1.5 and 4.0. The first sample after a reset has no predecessor and
            // yields 0; after that the total and the previous value carry over from cycle to
            // cycle, so block borders leave no gap.
            if (m_integratedCount == 0) {
                m_previousValue = v;
                m_runningTotal = 0.0;
            } else {
                m_runningTotal += (v + m_previousValue) * 0.5 * m_samplePeriod;
                m_previousValue = v;
            }
            v = m_runningTotal;
            ++m_integratedCount;
        }
    }
    if (count == 0)
        m_keys.clear();
    // A cycle without samples is passed on as well, with both columns empty.
    if (m_pTarget) {
        m_results.appendColumns(m_keys, m_values); // handed over, not copied
        m_pTarget->newSamples(m_results);
        m_results.reset(); // what the target left is not handed over again
    }
    m_keys.clear();
    m_values.clear();
}

void TarsilCalculationAdaptor::streamFinished()
{
    if (m_pTarget)
        m_pTarget->streamFinished();
}

void TarsilCalculationAdaptor::detachStream()
{
    // Forgotten here so that the destructor does not call the stream; the target is told in turn.
    m_pStream = nullptr;
    if (m_pTarget)
        m_pTarget->detachStream();
}

// No results are stored here; the target holds them.
QVector<Sample> TarsilCalculationAdaptor::samples() const
{
    return m_pTarget ? m_pTarget->samples() : QVector<Sample>();
}
