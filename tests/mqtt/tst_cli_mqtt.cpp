// rv7350 mqtt as a service runs it: the real program between the simulator on a link and a
// real mosquitto on 127.0.0.1, read back by a subscriber: what appears, in which order and
// how often, what stays retained, what the availability says on every way out, a broker
// that goes away and comes back, the start's failures, and where a password never shows.

#include "FrameCodec.h"
#include "FrameCollector.h"
#include "MosquittoBroker.h"
#include "ProgramRun.h"
#include "SimulatorProcess.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/stat.h>

namespace {

const char* const Cli = RV7350_CLI;
const char* const Sim = RV7350_SIM;
constexpr int kWaitMs = 20000;
constexpr int kRunMs = 30000;
const QByteArray kPassword = "Zq7-s3cret-word";

/// A working folder with a configuration of its own, and the simulator on a link in it
/// with three areas set: 1 and 3 detection, 2 exclusion, which the simulator's targets
/// cross within seconds.
class Bench
{
public:
    Bench()
    {
        QFile config(m_dir.filePath("ZPR_conf.ini"));
        m_ready = config.open(QIODevice::WriteOnly) && config.write("[comm]\nbaudrate=9600\n") > 0;
        config.close();
        m_ready = m_ready && startSimulator() && setAreas();
    }

    bool ready() const { return m_ready; }
    QString folder() const { return m_dir.path(); }
    QString link() const { return m_dir.filePath("radar"); }
    SimulatorProcess& simulator() { return *m_sim; }

    bool startSimulator(const QStringList& extra = {})
    {
        m_sim = std::make_unique<SimulatorProcess>(
            QString::fromLocal8Bit(Sim),
            QStringList{"--link", link(), "--rate", "20", "--targets", "3"} + extra);
        return m_sim->isReady();
    }
    void stopSimulator() { m_sim.reset(); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("RV7350_HOME", folder());
        env.remove("RV7350_MQTT_USER");
        env.remove("RV7350_MQTT_PASSWORD");
        return env;
    }

    /// Starts the companion in the working folder.
    void start(QProcess& cli, const QStringList& arguments,
               const QProcessEnvironment& extra = QProcessEnvironment())
    {
        QProcessEnvironment env = environment();
        for (const QString& key : extra.keys())
            env.insert(key, extra.value(key));
        cli.setProcessEnvironment(env);
        cli.setWorkingDirectory(folder());
        cli.start(QString::fromLocal8Bit(Cli), QStringList{"mqtt"} + arguments);
    }

    ProgramRun run(const QStringList& arguments,
                   const QProcessEnvironment& extra = QProcessEnvironment())
    {
        QProcessEnvironment env = environment();
        for (const QString& key : extra.keys())
            env.insert(key, extra.value(key));
        return runProgram(QString::fromLocal8Bit(Cli), QStringList{"mqtt"} + arguments, folder(),
                          kRunMs, env);
    }

    /// The module's frames in the order the frame log holds them, with their read time.
    QList<QPair<QDateTime, QByteArray>> loggedFrames() const
    {
        QStringList files;
        QDirIterator it(m_dir.filePath("log"), {"logfile_*.txt"}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        files.sort(); // one day folder, files numbered below ten
        FrameCollector collector;
        QList<QPair<QDateTime, QByteArray>> frames;
        for (const QString& path : files) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            while (!file.atEnd()) {
                const QByteArray line = file.readLine();
                const int at = line.indexOf("] RecvData:");
                if (!line.startsWith('[') || at < 0)
                    continue;
                const QDateTime time = QDateTime::fromString(
                    QString::fromLatin1(line.mid(1, at - 1)), "yyyy-MM-dd HH:mm:ss.zzz");
                const auto bytes = codec::fromHexText(line.mid(at + 11).trimmed());
                if (!bytes)
                    continue;
                for (const QByteArray& frame : collector.feed(*bytes).frames)
                    frames << qMakePair(time, frame);
            }
        }
        return frames;
    }

    /// Every file of the log, joined.
    QByteArray logText() const
    {
        QByteArray text;
        QDirIterator it(m_dir.filePath("log"), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly))
                text += file.readAll();
        }
        return text;
    }

