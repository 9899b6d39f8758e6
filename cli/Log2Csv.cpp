#include "Log2Csv.h"

#include "ExitStatus.h"
#include "FrameAssembler.h"
#include "LogReader.h"

#include <QDateTime>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace {

/// Output is handed on in pieces of about this size, not per row.
constexpr int kOutputChunk = 256 * 1024;
/// Pieces of the files are read and parsed ahead on up to this many threads.
constexpr int kMostWorkers = 6;
constexpr qint64 kMsPerHour = 3600 * 1000;

/// The log's stamps are local wall-clock times; a row shows the moment and the offset.
/// Asking the system for the offset of every stamp costs a look at the time-zone file each
/// time, so it is asked twice an hour of stamps: where the offset at the hour's first and
/// last millisecond agree and each maps back to itself, the hour holds no change of the
/// zone, and every stamp in it has that offset. An hour with a change (or a time the clock
/// skipped) is converted stamp by stamp.
class LocalClock
{
public:
    /// The moment a local wall-clock time (as logstamp::wallClockMsecs counts it) stands
    /// for, and the offset the clock had then, as QDateTime gives them.
    void convert(qint64 wall, qint64& msecs, int& offsetSeconds)
    {
        const qint64 hour = wall >= 0 ? wall / kMsPerHour : (wall + 1) / kMsPerHour - 1;
        if (hour != m_hour) {
            m_hour = hour;
            int first = 0;
            int last = 0;
            m_steady = exact(hour * kMsPerHour, first) &&
                       exact((hour + 1) * kMsPerHour - 1, last) && first == last;
            m_offset = first;
        }
        if (m_steady) {
            msecs = wall - qint64(m_offset) * 1000;
            offsetSeconds = m_offset;
            return;
        }
        const QDateTime time = local(wall);
        msecs = time.toMSecsSinceEpoch();
        offsetSeconds = time.toLocalTime().offsetFromUtc();
    }

private:
    static QDateTime local(qint64 wall)
    {
        const QDateTime clock = QDateTime::fromMSecsSinceEpoch(wall, Qt::UTC);
        return QDateTime(clock.date(), clock.time(), Qt::LocalTime);
    }
    /// Whether the wall-clock time maps to the moment its offset says; the offset.
    static bool exact(qint64 wall, int& offsetSeconds)
    {
        const QDateTime time = local(wall);
        if (!time.isValid())
            return false;
        offsetSeconds = time.toLocalTime().offsetFromUtc();
        return time.toMSecsSinceEpoch() == wall - qint64(offsetSeconds) * 1000;
    }

    qint64 m_hour = std::numeric_limits<qint64>::min();
    bool m_steady = false;
    int m_offset = 0;
};

/// The link's reassembly feeding a table: each complete frame goes in as it is found.
class TableFeed : private FrameAssembler::Listener
{
public:
    explicit TableFeed(TargetTable& table) : m_table(table), m_assembler(m_buffer, *this) {}
    TableFeed(const TableFeed&) = delete;
    TableFeed& operator=(const TableFeed&) = delete;

    void feed(const QByteArray& chunk, qint64 msecs, int offsetSeconds)
    {
        m_msecs = msecs;
        m_offset = offsetSeconds;
        m_assembler.feed(chunk);
    }
    /// The link drops what it held when it opens the port.
    void clear() { m_assembler.clear(); }

private:
    void chunkReceived(const QByteArray&, const char*, int) override {}
    void frameStarted() override {}
    void frameIncomplete() override {}
    void frameComplete(const QByteArray& frame) override { m_table.add(frame, m_msecs, m_offset); }
    void streamUnreadable() override {}

    TargetTable& m_table;
    /// Declared before the assembler, which keeps a reference to it.
    QByteArray m_buffer;
    FrameAssembler m_assembler;
    qint64 m_msecs = 0;
    int m_offset = 0;
};

/// Hands the output on from a thread of its own, so that the reading and the formatting
/// go on while a piece is written: a file's writes cost about as much as the formatting.
/// Pieces wait in a short queue; their storage comes back to be filled again.
class PieceWriter
{
public:
    explicit PieceWriter(const std::function<bool(const QByteArray&)>& out)
        : m_out(out), m_thread([this] { run(); })
    {
    }
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;
    ~PieceWriter() { finish(); }

