#include "OutputFile.h"

#include "Output.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace companion {

namespace {

/// The kernel's own bound on a chain of symbolic links.
constexpr int kMaxLinkHops = 40;
/// How often a FIFO without a reader is tried again.
constexpr int kFifoRetryMs = 100;
/// The part of a file's name that its temporary file's name repeats, leaving room for the
/// dot and the suffix below the longest name a folder takes.
constexpr int kTemporaryStemBytes = 200;
/// The mode of a new file before the umask, as a shell's redirection makes it.
constexpr mode_t kNewFileMode = 0666;
constexpr mode_t kPermissionBits = 07777;
constexpr mode_t kDefaultUmask = 022;

QByteArray folderOf(const QByteArray& name)
{
    const int slash = name.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : name.left(slash);
}

/// The name a chain of symbolic links ends at, which need not exist yet (a link to a new
/// file); `name` itself when it is no link. Empty, with errno set, when a link cannot be
/// read or the chain does not end.
QByteArray finalName(QByteArray name)
{
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat facts = {};
        if (::lstat(name.constData(), &facts) != 0 || !S_ISLNK(facts.st_mode))
            return name;
        char buffer[PATH_MAX];
        const ssize_t size = ::readlink(name.constData(), buffer, sizeof(buffer));
        if (size < 0)
            return QByteArray();
        const QByteArray target(buffer, static_cast<int>(size));
        name = target.startsWith('/') ? target : folderOf(name) + '/' + target;
    }
    errno = ELOOP;
    return QByteArray();
}

/// The process's umask, read without changing it (umask() would, for every thread).
mode_t currentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return kDefaultUmask;
    const QByteArray mark("Umask:");
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (!line.startsWith(mark))
            continue;
        bool ok = false;
        const uint mask = line.mid(mark.size()).trimmed().toUInt(&ok, 8);
        return ok ? static_cast<mode_t>(mask) : kDefaultUmask;
    }
    return kDefaultUmask;
}

/// Whether a signal that ends the run waits to be taken (they are blocked, so a wait that
/// does not return to the event loop must look for itself).
bool quitPending()
{
    sigset_t pending;
    sigemptyset(&pending);
    if (::sigpending(&pending) != 0)
        return false;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        if (sigismember(&pending, signal) == 1)
            return true;
    return false;
}

} // namespace

OutputFile::OutputFile(const QString& path, Kind kind) : m_path(path), m_kind(kind) {}

OutputFile::~OutputFile()
{
    discard();
}

bool OutputFile::open()
{
    if (isOpen() || !m_error.isEmpty())
        return m_error.isEmpty();
    if (m_path == QLatin1String("-")) {
        m_standardOutput = true;
        return true;
    }
    if (m_path.isEmpty())
        return fail(ENOENT);
    const QByteArray name = QFile::encodeName(m_path);
    const QByteArray target = finalName(name);
    if (target.isEmpty())
        return fail(errno);
    struct stat facts = {};
    if (::stat(target.constData(), &facts) == 0) {
        if (!S_ISREG(facts.st_mode))
            return openInPlace(target, O_WRONLY);
        // A file with other names (hard links) is written in place, so that all keep it.
        if (m_kind == Kind::Stream || facts.st_nlink > 1)
            return openInPlace(target, O_WRONLY | O_TRUNC);
        return openTemporary(target);
    }
    if (errno != ENOENT)
        return fail(errno);
    // A name that ends in '/' names a folder, which open() refuses with the right reason.
    if (m_kind == Kind::Stream || target.endsWith('/'))
        return openInPlace(target, O_WRONLY | O_CREAT | O_TRUNC);
    return openTemporary(target);
}

