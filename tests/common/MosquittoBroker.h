#pragma once

// A private mosquitto broker for a test, and a subscriber to read what reaches it.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <mutex>

class QProcess;
struct mosquitto;

/// Debian's `mosquitto` run on 127.0.0.1 with a generated configuration in a temporary
/// folder of its own: plain and TLS listeners on free ports, anonymous clients or a password
/// file, no persistence (a stopped broker forgets every retained message). `stop` and `start`
/// again keep the ports. The broker is ended by its pid at destruction.
class MosquittoBroker
{
public:
    MosquittoBroker();
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    /// Adds a plain listener and returns its index; call before the first `start`.
    int addPlainListener();
    /// Adds a TLS listener whose server certificate, signed by `caFile()`, holds the names
    /// `subjectAltNames` (as openssl writes them: "IP:127.0.0.1", "DNS:broker.test").
    int addTlsListener(const QString& subjectAltNames = QStringLiteral("IP:127.0.0.1"));
    /// Only `user` with `password` may connect (no anonymous clients); through
    /// `mosquitto_passwd -b`.
    bool setPassword(const QString& user, const QString& password);

    /// Starts the broker and waits (bounded) until every listener accepts connections.
    bool start();
    /// Ends the broker (SIGTERM to its pid) and waits for it.
    void stop();
    bool isRunning() const;

    quint16 port(int listener) const;
    qint64 pid() const;
    /// The CA that signed the TLS listeners' certificates, and one that signed nothing.
    QString caFile() const { return m_dir.filePath(QStringLiteral("ca.crt")); }
    QString otherCaFile() const { return m_dir.filePath(QStringLiteral("other-ca.crt")); }
    /// The broker's own log so far, for a failure's message.
    QByteArray log() const;
    QString folder() const { return m_dir.path(); }
    QString error() const { return m_error; }

private:
    struct Listener
    {
        quint16 port = 0;
        bool tls = false;
        QString certificate;
        QString key;
    };
    bool makeCa(const QString& name);
    bool run(const QString& program, const QStringList& arguments);
    bool writeConfiguration();

    QTemporaryDir m_dir;
    QList<Listener> m_listeners;
    bool m_withPassword = false;
    bool m_caMade = false;
    std::unique_ptr<QProcess> m_process;
    QString m_error;
};

/// One message as a subscriber received it.
struct ReceivedMessage
{
    QByteArray topic;
    QByteArray payload;
    bool retained = false;
};

/// A libmosquitto subscriber on its own network thread that records every message of its
/// subscriptions. Thread-safe to read while it runs.
class MqttSubscriber
{
public:
    MqttSubscriber();
    ~MqttSubscriber();
    MqttSubscriber(const MqttSubscriber&) = delete;
    MqttSubscriber& operator=(const MqttSubscriber&) = delete;

    /// Connects to 127.0.0.1:`port` (optionally with a user and password) and subscribes to
    /// `filter` at QoS 1; waits (bounded) for the broker's acknowledgement.
    bool subscribe(quint16 port, const QByteArray& filter, const QByteArray& user = QByteArray(),
                   const QByteArray& password = QByteArray());

    QList<ReceivedMessage> messages() const;
    /// Payloads received on `topic`, in order.
    QList<QByteArray> payloads(const QByteArray& topic) const;

private:
    static void onConnect(mosquitto*, void* obj, int rc);
    static void onSubscribe(mosquitto*, void* obj, int, int, const int*);
    static void onMessage(mosquitto*, void* obj, const struct mosquitto_message* message);

    mosquitto* m_mosq = nullptr;
    QByteArray m_filter;
    mutable std::mutex m_mutex;
    QList<ReceivedMessage> m_messages;
    bool m_subscribed = false;
    int m_connectCode = -1;
};
