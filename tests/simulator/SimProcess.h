#pragma once

// The real rv7350-sim binary as a child process of a test. Header-only.

#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

/// Starts rv7350-sim with the given arguments and reads its device line; stops it (by its
/// own QProcess, so by pid) when destroyed.
class SimProcess
{
public:
    explicit SimProcess(const QStringList& arguments = {}) : m_arguments(arguments)
    {
        m_process.setProgram(QStringLiteral(RV7350_SIM_PATH));
        m_process.setArguments(m_arguments);
    }
    ~SimProcess() { stop(); }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    /// Starts the simulator and waits (bounded) for the first line of its output.
    bool start(int timeoutMs = 20000)
    {
        m_process.start();
        if (!m_process.waitForStarted(timeoutMs))
            return false;
        QDeadlineTimer deadline(timeoutMs);
        while (!m_process.canReadLine()) {
            if (deadline.hasExpired() || m_process.state() != QProcess::Running)
                return false;
            m_process.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
        }
        m_devicePath = QString::fromLocal8Bit(m_process.readLine()).trimmed();
        return !m_devicePath.isEmpty();
    }

    /// The device path the simulator printed.
    QString devicePath() const { return m_devicePath; }
    QProcess& process() { return m_process; }

    /// Everything the simulator wrote on standard error so far.
    QByteArray errorOutput()
    {
        m_errors += m_process.readAllStandardError();
        return m_errors;
    }

    /// Waits (bounded) until standard error holds `text`.
    bool waitForErrorText(const QByteArray& text, int timeoutMs = 20000)
    {
        QDeadlineTimer deadline(timeoutMs);
        m_process.setReadChannel(QProcess::StandardError);
        while (!errorOutput().contains(text) && !deadline.hasExpired() &&
               m_process.state() == QProcess::Running)
            m_process.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
        m_process.setReadChannel(QProcess::StandardOutput);
        return errorOutput().contains(text);
    }

    /// SIGTERM, then SIGKILL if it does not end in time. Returns the exit code.
    int stop(int timeoutMs = 20000)
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(timeoutMs)) {
                m_process.kill();
                m_process.waitForFinished(timeoutMs);
            }
        }
        return m_process.exitCode();
    }

private:
    QStringList m_arguments;
    QProcess m_process;
    QString m_devicePath;
    QByteArray m_errors;
};
