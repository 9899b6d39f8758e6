#pragma once

// What a failed serial open means, said in the words of what happened rather than in the
// serial library's own texts.

#include <QSerialPort>
#include <QString>

namespace diag {

/// The outcome of one open of a device as the window and the companion open it.
struct OpenAttempt
{
    QSerialPort::SerialPortError error = QSerialPort::NoError;
    /// errno right after the failed open, 0 when none was set.
    int systemErrno = 0;
};

/// What happened, from the port's error kind and the system's errno ("the device is in
/// exclusive use", "permission denied by the device's mode", "the device went away", ...);
/// empty for NoError.
QString openFailureText(QSerialPort::SerialPortError error, int systemErrno);

/// Opens `path` read-write with QSerialPort and closes it again at once.
OpenAttempt attemptOpen(const QString& path);

} // namespace diag
