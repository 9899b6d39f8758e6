#include "Commands.h"

#include "ExitStatus.h"
#include "FrameCodec.h"
#include "FrameCollector.h"
#include "ModuleSession.h"
#include "ReportCommand.h"
#include "SystemFacts.h"
#include "TargetTable.h"
#include "ToolLog.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSettings>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

using namespace exitstatus;

const QList<int> kBaudRates = {2400,  4800,   9600,   19200,  38400,  43000, 56000,
                               57600, 115200, 230400, 256000, 460800, 921600};
constexpr int kDefaultBaud = 9600;
constexpr int kDefaultAnswerWaitMs = 2000;
/// Each probe waits this long plus the time the query and the area answer take on the line.
constexpr int kDefaultProbeWaitMs = 250;
constexpr int kProbeLineBits = 50 * 10;
constexpr int kFollowPollMs = 200;
/// The longest stream a single timer can bound (its interval is an int of milliseconds).
constexpr double kMaxDurationS = 2000000;
constexpr double kMinX = -8.0;
constexpr double kMaxX = 8.0;
constexpr double kMinY = 0.0;
constexpr double kMaxY = 8.0;
const QString kConfigFile = QStringLiteral("ZPR_conf.ini");
const QString kConfigBaudKey = QStringLiteral("comm/baudrate");

// ---- output ---------------------------------------------------------------------------

void out(const QByteArray& text)
{
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
    std::fflush(stdout);
}

void out(const QString& text)
{
    out(text.toUtf8());
}

void say(const QString& text)
{
    std::fprintf(stderr, "rv7350: %s\n", text.toUtf8().constData());
}

// ---- command line ---------------------------------------------------------------------

struct Option
{
    QString name;
    QString value; ///< empty for a flag
    QString help;
};

struct Args
{
    QMap<QString, QString> values;
    QStringList flags;
    QStringList positionals;

    bool has(const QString& name) const { return flags.contains(name) || values.contains(name); }
};

bool parseArgs(const QStringList& in, const QList<Option>& options, Args& args, QString& error)
{
    // The one short option: -o FILE for --output FILE, where there is one.
    const bool shortOutput = std::any_of(options.begin(), options.end(), [](const Option& o) {
        return o.name == QLatin1String("output");
    });
    for (int i = 0; i < in.size(); ++i) {
        const QString& argument =
            shortOutput && in.at(i) == QLatin1String("-o") ? QStringLiteral("--output") : in.at(i);
        if (!argument.startsWith(QLatin1String("--")) || argument.size() == 2) {
            if (argument.startsWith(QLatin1Char('-')) && argument.size() > 1 &&
                argument != QLatin1String("--")) {
                error = QStringLiteral("unknown option '%1'").arg(argument);
                return false;
            }
            args.positionals << argument;
            continue;
        }
        QString name = argument.mid(2);
        QString value;
        bool inlineValue = false;
        const int equals = name.indexOf(QLatin1Char('='));
        if (equals >= 0) {
            value = name.mid(equals + 1);
            name = name.left(equals);
            inlineValue = true;
        }
        const Option* option = nullptr;
        for (const Option& candidate : options)
            if (candidate.name == name)
                option = &candidate;
        if (!option) {
            error = QStringLiteral("unknown option '--%1'").arg(name);
            return false;
        }
        if (option->value.isEmpty()) {
            if (inlineValue) {
                error = QStringLiteral("--%1 takes no value").arg(name);
                return false;
            }
            args.flags << name;
            continue;
        }
        if (!inlineValue) {
            if (i + 1 >= in.size()) {
                error = QStringLiteral("--%1 needs a value (%2)").arg(name, option->value);
                return false;
            }
            value = in.at(++i);
        }
        args.values.insert(name, value);
    }
    return true;
}

bool toInt(const QString& text, qint64 low, qint64 high, qint64& value)
{
    bool ok = false;
    value = text.toLongLong(&ok, 10);
    return ok && value >= low && value <= high;
}

/// "X,Y" in metres, both finite.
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

// ---- shared settings ------------------------------------------------------------------

struct Context
{
    Args args;
    int baud = kDefaultBaud;
    int waitMs = kDefaultAnswerWaitMs;
    ModuleSession::LogOptions log;
};

