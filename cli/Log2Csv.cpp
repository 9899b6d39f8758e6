#include "Log2Csv.h"

#include "ExitStatus.h"
#include "FrameAssembler.h"
#include "LogReader.h"

#include <QDateTime>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace {

/// Bytes of text a row takes, about: room reserved for a batch's lines.
constexpr int kRowBytes = 48;
/// Pieces of the files are read and parsed ahead on up to this many threads.
constexpr int kMostWorkers = 6;
/// Reports handed to the formatting stage at a time.
constexpr std::size_t kReportsPerBatch = 4096;
constexpr qint64 kMsPerSecond = 1000;
constexpr qint64 kMsPerHour = 3600 * kMsPerSecond;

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
            msecs = wall - qint64(m_offset) * kMsPerSecond;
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
        return time.toMSecsSinceEpoch() == wall - qint64(offsetSeconds) * kMsPerSecond;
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

/// One stage of a pipeline on a thread of its own: items handed to it wait in a queue of
/// at most `queued` and are worked on in order, and their storage comes back to be filled
/// again.
/// `work` empties the item it is given and returns false once nothing more is to be
/// handed on (the output took no more); the stage then refuses every item.
template <typename Item> class Stage
{
public:
    Stage(std::size_t queued, std::function<bool(Item&)> work)
        : m_queued(std::max<std::size_t>(1, queued)), m_work(std::move(work)),
          m_thread([this] { run(); })
    {
    }
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;
    ~Stage() { finish(); }

    /// Queues `item` and hands back an empty one to fill; waits while the queue is full.
    /// False once the stage refused.
    bool hand(Item& item)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_room.wait(lock, [this] { return m_queue.size() < m_queued || m_refused; });
        if (m_refused)
            return false;
        m_queue.push_back(std::move(item));
        m_ready.notify_one();
        item = Item();
        if (!m_spare.empty()) {
            item = std::move(m_spare.back());
            m_spare.pop_back();
        }
        return true;
    }
    /// Waits until every item is worked on; false when the stage refused.
    bool finish()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closing = true;
            m_ready.notify_one();
        }
        if (m_thread.joinable())
            m_thread.join();
        return !m_refused;
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_ready.wait(lock, [this] { return !m_queue.empty() || m_closing; });
            if (m_queue.empty())
                return;
            Item item = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            const bool going = m_work(item);
            lock.lock();
            if (m_spare.size() < m_queued)
                m_spare.push_back(std::move(item));
            if (!going) {
                m_refused = true;
                m_queue.clear();
            }
            m_room.notify_one();
        }
    }

    const std::size_t m_queued;
    std::function<bool(Item&)> m_work;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::condition_variable m_room;
    std::deque<Item> m_queue;
    std::vector<Item> m_spare;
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
    // Reassembly and decoding here, in order (the log's pieces parsed ahead on the reader's
    // workers); the lines of each batch of reports made on a thread of their own, several at
    // once; their text written in order from one more.
    TargetTable table(format);
    TableFeed feed(table);
    LocalClock clock;
    Stage<std::future<QByteArray>> writer(
        2 * std::size_t(options.workers),
        [&out](std::future<QByteArray>& lines) { return out(lines.get()); });
    const QByteArray header = table.header();
    const auto lines = [format](const TargetTable::Reads& reads, const QByteArray& before) {
        QByteArray text;
        text.reserve(before.size() + int(reads.targets.size()) * kRowBytes);
        text += before;
        TargetTable::Lines(format).write(reads, text);
        return text;
    };
    TargetTable::Reads reads;
    bool started = false;
    bool headed = false;
    // Hands the reports gathered to be written; with none, whether the output still takes
    // text is asked.
    const auto handOn = [&] {
        const QByteArray before = started && !headed ? header : QByteArray();
        headed = started;
        std::future<QByteArray> text =
            reads.empty() ? std::async(std::launch::deferred, [before] { return before; })
                          : std::async(std::launch::async, lines, std::move(reads), before);
        reads = TargetTable::Reads();
        return writer.hand(text);
    };
    linklog::Batch batch;
    while (reader.nextBatch(batch)) {
        started = started || batch.counts.logLines > 0;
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
            table.endRead(reads);
            if (reads.reports.size() >= kReportsPerBatch && !handOn())
                return exitstatus::kOk;
        }
        // Once a piece at least, so that a reader that has gone (| head) ends the reading of
        // a long log without rows too.
        if (!handOn())
            return exitstatus::kOk;
    }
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
