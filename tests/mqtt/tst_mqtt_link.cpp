// The MQTT link against a real mosquitto started here: connecting and publishing, the
// retained topics after the broker came back, a broker that never reads, every failure of
// the first connection, the broker's address and the password file.

#include "BrokerAddress.h"
#include "Credentials.h"
#include "MosquittoBroker.h"
#include "MqttLink.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using mqtt::Failure;
using mqtt::LinkOptions;
using mqtt::MqttLink;

Q_DECLARE_METATYPE(mqtt::Failure)

namespace {

constexpr int kWaitMs = 15000;
// A reconnect after the broker came back takes at most the back-off's first steps.
constexpr int kReconnectWaitMs = 30000;

LinkOptions plainOptions(quint16 port)
{
    LinkOptions options;
    options.broker = {QStringLiteral("127.0.0.1"), port, false};
    options.clientId = "rv7350-test";
    return options;
}

/// Accepts one client, answers its CONNECT with a CONNACK and then reads nothing more.
class DeafBroker
{
public:
    DeafBroker()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        ::setsockopt(m_listen, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listen, 1);
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~DeafBroker()
    {
        ::shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        if (m_client >= 0)
            ::close(m_client);
        ::close(m_listen);
    }
    quint16 port() const { return m_port; }

private:
    void serve()
    {
        m_client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (m_client < 0)
            return;
        // CONNECT: the fixed header's byte, the remaining length, then that many bytes.
        unsigned char byte = 0;
        if (::read(m_client, &byte, 1) != 1)
            return;
        quint32 length = 0;
        int shift = 0;
        do {
            if (::read(m_client, &byte, 1) != 1)
                return;
            length |= quint32(byte & 0x7f) << shift;
            shift += 7;
        } while (byte & 0x80);
        QByteArray body(int(length), '\0');
        for (int got = 0; got < int(length);) {
            const ssize_t n = ::read(m_client, body.data() + got, length - got);
            if (n <= 0)
                return;
            got += int(n);
        }
        const unsigned char connack[] = {0x20, 0x02, 0x00, 0x00};
        (void)::write(m_client, connack, sizeof connack);
    }

    int m_listen = -1;
    int m_client = -1;
    quint16 m_port = 0;
    std::thread m_thread;
};

} // namespace

class TestMqttLink : public QObject
{
    Q_OBJECT

private slots:
    void brokerAddress_data();
    void brokerAddress();
    void passwordFile_data();
    void passwordFile();
    void connectsAndPublishes_data();
    void connectsAndPublishes();
    void firstConnectionFailures_data();
    void firstConnectionFailures();
    void retainedTopicsComeBackAfterTheBrokerDid();
    void deafBrokerNeverHoldsPublish();
    void finishKeepsTheWillFromBeingSent();
};