/// The configured rate (comm/baudrate of ./ZPR_conf.ini) or 9600.
int configuredBaud()
{
    if (!QFileInfo::exists(kConfigFile))
        return kDefaultBaud;
    QSettings settings(kConfigFile, QSettings::IniFormat);
    bool ok = false;
    const int baud = settings.value(kConfigBaudKey).toString().toInt(&ok, 10);
    return ok && baud > 0 ? baud : kDefaultBaud;
}

QString rateList()
{
    QStringList rates;
    for (int rate : kBaudRates)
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
    if (record.type == 2)
        return QStringLiteral("area %1: inactive, %2").arg(k + 1).arg(corners);
    return QStringLiteral("area %1: active, type %2, %3").arg(k + 1).arg(record.type).arg(corners);
}

QString showTypeText(int type)
{
    switch (type) {
    case 1:
        return QStringLiteral("show type: 1 (targets only)");
    case 2:
        return QStringLiteral("show type: 2 (targets and areas)");
    default:
        return QStringLiteral("show type: %1").arg(type);
    }
}

/// Opens the port or explains on standard error why it does not open.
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

int silence(const Context& c, const QString& what)
{
    say(QStringLiteral("no answer to %1 within %2 ms at %3 Bd (is the module at another rate? "
                       "try 'rv7350 doctor %4')")
            .arg(what)
            .arg(c.waitMs)
            .arg(c.baud)
            .arg(c.args.positionals.value(0)));
    return kSilent;
}

// ---- subcommands ----------------------------------------------------------------------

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

    QList<int> rates = kBaudRates;
    rates.removeAll(c.baud);
    rates.prepend(c.baud);
    const bool waitGiven = c.args.values.contains(QStringLiteral("wait"));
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

int runAreas(Context& c)
{
    ModuleSession session(c.log);
    if (!openOrExplain(session, c.args.positionals.at(0), c.baud))
        return kPortFailed;
    session.send(codec::QueryAreas, QByteArray());
    const std::optional<QByteArray> answer =
        session.waitFor(codec::QueryAreas, c.waitMs, [](const QByteArray& frame) {
            return codec::decodeAreaAnswer(frame).has_value();
        });
    if (!answer)
        return silence(c, QStringLiteral("the area query"));
    const auto records = codec::decodeAreaAnswer(*answer);
    QString text;
    for (int k = 0; k < int(records->size()); ++k)
        text += areaText(k, (*records)[k]) + QLatin1Char('\n');
    out(text);
    return kOk;
}

bool areaNumber(const Context& c, int at, int& index)
{
    qint64 n = 0;
    if (!toInt(c.args.positionals.value(at), 1, 3, n)) {
        say(QStringLiteral("the area number must be 1, 2 or 3, not '%1'")
                .arg(c.args.positionals.value(at)));
        return false;
    }
    index = static_cast<int>(n) - 1;
    return true;
}

