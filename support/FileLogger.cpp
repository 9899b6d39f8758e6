#include "FileLogger.h"

#include "Configuration.h"
#include "LogFolder.h"
#include "LogStamp.h"
#include "StderrSink.h"

#include <QSettings>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace {

/// Told on standard error (UTF-8) when writing the log starts to fail.
constexpr char kWriteFailedMessage[] = "写日志失败，请确保你有足够的权限写!\n";
/// Logged and echoed once writing works again after a failure.
constexpr char kWriteResumedFormat[] = "log writing works again: %llu %s could not be written";
/// Logged and echoed when the writer takes a queue that overflowed.
constexpr char kBacklogFullFormat[] = "log backlog full: %llu %s dropped";
/// Echoed when writing stops at the free-space floor.
constexpr char kFloorReachedFormat[] =
    "log writing paused: fewer than %llu bytes would stay free for the log";
/// Echoed at the shutdown when lines were lost since the last notice.
constexpr char kLostAtExitFormat[] = "log writing failed until exit: %llu %s could not be written";
/// Logged and echoed in the place of echo lines that standard error did not take.
constexpr char kEchoDroppedFormat[] = "standard error stalled: %llu %s dropped from the echo";
/// Logged when the echo's stop gave up on a reader that took nothing: the lines it dropped
/// and never told, and those it never wrote.
constexpr char kEchoLostAtExitFormat[] =
    "standard error stalled until exit: %llu %s dropped from the echo";

/// How long a flush of the log waits for standard error: a stalled reader of the echo must
/// not hold up the log.
constexpr std::chrono::milliseconds kEchoFlushBound{1000};

/// The root as an absolute path. When the working directory cannot be determined (it was
/// deleted), the root stays relative: an empty result would put the log under "/log".
std::string resolveRoot(const std::string& root)
{
    std::error_code ec;
    const std::filesystem::path resolved =
        root.empty() ? std::filesystem::current_path(ec) : std::filesystem::absolute(root, ec);
    if (ec)
        return root.empty() ? std::string(".") : root;
    return resolved.string();
}

std::string countText(const char* format, std::uint64_t count)
{
    char text[128];
    std::snprintf(text, sizeof text, format, static_cast<unsigned long long>(count),
                  count == 1 ? "line" : "lines");
    return text;
}

/// A batch store larger than this after its batch is freed, not kept for the next.
constexpr std::size_t kKeptBatchBytes = 256 * 1024;

/// The lines a thread gathers for one logger (see FileLogger::Batch), and the one stamp
/// they share.
struct GatheredLines
{
    FileLogger* logger = nullptr;
    LogLineStore store;
    bool stamped = false;
    std::uint64_t timeMs = 0;
    std::int32_t date = 0;
    std::string stamp;
    /// `exit` inside a batch destroys the thread's objects before the loggers' stop: what
    /// the batch holds is queued now, and later lines of the thread are not gathered.
    ~GatheredLines();
};
thread_local GatheredLines t_lines;
/// Set once `t_lines` is destroyed (trivially destructible, so readable until the thread
/// ends).
thread_local bool t_linesGone = false;

} // namespace

GatheredLines::~GatheredLines()
{
    FileLogger::commitBatch();
    t_linesGone = true;
}

FileLogger::Batch::Batch(FileLogger& logger) : m_echo(logger.echoSink())
{
    if (t_linesGone)
        return;
    m_previous = t_lines.logger;
    commitBatch();
    t_lines.logger = &logger;
}

FileLogger::Batch::~Batch()
{
    if (t_linesGone)
        return;
    commitBatch();
    t_lines.logger = m_previous;
}

void FileLogger::commitBatch()
{
    if (t_linesGone) {
        StderrSink::commitGathered();
        return;
    }
    GatheredLines& gathered = t_lines;
    gathered.stamped = false;
    if (gathered.logger && !gathered.store.lines.empty()) {
        gathered.logger->queueStore(gathered.store, gathered.timeMs);
        // Its capacity serves the next batch, unless a stall made it one of thousands of
        // frames: that memory goes back rather than staying the thread's for good.
        if (gathered.store.bytes.capacity() > kKeptBatchBytes)
            gathered.store = LogLineStore{};
        else
            gathered.store.clear();
    }
    StderrSink::commitGathered();
}

FileLogger& FileLogger::instance()
{
    // Never deleted: objects destroyed after the stopper below may still log.
    static FileLogger* const logger = [] {
        FileLoggerOptions options;
        options.keepFreeBytes = keepFreeFromConfig(config::localFile());
        return new FileLogger(std::move(options));
    }();
    static const struct Stopper
    {
        ~Stopper()
        {
            logger->shutdown();
            // The echo stops right after, so that what it could not write is the log's last
            // line.
            StderrSink::instance().shutdown();
        }
    } stopper;
    return *logger;
}