private:
    bool setAreas()
    {
        const QList<QStringList> areas = {{"1", "--from", "-1,4", "--to", "1,1"},
                                          {"2", "--from", "-4,6", "--to", "-1.5,0", "--type", "1"},
                                          {"3", "--from", "1.5,5", "--to", "4,1"}};
        for (const QStringList& area : areas) {
            const ProgramRun run =
                runProgram(QString::fromLocal8Bit(Cli), QStringList{"set-area", link()} + area,
                           folder(), kRunMs, environment());
            if (run.status != 0)
                return false;
        }
        return true;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<SimulatorProcess> m_sim;
    bool m_ready = false;
};

/// What the module's occupancy reports in the frame log make of one topic: the state
/// after the first area read-back, then each change, with `mask` the areas that count.
QList<QByteArray> expectedStates(const QList<QPair<QDateTime, QByteArray>>& frames, int mask)
{
    QList<QByteArray> states;
    bool areasKnown = false;
    int flags = -1;
    const auto note = [&] {
        if (!areasKnown || flags < 0)
            return;
        const QByteArray state = (flags & mask) ? "ON" : "OFF";
        if (states.isEmpty() || states.last() != state)
            states << state;
    };
    for (const auto& [time, frame] : frames) {
        Q_UNUSED(time)
        const codec::Message message = codec::decode(frame);
        if (std::holds_alternative<codec::AreaAnswer>(message)) {
            areasKnown = true;
            note();
        } else if (const auto* occupancy = std::get_if<codec::AreaOccupancy>(&message)) {
            flags = occupancy->flags;
            note();
        }
    }
    return states;
}

QJsonObject parsed(const QByteArray& payload)
{
    return QJsonDocument::fromJson(payload).object();
}

bool waitForText(QProcess& process, QByteArray& said, const QByteArray& text,
                 int timeoutMs = kWaitMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // waitForReadyRead wakes for the channel being read only.
    process.setReadChannel(QProcess::StandardError);
    while (!(said += process.readAllStandardError()).contains(text) && !deadline.hasExpired() &&
           process.state() == QProcess::Running)
        process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    said += process.readAllStandardError();
    return said.contains(text);
}

/// Ends `process` by `signal` and waits (bounded) for it.
bool endWith(QProcess& process, int signal)
{
    if (::kill(pid_t(process.processId()), signal) != 0)
        return false;
    return process.waitForFinished(kWaitMs);
}

const QByteArray kTopic = "rv7350/radar_id/";

} // namespace

class TestCliMqtt : public QObject
{
    Q_OBJECT

private slots:
    void publishesPresence();
    void availability_data();
    void availability();
    void brokerGoesAndComesBack_data();
    void brokerGoesAndComesBack();
    void startFailures_data();
    void startFailures();
    void passwordNeverShown_data();
    void passwordNeverShown();
    void commandLineRefusals_data();
    void commandLineRefusals();
};

