// The presence bridge: mqtt.
//
// The serial read, decoding, the frame log and the presence model run on the main thread;
// the broker is spoken to on the MQTT library's own thread, through the link's bounded
// queue, so that a slow or absent broker never holds up the line.

#include "MqttCommand.h"
#include "Subcommands.h"

#include "CommandContext.h"
#include "ExitStatus.h"
#include "Output.h"
#include "PortFollow.h"
#include "Presence.h"
#include "SystemFacts.h"

#include "BrokerAddress.h"
#include "Credentials.h"
#include "MqttLink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

namespace companion {

using namespace exitstatus;

namespace {

constexpr int kFollowPollMs = 200;
/// How long the broker may take to accept the first connection.
constexpr std::chrono::milliseconds kBrokerStart{10000};
/// How long the last `offline` may take to reach the broker at the end.
constexpr std::chrono::milliseconds kFinish{3000};
constexpr double kMaxRateHz = 100;

/// A topic prefix: not empty, no wildcard, no empty level at either end.
bool validPrefix(const QString& prefix)
{
    return !prefix.isEmpty() && !prefix.contains(QLatin1Char('+')) &&
           !prefix.contains(QLatin1Char('#')) && !prefix.contains(QChar()) &&
           !prefix.startsWith(QLatin1Char('/')) && !prefix.endsWith(QLatin1Char('/'));
}

int statusFor(mqtt::Failure failure)
{
    switch (failure) {
    case mqtt::Failure::AuthRefused:
        return kAuthRefused;
    case mqtt::Failure::Tls:
        return kTlsFailed;
    case mqtt::Failure::Unreachable:
    default:
        return kBrokerUnreachable;
    }
}

} // namespace

int runMqtt(Context& c)
{
    const QString port = c.args.positionals.at(0);
    const auto usage = [](const QString& message) {
        say(message);
        say(QStringLiteral("try 'rv7350 mqtt --help'"));
        return kUsage;
    };
    if (!c.args.has(QStringLiteral("broker")))
        return usage(QStringLiteral("--broker URL is needed: nothing is sent to a broker "
                                    "nobody named"));
    QString why;
    mqtt::LinkOptions settings;
    const std::optional<mqtt::BrokerAddress> broker =
        mqtt::parseBroker(c.args.value(QStringLiteral("broker")), &why);
    if (!broker)
        return usage(QStringLiteral("--broker: %1").arg(why));
    settings.broker = *broker;

    mqtt::PresenceOptions presenceOptions;
    presenceOptions.version = QCoreApplication::applicationVersion();
    if (c.args.has(QStringLiteral("prefix")))
        presenceOptions.prefix = c.args.value(QStringLiteral("prefix"));
    if (c.args.has(QStringLiteral("discovery")))
        presenceOptions.discoveryPrefix = c.args.value(QStringLiteral("discovery"));
    presenceOptions.discovery = !c.args.has(QStringLiteral("no-discovery"));
    if (!validPrefix(presenceOptions.prefix))
        return usage(QStringLiteral("--prefix must be a topic without + or # and without a / at "
                                    "either end"));
    if (!validPrefix(presenceOptions.discoveryPrefix))
        return usage(QStringLiteral("--discovery must be a topic without + or # and without a / "
                                    "at either end"));
    if (c.args.has(QStringLiteral("discovery")) && !presenceOptions.discovery)
        return usage(QStringLiteral("--discovery and --no-discovery exclude each other"));
    if (c.args.has(QStringLiteral("rate"))) {
        bool ok = false;
        const double rate = c.args.value(QStringLiteral("rate")).toDouble(&ok);
        if (!ok || !std::isfinite(rate) || rate <= 0 || rate > kMaxRateHz)
            return usage(
                QStringLiteral("--rate must be a number above 0 and at most %1").arg(kMaxRateHz));
        presenceOptions.rateHz = rate;
    }
    const QString idOption = c.args.value(QStringLiteral("id"));
    if (c.args.has(QStringLiteral("id")) && idOption.trimmed().isEmpty())
        return usage(QStringLiteral("--id must not be empty"));

    // The id comes from the facts of the device, before anything is opened: the broker's
    // client id and will need it first.
    const QString typedPath = diag::devicePath(port);
    const diag::PortEntry identity =
        diag::entryFor(typedPath, diag::resolvePath(typedPath), diag::listPorts());
    presenceOptions.id = mqtt::moduleId(identity, typedPath, idOption);

    settings.clientId = QStringLiteral("rv7350-%1").arg(presenceOptions.id).toUtf8();
    settings.mqtt5 = c.args.has(QStringLiteral("mqtt5"));
    settings.caFile = c.args.value(QStringLiteral("cafile"));
    settings.insecure = c.args.has(QStringLiteral("insecure"));
    settings.user = (c.args.has(QStringLiteral("user")) ? c.args.value(QStringLiteral("user"))
                                                        : qEnvironmentVariable(kMqttUserVariable))
                        .toUtf8();
    if (c.args.has(QStringLiteral("password-file"))) {
        if (!mqtt::readPasswordFile(c.args.value(QStringLiteral("password-file")),
                                    &settings.password, &why)) {
            say(why);
            return kFileFailed;
        }
    } else {
        settings.password = qgetenv(kMqttPasswordVariable);
    }
    if (!settings.password.isEmpty() && settings.user.isEmpty())
        return usage(QStringLiteral("a password needs a user name (--user or $%1)")
                         .arg(QLatin1String(kMqttUserVariable)));

    mqtt::Presence presence(presenceOptions);
    settings.willTopic = presence.availabilityTopic().toUtf8();
    settings.willPayload = presence.offline().payload;

    // The broker first: a wrong address or password is told before the device is taken from
    // whoever else may want it, and the will is in place before the first state goes out.
    mqtt::MqttLink link(settings);
    const mqtt::Failure failure = link.start(kBrokerStart, &why);
    if (failure != mqtt::Failure::None) {
        say(QStringLiteral("cannot connect to the broker %1: %2")
                .arg(mqtt::brokerText(settings.broker), why));
        return statusFor(failure);
    }
    say(QStringLiteral("connected to %1 as %2; topics under %3/%4/")
            .arg(mqtt::brokerText(settings.broker), QString::fromUtf8(settings.clientId),
                 presenceOptions.prefix, presenceOptions.id));

    ModuleSession session(c.log);
    const auto end = [&](int status) {
        link.finish(presence.offline().topic.toUtf8(), presence.offline().payload, kFinish);
        return status;
    };
    if (!openOrExplain(session, port, c.baud))
        return end(kPortFailed);
    PortFollower follower(typedPath, identity);
    if (!follower.canFollow())
        follower.tellUnfollowable();

    QEventLoop loop;
    int status = kOk;
    const auto finish = [&](int code) {
        status = code;
        loop.quit();
    };
    const auto publish = [&link](const QList<mqtt::Publication>& list) {
        for (const mqtt::Publication& m : list)
            link.publish(m.topic.toUtf8(), m.payload, m.qos, m.retain);
    };

    QElapsedTimer clock;
    clock.start();
    QTimer targetsSlot;
    targetsSlot.setSingleShot(true);
    const auto armSlot = [&] {
        const std::optional<qint64> at = presence.nextDueMs();
        if (!at || targetsSlot.isActive())
            return;
        targetsSlot.start(int(std::max<qint64>(0, *at - clock.elapsed())));
    };
    QObject::connect(&targetsSlot, &QTimer::timeout, &loop, [&] {
        publish(presence.due(clock.elapsed()));
        armSlot();
    });

    // The areas are asked for until they come: a module that is still starting, or a
    // question lost on the line, must not leave the areas unknown for the whole run.
    QTimer readBack;
    readBack.setInterval(c.waitMs);
    const auto askAreas = [&] {
        if (session.isOpen() && presence.needsReadBack())
            session.send(codec::QueryAreas, QByteArray());
    };
    QObject::connect(&readBack, &QTimer::timeout, &loop, askAreas);

    QObject::connect(&session, &ModuleSession::frameReceived, &loop,
                     [&](const QByteArray& frame, const QDateTime& time) {
                         publish(presence.feed(codec::decode(frame), time, clock.elapsed()));
                         armSlot();
                         if (presence.needsReadBack() && !readBack.isActive()) {
                             askAreas();
                             readBack.start();
                         } else if (!presence.needsReadBack()) {
                             readBack.stop();
                         }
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

    QObject::connect(&link, &mqtt::MqttLink::notice, &loop, [](const QString& line) { say(line); });
    bool brokerLost = false;
    QObject::connect(&link, &mqtt::MqttLink::connectionChanged, &loop,
                     [&](bool connected, const QString& reason) {
                         if (connected && brokerLost)
                             say(QStringLiteral("the broker is back; the retained state goes "
                                                "out again"));
                         else if (!connected)
                             say(QStringLiteral("lost the broker (%1); trying again, the line "
                                                "is still read")
                                     .arg(reason));
                         brokerLost = !connected;
                     });

    QTimer reconnect;
    reconnect.setInterval(kFollowPollMs);
    QObject::connect(&session, &ModuleSession::lost, &loop, [&](const QString& reason) {
        // The end says offline itself; a run that waits for the device says it now.
        const QList<mqtt::Publication> offline = presence.portLost();
        readBack.stop();
        targetsSlot.stop();
        if (!follower.canFollow()) {
            follower.tellCannotComeBack(reason);
            finish(kPortFailed);
            return;
        }
        publish(offline);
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
        say(QStringLiteral("%1 is back at %2; the areas are read again").arg(typedPath, path));
        askAreas();
        readBack.start();
    });

    askAreas();
    readBack.start();
    // SIGINT, SIGTERM and SIGHUP end this loop from runCli, which then tells the signal.
    loop.exec();
    session.close();
    return end(status);
}

} // namespace companion
