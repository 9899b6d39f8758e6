// The subcommands that look at ports: ports and doctor.

#include "Subcommands.h"

#include "CommandContext.h"
#include "ExitStatus.h"
#include "Output.h"
#include "SystemFacts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace companion {

using namespace exitstatus;

namespace {

/// Each probe waits this long plus the time the query and the area answer take on the line.
constexpr int kDefaultProbeWaitMs = 250;
constexpr int kProbeLineBits = 50 * 10;

enum class ProbeResult
{
    Answered,
    Silent,
    NotOpened,
};

/// The doctor's checks and probe for one port.
ProbeResult doctorOne(Context& c, const QString& port, QString& nextStep)
{
    const diag::Diagnosis d = diag::diagnosePort(port);
    QString text = d.path + QLatin1Char('\n');
    for (const QString& detail : d.details)
        text += QStringLiteral("  %1\n").arg(detail);
    for (const diag::Holder& holder : d.holders)
        text += QStringLiteral("  held open by %1 (pid %2)\n").arg(holder.name).arg(holder.pid);
    if (d.verdict != diag::Verdict::Ok) {
        text += QStringLiteral("  problem: %1\n").arg(d.reason);
        if (!d.fix.isEmpty())
            text += QStringLiteral("  fix: %1\n").arg(d.fix);
    } else {
        text += QStringLiteral("  access: read and write ok\n");
    }
    out(text);
    if (!d.accessible) {
        nextStep = d.fix.isEmpty() ? d.reason : d.fix;
        return ProbeResult::NotOpened;
    }

    QList<int> rates = baudRates();
    rates.removeAll(c.baud);
    rates.prepend(c.baud);
    const bool waitGiven = c.args.has(QStringLiteral("wait"));
    const int baseWait = waitGiven ? c.waitMs : kDefaultProbeWaitMs;

    ModuleSession session(c.log);
    QString error;
    if (!session.open(diag::devicePath(port), rates.first(), error)) {
        out(QStringLiteral("  cannot open: %1\n").arg(error));
        nextStep = QStringLiteral("the port did not open (%1); run 'rv7350 doctor %2' again")
                       .arg(error, port);
        return ProbeResult::NotOpened;
    }
    const auto isAreaAnswer = [](const QByteArray& frame) {
        return codec::decodeAreaAnswer(frame).has_value();
    };
    for (int rate : rates) {
        if (!session.setBaud(rate)) {
            out(QStringLiteral("  %1 Bd: the port does not take this rate\n").arg(rate));
            continue;
        }
        session.send(codec::QueryAreas, QByteArray());
        const int wait =
            baseWait + static_cast<int>(std::ceil(kProbeLineBits * 1000.0 / std::max(rate, 1)));
        const std::optional<QByteArray> answer =
            session.waitFor(codec::QueryAreas, wait, isAreaAnswer);
        if (!session.isOpen()) {
            out(QStringLiteral("  the device went away during the probe\n"));
            nextStep = QStringLiteral("check the cable and run 'rv7350 doctor' again");
            return ProbeResult::NotOpened;
        }
        if (!answer) {
            out(QStringLiteral("  %1 Bd: no answer\n").arg(rate));
            continue;
        }
        QString found = QStringLiteral("  module answers at %1 Bd\n").arg(rate);
        const auto records = codec::decodeAreaAnswer(*answer);
        for (int k = 0; k < int(records->size()); ++k)
            found += QStringLiteral("  %1\n").arg(areaText(k, (*records)[k]));
        session.send(codec::QueryTargetShowType, QByteArray());
        const std::optional<QByteArray> type =
            session.waitFor(codec::QueryTargetShowType, std::max(wait, kDefaultAnswerWaitMs));
        found +=
            type ? QStringLiteral("  %1\n").arg(showTypeText(codec::decodeTargetShowType(*type)))
                 : QStringLiteral("  show type: no answer\n");
        if (rate != c.baud)
            found += QStringLiteral("  note: %1 Bd was tried first; use --baud %2 (or pick %2 "
                                    "in the window)\n")
                         .arg(c.baud)
                         .arg(rate);
        out(found);
        return ProbeResult::Answered;
    }
    nextStep = QStringLiteral("no module answered at any of the %1 baud rates: check the "
                              "module's power, that its TX goes to the adapter's RX and its RX "
                              "to TX, and the common ground; then run doctor again")
                   .arg(rates.size());
    return ProbeResult::Silent;
}

} // namespace