void TestCliMqtt::publishesPresence()
{
    Bench bench;
    QVERIFY(bench.ready());
    MosquittoBroker broker;
    const int plain = broker.addPlainListener();
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    MqttSubscriber live;
    QVERIFY(live.subscribe(broker.port(plain), "#"));

    QProcess cli;
    bench.start(cli, {bench.link(), "--broker",
                      QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port(plain)), "--id",
                      "Radar.ID", "--log"});
    QVERIFY(cli.waitForStarted(kWaitMs));
    // Long enough for both detection areas to change and for several targets slots.
    QTRY_VERIFY_WITH_TIMEOUT(live.payloads(kTopic + "area/1/occupied").size() >= 3 &&
                                 live.payloads(kTopic + "area/3/occupied").size() >= 2 &&
                                 live.payloads(kTopic + "targets").size() >= 6,
                             kWaitMs);
    QVERIFY(endWith(cli, SIGTERM));
    QCOMPARE(cli.exitCode(), 143);
    QTRY_COMPARE_WITH_TIMEOUT(live.payloads(kTopic + "availability"),
                              (QList<QByteArray>{"online", "offline"}), kWaitMs);

    // Each change once, in the order of the module's reports in the frame log.
    const auto frames = bench.loggedFrames();
    QVERIFY(!frames.isEmpty());
    QCOMPARE(live.payloads(kTopic + "area/1/occupied"), expectedStates(frames, 0x1));
    QCOMPARE(live.payloads(kTopic + "area/3/occupied"), expectedStates(frames, 0x4));
    QCOMPARE(live.payloads(kTopic + "occupied"), expectedStates(frames, 0x5));
    QVERIFY(live.payloads(kTopic + "area/2/occupied").isEmpty());

    // targets: at most 2 a second, each the report of its slot (the simulator sends 20).
    const QList<QByteArray> targets = live.payloads(kTopic + "targets");
    QDateTime previous;
    for (const QByteArray& payload : targets) {
        const QJsonObject o = parsed(payload);
        QCOMPARE(o.value("count").toInt(), 3);
        QCOMPARE(o.value("targets").toArray().size(), 3);
        const QDateTime time = QDateTime::fromString(o.value("time").toString(), Qt::ISODateWithMs);
        QVERIFY2(time.isValid(), payload.constData());
        // A slot's report came at most one report period (50 ms) before the slot.
        if (previous.isValid())
            QVERIFY2(previous.msecsTo(time) >= 500 - 100, payload.constData());
        previous = time;
    }

    // What stays on the broker, as a subscriber that comes later sees it.
    MqttSubscriber later;
    QVERIFY(later.subscribe(broker.port(plain), "#"));
    const QByteArrayList retainedTopics = {
        "homeassistant/binary_sensor/radar_id/room/config",
        "homeassistant/sensor/radar_id/count/config",
        "homeassistant/binary_sensor/radar_id/area1/config",
        "homeassistant/binary_sensor/radar_id/area3/config",
        kTopic + "areas",
        kTopic + "availability",
        kTopic + "occupied",
        kTopic + "area/1/occupied",
        kTopic + "area/3/occupied",
    };
    QTRY_COMPARE_WITH_TIMEOUT(later.messages().size(), retainedTopics.size(), kWaitMs);
    for (const ReceivedMessage& m : later.messages()) {
        QVERIFY2(retainedTopics.contains(m.topic), m.topic.constData());
        QVERIFY2(m.retained, m.topic.constData());
    }
    QCOMPARE(later.payloads(kTopic + "availability"), QList<QByteArray>{"offline"});
    QCOMPARE(later.payloads(kTopic + "area/1/occupied"),
             QList<QByteArray>{live.payloads(kTopic + "area/1/occupied").last()});
    // The exclusion area's entity was removed, not left from an earlier run.
    QCOMPARE(live.payloads("homeassistant/binary_sensor/radar_id/area2/config"),
             QList<QByteArray>{QByteArray()});

    const QJsonObject area1 =
        parsed(later.payloads("homeassistant/binary_sensor/radar_id/area1/config").value(0));
    QCOMPARE(area1.value("state_topic").toString(), QString(kTopic + "area/1/occupied"));
    QCOMPARE(area1.value("device_class").toString(), QString("occupancy"));
    QCOMPARE(area1.value("availability_topic").toString(), QString(kTopic + "availability"));
    QCOMPARE(area1.value("device").toObject().value("sw_version").toString(),
             QString(RV7350_VERSION));
    QCOMPARE(area1.value("device").toObject().value("model").toString(), QString("RV7350"));
    const QJsonArray areas =
        parsed(later.payloads(kTopic + "areas").value(0)).value("areas").toArray();
    QCOMPARE(areas.size(), 3);
    QCOMPARE(areas.at(1).toObject().value("type").toString(), QString("exclusion"));
    QCOMPARE(areas.at(0).toObject().value("from").toObject(),
             (QJsonObject{{"x_m", -1.0}, {"y_m", 4.0}}));
}

