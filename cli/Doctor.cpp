#include "Doctor.h"

#include "ExitStatus.h"
#include "OpenError.h"
#include "PortList.h"
#include "SystemFacts.h"

#include <algorithm>
#include <cmath>

namespace {

using namespace exitstatus;

/// The bits of the area query and its answer on the line, for the wait at each rate.
constexpr int kProbeLineBits = 50 * 10;

enum class ProbeResult
{
    Answered,
    Silent,
    NotOpened,
};

/// Sends the area query at each rate of `request` on `port` and prints what it finds.
ProbeResult probe(const DoctorRequest& request, const QString& port, QString& nextStep)
{
    const QString path = diag::devicePath(port);
    ModuleSession session(request.log);
    QString ignored; // the serial library's own text: the attempt below says what happened
    if (!session.open(path, request.rates.value(0), ignored)) {
        const diag::OpenAttempt again = diag::attemptOpen(path);
        const QString what = again.error == QSerialPort::NoError
                                 ? QStringLiteral("it refused once and opens now")
                                 : diag::openFailureText(again);
        request.print(QStringLiteral("  cannot open: %1\n").arg(what));
        nextStep = QStringLiteral("the port did not open (%1); run 'rv7350 doctor %2' again")
                       .arg(what, port);
        return ProbeResult::NotOpened;
    }
    for (int rate : request.rates) {
        if (!session.setBaud(rate)) {
            request.print(QStringLiteral("  %1 Bd: the port does not take this rate\n").arg(rate));
            continue;
        }
        session.send(codec::QueryAreas, QByteArray());
        const int wait = request.waitMs +
                         static_cast<int>(std::ceil(kProbeLineBits * 1000.0 / std::max(rate, 1)));
        const std::optional<codec::AreaAnswer> answer = session.waitFor<codec::AreaAnswer>(wait);
        if (!session.isOpen()) {
            request.print(QStringLiteral("  the device went away during the probe\n"));
            nextStep = QStringLiteral("check the cable and run 'rv7350 doctor' again");
            return ProbeResult::NotOpened;
        }
        if (!answer) {
            request.print(QStringLiteral("  %1 Bd: no answer\n").arg(rate));
            continue;
        }
        QString found = QStringLiteral("  module answers at %1 Bd\n").arg(rate);
        for (int k = 0; k < int(answer->areas.size()); ++k)
            found +=
                QStringLiteral("  %1\n").arg(request.areaText(k, answer->areas[std::size_t(k)]));
        session.send(codec::QueryTargetShowType, QByteArray());
        const std::optional<codec::ShowTypeAnswer> type =
            session.waitFor<codec::ShowTypeAnswer>(std::max(wait, request.answerWaitMs));
        found += type ? QStringLiteral("  %1\n").arg(request.showTypeText(type->type))
                      : QStringLiteral("  show type: no answer\n");
        const int first = request.rates.value(0);
        if (rate != first)
            found += QStringLiteral("  note: %1 Bd was tried first; use --baud %2 (or pick %2 "
                                    "in the window)\n")
                         .arg(first)
                         .arg(rate);
        request.print(found);
        return ProbeResult::Answered;
    }
    nextStep = QStringLiteral("no module answered at any of the %1 baud rates: check the "
                              "module's power, that its TX goes to the adapter's RX and its RX "
                              "to TX, and the common ground; then run doctor again")
                   .arg(request.rates.size());
    return ProbeResult::Silent;
}

} // namespace

DoctorFindings doctorFindings(const diag::Diagnosis& d)
{
    DoctorFindings findings;
    QString& text = findings.text;
    text = (d.path.isEmpty() ? QStringLiteral("(no path)") : d.path) + QLatin1Char('\n');
    for (const QString& detail : d.details)
        text += QStringLiteral("  %1\n").arg(detail);
    const bool held = d.verdict == diag::Verdict::Held || d.verdict == diag::Verdict::HeldByTool;
    if (held)
        for (const diag::Holder& holder : d.holders)
            text += QStringLiteral("  held open by %1 (pid %2)\n").arg(holder.name).arg(holder.pid);
    if (d.verdict == diag::Verdict::Ok && d.accessible) {
        text += QStringLiteral("  access: read and write ok\n");
        for (const QString& note : d.notes)
            text += QStringLiteral("  note: %1\n").arg(note);
        findings.probe = true;
        findings.nextStep = d.notes.join(QStringLiteral("; "));
        return findings;
    }
    if (d.verdict == diag::Verdict::Ok) {
        text += QStringLiteral("  problem: %1 could not be tried\n").arg(d.path);
        findings.status = kPortFailed;
        findings.nextStep = QStringLiteral("run 'rv7350 doctor %1' again").arg(d.path);
        return findings;
    }
    text += QStringLiteral("  problem: %1\n").arg(d.reason);
    if (!d.fix.isEmpty())
        text += QStringLiteral("  fix: %1\n").arg(d.fix);
    for (const QString& note : d.notes)
        text += QStringLiteral("  note: %1\n").arg(note);
    findings.status = d.verdict == diag::Verdict::EmptyPath ? kUsage : kPortFailed;
    findings.nextStep = d.fix.isEmpty() ? d.reason : d.fix;
    return findings;
}

int runDoctor(const DoctorRequest& request)
{
    QStringList ports = request.ports;
    if (ports.isEmpty()) {
        const QList<diag::PortEntry> listed = diag::listPorts();
        for (const diag::PortEntry& entry : listed)
            ports << entry.info.path;
    }
    if (ports.isEmpty()) {
        request.print(QStringLiteral("next: no serial device found; plug the adapter in and "
                                     "check 'rv7350 ports'\n"));
        return kPortFailed;
    }
    bool answered = false;
    bool anyProbed = false;
    int firstStatus = kOk;
    QString nextStep;
    for (const QString& port : ports) {
        const DoctorFindings findings = doctorFindings(diag::diagnosePort(port));
        request.print(findings.text);
        QString step = findings.nextStep;
        ProbeResult result = ProbeResult::NotOpened;
        if (findings.probe) {
            QString probeStep;
            result = probe(request, port, probeStep);
            // Whoever else reads the port may be what takes the answers.
            step = step.isEmpty() || result == ProbeResult::NotOpened
                       ? probeStep
                       : probeStep + QStringLiteral("; ") + step;
        } else if (firstStatus == kOk) {
            firstStatus = findings.status;
        }
        answered = answered || result == ProbeResult::Answered;
        anyProbed = anyProbed || result != ProbeResult::NotOpened;
        if (result != ProbeResult::Answered && nextStep.isEmpty())
            nextStep = step;
    }
    if (answered)
        return kOk;
    request.print(QStringLiteral("next: %1\n").arg(nextStep));
    if (anyProbed)
        return kSilent;
    return firstStatus == kOk ? kPortFailed : firstStatus;
}
