#include "FileLogger.h"

#include "Configuration.h"
#include "LogFolder.h"
#include "LogStamp.h"
#include "StderrSink.h"

#include <QSettings>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

/// The default floor: the smaller of this and `kDefaultFloorPercent` of the filesystem.
constexpr std::uint64_t kDefaultFloorMaxBytes = 1024ULL * 1024 * 1024;
constexpr std::uint64_t kDefaultFloorPercent = 5;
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

/// File systems stamp modification times from a coarse clock: two changes within this
/// span of each other may carry the same time.
constexpr std::int64_t kMtimeTickNs = 20'000'000;

/// Bytes of one store of queued lines: the queue grows and shrinks by stores of this size,
/// so its memory follows the lines it holds, and each store is written with one write.
constexpr std::size_t kStoreBytes = 1024 * 1024;

std::int64_t toNs(const struct timespec& time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

std::int64_t mtimeNs(const struct stat& info)
{
    return toNs(info.st_mtim);
}

} // namespace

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
    : m_options(std::move(options)), m_rootDir(resolveRoot(m_options.rootDir))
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

void FileLogger::formatLine(const char* text, std::size_t length, std::string& line,
                            std::int32_t& date, std::uint64_t& time) const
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
    char tail[logstamp::kHalfCapacity];
    const std::size_t tailLength =
        logstamp::writeMillisecondsAndClose(tail, sizeof tail, t.millisecond);

    date = (t.year * 100 + t.month) * 100 + t.day;
    time = timeMs;
    line.clear();
    line.reserve(prefixLength + tailLength + length + 1);
    line.append(prefix, prefixLength);
    line.append(tail, tailLength);
    line.append(text, length);
    line.push_back('\n');
}

void FileLogger::LineBatch::append(const std::string& line, std::int32_t date)
{
    bytes += line;
    lines.push_back(LineEnd{static_cast<std::uint32_t>(bytes.size()), date});
}

void FileLogger::echo(const std::string& line) const
{
    if (m_echo)
        echoSink().write(line);
}

void FileLogger::queueText(const char* text, std::size_t length)
{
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
            if (m_droppedLines > 0 ||
                (m_queueLines > 0 && m_queueBytes + line.size() > m_options.backlogBytes)) {
                ++m_droppedLines;
                return;
            }
            if (m_queueLines == 0)
                m_frontTimeMs = timeMs;
            if (m_queue.empty() || m_queue.back().bytes.size() + line.size() > kStoreBytes) {
                m_queue.emplace_back();
                m_queue.back().bytes.reserve(std::max(kStoreBytes, line.size()));
            }
            m_queue.back().append(line, date);
            const bool reachedWake = m_options.wakeBytes > 0 &&
                                     m_queueBytes < m_options.wakeBytes &&
                                     m_queueBytes + line.size() >= m_options.wakeBytes;
            m_queueBytes += line.size();
            if (reachedWake)
                m_sleepWake.notify_all();
            ++m_queueLines;
            ++m_queuedSeq;
            m_queueLock.wakeOne();
            return;
        }
    }
    LineBatch single;
    single.append(line, date);
    writeLines(single);
}

