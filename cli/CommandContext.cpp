#include "CommandContext.h"

#include "ExitStatus.h"
#include "ModuleFacts.h"
#include "OpenError.h"
#include "Output.h"
#include "PortRelease.h"
#include "SystemFacts.h"

#include <QCoreApplication>
#include <QRectF>
#include <QStringList>

#include <cmath>

namespace companion {

using namespace exitstatus;

const QList<int>& baudRates()
{
    static const QList<int> rates(facts::kBaudRates.begin(), facts::kBaudRates.end());
    return rates;
}

bool toInt(const QString& text, qint64 low, qint64 high, qint64& value)
{
    bool ok = false;
    value = text.toLongLong(&ok, 10);
    return ok && value >= low && value <= high;
}

bool toPoint(const QString& text, double& x, double& y)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 2)
        return false;
    bool okX = false;
    bool okY = false;
    x = parts.at(0).trimmed().toDouble(&okX);
    y = parts.at(1).trimmed().toDouble(&okY);
    return okX && okY && std::isfinite(x) && std::isfinite(y);
}

QString rateList()
{
    QStringList rates;
    for (int rate : baudRates())
        rates << QString::number(rate);
    return rates.join(QLatin1Char(' '));
}

QString areaText(int k, const codec::AreaAnswerRecord& record)
{
    const QRectF& r = record.rect;
    const QString corners = QStringLiteral("from %1,%2 to %3,%4")
                                .arg(r.x(), 0, 'f', 1)
                                .arg(r.y(), 0, 'f', 1)
                                .arg(r.x() + r.width(), 0, 'f', 1)
                                .arg(r.y() + r.height(), 0, 'f', 1);
    if (record.type == facts::kReportedTypeOff)
        return QStringLiteral("area %1: inactive, %2").arg(k + 1).arg(corners);
    return QStringLiteral("area %1: active, type %2, %3").arg(k + 1).arg(record.type).arg(corners);
}

QString showTypeText(int type)
{
    switch (type) {
    case facts::ShowTargetsOnly:
        return QStringLiteral("show type: 1 (targets only)");
    case facts::ShowTargetsAndAreas:
        return QStringLiteral("show type: 2 (targets and areas)");
    default:
        // The module defines what such a value does; the window has no item for it.
        return QStringLiteral("show type: %1 (neither of the window's two modes)").arg(type);
    }
}

namespace {

QString ownerOf(const diag::LockFacts& lock)
{
    return lock.ownerName.isEmpty() ? QStringLiteral("uid %1").arg(lock.ownerId) : lock.ownerName;
}

QString deadText(const diag::LockFacts& lock)
{
    return lock.pid > 0 ? QStringLiteral("pid %1 is gone").arg(lock.pid)
                        : QStringLiteral("it names no process");
}

/// Why a lock file keeps `path` from opening, with the fix; false when no lock file does.
/// Only the lock file that the serial library takes counts: the errno it leaves after a
/// refusal is that of its own file work (EPERM from a removal it may not make), which says
/// nothing about the device.
bool lockReason(const QString& path, QString& reason, QString& fix)
{
    const int self = static_cast<int>(QCoreApplication::applicationPid());
    const QList<diag::LockFacts> locks = diag::lockFiles(diag::deviceLockName(path));
    for (const diag::LockFacts& lock : locks) {
        if (!lock.pidAlive || lock.pid == self)
            continue;
        reason =
            QStringLiteral("its lock file %1 is held by %2 (pid %3)")
                .arg(lock.path, lock.pidName.isEmpty() ? QStringLiteral("a process") : lock.pidName)
                .arg(lock.pid);
        fix = QStringLiteral("close the port in that program (or wait for it to end), then try "
                             "again");
        return true;
    }
    for (const diag::LockFacts& lock : locks) {
        if (lock.pidAlive || lock.removable)
            continue;
        reason = QStringLiteral("the stale lock file %1 of %2 (%3) is not this user's to "
                                "remove")
                     .arg(lock.path, ownerOf(lock), deadText(lock));
        fix = QStringLiteral("sudo rm %1").arg(lock.path);
        return true;
    }
    return false;
}

} // namespace

bool openOrExplain(ModuleSession& session, const QString& port, int baud)
{
    const QString path = diag::devicePath(port);
    QList<diag::LockFacts> stale;
    for (const diag::LockFacts& lock : diag::lockFiles(diag::deviceLockName(path)))
        if (!lock.pidAlive && lock.removable)
            stale << lock;
    QString error;
    if (session.open(path, baud, error)) {
        // The serial library takes such a lock over; said, as the file was someone's.
        for (const diag::LockFacts& lock : stale)
            say(QStringLiteral("took over the stale lock file %1 of %2 (%3)")
                    .arg(lock.path, ownerOf(lock), deadText(lock)));
        return true;
    }
    QString reason;
    QString fix;
    if (session.openFailure().error == QSerialPort::PermissionError &&
        lockReason(path, reason, fix)) {
        say(QStringLiteral("cannot open %1: %2").arg(path, reason));
        say(QStringLiteral("fix: %1").arg(fix));
        return false;
    }
    const diag::Diagnosis d = diag::diagnosePort(port);
    if (d.verdict == diag::Verdict::Ok) {
        say(QStringLiteral("cannot open %1: %2").arg(path, error));
    } else {
        say(QStringLiteral("cannot open %1: %2").arg(path, d.reason));
        if (!d.fix.isEmpty())
            say(QStringLiteral("fix: %1").arg(d.fix));
    }
    return false;
}

int silence(const Context& c, const ModuleSession& session, const QString& what)
{
    if (session.failed()) {
        say(QStringLiteral("the port %1 failed: %2").arg(session.path(), session.failure()));
        return kPortFailed;
    }
    say(QStringLiteral("no answer to %1 within %2 ms at %3 Bd (is the module at another rate? "
                       "try 'rv7350 doctor %4')")
            .arg(what)
            .arg(c.waitMs)
            .arg(c.baud)
            .arg(c.args.positionals.value(0)));
    return kSilent;
}

} // namespace companion