int runSetArea(Context& c)
{
    int index = 0;
    if (!areaNumber(c, 1, index))
        return kUsage;
    qint64 type = 0;
    if (c.args.values.contains(QStringLiteral("type")) &&
        !toInt(c.args.values.value(QStringLiteral("type")), 0, 1, type)) {
        say(QStringLiteral("--type must be 0 or 1"));
        return kUsage;
    }
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    if (!c.args.values.contains(QStringLiteral("from")) ||
        !c.args.values.contains(QStringLiteral("to"))) {
        say(QStringLiteral("set-area needs --from X,Y and --to X,Y"));
        return kUsage;
    }
    if (!toPoint(c.args.values.value(QStringLiteral("from")), x1, y1) ||
        !toPoint(c.args.values.value(QStringLiteral("to")), x2, y2)) {
        say(QStringLiteral("a corner is written X,Y in metres, e.g. --from -1.5,4 --to 2,1"));
        return kUsage;
    }
    for (double x : {x1, x2})
        if (!(x >= kMinX && x <= kMaxX)) {
            say(QStringLiteral("x must lie within -8 to 8 m"));
            return kUsage;
        }
    for (double y : {y1, y2})
        if (!(y >= kMinY && y <= kMaxY)) {
            say(QStringLiteral("y must lie within 0 to 8 m"));
            return kUsage;
        }
    // Either pair of opposite corners gives the same area: upper-left, then lower-right.
    const QRectF rect(QPointF(std::min(x1, x2), std::max(y1, y2)),
                      QPointF(std::max(x1, x2), std::min(y1, y2)));
    ModuleSession session(c.log);
    if (!openOrExplain(session, c.args.positionals.at(0), c.baud))
        return kPortFailed;
    session.send(codec::SetArea, codec::setAreaPayload(index, static_cast<int>(type), rect));
    const std::optional<QByteArray> answer =
        session.waitFor(codec::SetArea, c.waitMs, [index](const QByteArray& frame) {
            return codec::decodeSetAreaAnswer(frame).index == index;
        });
    if (!answer)
        return silence(c, QStringLiteral("the set-area command"));
    if (!codec::decodeSetAreaAnswer(*answer).ok) {
        say(QStringLiteral("the module refused to set area %1").arg(index + 1));
        return kRefused;
    }
    out(QStringLiteral("area %1 set: type %2, from %3,%4 to %5,%6\n")
            .arg(index + 1)
            .arg(type)
            .arg(rect.x(), 0, 'f', 1)
            .arg(rect.y(), 0, 'f', 1)
            .arg(rect.x() + rect.width(), 0, 'f', 1)
            .arg(rect.y() + rect.height(), 0, 'f', 1));
    return kOk;
}

int runCancelArea(Context& c)
{
    int index = 0;
    if (!areaNumber(c, 1, index))
        return kUsage;
    ModuleSession session(c.log);
    if (!openOrExplain(session, c.args.positionals.at(0), c.baud))
        return kPortFailed;
    session.send(codec::CancelArea, codec::cancelAreaPayload(index));
    const std::optional<QByteArray> answer =
        session.waitFor(codec::CancelArea, c.waitMs, [index](const QByteArray& frame) {
            return codec::decodeCancelAreaAnswer(frame).index == index;
        });
    if (!answer)
        return silence(c, QStringLiteral("the cancel-area command"));
    if (!codec::decodeCancelAreaAnswer(*answer).ok) {
        say(QStringLiteral("the module refused to cancel area %1").arg(index + 1));
        return kRefused;
    }
    out(QStringLiteral("area %1 cancelled\n").arg(index + 1));
    return kOk;
}

int runCancelAll(Context& c)
{
    ModuleSession session(c.log);
    if (!openOrExplain(session, c.args.positionals.at(0), c.baud))
        return kPortFailed;
    session.send(codec::CancelAllAreas, QByteArray());
    const std::optional<QByteArray> answer = session.waitFor(codec::CancelAllAreas, c.waitMs);
    if (!answer)
        return silence(c, QStringLiteral("the cancel-all command"));
    if (!codec::decodeResult(*answer)) {
        say(QStringLiteral("the module refused to cancel its areas"));
        return kRefused;
    }
    out(QStringLiteral("all areas cancelled\n"));
    return kOk;
}

int runShowType(Context& c)
{
    qint64 type = 0;
    const bool setting = c.args.positionals.size() > 1;
    if (setting && !toInt(c.args.positionals.at(1), 1, 3, type)) {
        say(QStringLiteral("the show type must be 1, 2 or 3, not '%1'")
                .arg(c.args.positionals.at(1)));
        return kUsage;
    }
    ModuleSession session(c.log);
    if (!openOrExplain(session, c.args.positionals.at(0), c.baud))
        return kPortFailed;
    if (!setting) {
        session.send(codec::QueryTargetShowType, QByteArray());
        const std::optional<QByteArray> answer =
            session.waitFor(codec::QueryTargetShowType, c.waitMs);
        if (!answer)
            return silence(c, QStringLiteral("the show-type query"));
        out(showTypeText(codec::decodeTargetShowType(*answer)) + QLatin1Char('\n'));
        return kOk;
    }
    session.send(codec::SetTargetShowType, codec::targetShowTypePayload(static_cast<int>(type)));
    const std::optional<QByteArray> answer = session.waitFor(codec::SetTargetShowType, c.waitMs);
    if (!answer)
        return silence(c, QStringLiteral("the set-show-type command"));
    if (!codec::decodeResult(*answer)) {
        say(QStringLiteral("the module refused show type %1").arg(type));
        return kRefused;
    }
    out(QStringLiteral("show type set to %1\n").arg(type));
    return kOk;
}

