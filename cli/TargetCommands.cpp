// The target stream: targets.

#include "Subcommands.h"

#include "CommandContext.h"
#include "ExitStatus.h"
#include "Output.h"
#include "OutputFile.h"
#include "PortFollow.h"
#include "SystemFacts.h"
#include "TargetTable.h"
#include "ToolLog.h"

#include <QEventLoop>
#include <QTimer>

#include <cmath>

namespace companion {

using namespace exitstatus;

namespace {

constexpr int kFollowPollMs = 200;
constexpr int kReaderCheckMs = 250;
/// The longest stream a single timer can bound (its interval is an int of milliseconds).
constexpr double kMaxDurationS = 2000000;

} // namespace

int runTargets(Context& c)
{
    const QString port = c.args.positionals.at(0);
    const TargetTable::Format format =
        c.args.has(QStringLiteral("json")) ? TargetTable::Format::Json : TargetTable::Format::Csv;
    qint64 count = 0;
    if (c.args.has(QStringLiteral("count")) &&
        !toInt(c.args.value(QStringLiteral("count")), 1, 1LL << 40, count)) {
        say(QStringLiteral("--count must be a whole number of at least 1"));
        return kUsage;
    }
    double duration = 0;
    if (c.args.has(QStringLiteral("duration"))) {
        bool ok = false;
        duration = c.args.value(QStringLiteral("duration")).toDouble(&ok);
        if (!ok || !std::isfinite(duration) || duration <= 0 || duration > kMaxDurationS) {
            say(QStringLiteral("--duration must be a number of seconds above 0 and at most %1")
                    .arg(kMaxDurationS));
            return kUsage;
        }
    }
    const bool follow = c.args.has(QStringLiteral("follow"));

    const bool recording = c.args.has(QStringLiteral("record"));
    OutputFile record(c.args.value(QStringLiteral("record")), OutputFile::Kind::Stream);
    if (recording && !record.open()) {
        say(record.error());
        return kFileFailed;
    }
    // A recording that cannot be written (a full disk) ends the stream: a silent loss would
    // leave a file that seems complete.
    bool recordFailed = false;
    const auto recordLine = [&](const QByteArray& line) {
        if (!recording || recordFailed)
            return !recordFailed;
        if (record.write(line))
            return true;
        recordFailed = true;
        say(record.error());
        return false;
    };

    ModuleSession session(c.log);
    const QString typedPath = diag::devicePath(port);
    if (!openOrExplain(session, port, c.baud))
        return kPortFailed;
    const diag::PortEntry identity =
        diag::entryFor(typedPath, diag::resolvePath(typedPath), diag::listPorts());
    // A link is followed only once it has been made again: the link that named the device
    // that went away would lead to whatever gets that device's name next.
    PortFollower follower(typedPath, identity);
    if (follow && !follower.canFollow())
        follower.tellUnfollowable();
    if (!recordLine(toollog::openedLine(QDateTime::currentDateTime(), session.path(), c.baud)))
        return kFileFailed;

    TargetTable table(format);
    table.setLimit(count);
    out(table.header());
    QEventLoop loop;
    int status = kOk;
    bool finished = false;
    const auto finish = [&](int code) {
        if (finished)
            return;
        finished = true;
        status = code;
        loop.quit();
    };

    QObject::connect(&session, &ModuleSession::received, &loop,
                     [&](const QByteArray& bytes, const QDateTime& time) {
                         if (!recordLine(toollog::receivedLine(time, bytes)))
                             finish(kFileFailed);
                     });
    // A read's frames come one by one; its rows go out once the read is done (queued), so
    // that a report carries the occupancy sent after it in the same read. So --count ends
    // the stream there too, not at its last report.
    bool endReadQueued = false;
    const auto endRead = [&] {
        endReadQueued = false;
        for (const QByteArray& line : table.endRead())
            out(line);
        if (table.full())
            finish(kOk);
    };
    QObject::connect(&session, &ModuleSession::frameReceived, &loop,
                     [&](const QByteArray& frame, const QDateTime& time) {
                         if (finished)
                             return;
                         table.add(frame, time);
                         if (!endReadQueued) {
                             endReadQueued = true;
                             QTimer::singleShot(0, &loop, endRead);
                         }
                         // The reader has all it wanted (| head), or the output cannot
                         // take more (runCli tells which).
                         if (outputClosed() || outputError() != 0)
                             finish(kOk);
                     });
    bool warnedUnreadable = false;
    QObject::connect(&session, &ModuleSession::unreadable, &loop, [&] {
        if (warnedUnreadable)
            return;
        warnedUnreadable = true;
        say(QStringLiteral("the data at %1 Bd do not form frames: check --baud (or run "
                           "'rv7350 doctor %2')")
                .arg(c.baud)
                .arg(port));
    });

    QTimer reconnect;
    reconnect.setInterval(kFollowPollMs);
    QDateTime gapStart;
    QString gapReason;
    QObject::connect(&session, &ModuleSession::lost, &loop, [&](const QString& reason) {
        const QDateTime now = QDateTime::currentDateTime();
        if (!recordLine(toollog::lostLine(now))) {
            finish(kFileFailed);
            return;
        }
        if (!follow) {
            say(QStringLiteral("lost %1: %2").arg(typedPath, reason));
            finish(kPortFailed);
            return;
        }
        if (!follower.canFollow()) {
            follower.tellCannotComeBack(reason);
            finish(kPortFailed);
            return;
        }
        gapStart = now;
        gapReason = reason;
        say(QStringLiteral("lost %1 (%2); waiting for it to come back").arg(typedPath, reason));
        reconnect.start();
    });
    QObject::connect(&reconnect, &QTimer::timeout, &loop, [&] {
        QString error;
        const QString path =
            follower.reopen([&](const QString& p) { return session.open(p, c.baud, error); });
        if (path.isEmpty())
            return;
        reconnect.stop();
        const QDateTime now = QDateTime::currentDateTime();
        if (!recordLine(toollog::openedLine(now, path, c.baud)))
            finish(kFileFailed);
        if (format == TargetTable::Format::Json)
            out(table.gap(gapStart, now, gapReason));
        else
            say(TargetTable::gapNote(gapStart, now, gapReason));
        say(QStringLiteral("%1 is back at %2; recording goes on").arg(typedPath, path));
    });

    // A module that sends nothing writes no line that would find the reader gone.
    QTimer readerCheck;
    QObject::connect(&readerCheck, &QTimer::timeout, &loop, [&] {
        if (outputClosed())
            finish(kOk);
    });
    readerCheck.start(kReaderCheckMs);

    QTimer stop;
    stop.setSingleShot(true);
    QObject::connect(&stop, &QTimer::timeout, &loop, [&] {
        if (count > 0 && table.reports() < count) {
            say(QStringLiteral("only %1 of %2 target reports within %3 s")
                    .arg(table.reports())
                    .arg(count)
                    .arg(duration));
            finish(kSilent);
        } else if (table.reports() == 0) {
            say(QStringLiteral("no target report within %1 s").arg(duration));
            finish(kSilent);
        } else {
            finish(kOk);
        }
    });
    if (duration > 0)
        stop.start(static_cast<int>(std::ceil(duration * 1000)));
    // SIGINT, SIGTERM and SIGHUP end this loop from runCli, which then tells the signal.
    loop.exec();
    endRead();
    // A file system may tell a failed write only at the close.
    if (recording && !recordFailed && !record.commit()) {
        say(record.error());
        return status == kOk ? kFileFailed : status;
    }
    return status;
}

} // namespace companion
