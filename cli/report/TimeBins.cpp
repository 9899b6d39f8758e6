#include "TimeBins.h"

#include <algorithm>

namespace report {

TimeBins::TimeBins(int bins, qint64 widthMs, std::vector<Merge> channels)
    : m_bins(bins), m_width(widthMs), m_merge(std::move(channels))
{
    m_values.assign(m_merge.size(), std::vector<double>(static_cast<std::size_t>(m_bins), 0.0));
}

void TimeBins::start(qint64 msecs)
{
    m_start = msecs;
    m_started = true;
    m_used = 1;
}

void TimeBins::grow(qint64 msecs)
{
    if (!m_started || msecs < m_start)
        return;
    while (binOf(msecs) >= m_bins) {
        for (std::size_t c = 0; c < m_values.size(); ++c) {
            std::vector<double>& v = m_values[c];
            const int half = m_bins / 2;
            for (int i = 0; i < half; ++i) {
                const double a = v[std::size_t(2 * i)];
                const double b = v[std::size_t(2 * i + 1)];
                v[std::size_t(i)] = m_merge[c] == Merge::Sum ? a + b : std::max(a, b);
            }
            std::fill(v.begin() + half, v.end(), 0.0);
        }
        m_width *= 2;
        m_used = (m_used + 1) / 2;
    }
    m_used = int(std::max<qint64>(m_used, binOf(msecs) + 1));
}

void TimeBins::add(int channel, qint64 msecs, double value)
{
    if (!m_started || msecs < m_start)
        return;
    reach(msecs);
    double& slot = m_values[std::size_t(channel)][std::size_t(binOf(msecs))];
    slot = m_merge[std::size_t(channel)] == Merge::Sum ? slot + value : std::max(slot, value);
}

void TimeBins::addSpan(int channel, qint64 from, qint64 to)
{
    if (!m_started)
        return;
    from = std::max(from, m_start);
    if (to <= from)
        return;
    reach(to - 1);
    std::vector<double>& v = m_values[std::size_t(channel)];
    // After reach() both ends lie within the bins.
    for (qint64 bin = binOf(from); bin <= binOf(to - 1); ++bin) {
        const qint64 binStart = m_start + bin * m_width;
        const qint64 a = std::max(from, binStart);
        const qint64 b = std::min(to, binStart + m_width);
        v[std::size_t(bin)] += double(b - a);
    }
}

} // namespace report