FileLogger::FileLogger(FileLoggerOptions options)
    : m_options(std::move(options)), m_rootDir(resolveRoot(m_options.rootDir)),
      m_queue(m_options.backlogBytes, m_options.wakeBytes),
      m_files(m_rootDir, m_options.fileSizeLimit), m_floor(m_options.keepFreeBytes)
{
    // Created first, so that it is stopped only after the process-wide logger.
    StderrSink::instance();
    echoSink().setDropNotice(
        this, [this](std::uint64_t lines) { return echoDropNotice(lines); },
        [this](std::uint64_t lines) { echoLostAtExit(lines); });
    m_writer = std::thread(&FileLogger::writerLoop, this);
}

FileLogger::~FileLogger()
{
    echoSink().clearDropNotice(this);
    shutdown();
}

StderrSink& FileLogger::echoSink() const
{
    return m_options.echoSink ? *m_options.echoSink : StderrSink::instance();
}

std::optional<std::uint64_t> FileLogger::keepFreeFromConfig(const QString& path)
{
    return config::keepFreeBytes(QSettings(path, QSettings::IniFormat));
}

std::string FileLogger::echoDropNotice(std::uint64_t lines)
{
    const std::string text = countText(kEchoDroppedFormat, lines);
    const LogItem notice = makeItem(text.data(), text.size());
    queueLine(notice.line, notice.date, notice.timeMs);
    return notice.line;
}

void FileLogger::echoLostAtExit(std::uint64_t lines)
{
    // Standard error took nothing at the end: the log alone can tell it.
    const std::string text = countText(kEchoLostAtExitFormat, lines);
    const LogItem notice = makeItem(text.data(), text.size());
    queueLine(notice.line, notice.date, notice.timeMs);
}

void FileLogger::shutdown()
{
    commitBatch();
    {
        std::lock_guard<CondLock> guard(m_queueLock);
        m_stopping = true;
        m_queueLock.wakeAll();
        m_sleepWake.notify_all();
    }
    if (m_writer.joinable())
        m_writer.join();
    {
        std::lock_guard<std::mutex> files(m_fileMutex);
        if (m_failing && m_failedLines > 0) {
            const std::string text = countText(kLostAtExitFormat, m_failedLines);
            m_failedLines = 0;
            echo(makeItem(text.data(), text.size()).line);
        }
    }
    // No longer than the echo's own stop waits, which follows at process exit.
    echoSink().flush(StderrSink::kStopBound);
}

std::uint64_t FileLogger::clockMs() const
{
    return m_options.nowMs ? m_options.nowMs() : nowMs();
}

LocalTime FileLogger::clockLocalTime() const
{
    return m_options.localTime ? m_options.localTime() : localNow();
}

std::uint64_t FileLogger::nowMs()
{
    return readClock().ms;
}

LocalTime FileLogger::localNow()
{
    return readClock().local;
}

FileLogger::ClockReading FileLogger::readClock()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto sinceEpoch = now.time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch) -
                    std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    // The broken-down time changes only with the second: one localtime_r per second and
    // thread, not per line.
    thread_local std::time_t cachedSeconds = 0;
    thread_local bool cached = false;
    thread_local LocalTime cachedLocal;
    if (!cached || seconds != cachedSeconds) {
        std::tm parts{};
        localtime_r(&seconds, &parts);
        cachedLocal.year = parts.tm_year + 1900;
        cachedLocal.month = parts.tm_mon + 1;
        cachedLocal.day = parts.tm_mday;
        cachedLocal.hour = parts.tm_hour;
        cachedLocal.minute = parts.tm_min;
        cachedLocal.second = parts.tm_sec;
        cachedSeconds = seconds;
        cached = true;
    }
    ClockReading reading;
    reading.local = cachedLocal;
    reading.local.millisecond = static_cast<int>(ms.count() < 0 ? ms.count() + 1000 : ms.count());
    reading.ms = static_cast<std::uint64_t>(seconds) * 1000 +
                 static_cast<std::uint64_t>(reading.local.millisecond);
    return reading;
}

void FileLogger::writeLine(const char* text)
{
    if (!text)
        text = "";
    queueText(text, std::strlen(text));
}

void FileLogger::writeLine(const QByteArray& text)
{
    queueText(text.constData(), qstrnlen(text.constData(), static_cast<uint>(text.size())));
}

void FileLogger::writeLine(const QString& text)
{
    writeLine(text.toUtf8());
}

void FileLogger::writeLine(const std::string& text)
{
    queueText(text.c_str(), std::strlen(text.c_str()));
}

LogItem FileLogger::makeItem(const char* text, std::size_t length) const
{
    LogItem item;
    formatLine(text, length, item.line, item.date, item.timeMs);
    return item;
}

