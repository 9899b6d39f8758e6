#include "FileLogger.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace {

/// Written to standard error (UTF-8) for every line whose log file cannot be written.
constexpr char kWriteFailedMessage[] = "写日志失败，请确保你有足够的权限写!\n";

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

std::string logFilePath(const std::string& dayDir, std::uint64_t n)
{
    return dayDir + "/logfile_" + std::to_string(n) + ".txt";
}

bool pathExists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

/// True when the file at `path` is full: its size is at or above `limit`, or it exists but
/// cannot be opened as a regular file to measure it.
bool isFull(const std::string& path, std::uint64_t limit)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return true;
    struct stat info = {};
    bool full = true;
    if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) &&
        std::fseek(file, 0, SEEK_END) == 0) {
        const long size = std::ftell(file);
        full = size < 0 || static_cast<std::uint64_t>(size) >= limit;
    }
    std::fclose(file);
    return full;
}

} // namespace

FileLogger& FileLogger::instance()
{
    // Never deleted: objects destroyed after the stopper below may still log.
    static FileLogger* const logger = new FileLogger();
    static const struct Stopper
    {
        ~Stopper() { logger->shutdown(); }
    } stopper;
    return *logger;
}

FileLogger::FileLogger(FileLoggerOptions options)
    : m_options(std::move(options)), m_rootDir(resolveRoot(m_options.rootDir))
{
    m_writer = std::thread(&FileLogger::writerLoop, this);
}

FileLogger::~FileLogger()
{
    shutdown();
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
    const std::uint64_t seconds = static_cast<std::uint64_t>(std::time(nullptr));
    return seconds * 1000 + static_cast<std::uint64_t>(localNow().millisecond);
}

LocalTime FileLogger::localNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto sinceEpoch = now.time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch) -
                    std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    LocalTime local;
    local.year = parts.tm_year + 1900;
    local.month = parts.tm_mon + 1;
    local.day = parts.tm_mday;
    local.hour = parts.tm_hour;
    local.minute = parts.tm_min;
    local.second = parts.tm_sec;
    local.millisecond = static_cast<int>(ms.count() < 0 ? ms.count() + 1000 : ms.count());
    return local;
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

void FileLogger::queueText(const char* text, std::size_t length)
{
    const std::uint64_t timeMs = clockMs();
    const LocalTime t = clockLocalTime();

    char stamp[64];
    const int stampLength =
        std::snprintf(stamp, sizeof stamp, "[%d-%02d-%02d %02d:%02d:%02d.%03d] ", t.year, t.month,
                      t.day, t.hour, t.minute, t.second, t.millisecond);
    LogItem item;
    item.date = (t.year * 100 + t.month) * 100 + t.day;
    item.timeMs = timeMs;
    item.line.reserve(static_cast<std::size_t>(stampLength) + length + 1);
    item.line.append(stamp, static_cast<std::size_t>(stampLength));
    item.line.append(text, length);
    item.line.push_back('\n');

    const std::string echo = item.line;
    bool writeHere = false;
    {
        std::lock_guard<CondLock> guard(m_queueLock);
        writeHere = m_writerExited;
        if (!writeHere) {
            m_queue.push_back(std::move(item));
            ++m_queuedSeq;
            m_queueLock.wakeOne();
        }
    }
    if (m_echo)
        std::fwrite(echo.data(), 1, echo.size(), stderr);
    if (writeHere)
        writeItem(item);
}

void FileLogger::flush()
{
    std::lock_guard<CondLock> guard(m_queueLock);
    const std::uint64_t target = m_queuedSeq;
    if (m_writtenSeq >= target)
        return;
    if (m_flushSeq < target)
        m_flushSeq = target;
    m_queueLock.wakeAll();
    m_sleepWake.notify_all();
    m_flushDone.wait(m_queueLock, [&] { return m_writtenSeq >= target; });
}

bool FileLogger::flushPending() const
{
    return m_flushSeq > m_writtenSeq;
}

void FileLogger::writerLoop()
{
    std::unique_lock<CondLock> held(m_queueLock);
    for (;;) {
        if (m_queue.empty()) {
            if (m_stopping) {
                m_writerExited = true;
                return;
            }
            m_queueLock.wait();
            continue; // a spurious or shutdown wake-up comes back here
        }
        const bool takeNow = m_stopping || flushPending() ||
                             m_queue.size() >= m_options.batchLines ||
                             clockMs() - m_queue.front().timeMs > m_options.maxAgeMs;
        if (!takeNow) {
            // The queue is not looked at while sleeping; only a flush or the shutdown
            // cuts the sleep short.
            m_sleepWake.wait_for(held, m_options.pollInterval,
                                 [&] { return m_stopping || flushPending(); });
            continue;
        }
        std::deque<LogItem> batch;
        batch.swap(m_queue);
        const std::uint64_t batchEnd = m_queuedSeq;
        held.unlock();
        for (const LogItem& item : batch)
            writeItem(item);
        held.lock();
        m_writtenSeq = batchEnd;
        m_flushDone.notify_all();
    }
}

std::string FileLogger::chooseFile(const std::string& dayDir) const
{
    std::string path = logFilePath(dayDir, 0);
    if (!pathExists(path))
        return path;
    for (std::uint64_t n = 1;; ++n) {
        if (!isFull(path, m_options.fileSizeLimit))
            return path;
        path = logFilePath(dayDir, n);
        if (!pathExists(path))
            return path;
    }
}

void FileLogger::writeItem(const LogItem& item) const
{
    const std::string dayDir = m_rootDir + "/log/" + std::to_string(item.date);
    if (!pathExists(dayDir)) {
        std::error_code ignored; // a failure shows as the failed open below
        std::filesystem::create_directories(dayDir, ignored);
    }
    const std::string path = chooseFile(dayDir);
    std::FILE* file = std::fopen(path.c_str(), "ab");
    bool written = false;
    if (file) {
        written = std::fwrite(item.line.data(), 1, item.line.size(), file) == item.line.size();
        written = std::fclose(file) == 0 && written;
    }
    if (!written)
        std::fputs(kWriteFailedMessage, stderr);
}
