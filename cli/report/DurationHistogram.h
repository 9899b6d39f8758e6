#pragma once

#include <QtGlobal>

#include <vector>

namespace report {

/// Counts of durations in milliseconds in bounded memory: exact below `kExactLimitMs`,
/// in bins 1 % wide above it, so that a median is exact for the usual short durations and
/// within 1 % for long ones.
class DurationHistogram
{
public:
    static constexpr qint64 kExactLimitMs = 65536;

    void add(qint64 ms);
    qint64 count() const { return m_count; }
    qint64 longest() const { return m_longest; }
    /// The lower median (the element at (n - 1) / 2 of the sorted durations), or 0 when
    /// empty.
    qint64 median() const;

private:
    static int logBin(qint64 ms);
    static qint64 logBinValue(int bin);

    std::vector<quint32> m_exact = std::vector<quint32>(kExactLimitMs, 0);
    std::vector<quint64> m_log;
    qint64 m_count = 0;
    qint64 m_longest = 0;
};

} // namespace report