void TestCliMqtt::availability_data()
{
    // How the run ends: a signal, or "lost" (the device hangs up, a bare pseudo-terminal
    // that cannot come back), or "back" (the simulator's link made again, then SIGTERM).
    QTest::addColumn<QString>("end");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArrayList>("said");
    QTest::newRow("SIGTERM") << "TERM" << 143 << QByteArrayList{"online", "offline"};
    QTest::newRow("SIGINT") << "INT" << 130 << QByteArrayList{"online", "offline"};
    QTest::newRow("SIGHUP") << "HUP" << 129 << QByteArrayList{"online", "offline"};
    QTest::newRow("SIGKILL: the broker's will")
        << "KILL" << -1 << QByteArrayList{"online", "offline"};
    QTest::newRow("a lost port that cannot come back")
        << "lost" << 3 << QByteArrayList{"online", "offline"};
    QTest::newRow("a lost port that comes back")
        << "back" << 143 << QByteArrayList{"online", "offline", "online", "offline"};
}

void TestCliMqtt::availability()
{
    QFETCH(QString, end);
    QFETCH(int, status);
    QFETCH(QByteArrayList, said);
    Bench bench;
    QVERIFY(bench.ready());
    MosquittoBroker broker;
    const int plain = broker.addPlainListener();
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    MqttSubscriber live;
    QVERIFY(live.subscribe(broker.port(plain), "rv7350/+/availability"));
    const QByteArray topic = "rv7350/m1/availability";

    // The bare device cannot be followed; the link can, once the simulator makes it again.
    const QString port = end == "lost" ? bench.simulator().devicePath() : bench.link();
    QProcess cli;
    bench.start(cli, {port, "--broker",
                      QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port(plain)), "--id", "m1"});
    QVERIFY(cli.waitForStarted(kWaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(live.payloads(topic), QList<QByteArray>{"online"}, kWaitMs);
    QByteArray told;
    if (end == "lost" || end == "back") {
        bench.stopSimulator();
        if (end == "lost") {
            QVERIFY(cli.waitForFinished(kWaitMs));
        } else {
            QVERIFY(waitForText(cli, told, "waiting for it to come back"));
            QTRY_COMPARE_WITH_TIMEOUT(live.payloads(topic).size(), 2, kWaitMs);
            QVERIFY(bench.startSimulator());
            QTRY_COMPARE_WITH_TIMEOUT(live.payloads(topic).size(), 3, kWaitMs);
            QVERIFY(endWith(cli, SIGTERM));
        }
    } else {
        const int signal = end == "TERM"  ? SIGTERM
                           : end == "INT" ? SIGINT
                           : end == "HUP" ? SIGHUP
                                          : SIGKILL;
        QVERIFY(endWith(cli, signal));
    }
    if (status < 0)
        QCOMPARE(cli.exitStatus(), QProcess::CrashExit);
    else
        QCOMPARE(cli.exitCode(), status);
    QTRY_COMPARE_WITH_TIMEOUT(live.payloads(topic), said, kWaitMs);
}

void TestCliMqtt::brokerGoesAndComesBack_data()
{
    // "stopped": the broker ends, and a new one starts on the same port without the old
    // one's retained messages; "frozen": it keeps the connection and stops reading it.
    QTest::addColumn<QString>("fault");
    QTest::newRow("broker stopped and started again") << "stopped";
    QTest::newRow("broker that stops reading") << "frozen";
}

void TestCliMqtt::brokerGoesAndComesBack()
{
    QFETCH(QString, fault);
    Bench bench;
    QVERIFY(bench.ready());
    MosquittoBroker broker;
    const int plain = broker.addPlainListener();
    QVERIFY2(broker.start(), qPrintable(broker.error()));

    QProcess cli;
    bench.start(cli, {bench.link(), "--broker",
                      QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port(plain)), "--id", "m2",
                      "--log", "--rate", "100"});
    QVERIFY(cli.waitForStarted(kWaitMs));
    QByteArray told;
    {
        MqttSubscriber first;
        QVERIFY(first.subscribe(broker.port(plain), "rv7350/m2/#"));
        QTRY_VERIFY_WITH_TIMEOUT(!first.payloads("rv7350/m2/occupied").isEmpty(), kWaitMs);
    }

    // A frozen broker is let go on at every way out of the test.
    const pid_t brokerPid = pid_t(broker.pid());
    const auto thaw = qScopeGuard([&] {
        if (fault == "frozen")
            ::kill(brokerPid, SIGCONT);
    });
    QDateTime down;
    if (fault == "stopped") {
        broker.stop();
        QVERIFY(waitForText(cli, told, "lost the broker"));
        down = QDateTime::currentDateTime();
    } else {
        down = QDateTime::currentDateTime();
        QCOMPARE(::kill(brokerPid, SIGSTOP), 0);
    }
    // The line goes on without a broker that takes messages: the frame log grows by reports
    // read after the fault (a read that waited on the network would hold them back).
    const auto reportsSince = [&bench](const QDateTime& since) {
        int reports = 0;
        for (const auto& [time, frame] : bench.loggedFrames())
            if (time > since && codec::functionCode(frame) == codec::TargetReport)
                ++reports;
        return reports;
    };
    QTRY_VERIFY_WITH_TIMEOUT(reportsSince(down) >= 20, kWaitMs);
    QCOMPARE(cli.state(), QProcess::Running);

    if (fault == "stopped") {
        // The new broker has nothing retained (no persistence): every retained topic comes
        // again from the companion.
        QVERIFY2(broker.start(), qPrintable(broker.error()));
        QVERIFY(waitForText(cli, told, "the broker is back"));
        MqttSubscriber again;
        QVERIFY(again.subscribe(broker.port(plain), "#"));
        QTRY_VERIFY_WITH_TIMEOUT(
            again.payloads("rv7350/m2/availability") == QList<QByteArray>{"online"} &&
                again.payloads("rv7350/m2/occupied").size() == 1 &&
                again.payloads("rv7350/m2/areas").size() == 1 &&
                again.payloads("homeassistant/binary_sensor/m2/area1/config").size() == 1 &&
                again.payloads("homeassistant/sensor/m2/count/config").size() == 1,
            kWaitMs);
    }
    // A broker that takes nothing does not hold up the end either: the last offline is
    // waited for only within its bound.
    QVERIFY(endWith(cli, SIGTERM));
    QCOMPARE(cli.exitCode(), 143);
}

