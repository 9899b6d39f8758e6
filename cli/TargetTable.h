#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPointF>
#include <QString>

#include <optional>

/// Turns the module's target reports into lines of text, one per target: receive time
/// (ISO 8601 with its UTC offset), report number (from 1), target number within the report
/// (from 1), x and y in metres, and the area occupancy bits reported with the report (empty,
/// or null in JSON, before the first). CSV with a header line, or JSON lines.
///
/// The module sends a target report and then its target-in-area report; both usually come
/// in one read. So the rows of a read are held until endRead(): a report takes the
/// occupancy of the target-in-area report that follows it in the same read, else the
/// latest one before it.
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
    /// Takes one complete frame of a read received at `time`; anything but a valid target
    /// or target-in-area report is ignored.
    void add(const QByteArray& frame, const QDateTime& time);
    /// Ends the read: the lines of its target reports, in order.
    QList<QByteArray> endRead();
    /// JSON lines: one line marking a time without data, e.g. while the device was away.
    QByteArray gap(const QDateTime& start, const QDateTime& end, const QString& reason) const;
    /// The same for standard error, beside CSV, whose readers would take a gap row for data.
    static QString gapNote(const QDateTime& start, const QDateTime& end, const QString& reason);

    /// Target reports taken so far.
    int reports() const { return m_reports; }
    /// Takes no target report after the first `reports` (0: no bound); a target-in-area
    /// report that follows the last one in its read still gives it its occupancy.
    void setLimit(qint64 reports) { m_limit = reports; }
    /// Whether the bound is reached: the stream is complete once the read ends.
    bool full() const { return m_limit > 0 && m_reports >= m_limit; }

    /// The time as the lines show it: local, "yyyy-MM-ddTHH:mm:ss.zzz+HH:MM".
    static QString timeText(const QDateTime& time);

private:
    struct Report
    {
        QDateTime time;
        int number = 0;
        QList<QPointF> targets;
        std::optional<int> areaBits;
        bool ownAreaBits = false;
    };

    Format m_format;
    int m_reports = 0;
    qint64 m_limit = 0;
    std::optional<int> m_areaBits;
    QList<Report> m_pending;
};
