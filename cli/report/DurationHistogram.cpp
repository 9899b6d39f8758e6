#include "DurationHistogram.h"

#include <algorithm>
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

qint64 DurationHistogram::edgeAtOrBelow(qint64 ms)
{
    if (ms < kExactLimitMs)
        return ms;
    // The least value of the bin, found with the same rounding that add() bins with.
    const int bin = logBin(ms);
    qint64 least = std::max<qint64>(
        kExactLimitMs, std::llround(double(kExactLimitMs) * std::pow(kLogBinRatio, bin)));
    while (least > kExactLimitMs && logBin(least - 1) >= bin)
        --least;
    while (logBin(least) < bin)
        ++least;
    return least - 1;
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
        m_log.resize(bin + 1);
    LogBin& b = m_log[bin];
    if (b.count == 0) {
        b.least = ms;
        b.most = ms;
    } else {
        b.least = std::min(b.least, ms);
        b.most = std::max(b.most, ms);
    }
    ++b.count;
}

Estimate DurationHistogram::medianEstimate() const
{
    if (m_count == 0)
        return Estimate{};
    const qint64 wanted = (m_count - 1) / 2; // index in the sorted durations
    qint64 seen = 0;
    for (qint64 ms = 0; ms < kExactLimitMs; ++ms) {
        seen += m_exact[static_cast<std::size_t>(ms)];
        if (seen > wanted)
            return Estimate{ms, 1};
    }
    for (std::size_t bin = 0; bin < m_log.size(); ++bin) {
        const LogBin& b = m_log[bin];
        seen += static_cast<qint64>(b.count);
        if (seen <= wanted)
            continue;
        if (b.least == b.most)
            return Estimate{b.least, 1};
        const qint64 middle = std::clamp(logBinValue(static_cast<int>(bin)), b.least, b.most);
        return Estimate{middle, std::max<qint64>(1, b.most - b.least)};
    }
    return Estimate{m_longest, 1};
}

qint64 DurationHistogram::countAbove(qint64 ms) const
{
    if (ms < 0)
        return m_count;
    qint64 above = 0;
    for (qint64 v = ms + 1; v < kExactLimitMs; ++v)
        above += m_exact[static_cast<std::size_t>(v)];
    const std::size_t first = ms < kExactLimitMs ? 0 : std::size_t(logBin(ms + 1));
    for (std::size_t bin = first; bin < m_log.size(); ++bin) {
        const LogBin& b = m_log[bin];
        // Of a bin that straddles `ms`, which is no edge, none is counted.
        if (b.least > ms)
            above += static_cast<qint64>(b.count);
    }
    return above;
}

} // namespace report
