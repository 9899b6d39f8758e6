#include "LogFiles.h"

#include "LogFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <utility>

namespace {

/// File systems stamp modification times from a coarse clock: two changes within this
/// span of each other may carry the same time.
constexpr std::int64_t kMtimeTickNs = 20'000'000;

std::int64_t toNs(const struct timespec& time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

std::int64_t mtimeNs(const struct stat& info)
{
    return toNs(info.st_mtim);
}

} // namespace

LogFiles::LogFiles(std::string root, std::uint64_t sizeLimit)
    : m_root(std::move(root)), m_sizeLimit(sizeLimit)
{
}

bool LogFiles::statDayDir()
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

void LogFiles::select(std::int32_t date, bool recheck)
{
    if (m_current.valid && m_current.date == date && (!recheck || statDayDir()))
        return;
    m_current = Current();
    m_current.date = date;
    m_current.dayDir = logfolder::dayPath(m_root, date);
    struct stat info = {};
    if (::stat(m_current.dayDir.c_str(), &info) != 0) {
        std::error_code ignored; // a failure shows as the failed write
        std::filesystem::create_directories(m_current.dayDir, ignored);
    }
    statDayDir();
    chooseFrom(0);
    m_current.valid = true;
}

void LogFiles::rollOver()
{
    chooseFrom(m_current.index + 1);
}

void LogFiles::chooseFrom(std::uint64_t first)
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
        if (measured && static_cast<std::uint64_t>(info.st_size) < m_sizeLimit) {
            m_current.size = static_cast<std::uint64_t>(info.st_size);
            m_current.exists = true;
            m_current.inode = info.st_ino;
            return;
        }
    }
}

std::size_t LogFiles::append(const char* bytes, std::size_t size, const LogLineEnd* ends,
                             std::size_t count, std::size_t base, bool checkFile, bool& changed)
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
