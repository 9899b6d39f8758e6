#pragma once

#include <QtGlobal>

#include <vector>

namespace report {

/// A duration as far as the figures know it: `ms` is exact when `precisionMs` is 1, else it
/// lies within a bin `precisionMs` wide.
struct Estimate
{
    qint64 ms = 0;
    qint64 precisionMs = 1;
};

/// Counts of durations in milliseconds in bounded memory: exact below `kExactLimitMs`,
/// in bins 1 % wide above it, so that a median is exact for the usual short durations and
/// within 1 % for long ones. A bin that only ever held one value gives that value exactly.
class DurationHistogram
{
public:
    static constexpr qint64 kExactLimitMs = 65536;

    void add(qint64 ms);
    qint64 count() const { return m_count; }
    qint64 longest() const { return m_longest; }
    /// The lower median (the element at (n - 1) / 2 of the sorted durations), or 0 when
    /// empty.
    qint64 median() const { return medianEstimate().ms; }
    /// The median with the width of the bin it was taken from.
    Estimate medianEstimate() const;
    /// Durations longer than `ms`: exact wherever `ms` is a bin edge (see edgeAtOrBelow).
    qint64 countAbove(qint64 ms) const;
    /// The greatest duration at or below `ms` above which every bin is counted whole, so
    /// that countAbove() of it is exact: `ms` itself below kExactLimitMs.
    static qint64 edgeAtOrBelow(qint64 ms);
    /// The bins in order: one per millisecond below kExactLimitMs, then the 1 % bins (enough
    /// for any qint64).
    static constexpr int kBinCount = int(kExactLimitMs) + 4096;
    /// The bin that `ms` (0 or more) is counted in, 0 to kBinCount - 1.
    static int binIndex(qint64 ms)
    {
        return ms < kExactLimitMs ? int(ms) : int(kExactLimitMs) + logBin(ms);
    }

private:
    static int logBin(qint64 ms);
    static qint64 logBinValue(int bin);
    struct LogBin
    {
        quint64 count = 0;
        qint64 least = 0;
        qint64 most = 0;
    };

    std::vector<quint32> m_exact = std::vector<quint32>(kExactLimitMs, 0);
    std::vector<LogBin> m_log;
    qint64 m_count = 0;
    qint64 m_longest = 0;
};

} // namespace report
