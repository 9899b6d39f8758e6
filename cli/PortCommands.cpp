// The subcommands that look at ports: ports and doctor.

#include "Subcommands.h"

#include "CommandContext.h"
#include "Doctor.h"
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
    DoctorRequest request;
    request.ports = c.args.positionals;
    request.rates = baudRates();
    request.rates.removeAll(c.baud);
    request.rates.prepend(c.baud);
    request.waitMs =
        c.args.has(QStringLiteral("wait")) ? c.waitMs : kDefaultProbeWaitMs;
    request.answerWaitMs = kDefaultAnswerWaitMs;
    request.log = c.log;
    request.areaText = areaText;
    request.showTypeText = showTypeText;
    request.print = [](const QString& text) { out(text); };
    return ::runDoctor(request);
}

} // namespace companion
