#pragma once

// Runs the module simulator as a child process for a test. Header-only.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

/// Starts the simulator program `program` with `arguments`, reads the pseudo-terminal
/// path from the first line of its standard output (bounded wait) and terminates the
/// process at destruction (SIGTERM, then SIGKILL if it does not end in time). Standard
/// error is passed through to the test's own, so failures show the simulator's view,
/// unless the test captures it to read it.
class SimulatorProcess
{
public:
    /// Where the simulator's standard error goes.
    enum class ErrorChannel
    {
        Forwarded,
        Captured, ///< kept for `errorOutput` and `waitForErrorText`
    };

    explicit SimulatorProcess(const QString& program, const QStringList& arguments = {},
                              int startTimeoutMs = DefaultTimeoutMs,
                              ErrorChannel errors = ErrorChannel::Forwarded)
    {
        m_process.setProcessChannelMode(errors == ErrorChannel::Forwarded
                                            ? QProcess::ForwardedErrorChannel
                                            : QProcess::SeparateChannels);
        m_process.start(program, arguments);
        if (!m_process.waitForStarted(startTimeoutMs))
            return;
        QDeadlineTimer deadline(startTimeoutMs);
        while (!m_process.canReadLine() && m_process.state() == QProcess::Running &&
               !deadline.hasExpired())
            m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        if (m_process.canReadLine())
            m_devicePath = QString::fromLocal8Bit(m_process.readLine()).trimmed();
    }

    ~SimulatorProcess() { stop(); }
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    /// The simulator runs and has told its device path.
    bool isReady() const
    {
        return m_process.state() == QProcess::Running && !m_devicePath.isEmpty();
    }
    /// The pseudo-terminal path to open, empty when the start failed.
    QString devicePath() const { return m_devicePath; }
    QProcess& process() { return m_process; }

    /// Everything the simulator wrote on standard error so far (captured errors only).
    QByteArray errorOutput()
    {
        m_errors += m_process.readAllStandardError();
        return m_errors;
    }

    /// Waits (bounded) until standard error holds `text` (captured errors only).
    bool waitForErrorText(const QByteArray& text, int timeoutMs = DefaultTimeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        m_process.setReadChannel(QProcess::StandardError);
        while (!errorOutput().contains(text) && m_process.state() == QProcess::Running &&
               !deadline.hasExpired())
            m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        m_process.setReadChannel(QProcess::StandardOutput);
        return errorOutput().contains(text);
    }

    /// Ends this simulator process; harmless when it has ended already.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(StopTimeoutMs)) {
            m_process.kill();
            m_process.waitForFinished(StopTimeoutMs);
        }
    }

private:
    static constexpr int DefaultTimeoutMs = 20000;
    static constexpr int StopTimeoutMs = 5000;

    QProcess m_process;
    QString m_devicePath;
    QByteArray m_errors;
};