int runPorts(Context& c)
{
    const QList<diag::PortEntry> ports = diag::listPorts();
    if (c.args.has(QStringLiteral("json"))) {
        QJsonArray list;
        for (const diag::PortEntry& port : ports) {
            const diag::Diagnosis d = diag::diagnosePort(port.info.path);
            QJsonObject o;
            o.insert(QStringLiteral("path"), port.info.path);
            o.insert(QStringLiteral("name"), port.info.name);
            o.insert(QStringLiteral("byId"), QJsonArray::fromStringList(port.byId));
            o.insert(QStringLiteral("byPath"), QJsonArray::fromStringList(port.byPath));
            o.insert(QStringLiteral("usbId"), port.usbId());
            o.insert(QStringLiteral("manufacturer"), port.info.manufacturer);
            o.insert(QStringLiteral("description"), port.info.description);
            o.insert(QStringLiteral("serialNumber"), port.info.serialNumber);
            o.insert(QStringLiteral("status"), diag::verdictWord(d.verdict));
            o.insert(QStringLiteral("reason"), d.reason);
            o.insert(QStringLiteral("fix"), d.fix);
            list.append(o);
        }
        out(QJsonDocument(list).toJson(QJsonDocument::Indented));
        return kOk;
    }
    if (ports.isEmpty()) {
        say(QStringLiteral("no serial device found (/dev/ttyUSB*, /dev/ttyACM*, /dev/ttyS*)"));
        return kOk;
    }
    const QString row = QStringLiteral("%1 %2 %3 %4 %5\n");
    QString text = row.arg(QStringLiteral("PATH"), -16)
                       .arg(QStringLiteral("USB ID"), -10)
                       .arg(QStringLiteral("SERIAL"), -16)
                       .arg(QStringLiteral("STATUS"), -14)
                       .arg(QStringLiteral("DESCRIPTION"));
    for (const diag::PortEntry& port : ports) {
        const diag::Diagnosis d = diag::diagnosePort(port.info.path);
        QString description = port.info.manufacturer;
        if (!port.info.description.isEmpty())
            description +=
                (description.isEmpty() ? QString() : QStringLiteral(" ")) + port.info.description;
        text += row.arg(port.info.path, -16)
                    .arg(port.usbId().isEmpty() ? QStringLiteral("-") : port.usbId(), -10)
                    .arg(port.info.serialNumber.isEmpty() ? QStringLiteral("-")
                                                          : port.info.serialNumber,
                         -16)
                    .arg(diag::verdictWord(d.verdict), -14)
                    .arg(description.isEmpty() ? QStringLiteral("-") : description);
        for (const QString& link : port.byId + port.byPath)
            text += QStringLiteral("  = %1\n").arg(link);
        if (d.verdict != diag::Verdict::Ok)
            text += QStringLiteral("  %1; fix: %2\n").arg(d.reason, d.fix);
    }
    out(text);
    return kOk;
}

int runDoctor(Context& c)
{
    QStringList ports = c.args.positionals;
    if (ports.isEmpty()) {
        const QList<diag::PortEntry> listed = diag::listPorts();
        for (const diag::PortEntry& entry : listed)
            ports << entry.info.path;
    }
    if (ports.isEmpty()) {
        out(QStringLiteral("next: no serial device found; plug the adapter in and check "
                           "'rv7350 ports'\n"));
        return kPortFailed;
    }
    bool answered = false;
    bool anyProbed = false;
    QString nextStep;
    for (const QString& port : ports) {
        QString step;
        const ProbeResult result = doctorOne(c, port, step);
        answered = answered || result == ProbeResult::Answered;
        anyProbed = anyProbed || result != ProbeResult::NotOpened;
        if (result != ProbeResult::Answered && nextStep.isEmpty())
            nextStep = step;
    }
    if (answered)
        return kOk;
    out(QStringLiteral("next: %1\n").arg(nextStep));
    return anyProbed ? kSilent : kPortFailed;
}

} // namespace companion