void TestMqttLink::brokerAddress_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("reason"); // a part of the refusal

    QTest::newRow("plain default port") << "mqtt://broker.lan" << true << "broker.lan" << 1883 << false << "";
    QTest::newRow("TLS default port") << "mqtts://broker.lan" << true << "broker.lan" << 8883 << true << "";
    QTest::newRow("port") << "mqtt://10.0.0.2:1884" << true << "10.0.0.2" << 1884 << false << "";
    QTest::newRow("scheme in capitals") << "MQTTS://h:1" << true << "h" << 1 << true << "";
    QTest::newRow("trailing slash") << "mqtt://h/" << true << "h" << 1883 << false << "";
    QTest::newRow("IPv6") << "mqtt://[::1]:1885" << true << "::1" << 1885 << false << "";
    QTest::newRow("IPv6 default port") << "mqtts://[fe80::1]" << true << "fe80::1" << 8883 << true << "";
    QTest::newRow("IPv6 without brackets") << "mqtt://::1" << false << "" << 0 << false << "brackets";
    QTest::newRow("brackets around no IPv6") << "mqtt://[broker]:1" << false << "" << 0 << false << "not an IPv6";
    QTest::newRow("unclosed bracket") << "mqtt://[::1:1883" << false << "" << 0 << false << "closing bracket";
    QTest::newRow("other scheme") << "http://h" << false << "" << 0 << false << "mqtt://HOST";
    QTest::newRow("no scheme") << "broker.lan:1883" << false << "" << 0 << false << "mqtt://HOST";
    QTest::newRow("no host") << "mqtt://:1883" << false << "" << 0 << false << "no host";
    QTest::newRow("empty") << "mqtt://" << false << "" << 0 << false << "no host";
    QTest::newRow("port 0") << "mqtt://h:0" << false << "" << 0 << false << "1 to 65535";
    QTest::newRow("port too large") << "mqtt://h:65536" << false << "" << 0 << false << "1 to 65535";
    QTest::newRow("port with sign") << "mqtt://h:+80" << false << "" << 0 << false << "1 to 65535";
    QTest::newRow("port not a number") << "mqtt://h:x" << false << "" << 0 << false << "1 to 65535";
    QTest::newRow("colon without port") << "mqtt://h:" << false << "" << 0 << false << "no port";
    QTest::newRow("path") << "mqtt://h/topic" << false << "" << 0 << false << "no path";
    QTest::newRow("blank in host") << "mqtt://a b" << false << "" << 0 << false << "blank";
    QTest::newRow("credentials in the address") << "mqtt://u:s3cret@h" << false << "" << 0 << false << "--user";
}

void TestMqttLink::brokerAddress()
{
    QFETCH(QString, url);
    QFETCH(bool, valid);
    QString why = QStringLiteral("stale");
    const auto broker = mqtt::parseBroker(url, &why);
    QCOMPARE(broker.has_value(), valid);
    if (valid) {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(bool, tls);
        QCOMPARE(broker->host, host);
        QCOMPARE(int(broker->port), port);
        QCOMPARE(broker->tls, tls);
        QVERIFY(why.isEmpty());
    } else {
        QFETCH(QString, reason);
        QVERIFY2(why.contains(reason), qPrintable(why));
        QVERIFY2(!why.contains(QLatin1String("s3cret")), qPrintable(why));
    }
}

void TestMqttLink::passwordFile_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("otherOwner");
    QTest::addColumn<QByteArray>("expected"); // null: refused

    QTest::addColumn<QString>("reason");

    QTest::newRow("0600") << QByteArray("Zq7 secret\n") << 0600 << false << QByteArray("Zq7 secret") << "";
    QTest::newRow("0400, no newline") << QByteArray("Zq7secret") << 0400 << false << QByteArray("Zq7secret") << "";
    QTest::newRow("CRLF") << QByteArray("Zq7secret\r\n") << 0600 << false << QByteArray("Zq7secret") << "";
    QTest::newRow("0640 group reads") << QByteArray("Zq7secret\n") << 0640 << false << QByteArray() << "chmod 600";
    QTest::newRow("0604 others read") << QByteArray("Zq7secret\n") << 0604 << false << QByteArray() << "chmod 600";
    QTest::newRow("0620 group writes") << QByteArray("Zq7secret\n") << 0620 << false << QByteArray() << "chmod 600";
    QTest::newRow("another owner") << QByteArray("Zq7secret\n") << 0600 << true << QByteArray() << "another user";
    QTest::newRow("missing") << QByteArray() << 0600 << false << QByteArray() << "No such file";
    QTest::newRow("empty line: no password") << QByteArray("\n") << 0600 << false << QByteArray("") << "";
    QTest::newRow("two lines") << QByteArray("Zq7secret\nZq7secret\n") << 0600 << false << QByteArray() << "more than one line";
}

