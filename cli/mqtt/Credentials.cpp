#include "Credentials.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mqtt {

namespace {

// A password file larger than this is not a password file.
constexpr std::size_t kMaxFileSize = 4096;

bool refuse(QString* why, const QString& reason)
{
    if (why)
        *why = reason;
    return false;
}

class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

bool readPasswordFile(const QString& path, QByteArray* password, QString* why)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: a FIFO put in the file's place must not hold the start.
    Descriptor fd(::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        return refuse(why, QStringLiteral("cannot read the password file %1: %2")
                               .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    struct stat st = {};
    if (::fstat(fd.get(), &st) != 0) {
        return refuse(why, QStringLiteral("cannot read the password file %1: %2")
                               .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    if (!S_ISREG(st.st_mode))
        return refuse(why, QStringLiteral("the password file %1 is not a regular file").arg(path));
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        return refuse(why, QStringLiteral("the password file %1 belongs to another user (uid %2): "
                                          "it must belong to you or to root")
                               .arg(path)
                               .arg(st.st_uid));
    }
    constexpr mode_t kGroupOrOthers = S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
    if (st.st_mode & kGroupOrOthers) {
        return refuse(why, QStringLiteral("the password file %1 may be read or written by others "
                                          "(mode %2): make it private with chmod 600 %1")
                               .arg(path)
                               .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0')));
    }
    if (static_cast<std::size_t>(st.st_size) > kMaxFileSize)
        return refuse(why,
                      QStringLiteral("the password file %1 is too large for one line").arg(path));

    QByteArray content;
    char buffer[kMaxFileSize + 1];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            return refuse(why, QStringLiteral("cannot read the password file %1: %2")
                                   .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<int>(n));
        if (static_cast<std::size_t>(content.size()) > kMaxFileSize) {
            return refuse(
                why, QStringLiteral("the password file %1 is too large for one line").arg(path));
        }
    }
    // Wipe the stack copy: the bytes live on only in `password`.
    std::memset(buffer, 0, sizeof buffer);

    int end = content.indexOf('\n');
    const bool moreLines = end >= 0 && end + 1 < content.size();
    if (end < 0)
        end = content.size();
    while (end > 0 && content.at(end - 1) == '\r')
        --end;
    if (moreLines)
        return refuse(why,
                      QStringLiteral("the password file %1 holds more than one line").arg(path));
    // An empty file says the broker wants no password: the service always names one.
    *password = content.left(end);
    content.fill('\0');
    if (why)
        why->clear();
    return true;
}

} // namespace mqtt