/// Whether the module answers the area query on the open session within the wait.
bool answersAreaQuery(ModuleSession& session, int waitMs)
{
    session.send(codec::QueryAreas, QByteArray());
    return session
        .waitFor(codec::QueryAreas, waitMs,
                 [](const QByteArray& frame) { return codec::decodeAreaAnswer(frame).has_value(); })
        .has_value();
}

int runBaud(Context& c)
{
    qint64 rate = 0;
    if (!toInt(c.args.positionals.value(1), 1, 0xFFFFFF, rate) ||
        !kBaudRates.contains(static_cast<int>(rate))) {
        say(QStringLiteral("the new rate must be one of %1").arg(rateList()));
        return kUsage;
    }
    const QString port = c.args.positionals.at(0);
    const int oldRate = c.baud;
    const int newRate = static_cast<int>(rate);
    ModuleSession session(c.log);
    if (!openOrExplain(session, port, oldRate))
        return kPortFailed;
    session.send(codec::SetBaudrate, codec::baudratePayload(newRate));
    const std::optional<QByteArray> answer = session.waitFor(codec::SetBaudrate, c.waitMs);
    if (!answer)
        return silence(c, QStringLiteral("the baud-rate command"));
    if (!codec::decodeResult(*answer)) {
        say(QStringLiteral("the module refused %1 Bd; it stays at %2 Bd")
                .arg(newRate)
                .arg(oldRate));
        return kRefused;
    }
    // The module switches once its answer is out; the port follows, as the window does.
    session.close();
    if (!openOrExplain(session, port, newRate))
        return kPortFailed;
    if (answersAreaQuery(session, c.waitMs)) {
        out(QStringLiteral("module now at %1 Bd (was %2 Bd)\n").arg(newRate).arg(oldRate));
        return kOk;
    }
    session.close();
    if (openOrExplain(session, port, oldRate) && answersAreaQuery(session, c.waitMs)) {
        say(QStringLiteral("the module accepted %1 Bd but answers only at %2 Bd: it is at %2 Bd "
                           "now")
                .arg(newRate)
                .arg(oldRate));
        return kBaudUnconfirmed;
    }
    say(QStringLiteral("the module accepted %1 Bd but answers neither at %1 nor at %2 Bd; find "
                       "it with 'rv7350 doctor %3'")
            .arg(newRate)
            .arg(oldRate)
            .arg(port));
    return kBaudUnconfirmed;
}

/// Ends an event loop on SIGINT or SIGTERM (blocked in main), so that the normal exit path
/// runs and every line is out.
class QuitOnSignal
{
public:
    explicit QuitOnSignal(QEventLoop& loop)
    {
        sigset_t quitSet;
        sigemptyset(&quitSet);
        sigaddset(&quitSet, SIGINT);
        sigaddset(&quitSet, SIGTERM);
        m_fd = ::signalfd(-1, &quitSet, SFD_NONBLOCK | SFD_CLOEXEC);
        if (m_fd < 0)
            return;
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier, &QSocketNotifier::activated, &loop, [this, &loop] {
            signalfd_siginfo info;
            while (::read(m_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            }
            loop.quit();
        });
    }
    ~QuitOnSignal()
    {
        delete m_notifier;
        if (m_fd >= 0)
            ::close(m_fd);
    }
    QuitOnSignal(const QuitOnSignal&) = delete;
    QuitOnSignal& operator=(const QuitOnSignal&) = delete;

private:
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
};