void FileLogger::flush()
{
    {
        std::lock_guard<CondLock> guard(m_queueLock);
        const std::uint64_t target = m_queuedSeq;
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

bool FileLogger::queueAtWake() const
{
    return m_options.wakeBytes > 0 && m_queueBytes >= m_options.wakeBytes;
}

void FileLogger::writerLoop()
{
    std::unique_lock<CondLock> held(m_queueLock);
    for (;;) {
        if (m_queueLines == 0) {
            if (m_stopping) {
                m_writerExited = true;
                return;
            }
            m_queueLock.wait();
            continue; // a spurious or shutdown wake-up comes back here
        }
        const bool takeNow = m_stopping || flushPending() || m_queueLines >= m_options.batchLines ||
                             queueAtWake() || clockMs() - m_frontTimeMs > m_options.maxAgeMs;
        if (!takeNow) {
            // The queue's lines are not looked at while sleeping; only a flush, the
            // shutdown or the queue's size reaching `wakeBytes` cut the sleep short.
            m_sleepWake.wait_for(held, m_options.pollInterval,
                                 [&] { return m_stopping || flushPending() || queueAtWake(); });
            continue;
        }
        std::vector<LineBatch> batch;
        batch.swap(m_queue);
        m_queueLines = 0;
        m_queueBytes = 0;
        const std::uint64_t dropped = m_droppedLines;
        m_droppedLines = 0;
        const std::uint64_t batchEnd = m_queuedSeq;
        held.unlock();
        if (dropped > 0) {
            // Every dropped line came after the last line of this batch.
            const std::string text = countText(kBacklogFullFormat, dropped);
            const LogItem notice = makeItem(text.data(), text.size());
            echo(notice.line);
            batch.emplace_back();
            batch.back().append(notice.line, notice.date);
        }
        {
            std::lock_guard<std::mutex> files(m_fileMutex);
            for (LineBatch& store : batch) {
                writeLinesLocked(store);
                store = LineBatch(); // its memory goes as soon as it is written
            }
        }
        held.lock();
        m_writtenSeq = batchEnd;
        m_flushDone.notify_all();
    }
}

bool FileLogger::statDayDir()
{
    struct stat info = {};
    if (::stat(m_current.dayDir.c_str(), &info) != 0) {
        m_current.dirRacy = true;
        return false;
    }
    const bool same = !m_current.dirRacy && info.st_dev == m_current.dirDevice &&
                      info.st_ino == m_current.dirInode && mtimeNs(info) == m_current.dirMtimeNs;
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    m_current.dirDevice = info.st_dev;
    m_current.dirInode = info.st_ino;
    m_current.dirMtimeNs = mtimeNs(info);
    m_current.dirRacy = toNs(now) - m_current.dirMtimeNs < kMtimeTickNs;
    return same;
}

void FileLogger::selectFile(std::int32_t date, bool recheck)
{
    if (m_current.valid && m_current.date == date && (!recheck || statDayDir()))
        return;
    m_current = CurrentFile();
    m_current.date = date;
    m_current.dayDir = logfolder::dayPath(m_rootDir, date);
    struct stat info = {};
    if (::stat(m_current.dayDir.c_str(), &info) != 0) {
        std::error_code ignored; // a failure shows as the failed write
        std::filesystem::create_directories(m_current.dayDir, ignored);
    }
    statDayDir();
    chooseFrom(0);
    m_current.valid = true;
}

void FileLogger::chooseFrom(std::uint64_t first)
{
    for (std::uint64_t n = first;; ++n) {
        const std::string path = logfolder::filePath(m_current.dayDir, n);
        m_current.index = n;
        m_current.path = path;
        m_current.size = 0;
        m_current.exists = false;
        m_current.inode = 0;
        // Opened without blocking, so that a pipe of that name cannot stall the writer.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            struct stat info = {};
            if (::stat(path.c_str(), &info) != 0)
                return; // missing: the file to create
            continue;   // there but not to be opened: counts as full
        }
        struct stat info = {};
        const bool measured = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
        ::close(fd);
        if (measured && static_cast<std::uint64_t>(info.st_size) < m_options.fileSizeLimit) {
            m_current.size = static_cast<std::uint64_t>(info.st_size);
            m_current.exists = true;
            m_current.inode = info.st_ino;
            return;
        }
    }
}

std::size_t FileLogger::appendLines(const char* bytes, std::size_t size, const LineEnd* ends,
                                    std::size_t count, std::size_t base, bool checkFile,
                                    bool& changed)
{
    changed = false;
    const int fd = ::open(m_current.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return 0;
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return 0;
    }
    const std::uint64_t before = static_cast<std::uint64_t>(info.st_size);
    if (checkFile &&
        ((m_current.exists && info.st_ino != m_current.inode) || before != m_current.size)) {
        ::close(fd); // another program grew or replaced it
        changed = true;
        return 0;
    }
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    std::size_t lines = count;
    std::size_t kept = size;
    if (done < size) {
        // Keep the whole lines that fit; a cut line must not stay behind.
        lines = 0;
        kept = 0;
        while (lines < count && ends[lines].end - base <= done)
            kept = ends[lines++].end - base;
        if (kept < done && ::ftruncate(fd, static_cast<off_t>(before + kept)) != 0)
            kept = done;
    }
    ::close(fd);
    const bool created = !m_current.exists;
    m_current.exists = true;
    m_current.inode = info.st_ino;
    m_current.size = before + kept;
    if (created)
        statDayDir(); // our own new file changed the directory
    return lines;
}

void FileLogger::writeLines(const LineBatch& batch)
{
    std::lock_guard<std::mutex> files(m_fileMutex);
    writeLinesLocked(batch);
}

std::uint64_t FileLogger::roomAboveFloor(std::uint64_t& blockSize)
{
    blockSize = 1;
    if (m_options.keepFreeBytes && *m_options.keepFreeBytes == 0)
        return std::numeric_limits<std::uint64_t>::max();
    struct statvfs fs = {};
    const std::string logDir = logfolder::folderPath(m_rootDir);
    if ((::statvfs(logDir.c_str(), &fs) != 0 && ::statvfs(m_rootDir.c_str(), &fs) != 0) ||
        fs.f_blocks == 0)
        return std::numeric_limits<std::uint64_t>::max(); // unknown: the write itself will tell
    const std::uint64_t unit = std::max<std::uint64_t>(fs.f_frsize ? fs.f_frsize : fs.f_bsize, 1);
    blockSize = unit;
    const std::uint64_t total = static_cast<std::uint64_t>(fs.f_blocks) * unit;
    const std::uint64_t free = static_cast<std::uint64_t>(fs.f_bavail) * unit;
    m_floorInUse = m_options.keepFreeBytes ? *m_options.keepFreeBytes
                                           : std::min(kDefaultFloorMaxBytes,
                                                      total / 100 * kDefaultFloorPercent +
                                                          total % 100 * kDefaultFloorPercent / 100);
    // One block stays aside for the partly filled last block of a file and its metadata.
    const std::uint64_t reserve = m_floorInUse + unit;
    return free > reserve ? free - reserve : 0;
}

void FileLogger::linesLost(std::size_t lines, bool belowFloor)
{
    m_current.valid = false; // examine the directory again before the next write
    if (!m_failing) {
        m_failing = true;
        if (belowFloor) {
            char text[160];
            std::snprintf(text, sizeof text, kFloorReachedFormat,
                          static_cast<unsigned long long>(m_floorInUse));
            echo(makeItem(text, std::strlen(text)).line);
        } else {
            echoSink().write(kWriteFailedMessage, sizeof kWriteFailedMessage - 1);
        }
    }
    m_failedLines += lines;
}

void FileLogger::writeLinesLocked(const LineBatch& batch)
{
    const std::uint64_t limit = m_options.fileSizeLimit;
    const LineEnd* lines = batch.lines.data();
    const std::size_t count = batch.lines.size();
    // One look at the free space per batch; what the batch writes is taken off it.
    std::uint64_t blockSize = 1;
    std::uint64_t room = roomAboveFloor(blockSize);
    const auto cost = [blockSize](std::uint64_t bytes) {
        return (bytes + blockSize - 1) / blockSize * blockSize;
    };
    bool checked = false;
    std::int32_t checkedDate = 0;
    bool retried = false;
    std::size_t i = 0;
    while (i < count) {
        const std::int32_t date = lines[i].date;
        // The day directory is looked at once per batch (and per day within it).
        selectFile(date, !checked || checkedDate != date);
        checked = true;
        checkedDate = date;
        if (m_current.size >= limit) {
            chooseFrom(m_current.index + 1);
            continue;
        }
        // Every line that starts below the limit goes whole into this file; the run is
        // written straight from the batch.
        const std::size_t begin = i == 0 ? 0 : lines[i - 1].end;
        std::uint64_t size = m_current.size;
        std::size_t end = i;
        while (end < count && lines[end].date == date && size < limit &&
               cost(lines[end].end - begin) <= room) {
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
            appendLines(batch.bytes.data() + begin, lines[end - 1].end - begin, lines + i, end - i,
                        begin, !retried, changed);
        if (changed) {
            m_current.valid = false;
            selectFile(date, true);
            retried = true;
            continue; // the same lines again, on what the directory holds now
        }
        retried = false;
        const std::size_t runLines = end - i;
        room -= std::min(room, cost(lines[end - 1].end - begin));
        i = end;
        if (written < runLines) {
            linesLost(runLines - written, false);
        } else if (m_failing) {
            m_failing = false;
            const std::string text = countText(kWriteResumedFormat, m_failedLines);
            m_failedLines = 0;
            const LogItem notice = makeItem(text.data(), text.size());
            echo(notice.line);
            LineBatch single;
            single.append(notice.line, notice.date);
            writeLinesLocked(single);
        }
    }
}
