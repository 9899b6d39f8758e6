#include "DurationHistogram.h"

#include <cmath>

namespace report {

namespace {

constexpr double kLogBinRatio = 1.01;

} // namespace

int DurationHistogram::logBin(qint64 ms)
{
    return static_cast<int>(
        std::floor(std::log(double(ms) / double(kExactLimitMs)) / std::log(kLogBinRatio)));
}

qint64 DurationHistogram::logBinValue(int bin)
{
    // The middle of the bin, rounded.
    return std::llround(double(kExactLimitMs) * std::pow(kLogBinRatio, bin + 0.5));
}

void DurationHistogram::add(qint64 ms)
{
    if (ms < 0)
        ms = 0;
    ++m_count;
    if (ms > m_longest)
        m_longest = ms;
    if (ms < kExactLimitMs) {
        ++m_exact[static_cast<std::size_t>(ms)];
        return;
    }
    const std::size_t bin = static_cast<std::size_t>(logBin(ms));
    if (m_log.size() <= bin)
        m_log.resize(bin + 1, 0);
    ++m_log[bin];
}

qint64 DurationHistogram::median() const
{
    if (m_count == 0)
        return 0;
    const qint64 wanted = (m_count - 1) / 2; // index in the sorted durations
    qint64 seen = 0;
    for (qint64 ms = 0; ms < kExactLimitMs; ++ms) {
        seen += m_exact[static_cast<std::size_t>(ms)];
        if (seen > wanted)
            return ms;
    }
    for (std::size_t bin = 0; bin < m_log.size(); ++bin) {
        seen += static_cast<qint64>(m_log[bin]);
        if (seen > wanted)
            return std::min(logBinValue(static_cast<int>(bin)), m_longest);
    }
    return m_longest;
}

} // namespace report
