#include "OpenError.h"

#include <cerrno>
#include <cstring>

namespace diag {

namespace {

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

} // namespace

QString openFailureText(QSerialPort::SerialPortError error, int systemErrno)
{
    switch (error) {
    case QSerialPort::NoError:
        return QString();
    case QSerialPort::DeviceNotFoundError:
        return QStringLiteral("the device does not exist");
    case QSerialPort::PermissionError:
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
    OpenAttempt attempt;
    QSerialPort port;
    port.setPortName(path);
    errno = 0;
    if (port.open(QIODevice::ReadWrite)) {
        port.close();
        return attempt;
    }
    attempt.systemErrno = errno;
    attempt.error = port.error();
    return attempt;
}

} // namespace diag