int runTargets(Context& c)
{
    const QString port = c.args.positionals.at(0);
    const TargetTable::Format format =
        c.args.has(QStringLiteral("json")) ? TargetTable::Format::Json : TargetTable::Format::Csv;
    qint64 count = 0;
    if (c.args.values.contains(QStringLiteral("count")) &&
        !toInt(c.args.values.value(QStringLiteral("count")), 1, 1LL << 40, count)) {
        say(QStringLiteral("--count must be a whole number of at least 1"));
        return kUsage;
    }
    double duration = 0;
    if (c.args.values.contains(QStringLiteral("duration"))) {
        bool ok = false;
        duration = c.args.values.value(QStringLiteral("duration")).toDouble(&ok);
        if (!ok || !std::isfinite(duration) || duration <= 0 || duration > kMaxDurationS) {
            say(QStringLiteral("--duration must be a number of seconds above 0 and at most %1")
                    .arg(kMaxDurationS));
            return kUsage;
        }
    }
    const bool follow = c.args.has(QStringLiteral("follow"));

    QFile record;
    if (c.args.values.contains(QStringLiteral("record"))) {
        record.setFileName(c.args.values.value(QStringLiteral("record")));
        if (!record.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            say(QStringLiteral("cannot write %1: %2").arg(record.fileName(), record.errorString()));
            return kFileFailed;
        }
    }
    const auto recordLine = [&record](const QByteArray& line) {
        if (record.isOpen()) {
            record.write(line);
            record.flush();
        }
    };

    ModuleSession session(c.log);
    const QString typedPath = diag::devicePath(port);
    if (!openOrExplain(session, port, c.baud))
        return kPortFailed;
    const diag::PortEntry identity =
        diag::entryFor(typedPath, diag::resolvePath(typedPath), diag::listPorts());
    recordLine(toollog::openedLine(QDateTime::currentDateTime(), session.path(), c.baud));

    TargetTable table(format);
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
                         recordLine(toollog::receivedLine(time, bytes));
                     });
    QObject::connect(&session, &ModuleSession::frameReceived, &loop,
                     [&](const QByteArray& frame, const QDateTime& time) {
                         for (const QByteArray& line : table.frame(frame, time))
                             out(line);
                         if (count > 0 && table.reports() >= count)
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
        if (!follow) {
            say(QStringLiteral("lost %1: %2").arg(typedPath, reason));
            finish(kPortFailed);
            return;
        }
        gapStart = QDateTime::currentDateTime();
        gapReason = reason;
        say(QStringLiteral("lost %1 (%2); waiting for it to come back").arg(typedPath, reason));
        reconnect.start();
    });
    QObject::connect(&reconnect, &QTimer::timeout, &loop, [&] {
        const QList<diag::PortEntry> present =
            identity.usbId().isEmpty() ? QList<diag::PortEntry>() : diag::listPorts();
        const QString path =
            diag::findAgain(identity, typedPath, QFileInfo::exists(typedPath), present);
        if (path.isEmpty())
            return;
        QString error;
        if (!session.open(path, c.baud, error))
            return; // not ready yet; try again on the next tick
        reconnect.stop();
        const QDateTime now = QDateTime::currentDateTime();
        recordLine(toollog::openedLine(now, path, c.baud));
        out(table.gap(gapStart, now, gapReason));
        say(QStringLiteral("%1 is back at %2; recording goes on").arg(typedPath, path));
    });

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
    QuitOnSignal quitOnSignal(loop);
    loop.exec();
    return status;
}

int runLog2Csv(Context& c)
{
    const TargetTable::Format format =
        c.args.has(QStringLiteral("json")) ? TargetTable::Format::Json : TargetTable::Format::Csv;
    TargetTable table(format);
    FrameCollector collector;
    QByteArray text = table.header();
    for (const QString& path : c.args.positionals) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            out(text);
            say(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
            return kFileFailed;
        }
        const QList<toollog::Entry> entries = toollog::parse(file.readAll());
        for (const toollog::Entry& entry : entries) {
            if (entry.kind == toollog::Entry::Kind::Opened) {
                collector.clear(); // the link drops what it held when it opens the port
                continue;
            }
            const FrameCollector::Result result = collector.feed(entry.bytes);
            for (const QByteArray& frame : result.frames)
                for (const QByteArray& line : table.frame(frame, entry.time))
                    text += line;
        }
    }
    out(text);
    return kOk;
}

int runReportCommand(Context& c)
{
    return runReport(c.args.positionals, c.args.values, c.args.flags);
}

// ---- the subcommand table -------------------------------------------------------------

struct Subcommand
{
    QString name;
    QString synopsis;
    QString summary;
    QList<Option> options;
    int minArgs = 0;
    int maxArgs = 0; ///< -1: no limit
    bool usesPort = true;
    std::function<int(Context&)> run;
};