void TestMqttLink::passwordFile()
{
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(bool, otherOwner);
    QFETCH(QByteArray, expected);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("password"));
    if (!content.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    }
    if (otherOwner) {
        const passwd* nobody = ::getpwnam("nobody");
        if (::geteuid() != 0 || !nobody)
            QSKIP("giving a file to another user needs root and the user nobody");
        QCOMPARE(::chown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    QByteArray password = "untouched";
    QString why;
    QCOMPARE(mqtt::readPasswordFile(path, &password, &why), !expected.isNull());
    if (!expected.isNull()) {
        QCOMPARE(password, expected);
        QVERIFY(why.isEmpty());
    } else {
        QVERIFY2(why.contains(reason) && why.contains(path), qPrintable(why));
        QVERIFY2(!why.contains(QLatin1String("Zq7")), qPrintable(why));
        QCOMPARE(password, QByteArray("untouched"));
    }
}

void TestMqttLink::connectsAndPublishes_data()
{
    QTest::addColumn<bool>("mqtt5");
    QTest::addColumn<QString>("names"); // the TLS certificate's names; empty: plain
    QTest::addColumn<bool>("insecure");
    QTest::addColumn<bool>("withPassword");

    QTest::newRow("MQTT 3.1.1") << false << "" << false << false;
    QTest::newRow("MQTT 5") << true << "" << false << false;
    QTest::newRow("user and password") << false << "" << false << true;
    QTest::newRow("MQTT 5, user and password") << true << "" << false << true;
    QTest::newRow("TLS") << false << "IP:127.0.0.1" << false << false;
    QTest::newRow("TLS, another name, insecure") << false << "DNS:elsewhere.invalid" << true << false;
}

void TestMqttLink::connectsAndPublishes()
{
    QFETCH(bool, mqtt5);
    QFETCH(QString, names);
    QFETCH(bool, insecure);
    QFETCH(bool, withPassword);

    MosquittoBroker broker;
    const int plain = broker.addPlainListener();
    const int tls = names.isEmpty() ? -1 : broker.addTlsListener(names);
    QVERIFY2(names.isEmpty() || tls >= 0, qPrintable(broker.error()));
    if (withPassword)
        QVERIFY2(broker.setPassword(QStringLiteral("sensor"), QStringLiteral("Zq7 right")),
                 qPrintable(broker.error()));
    QVERIFY2(broker.start(), qPrintable(broker.error()));

    MqttSubscriber subscriber;
    QVERIFY(withPassword ? subscriber.subscribe(broker.port(plain), "t/#", "sensor", "Zq7 right")
                         : subscriber.subscribe(broker.port(plain), "t/#"));

    LinkOptions options = plainOptions(broker.port(tls >= 0 ? tls : plain));
    options.mqtt5 = mqtt5;
    options.broker.tls = tls >= 0;
    options.caFile = broker.caFile();
    options.insecure = insecure;
    if (withPassword) {
        options.user = "sensor";
        options.password = "Zq7 right";
    }
    MqttLink link(options);
    QSignalSpy changes(&link, &MqttLink::connectionChanged);
    QString why;
    QCOMPARE(link.start(5s, &why), Failure::None);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QVERIFY(link.isConnected());

    link.publish("t/state", "ON", 1, true);
    link.publish("t/targets", "{\"count\":1}", 0, false);
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.payloads("t/state"), QList<QByteArray>{"ON"}, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.payloads("t/targets"),
                              QList<QByteArray>{"{\"count\":1}"}, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 1, kWaitMs);
    QCOMPARE(changes.at(0).at(0).toBool(), true);
    QCOMPARE(link.dropped(), quint64(0));
}

void TestMqttLink::firstConnectionFailures_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<QString>("reason");

    QTest::newRow("wrong password") << "password" << Failure::AuthRefused << "refused the connection";
    QTest::newRow("wrong password, MQTT 5") << "password5" << Failure::AuthRefused << "refused the connection";
    QTest::newRow("unknown host") << "unknown host" << Failure::Unreachable << "unknown host nonexistent.invalid";
    QTest::newRow("refused port") << "refused" << Failure::Unreachable << "Connection refused";
    QTest::newRow("no answer") << "silent" << Failure::Unreachable << "no answer from the broker";
    QTest::newRow("TLS, wrong CA") << "wrong CA" << Failure::Tls << "certificate is not trusted";
    QTest::newRow("TLS, host name mismatch") << "mismatch" << Failure::Tls << "does not name the host 127.0.0.1";
    QTest::newRow("TLS to a plain listener") << "plain" << Failure::Tls << "TLS with the broker";
}

