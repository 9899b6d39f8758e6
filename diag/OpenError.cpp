#include "OpenError.h"

#include "SystemFacts.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace diag {

namespace {

/// The folder where the serial library takes its lock files, where it may.
const QString kLockFolder = QStringLiteral("/var/lock");

/// The errno values that say more than the error kind.
QString errnoText(int systemErrno)
{
    switch (systemErrno) {
    case EBUSY:
        return QStringLiteral("the device is in exclusive use");
    case EACCES:
    case EPERM:
        return QStringLiteral("permission denied by the device's mode");
    case ENOENT:
        return QStringLiteral("the device does not exist");
    case EIO:
    case ENXIO:
    case ENODEV:
        return QStringLiteral("the device went away");
    case EISDIR:
        return QStringLiteral("the path is a directory, not a device");
    case ENOTTY:
        return QStringLiteral("the device is no terminal, so no serial port");
    default:
        return QString();
    }
}

/// Why the lock file kept the port shut, from the facts of its side; empty when nothing there
/// refuses (the device's own mode did).
QString lockRefusal(const LockSide& lock)
{
    if (lock.exists) {
        const LockFacts& file = lock.file;
        if (file.pidAlive)
            return QStringLiteral("the device's lock file %1 is held by %2 (pid %3)")
                .arg(file.path,
                     file.pidName.isEmpty() ? QStringLiteral("another program") : file.pidName)
                .arg(file.pid);
        if (!file.removable)
            return QStringLiteral("the stale lock file %1 of %2 may not be removed by this user")
                .arg(file.path, file.ownerName.isEmpty()
                                    ? QStringLiteral("uid %1").arg(file.ownerId)
                                    : file.ownerName);
    }
    if (!lock.folderWritable && !lock.path.isEmpty())
        return QStringLiteral("the lock folder %1 does not let this user create the lock file %2")
            .arg(QFileInfo(lock.path).path(), lock.path);
    return QString();
}

} // namespace

QString openFailureText(const OpenAttempt& attempt)
{
    return openFailureText(attempt.error, attempt.systemErrno, attempt.lock);
}

LockSide lockSideOf(const QString& portName)
{
    LockSide lock;
    const QString name = deviceLockName(portName);
    lock.path = kLockFolder + QStringLiteral("/LCK..") + name;
    lock.folderWritable = ::faccessat(AT_FDCWD, QFile::encodeName(kLockFolder).constData(),
                                      W_OK | X_OK, AT_EACCESS) == 0;
    const QList<LockFacts> files = lockFiles(name);
    lock.exists = !files.isEmpty();
    if (lock.exists)
        lock.file = files.first();
    return lock;
}

OpenAttempt failedAttempt(const QString& portName, QSerialPort::SerialPortError error,
                          int systemErrno)
{
    OpenAttempt attempt;
    attempt.error = error;
    attempt.systemErrno = systemErrno;
    if (error == QSerialPort::PermissionError)
        attempt.lock = lockSideOf(portName);
    return attempt;
}

QString openFailureText(QSerialPort::SerialPortError error, int systemErrno, const LockSide& lock)
{
    switch (error) {
    case QSerialPort::NoError:
        return QString();
    case QSerialPort::DeviceNotFoundError:
        return QStringLiteral("the device does not exist");
    case QSerialPort::PermissionError:
        if (systemErrno == EACCES || systemErrno == EPERM) {
            const QString refused = lockRefusal(lock);
            if (!refused.isEmpty())
                return refused;
        }
        if (systemErrno == EBUSY || systemErrno == EACCES || systemErrno == EPERM)
            return errnoText(systemErrno);
        // The port refuses before the device is opened when its lock file cannot be taken.
        return QStringLiteral("the device's lock file is held by another program or cannot be "
                              "written");
    case QSerialPort::OpenError:
        return QStringLiteral("the port is already open in this program");
    case QSerialPort::ResourceError:
        if (systemErrno == EAGAIN)
            return QStringLiteral("the device is busy for the moment");
        return QStringLiteral("the device went away");
    case QSerialPort::UnsupportedOperationError:
        return QStringLiteral("the device does not take serial settings, so it is no serial "
                              "port");
    case QSerialPort::TimeoutError:
        return QStringLiteral("the device did not answer in time");
    case QSerialPort::NotOpenError:
        return QStringLiteral("the port is not open");
    case QSerialPort::WriteError:
        return QStringLiteral("writing to the device failed");
    case QSerialPort::ReadError:
        return QStringLiteral("reading from the device failed");
    default:
        break;
    }
    const QString known = errnoText(systemErrno);
    if (!known.isEmpty())
        return known;
    if (systemErrno != 0)
        return QStringLiteral("the system refused the open (%1)")
            .arg(QString::fromLocal8Bit(std::strerror(systemErrno)));
    return QStringLiteral("the port refused to open for a reason the system does not tell");
}

OpenAttempt attemptOpen(const QString& path)
{
    QSerialPort port;
    port.setPortName(path);
    errno = 0;
    if (port.open(QIODevice::ReadWrite)) {
        port.close();
        return OpenAttempt();
    }
    const int systemErrno = errno;
    return failedAttempt(path, port.error(), systemErrno);
}

} // namespace diag