const Option kBaudOption{QStringLiteral("baud"), QStringLiteral("RATE"),
                         QStringLiteral("the port's baud rate (default: comm/baudrate of "
                                        "./ZPR_conf.ini, else 9600)")};
const Option kWaitOption{QStringLiteral("wait"), QStringLiteral("MS"),
                         QStringLiteral("how long to wait for the module's answer (default 2000)")};
const Option kLogOption{QStringLiteral("log"), QString(),
                        QStringLiteral("write the frame log under ./log, as the window does")};
const Option kVerboseOption{QStringLiteral("verbose"), QString(),
                            QStringLiteral("show every frame-log line on standard error")};
const Option kJsonOption{QStringLiteral("json"), QString(),
                         QStringLiteral("JSON output instead of text")};

QList<Option> portOptions(const QList<Option>& own = {}, bool waits = true)
{
    QList<Option> options = own;
    options << kBaudOption;
    if (waits)
        options << kWaitOption;
    return options + QList<Option>{kLogOption, kVerboseOption};
}

const QList<Subcommand>& subcommands()
{
    static const QList<Subcommand> table = {
        {QStringLiteral("ports"),
         QStringLiteral("ports [--json]"),
         QStringLiteral("List the serial devices with their stable names, USB identity and "
                        "whether this user can open them."),
         {kJsonOption},
         0,
         0,
         false,
         runPorts},
        {QStringLiteral("doctor"), QStringLiteral("doctor [PORT] [--baud RATE] [--wait MS]"),
         QStringLiteral("Check one port (or every listed port): does it exist, may this user "
                        "open it, does another process hold or lock it; then send the area "
                        "query at each of the 13 baud rates (the given or configured one first) "
                        "and report the rate at which the module answers, its areas and its "
                        "show type."),
         portOptions({{QStringLiteral("wait"), QStringLiteral("MS"),
                       QStringLiteral("the wait at each rate (default 250 ms plus the time the "
                                      "answer takes on the line at that rate)")}},
                     false),
         0, -1, true, runDoctor},
        {QStringLiteral("areas"), QStringLiteral("areas PORT"),
         QStringLiteral("Print the module's three areas."), portOptions(), 1, 1, true, runAreas},
        {QStringLiteral("set-area"),
         QStringLiteral("set-area PORT N --from X,Y --to X,Y [--type T]"),
         QStringLiteral("Set area N (1 to 3) active with type T (0 or 1, default 0) over the "
                        "rectangle of two opposite corners in metres (x -8 to 8, y 0 to 8)."),
         portOptions({{QStringLiteral("from"), QStringLiteral("X,Y"),
                       QStringLiteral("one corner, in metres")},
                      {QStringLiteral("to"), QStringLiteral("X,Y"),
                       QStringLiteral("the opposite corner, in metres")},
                      {QStringLiteral("type"), QStringLiteral("T"),
                       QStringLiteral("area type 0 or 1 (default 0)")}}),
         2, 2, true, runSetArea},
        {QStringLiteral("cancel-area"), QStringLiteral("cancel-area PORT N"),
         QStringLiteral("Cancel area N (1 to 3)."), portOptions(), 2, 2, true, runCancelArea},
        {QStringLiteral("cancel-all"), QStringLiteral("cancel-all PORT"),
         QStringLiteral("Cancel all three areas."), portOptions(), 1, 1, true, runCancelAll},
        {QStringLiteral("show-type"), QStringLiteral("show-type PORT [N]"),
         QStringLiteral("Print the module's target show type, or set it to N (1 targets only, "
                        "2 targets and areas, 3)."),
         portOptions(), 1, 2, true, runShowType},
        {QStringLiteral("baud"), QStringLiteral("baud PORT NEW"),
         QStringLiteral("Change the module's baud rate to NEW, reopen the port at NEW and check "
                        "that the module answers there; if it does not, check the old rate and "
                        "say at which rate the module is now."),
         portOptions(), 2, 2, true, runBaud},
        {QStringLiteral("targets"),
         QStringLiteral("targets PORT [--json] [--count N] [--duration S] [--record FILE] "
                        "[--follow]"),
         QStringLiteral("Print the module's target reports, one line per target (CSV with a "
                        "header, or JSON lines): receive time, report number, target number, x "
                        "and y in metres, area occupancy bits of the latest target-in-area "
                        "report. Runs until --count reports, --duration seconds, or SIGINT."),
         portOptions({kJsonOption,
                      {QStringLiteral("count"), QStringLiteral("N"),
                       QStringLiteral("stop after N target reports")},
                      {QStringLiteral("duration"), QStringLiteral("S"),
                       QStringLiteral("stop after S seconds")},
                      {QStringLiteral("record"), QStringLiteral("FILE"),
                       QStringLiteral("also write the received bytes to FILE as a log that "
                                      "'rv7350-sim --replay FILE' plays back and log2csv reads")},
                      {QStringLiteral("follow"), QString(),
                       QStringLiteral("when the device goes away, wait for the same device (USB "
                                      "serial number, else vendor:product and by-path name, "
                                      "else the same path), reopen it at the same rate, write "
                                      "one gap line (#gap,START,END,REASON) and go on")}},
                     false),
         1, 1, true, runTargets},
        {QStringLiteral("log2csv"),
         QStringLiteral("log2csv LOGFILE... [--json]"),
         QStringLiteral("Turn the \"RecvData:\" lines of the tool's log files (or of a --record "
                        "file) into the lines that 'targets' prints, frames split across reads "
                        "joined as the link joins them."),
         {kJsonOption},
         1,
         -1,
         false,
         runLog2Csv},
        {QStringLiteral("report"),
         QStringLiteral("report INPUT... -o FILE.html [--json FILE] [--lang cn|en] [--tracks] "
                        "[--gap MS]"),
         QStringLiteral("Read a recorded session once (the window's log folder, a day folder, log "
                        "files or a --record file) and write one self-contained HTML page: "
                        "where the targets were, when each area was occupied, how healthy the "
                        "link was, and a summary, also as JSON."),
         {{QStringLiteral("output"), QStringLiteral("FILE"),
           QStringLiteral("the page to write (also -o FILE)")},
          {QStringLiteral("json"), QStringLiteral("FILE"),
           QStringLiteral("also write the summary as JSON to FILE")},
          {QStringLiteral("lang"), QStringLiteral("cn|en"),
           QStringLiteral("the page's language (default: language/index of ./ZPR_conf.ini, "
                          "else cn)")},
          {QStringLiteral("tracks"), QString(),
           QStringLiteral("also draw the target tracks, thinned")},
          {QStringLiteral("gap"), QStringLiteral("MS"),
           QStringLiteral("list report gaps longer than MS (default 5 times the median report "
                          "interval)")}},
         1,
         -1,
         false,
         runReportCommand},
    };
    return table;
}