void TestMqttLink::firstConnectionFailures()
{
    QFETCH(QString, setup);
    QFETCH(Failure, failure);
    QFETCH(QString, reason);

    MosquittoBroker broker;
    const int plain = broker.addPlainListener();
    int tls = -1;
    if (setup == QLatin1String("wrong CA"))
        tls = broker.addTlsListener();
    else if (setup == QLatin1String("mismatch"))
        tls = broker.addTlsListener(QStringLiteral("DNS:elsewhere.invalid"));
    if (setup.startsWith(QLatin1String("password")))
        QVERIFY(broker.setPassword(QStringLiteral("sensor"), QStringLiteral("right")));
    QVERIFY2(broker.start(), qPrintable(broker.error()));

    // A socket that listens but is never accepted: the TCP connection opens, nobody answers.
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    QCOMPARE(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    QCOMPARE(::listen(silent, 1), 0);
    QCOMPARE(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const quint16 silentPort = ntohs(address.sin_port);

    LinkOptions options = plainOptions(broker.port(tls >= 0 ? tls : plain));
    options.user = "sensor";
    options.password = "Zq7wrong";
    options.mqtt5 = setup == QLatin1String("password5");
    options.broker.tls = tls >= 0 || setup == QLatin1String("plain");
    if (tls >= 0)
        options.caFile = setup == QLatin1String("wrong CA") ? broker.otherCaFile() : broker.caFile();
    if (setup == QLatin1String("unknown host"))
        options.broker.host = QStringLiteral("nonexistent.invalid");
    if (setup == QLatin1String("silent"))
        options.broker.port = silentPort;
    if (setup == QLatin1String("refused")) {
        broker.stop();
    }

    MqttLink link(options);
    QSignalSpy changes(&link, &MqttLink::connectionChanged);
    QString why;
    QCOMPARE(link.start(setup == QLatin1String("silent") ? 300ms : 5000ms, &why), failure);
    ::close(silent);
    QVERIFY2(why.contains(reason), qPrintable(why));
    QVERIFY2(!why.contains(QLatin1String("Zq7")), qPrintable(why));
    QVERIFY(!link.isConnected());
    // Nothing runs on after a failed start: publishing is a no-op, finishing says so.
    link.publish("t/state", "ON", 1, true);
    QVERIFY(!link.finish("t/availability", "offline", 100ms));
    QCoreApplication::processEvents();
    QCOMPARE(changes.count(), 0);
}

void TestMqttLink::retainedTopicsComeBackAfterTheBrokerDid()
{
    MosquittoBroker broker;
    const int plain = broker.addPlainListener();
    QVERIFY2(broker.start(), qPrintable(broker.error()));

    MqttLink link(plainOptions(broker.port(plain)));
    QSignalSpy changes(&link, &MqttLink::connectionChanged);
    QThread* signalThread = nullptr;
    connect(&link, &MqttLink::connectionChanged, this,
            [&signalThread] { signalThread = QThread::currentThread(); });
    QString why;
    QCOMPARE(link.start(5s, &why), Failure::None);
    QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 1, kWaitMs);

    // "a/removed" sorts first, so once "z/state" arrives its republish has been handled.
    link.publish("a/removed", "entity", 1, true);
    link.publish("z/state", "ON", 1, true);
    link.publish("z/qos0", "kept", 0, true);
    {
        MqttSubscriber before;
        QVERIFY(before.subscribe(broker.port(plain), "#"));
        QTRY_COMPARE_WITH_TIMEOUT(before.payloads("z/state"), QList<QByteArray>{"ON"}, kWaitMs);
    }

    broker.stop();
    QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 2, kWaitMs);
    QCOMPARE(changes.at(1).at(0).toBool(), false);
    QVERIFY2(changes.at(1).at(1).toString().contains(QLatin1String("lost")),
             qPrintable(changes.at(1).at(1).toString()));
    QCOMPARE(signalThread, QThread::currentThread());
    QVERIFY(!link.isConnected());

    // While the broker is away: the newest retained state is kept, the rest is dropped.
    link.publish("z/state", "OFF", 1, true);
    link.publish("a/removed", "", 1, true);
    link.publish("z/targets", "lost while away", 0, false);
    QCOMPARE(link.dropped(), quint64(0));

    QVERIFY2(broker.start(), qPrintable(broker.error()));
    MqttSubscriber after;
    QVERIFY(after.subscribe(broker.port(plain), "#"));
    QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 3, kReconnectWaitMs);
    QCOMPARE(changes.at(2).at(0).toBool(), true);
    QTRY_COMPARE_WITH_TIMEOUT(after.payloads("z/state"), QList<QByteArray>{"OFF"}, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(after.payloads("z/qos0"), QList<QByteArray>{"kept"}, kWaitMs);
    // The removal was said again (live, or nothing retained), never the old entity.
    for (const QByteArray& payload : after.payloads("a/removed"))
        QCOMPARE(payload, QByteArray());
    QVERIFY(after.payloads("z/targets").isEmpty());

    QVERIFY(link.finish("z/availability", "offline", 5s));
    QTRY_COMPARE_WITH_TIMEOUT(after.payloads("z/availability"), QList<QByteArray>{"offline"},
                              kWaitMs);
}