bool OutputFile::openInPlace(const QByteArray& name, int flags)
{
    struct stat facts = {};
    const bool known = ::stat(name.constData(), &facts) == 0;
    if (known && S_ISSOCK(facts.st_mode)) {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        if (static_cast<std::size_t>(name.size()) >= sizeof(address.sun_path))
            return fail(ENAMETOOLONG);
        std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return fail(errno);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            const int error = errno;
            ::close(fd);
            return fail(error);
        }
        m_fd = fd;
        return true;
    }
    // Not blocking at open: a terminal does not wait for its carrier, and a FIFO without a
    // reader says so (ENXIO) instead of stopping the run where no signal can end it.
    flags |= O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    for (;;) {
        const int fd = ::open(name.constData(), flags, kNewFileMode);
        if (fd >= 0) {
            const int status = ::fcntl(fd, F_GETFL);
            if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
                const int error = errno;
                ::close(fd);
                return fail(error);
            }
            m_fd = fd;
            return true;
        }
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error != ENXIO || !known || !S_ISFIFO(facts.st_mode))
            return fail(error);
        if (quitPending())
            return fail(EINTR);
        ::poll(nullptr, 0, kFifoRetryMs);
    }
}

bool OutputFile::openTemporary(const QByteArray& target)
{
    struct stat facts = {};
    const bool existing = ::stat(target.constData(), &facts) == 0;
    // The rename would replace a file that the user may not write, as a redirection won't.
    if (existing && ::faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) != 0)
        return fail(errno);
    const QByteArray folder = folderOf(target);
    const QByteArray stem = target.mid(target.lastIndexOf('/') + 1).left(kTemporaryStemBytes);
    QByteArray pattern = folder + "/." + stem + ".XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // A folder the user may not write can still hold a file the user may write.
        if (existing && (error == EACCES || error == EPERM))
            return openInPlace(target, O_WRONLY | O_TRUNC);
        return fail(error);
    }
    m_fd = fd;
    m_temporary = pattern;
    m_target = target;
    mode_t mode = kNewFileMode & ~currentUmask();
    if (existing) {
        mode = facts.st_mode & kPermissionBits;
        // Where the owner cannot be kept (not root), the file becomes the user's, as any
        // program's new version of it does, but without a set-id bit meant for another.
        if ((facts.st_uid != ::geteuid() || facts.st_gid != ::getegid()) &&
            ::fchown(fd, facts.st_uid, facts.st_gid) != 0)
            mode &= ~mode_t(S_ISUID | S_ISGID);
    }
    if (::fchmod(fd, mode) != 0)
        return fail(errno);
    return true;
}

bool OutputFile::write(const QByteArray& bytes)
{
    if (!m_error.isEmpty())
        return false;
    if (m_standardOutput) {
        out(bytes);
        return true;
    }
    if (m_fd < 0)
        return fail(EBADF);
    const char* at = bytes.constData();
    std::size_t left = static_cast<std::size_t>(bytes.size());
    while (left > 0) {
        const ssize_t written = ::write(m_fd, at, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        at += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

bool OutputFile::commit()
{
    if (!m_error.isEmpty())
        return false;
    if (m_standardOutput)
        return true;
    if (m_fd < 0)
        return fail(EBADF);
    // Synced before the rename: a crash must not leave an empty file under the name.
    if (!m_temporary.isEmpty() && ::fsync(m_fd) != 0)
        return fail(errno);
    const int fd = m_fd;
    m_fd = -1;
    // Some filesystems tell a failed write only here; a close interrupted has closed.
    if (::close(fd) != 0 && errno != EINTR)
        return fail(errno);
    if (m_temporary.isEmpty())
        return true;
    if (::rename(m_temporary.constData(), m_target.constData()) != 0)
        return fail(errno);
    m_temporary.clear();
    return true;
}

bool OutputFile::fail(int error)
{
    m_error = QStringLiteral("cannot write %1: %2")
                  .arg(m_path, QString::fromLocal8Bit(std::strerror(error)));
    discard();
    return false;
}

void OutputFile::discard()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_temporary.isEmpty())
        ::unlink(m_temporary.constData());
    m_temporary.clear();
}

bool writeWholeFile(const QString& path, const QByteArray& bytes, QString& error)
{
    OutputFile file(path, OutputFile::Kind::Whole);
    if (file.open() && file.write(bytes) && file.commit())
        return true;
    error = file.error();
    return false;
}

} // namespace companion