QString statusText()
{
    return QStringLiteral("Exit status:\n"
                          "  0  done (doctor: a module answered)\n"
                          "  1  the module refused (answered with a failure result)\n"
                          "  2  bad command line\n"
                          "  3  the port cannot be opened, or it was lost\n"
                          "  4  no answer from the module within the wait\n"
                          "  5  the module took the new baud rate but does not answer at it\n"
                          "  6  a file cannot be read or written\n");
}

/// `text` broken at blanks into lines of at most `width` characters, each after `indent`
/// blanks but the first.
QString wrapped(const QString& text, int indent, int width)
{
    QString result;
    int column = indent;
    bool first = true;
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& word : words) {
        if (!first && column + 1 + word.size() > width) {
            result += QLatin1Char('\n') + QString(indent, QLatin1Char(' '));
            column = indent;
        } else if (!first) {
            result += QLatin1Char(' ');
            ++column;
        }
        result += word;
        column += word.size();
        first = false;
    }
    return result;
}

constexpr int kHelpWidth = 88;
constexpr int kOptionColumn = 23;

QString optionText(const QList<Option>& options)
{
    QString text = QStringLiteral("Options:\n");
    QList<Option> all = options;
    all << Option{QStringLiteral("help"), QString(), QStringLiteral("show this text and exit")}
        << Option{QStringLiteral("version"), QString(),
                  QStringLiteral("show the version and exit")};
    for (const Option& option : all) {
        QString left = QStringLiteral("  --") + option.name;
        if (!option.value.isEmpty())
            left += QLatin1Char(' ') + option.value;
        text += left.leftJustified(kOptionColumn - 1) + QLatin1Char(' ') +
                wrapped(option.help, kOptionColumn, kHelpWidth) + QLatin1Char('\n');
    }
    return text;
}

