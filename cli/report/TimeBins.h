#pragma once

#include <QtGlobal>

#include <vector>

namespace report {

/// Values over time in a fixed number of bins from a start time: when a time falls past
/// the last bin, neighbouring bins merge and the bin width doubles. Memory is bounded by the
/// bin count, whatever the session's length. Each channel is summed, or keeps its maximum.
class TimeBins
{
public:
    enum class Merge
    {
        Sum,
        Max,
    };

    /// `bins` must be even; `widthMs` is the first bin width.
    TimeBins(int bins, qint64 widthMs, std::vector<Merge> channels);

    /// Sets the time of the first bin; before it every add is ignored.
    void start(qint64 msecs);
    bool started() const { return m_started; }
    /// Makes room up to `msecs`.
    void reach(qint64 msecs)
    {
        const qint64 bin = (msecs - m_start) / m_width;
        if (m_started && msecs >= m_start && bin < m_bins) {
            if (bin >= m_used)
                m_used = int(bin) + 1;
            return;
        }
        grow(msecs);
    }
    void add(int channel, qint64 msecs, double value);
    /// Adds the milliseconds of [from, to) to the bins they cover.
    void addSpan(int channel, qint64 from, qint64 to);

    qint64 startMs() const { return m_start; }
    qint64 widthMs() const { return m_width; }
    int bins() const { return m_bins; }
    /// Bins in use: up to the one that holds the latest time reached.
    int used() const { return m_used; }
    double value(int channel, int bin) const
    {
        return m_values[static_cast<std::size_t>(channel)][static_cast<std::size_t>(bin)];
    }

private:
    void grow(qint64 msecs);
    /// Counted in 64 bits: a clock that jumps years lies billions of bins past the last one.
    qint64 binOf(qint64 msecs) const { return (msecs - m_start) / m_width; }

    int m_bins;
    qint64 m_width;
    std::vector<Merge> m_merge;
    std::vector<std::vector<double>> m_values;
    qint64 m_start = 0;
    bool m_started = false;
    int m_used = 0;
};

} // namespace report