    /// Queues `piece` (an empty one asks whether the output still takes text) and hands back
    /// an empty buffer to fill; waits while the queue is full. False once the output took
    /// no more.
    bool hand(QByteArray& piece)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_room.wait(lock, [this] { return m_queue.size() < kQueuedPieces || m_refused; });
        if (m_refused)
            return false;
        m_queue.push_back(std::move(piece));
        m_work.notify_one();
        if (m_spare.empty()) {
            piece = QByteArray();
            piece.reserve(kOutputChunk + kOutputChunk / 4);
        } else {
            piece = std::move(m_spare.back());
            m_spare.pop_back();
        }
        return true;
    }
    /// Waits until every piece is written; false when the output took no more.
    bool finish()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closing = true;
            m_work.notify_one();
        }
        if (m_thread.joinable())
            m_thread.join();
        return !m_refused;
    }

private:
    static constexpr std::size_t kQueuedPieces = 3;

    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_work.wait(lock, [this] { return !m_queue.empty() || m_closing; });
            if (m_queue.empty())
                return;
            QByteArray piece = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            const bool taken = m_out(piece);
            piece.clear();
            lock.lock();
            if (m_spare.size() < kQueuedPieces)
                m_spare.push_back(std::move(piece));
            if (!taken) {
                m_refused = true;
                m_queue.clear();
            }
            m_room.notify_one();
        }
    }

    const std::function<bool(const QByteArray&)>& m_out;
    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_room;
    std::deque<QByteArray> m_queue;
    std::vector<QByteArray> m_spare;
    bool m_refused = false;
    bool m_closing = false;
    /// Started last, once the members it uses are there.
    std::thread m_thread;
};

} // namespace

int runLogToTable(const QStringList& inputs, TargetTable::Format format,
                  const std::function<bool(const QByteArray&)>& out,
                  const std::function<void(const QString&)>& say)
{
    linklog::LogReader::Options options;
    options.workers = std::clamp(int(std::thread::hardware_concurrency()), 1, kMostWorkers);
    linklog::LogReader reader(inputs, options);
    if (!reader.resolve()) {
        say(reader.error());
        return exitstatus::kFileFailed;
    }
    TargetTable table(format);
    TableFeed feed(table);
    LocalClock clock;
    PieceWriter writer(out);
    QByteArray text;
    text.reserve(kOutputChunk + kOutputChunk / 4);
    bool started = false;
    linklog::Batch batch;
    while (reader.nextBatch(batch)) {
        // Asked once a piece at least, so that a reader that has gone (| head) ends the
        // reading of a long log without rows too.
        if (!writer.hand(text))
            return exitstatus::kOk;
        if (!started && batch.counts.logLines > 0) {
            started = true;
            text += table.header();
        }
        for (const linklog::Batch::Record& record : batch.records) {
            if (record.kind == linklog::Line::Kind::PortOpened) {
                feed.clear();
                continue;
            }
            if (record.kind != linklog::Line::Kind::Received)
                continue;
            qint64 msecs = 0;
            int offset = 0;
            clock.convert(record.wallMsecs, msecs, offset);
            feed.feed(QByteArray::fromRawData(batch.bytes.constData() + record.start, record.size),
                      msecs, offset);
            table.endRead(text);
            if (text.size() >= kOutputChunk && !writer.hand(text))
                return exitstatus::kOk;
        }
    }
    if (!text.isEmpty() && !writer.hand(text))
        return exitstatus::kOk;
    if (!writer.finish())
        return exitstatus::kOk;
    const linklog::Counts counts = reader.counts();
    if (counts.unreadable > 0) {
        say(QStringLiteral("skipped unreadable lines: %1 (%2 of them longer than %3 bytes)")
                .arg(counts.unreadable)
                .arg(counts.overlong)
                .arg(linklog::kMaxLineBytes));
    }
    if (!reader.error().isEmpty()) {
        say(reader.error());
        return exitstatus::kFileFailed;
    }
    return exitstatus::kOk;
}