FileLogger::Stamp FileLogger::stampNow() const
{
    std::uint64_t timeMs = 0;
    LocalTime t;
    if (m_options.nowMs || m_options.localTime) {
        timeMs = clockMs();
        t = clockLocalTime();
    } else {
        // One reading serves both: the age clock and the stamp.
        const ClockReading reading = readClock();
        timeMs = reading.ms;
        t = reading.local;
    }

    // The stamp up to the seconds is formatted once per second and thread.
    thread_local LocalTime prefixTime;
    thread_local char prefix[logstamp::kHalfCapacity];
    thread_local std::size_t prefixLength = 0;
    if (prefixLength == 0 || t.second != prefixTime.second || t.minute != prefixTime.minute ||
        t.hour != prefixTime.hour || t.day != prefixTime.day || t.month != prefixTime.month ||
        t.year != prefixTime.year) {
        prefixLength = logstamp::writeUpToSeconds(prefix, sizeof prefix, t);
        prefixTime = t;
    }
    Stamp stamp;
    std::memcpy(stamp.text, prefix, prefixLength);
    stamp.length =
        prefixLength + logstamp::writeMillisecondsAndClose(stamp.text + prefixLength,
                                                           logstamp::kHalfCapacity, t.millisecond);
    stamp.date = (t.year * 100 + t.month) * 100 + t.day;
    stamp.timeMs = timeMs;
    return stamp;
}

void FileLogger::formatLine(const char* text, std::size_t length, std::string& line,
                            std::int32_t& date, std::uint64_t& time) const
{
    const Stamp stamp = stampNow();
    date = stamp.date;
    time = stamp.timeMs;
    line.clear();
    line.reserve(stamp.length + length + 1);
    line.append(stamp.text, stamp.length);
    line.append(text, length);
    line.push_back('\n');
}

void FileLogger::echo(const std::string& line) const
{
    if (m_echo)
        echoSink().write(line);
}

void FileLogger::gather(const char* text, std::size_t length)
{
    GatheredLines& gathered = t_lines;
    if (!gathered.stamped) {
        const Stamp stamp = stampNow();
        gathered.stamp.assign(stamp.text, stamp.length);
        gathered.date = stamp.date;
        gathered.timeMs = stamp.timeMs;
        gathered.stamped = true;
    }
    std::string& bytes = gathered.store.bytes;
    const std::size_t begin = bytes.size();
    bytes.append(gathered.stamp);
    bytes.append(text, length);
    bytes.push_back('\n');
    gathered.store.lines.push_back(
        LogLineEnd{static_cast<std::uint32_t>(bytes.size()), gathered.date});
    // The echo gathers too, in its place among the thread's other writes to standard error.
    if (m_echo)
        echoSink().write(bytes.data() + begin, bytes.size() - begin);
}

void FileLogger::queueStore(const LogLineStore& store, std::uint64_t timeMs)
{
    {
        std::lock_guard<CondLock> guard(m_queueLock);
        if (!m_writerExited) {
            const LogQueue::Pushed pushed = m_queue.pushAll(store, timeMs);
            if (pushed.reachedWake)
                m_sleepWake.notify_all();
            if (pushed.queued)
                m_queueLock.wakeOne();
            return;
        }
    }
    writeLines(store);
}

void FileLogger::queueText(const char* text, std::size_t length)
{
    if (!t_linesGone && t_lines.logger == this) {
        gather(text, length);
        return;
    }
    // Formatted into storage of the thread's own, so that a line costs no allocation.
    thread_local std::string line;
    std::int32_t date = 0;
    std::uint64_t timeMs = 0;
    formatLine(text, length, line, date, timeMs);
    // Echoed even when the queue is full: standard error is not what fell behind.
    echo(line);
    queueLine(line, date, timeMs);
}

void FileLogger::queueLine(const std::string& line, std::int32_t date, std::uint64_t timeMs)
{
    {
        std::lock_guard<CondLock> guard(m_queueLock);
        if (!m_writerExited) {
            const LogQueue::Pushed pushed = m_queue.push(line, date, timeMs);
            if (pushed.reachedWake)
                m_sleepWake.notify_all();
            if (pushed.queued)
                m_queueLock.wakeOne();
            return;
        }
    }
    LogLineStore single;
    single.append(line, date);
    writeLines(single);
}

void FileLogger::flush()
{
    commitBatch();
    {
        std::lock_guard<CondLock> guard(m_queueLock);
        const std::uint64_t target = m_queue.lastSeq();
        if (m_writtenSeq < target) {
            if (m_flushSeq < target)
                m_flushSeq = target;
            m_queueLock.wakeAll();
            m_sleepWake.notify_all();
            m_flushDone.wait(m_queueLock, [&] { return m_writtenSeq >= target; });
        }
    }
    echoSink().flush(kEchoFlushBound);
}

bool FileLogger::flushPending() const
{
    return m_flushSeq > m_writtenSeq;
}