QString mainHelp()
{
    QString text = QStringLiteral("Usage: rv7350 SUBCOMMAND [ARGUMENTS] [OPTIONS]\n"
                                  "The RV7350 radar module from the command line.\n\n"
                                  "Subcommands:\n");
    for (const Subcommand& sub : subcommands())
        text += QStringLiteral("  %1\n").arg(sub.synopsis);
    text += QStringLiteral("\nPORT is a device path (/dev/ttyUSB0, a /dev/serial/by-id name, a "
                           "symlink) or a name such as ttyUSB0.\n"
                           "Results go to standard output, messages to standard error.\n"
                           "'rv7350 SUBCOMMAND --help' describes one subcommand.\n\n");
    return text + statusText();
}

QString subHelp(const Subcommand& sub)
{
    return QStringLiteral("Usage: rv7350 %1\n%2\n\n")
               .arg(sub.synopsis, wrapped(sub.summary, 0, kHelpWidth)) +
           optionText(sub.options) + QLatin1Char('\n') + statusText();
}

int usageError(const QString& message, const QString& sub)
{
    say(message);
    say(QStringLiteral("try 'rv7350 %1--help'")
            .arg(sub.isEmpty() ? QString() : sub + QLatin1Char(' ')));
    return kUsage;
}

} // namespace

QString versionText()
{
    return QStringLiteral("rv7350 %1\n").arg(QCoreApplication::applicationVersion());
}

int runCli(const QStringList& arguments)
{
    if (arguments.isEmpty())
        return usageError(QStringLiteral("a subcommand is needed"), QString());
    const QString first = arguments.first();
    if (first == QLatin1String("--help") || first == QLatin1String("help")) {
        out(mainHelp());
        return kOk;
    }
    if (first == QLatin1String("--version")) {
        out(versionText());
        return kOk;
    }
    const Subcommand* sub = nullptr;
    for (const Subcommand& candidate : subcommands())
        if (candidate.name == first)
            sub = &candidate;
    if (!sub)
        return usageError(QStringLiteral("unknown subcommand '%1'").arg(first), QString());

    const QStringList rest = arguments.mid(1);
    if (rest.contains(QStringLiteral("--help"))) {
        out(subHelp(*sub));
        return kOk;
    }
    if (rest.contains(QStringLiteral("--version"))) {
        out(versionText());
        return kOk;
    }
    Context c;
    QString error;
    if (!parseArgs(rest, sub->options, c.args, error))
        return usageError(error, sub->name);
    const int given = c.args.positionals.size();
    if (given < sub->minArgs || (sub->maxArgs >= 0 && given > sub->maxArgs))
        return usageError(QStringLiteral("usage: rv7350 %1").arg(sub->synopsis), sub->name);

    c.baud = configuredBaud();
    if (c.args.values.contains(QStringLiteral("baud"))) {
        qint64 baud = 0;
        if (!toInt(c.args.values.value(QStringLiteral("baud")), 1, 0xFFFFFF, baud))
            return usageError(QStringLiteral("--baud must be a rate such as 9600"), sub->name);
        c.baud = static_cast<int>(baud);
    }
    if (c.args.values.contains(QStringLiteral("wait"))) {
        qint64 wait = 0;
        if (!toInt(c.args.values.value(QStringLiteral("wait")), 1, 600000, wait))
            return usageError(QStringLiteral("--wait must be 1 to 600000 ms"), sub->name);
        c.waitMs = static_cast<int>(wait);
    }
    c.log.file = c.args.has(QStringLiteral("log"));
    c.log.verbose = c.args.has(QStringLiteral("verbose"));
    if (sub->name != QLatin1String("targets")) {
        // Only a stream ends through its event loop; every other subcommand is short and
        // may simply be interrupted.
        sigset_t quitSet;
        sigemptyset(&quitSet);
        sigaddset(&quitSet, SIGINT);
        sigaddset(&quitSet, SIGTERM);
        pthread_sigmask(SIG_UNBLOCK, &quitSet, nullptr);
    }
    return sub->run(c);
}
