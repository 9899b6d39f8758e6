#include "CommandContext.h"

#include "ExitStatus.h"
#include "ModuleFacts.h"
#include "Output.h"
#include "SystemFacts.h"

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
        return QStringLiteral("show type: %1").arg(type);
    }
}

bool openOrExplain(ModuleSession& session, const QString& port, int baud)
{
    const QString path = diag::devicePath(port);
    QString error;
    if (session.open(path, baud, error))
        return true;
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
