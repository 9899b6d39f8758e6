#pragma once

// What a failed serial open means, said in the words of what happened rather than in the
// serial library's own texts.

#include "PortDiagnosis.h"

#include <QSerialPort>
#include <QString>

namespace diag {

/// The lock side of a refused open, read right after it: the serial library's own file work
/// on the lock file leaves the same EACCES or EPERM as a device whose mode refuses.
struct LockSide
{
    /// The lock file that the serial library takes for the port; empty when not read.
    QString path;
    /// This user may create files in the lock file's folder.
    bool folderWritable = true;
    /// A lock file is there; `file` then holds its facts.
    bool exists = false;
    LockFacts file;
};

/// The outcome of one open of a device as the window and the companion open it.
struct OpenAttempt
{
    QSerialPort::SerialPortError error = QSerialPort::NoError;
    /// errno right after the failed open, 0 when none was set.
    int systemErrno = 0;
    /// Read only for a PermissionError.
    LockSide lock;
};

/// What happened, from the port's error kind, the system's errno and the lock side ("the
/// device is in exclusive use", "permission denied by the device's mode", "the stale lock
/// file ... may not be removed by this user", "the device went away", ...); empty for NoError.
QString openFailureText(QSerialPort::SerialPortError error, int systemErrno,
                        const LockSide& lock = LockSide());
QString openFailureText(const OpenAttempt& attempt);

/// The lock side of the device that `portName` leads to, as it is now.
LockSide lockSideOf(const QString& portName);

/// A failed open of `portName` with its error kind and errno, the lock side read for a
/// PermissionError.
OpenAttempt failedAttempt(const QString& portName, QSerialPort::SerialPortError error,
                          int systemErrno);

/// Opens `path` read-write with QSerialPort and closes it again at once.
OpenAttempt attemptOpen(const QString& path);

} // namespace diag