void FileLogger::writerLoop()
{
    std::unique_lock<CondLock> held(m_queueLock);
    for (;;) {
        if (m_queue.lines() == 0) {
            if (m_stopping) {
                m_writerExited = true;
                return;
            }
            m_queueLock.wait();
            continue; // a spurious or shutdown wake-up comes back here
        }
        const bool takeNow = m_stopping || flushPending() ||
                             m_queue.lines() >= m_options.batchLines || m_queue.atWake() ||
                             clockMs() - m_queue.frontTimeMs() > m_options.maxAgeMs;
        if (!takeNow) {
            // The queue's lines are not looked at while sleeping; only a flush, the
            // shutdown or the queue's size reaching `wakeBytes` cut the sleep short.
            m_sleepWake.wait_for(held, m_options.pollInterval,
                                 [&] { return m_stopping || flushPending() || m_queue.atWake(); });
            continue;
        }
        LogQueue::Taken batch = m_queue.take();
        held.unlock();
        if (batch.dropped > 0) {
            // Every dropped line came after the last line of this batch.
            const std::string text = countText(kBacklogFullFormat, batch.dropped);
            const LogItem notice = makeItem(text.data(), text.size());
            echo(notice.line);
            batch.stores.emplace_back();
            batch.stores.back().append(notice.line, notice.date);
        }
        {
            std::lock_guard<std::mutex> files(m_fileMutex);
            for (LogLineStore& store : batch.stores) {
                writeLinesLocked(store);
                store = LogLineStore(); // its memory goes as soon as it is written
            }
        }
        held.lock();
        m_writtenSeq = batch.lastSeq;
        m_flushDone.notify_all();
    }
}

void FileLogger::writeLines(const LogLineStore& store)
{
    std::lock_guard<std::mutex> files(m_fileMutex);
    writeLinesLocked(store);
}

void FileLogger::linesLost(std::size_t lines, bool belowFloor)
{
    m_files.invalidate(); // examine the directory again before the next write
    if (!m_failing) {
        m_failing = true;
        if (belowFloor) {
            char text[160];
            std::snprintf(text, sizeof text, kFloorReachedFormat,
                          static_cast<unsigned long long>(m_floor.inUse()));
            echo(makeItem(text, std::strlen(text)).line);
        } else {
            echoSink().write(kWriteFailedMessage, sizeof kWriteFailedMessage - 1);
        }
    }
    m_failedLines += lines;
}

void FileLogger::writeLinesLocked(const LogLineStore& store)
{
    const LogLineEnd* lines = store.lines.data();
    const std::size_t count = store.lines.size();
    // One look at the free space per batch; what the batch writes is taken off it.
    FreeSpaceFloor::Room room = m_floor.room(logfolder::folderPath(m_rootDir), m_rootDir);
    bool checked = false;
    std::int32_t checkedDate = 0;
    bool retried = false;
    std::size_t i = 0;
    while (i < count) {
        const std::int32_t date = lines[i].date;
        // The day directory is looked at once per batch (and per day within it).
        m_files.select(date, !checked || checkedDate != date);
        checked = true;
        checkedDate = date;
        if (m_files.full()) {
            m_files.rollOver();
            continue;
        }
        // Every line that starts below the limit goes whole into this file; the run is
        // written straight from the store.
        const std::size_t begin = i == 0 ? 0 : lines[i - 1].end;
        std::uint64_t size = m_files.size();
        std::size_t end = i;
        while (end < count && lines[end].date == date && size < m_files.sizeLimit() &&
               room.cost(lines[end].end - begin) <= room.bytes) {
            size += lines[end].end - (end == 0 ? 0 : lines[end - 1].end);
            ++end;
        }
        if (end == i) {
            // At the floor: the rest of the batch is one gap.
            linesLost(count - i, true);
            return;
        }
        bool changed = false;
        // A file that keeps changing under the writer is re-examined once per run only.
        const std::size_t written =
            m_files.append(store.bytes.data() + begin, lines[end - 1].end - begin, lines + i,
                           end - i, begin, !retried, changed);
        if (changed) {
            m_files.invalidate();
            m_files.select(date, true);
            retried = true;
            continue; // the same lines again, on what the directory holds now
        }
        retried = false;
        const std::size_t runLines = end - i;
        room.bytes -= std::min(room.bytes, room.cost(lines[end - 1].end - begin));
        i = end;
        if (written < runLines) {
            linesLost(runLines - written, false);
        } else if (m_failing) {
            m_failing = false;
            const std::string text = countText(kWriteResumedFormat, m_failedLines);
            m_failedLines = 0;
            const LogItem notice = makeItem(text.data(), text.size());
            echo(notice.line);
            LogLineStore single;
            single.append(notice.line, notice.date);
            writeLinesLocked(single);
        }
    }
}
