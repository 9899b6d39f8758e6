#pragma once

// One of the project's programs run to its end as a shell runs it, with a bound on the wait.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct ProgramRun
{
    int status = -1; ///< the exit code, or -1 when it did not end normally
    QByteArray out;
    QByteArray err; ///< empty when standard error was forwarded
    bool finished = false;
};

/// Runs `program` in `workDir` (with `environment` when one is given) and waits at most
/// `timeoutMs` for it to end; one that does not end is killed.
inline ProgramRun runProgram(const QString& program, const QStringList& arguments,
                             const QString& workDir, int timeoutMs,
                             const QProcessEnvironment& environment = QProcessEnvironment(),
                             QProcess::ProcessChannelMode channels = QProcess::SeparateChannels)
{
    constexpr int kStartMs = 10000;
    constexpr int kKillMs = 5000;
    QProcess process;
    if (!workDir.isEmpty())
        process.setWorkingDirectory(workDir);
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    process.setProcessChannelMode(channels);
    process.start(program, arguments);
    ProgramRun run;
    if (!process.waitForStarted(kStartMs))
        return run;
    run.finished = process.waitForFinished(timeoutMs);
    if (!run.finished) {
        process.kill();
        process.waitForFinished(kKillMs);
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}