void TestMqttLink::deafBrokerNeverHoldsPublish()
{
    DeafBroker deaf;
    LinkOptions options = plainOptions(deaf.port());
    options.queueLimit = 50;
    MqttLink link(options);
    QSignalSpy notices(&link, &MqttLink::notice);
    QString why;
    QCOMPARE(link.start(5s, &why), Failure::None);

    const QByteArray payload(4096, 'x');
    constexpr int kOffered = 5000;
    for (int i = 0; i < kOffered; ++i) {
        link.publish("t/targets", payload, 0, false);
        if (i % 100 == 0)
            link.publish("t/state", QByteArray::number(i), 1, true);
    }
    // 20 MB cannot have left through a socket nobody reads.
    QVERIFY(link.dropped() > 0);
    QVERIFY(link.dropped() < quint64(kOffered + kOffered / 100));
    QCOMPARE(notices.count(), 1);
    QCOMPARE(notices.at(0).at(0).toString(), MqttLink::firstDropText());
    QVERIFY(MqttLink::firstDropText().startsWith(QLatin1String("broker not reading")));

    QVERIFY(!link.finish("t/availability", "offline", 300ms));
    QCOMPARE(notices.count(), 2);
    QCOMPARE(notices.at(1).at(0).toString(),
             QStringLiteral("broker not reading: %1 messages dropped").arg(link.dropped()));
}

void TestMqttLink::finishKeepsTheWillFromBeingSent()
{
    MosquittoBroker broker;
    const int plain = broker.addPlainListener();
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    MqttSubscriber subscriber;
    QVERIFY(subscriber.subscribe(broker.port(plain), "w/#"));

    LinkOptions options = plainOptions(broker.port(plain));
    options.willTopic = "w/availability";
    options.willPayload = "will";
    {
        MqttLink link(options);
        QString why;
        QCOMPARE(link.start(5s, &why), Failure::None);
        link.publish("w/availability", "online", 1, true);
        QVERIFY(link.finish("w/availability", "bye", 5s));
        QVERIFY(!link.isConnected());
    }
    // The broker has closed the connection once it logs the client's clean disconnect; a
    // will would have been sent by then.
    QTRY_VERIFY_WITH_TIMEOUT(broker.log().contains("Client rv7350-test disconnected."), kWaitMs);
    MqttSubscriber late;
    QVERIFY(late.subscribe(broker.port(plain), "w/#"));
    QTRY_COMPARE_WITH_TIMEOUT(late.payloads("w/availability"), QList<QByteArray>{"bye"}, kWaitMs);
    QCOMPARE(subscriber.payloads("w/availability"), (QList<QByteArray>{"online", "bye"}));
}

QTEST_GUILESS_MAIN(TestMqttLink)
#include "tst_mqtt_link.moc"
