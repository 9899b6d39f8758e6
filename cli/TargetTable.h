#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPointF>
#include <QString>

#include <array>
#include <cstddef>
#include <vector>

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

    /// The reports of ended reads, flat, to be turned into lines apart from the reading
    /// (such as on another thread) by Lines.
    struct Reads
    {
        struct Report
        {
            qint64 msecs = 0;
            int offsetSeconds = 0;
            int number = 0;
            /// Its targets: `count` of Reads::targets from `first` on.
            std::size_t first = 0;
            int count = 0;
            /// The area occupancy bits, -1 for none.
            int areaBits = -1;
        };
        std::vector<Report> reports;
        std::vector<QPointF> targets;

        /// Empty; the storage stays for the next reads.
        void clear()
        {
            reports.clear();
            targets.clear();
        }
        bool empty() const { return reports.empty(); }
    };

    /// Turns reports into the table's lines. It keeps the time text of the latest second
    /// and the text of each coordinate, so a steady stream of rows allocates nothing once
    /// the output has grown to its size.
    class Lines
    {
    public:
        explicit Lines(Format format) : m_format(format) {}
        /// Appends the lines of `reads` to `text`, in order.
        void write(const Reads& reads, QByteArray& text);

    private:
        struct Metres
        {
            bool set = false;
            double value = 0;
            QByteArray text;
        };

        /// Makes the time text of the rows of one report.
        void prepareStamp(qint64 msecs, int offsetSeconds);
        /// Writes it at `at`; returns the end.
        char* writeStamp(char* at) const;
        /// The text of a coordinate: cached, or made in `other`.
        const QByteArray& metresText(double value, QByteArray& other);

        Format m_format;
        /// The time text of the second m_stampSecond (wall clock) at m_stampOffset, its
        /// milliseconds at m_stampMillis (-1: none, the text is used as it is).
        qint64 m_stampSecond = 0;
        int m_stampOffset = 0;
        int m_stampMillis = -1;
        int m_stampMillisecond = 0;
        QByteArray m_stampText;
        /// The text of each coordinate the codec decodes, by the byte it came from.
        std::array<Metres, 256> m_metres;
    };

    explicit TargetTable(Format format) : m_format(format), m_lines(format) {}

    /// The CSV header line, or nothing for JSON lines.
    QByteArray header() const;
    /// Takes one complete frame of a read received at `time`; anything but a valid target
    /// or target-in-area report is ignored.
    void add(const QByteArray& frame, const QDateTime& time);
    /// The same for a time given as milliseconds since the epoch and the UTC offset, in
    /// seconds, that its local clock showed then.
    void add(const QByteArray& frame, qint64 msecsSinceEpoch, int offsetSeconds);
    /// Ends the read: the lines of its target reports, in order.
    QList<QByteArray> endRead();
    /// Ends the read, its lines appended to `text`. Allocates nothing once `text` and the
    /// table have grown to the size of a read.
    void endRead(QByteArray& text);
    /// Ends the read, its reports appended to `reads`, for Lines to write.
    void endRead(Reads& reads);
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
    Format m_format;
    int m_reports = 0;
    qint64 m_limit = 0;
    /// The latest occupancy bits, -1 before the first.
    int m_areaBits = -1;
    /// The reports of the read so far; whether the last has occupancy of its own.
    Reads m_read;
    bool m_lastOwnBits = false;
    Lines m_lines;
};
