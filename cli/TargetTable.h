#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

/// Turns the module's target reports into lines of text, one per target: receive time,
/// report number (from 1), target number within the report (from 1), x and y in metres,
/// and the area occupancy bits of the latest target-in-area report (empty, or null in
/// JSON, before the first). CSV with a header line, or JSON lines.
class TargetTable
{
public:
    enum class Format
    {
        Csv,
        Json,
    };

    explicit TargetTable(Format format) : m_format(format) {}

    /// The CSV header line, or nothing for JSON lines.
    QByteArray header() const;
    /// The lines for one complete frame received at `time`; nothing unless it is a valid
    /// target report. A valid target-in-area report updates the occupancy bits.
    QList<QByteArray> frame(const QByteArray& frame, const QDateTime& time);
    /// One line marking a time without data, e.g. while the device was away.
    QByteArray gap(const QDateTime& start, const QDateTime& end, const QString& reason) const;

    /// Target reports taken so far.
    int reports() const { return m_reports; }

    /// The time as the lines show it: local, "yyyy-MM-ddTHH:mm:ss.zzz".
    static QString timeText(const QDateTime& time);

private:
    Format m_format;
    int m_reports = 0;
    std::optional<int> m_areaBits;
};