void TestCliMqtt::startFailures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("wrong password") << "password" << 7 << "refused the connection";
    QTest::newRow("unknown host") << "host" << 8 << "unknown host no-broker.invalid";
    QTest::newRow("refused port") << "port" << 8 << "Connection refused";
    QTest::newRow("TLS with a wrong CA") << "ca" << 9 << "certificate is not trusted";
    QTest::newRow("password file readable by others") << "file" << 6 << "chmod 600";
}

void TestCliMqtt::startFailures()
{
    QFETCH(QString, fault);
    QFETCH(int, status);
    QFETCH(QString, message);
    Bench bench;
    QVERIFY(bench.ready());
    MosquittoBroker broker;
    const int plain = broker.addPlainListener();
    const int tls = broker.addTlsListener();
    QVERIFY2(tls >= 0, qPrintable(broker.error()));
    QVERIFY(broker.setPassword("sensor", QString::fromLatin1(kPassword)));
    QVERIFY2(broker.start(), qPrintable(broker.error()));

    QString url = QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port(plain));
    QStringList extra;
    QProcessEnvironment env;
    env.insert("RV7350_MQTT_USER", "sensor");
    env.insert("RV7350_MQTT_PASSWORD", QString::fromLatin1(kPassword));
    if (fault == "password") {
        env.insert("RV7350_MQTT_PASSWORD", "not-the-password");
    } else if (fault == "host") {
        url = "mqtt://no-broker.invalid";
    } else if (fault == "port") {
        broker.stop();
    } else if (fault == "ca") {
        url = QStringLiteral("mqtts://127.0.0.1:%1").arg(broker.port(tls));
        extra << "--cafile" << broker.otherCaFile();
    } else if (fault == "file") {
        const QString file = bench.folder() + "/password";
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kPassword + '\n');
        f.close();
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0644), 0);
        extra << "--password-file" << file;
    }
    const ProgramRun run =
        bench.run(QStringList{bench.link(), "--broker", url, "--id", "m3"} + extra, env);
    QVERIFY(run.finished);
    QCOMPARE(run.status, status);
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    QVERIFY2(!run.err.contains(kPassword), run.err.constData());
    // The broker comes first: a fault there leaves the device alone.
    QVERIFY2(!run.err.contains("cannot open"), run.err.constData());
}

void TestCliMqtt::passwordNeverShown_data()
{
    QTest::addColumn<bool>("fromFile");
    QTest::newRow("--password-file") << true;
    QTest::newRow("RV7350_MQTT_PASSWORD") << false;
}

void TestCliMqtt::passwordNeverShown()
{
    QFETCH(bool, fromFile);
    Bench bench;
    QVERIFY(bench.ready());
    MosquittoBroker broker;
    const int plain = broker.addPlainListener();
    QVERIFY(broker.setPassword("sensor", QString::fromLatin1(kPassword)));
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    MqttSubscriber live;
    QVERIFY(live.subscribe(broker.port(plain), "rv7350/#", "sensor", kPassword));

    QStringList arguments{
        bench.link(), "--broker", QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port(plain)),
        "--id",       "m4",       "--user",
        "sensor",     "--log",    "--verbose"};
    QProcessEnvironment env;
    if (fromFile) {
        const QString file = bench.folder() + "/password";
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kPassword + '\n');
        f.close();
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0600), 0);
        arguments << "--password-file" << file;
    } else {
        env.insert("RV7350_MQTT_PASSWORD", QString::fromLatin1(kPassword));
    }
    QProcess cli;
    bench.start(cli, arguments, env);
    QVERIFY(cli.waitForStarted(kWaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(live.payloads("rv7350/m4/availability"), QList<QByteArray>{"online"},
                              kWaitMs);
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(cli.processId()));
    QVERIFY(cmdline.open(QIODevice::ReadOnly));
    const QByteArray line = cmdline.readAll();
    QVERIFY(line.contains("--broker"));
    QVERIFY2(!line.contains(kPassword), line.constData());
    QVERIFY(endWith(cli, SIGTERM));
    QCOMPARE(cli.exitCode(), 143);
    const QByteArray err = cli.readAllStandardError();
    QVERIFY(err.contains("SendData:")); // the verbose frame log was there
    QVERIFY2(!err.contains(kPassword), err.constData());
    const QByteArray log = bench.logText();
    QVERIFY(log.contains("RecvData:"));
    QVERIFY(!log.contains(kPassword));
}

void TestCliMqtt::commandLineRefusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    const QStringList broker{"--broker", "mqtt://127.0.0.1:1"};
    QTest::newRow("--password") << (broker +
                                    QStringList{"--password", QString::fromLatin1(kPassword)})
                                << "--password is refused: a password on the command line";
    QTest::newRow("--password=") << (broker +
                                     QStringList{QString::fromLatin1("--password=" + kPassword)})
                                 << "--password is refused";
    QTest::newRow("no broker") << QStringList() << "--broker URL is needed";
    QTest::newRow("broker of another scheme")
        << QStringList{"--broker", "http://127.0.0.1"} << "--broker: ";
    QTest::newRow("rate 0") << (broker + QStringList{"--rate", "0"}) << "--rate must be";
    QTest::newRow("rate above 100") << (broker + QStringList{"--rate", "101"}) << "--rate must be";
    QTest::newRow("rate nan") << (broker + QStringList{"--rate", "nan"}) << "--rate must be";
    QTest::newRow("wildcard in the prefix")
        << (broker + QStringList{"--prefix", "a/#"}) << "--prefix must be";
    QTest::newRow("empty discovery prefix")
        << (broker + QStringList{"--discovery", ""}) << "--discovery must be";
    QTest::newRow("both discovery options")
        << (broker + QStringList{"--discovery", "ha", "--no-discovery"}) << "exclude each other";
    QTest::newRow("empty id") << (broker + QStringList{"--id", " "}) << "--id must not be empty";
}

void TestCliMqtt::commandLineRefusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const ProgramRun run = runProgram(
        QString::fromLocal8Bit(Cli), QStringList{"mqtt", "/dev/x"} + arguments, dir.path(), kRunMs);
    QVERIFY(run.finished);
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    QVERIFY2(!run.err.contains(kPassword), run.err.constData());
}

QTEST_GUILESS_MAIN(TestCliMqtt)
#include "tst_cli_mqtt.moc"
