#pragma once

#include "BrokerAddress.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstddef>
#include <memory>

namespace mqtt {

/// How the link connects. The will is retained and QoS 1; the session is clean.
struct LinkOptions
{
    BrokerAddress broker;
    QByteArray clientId;
    QByteArray user;
    /// Never logged, echoed or put into a message.
    QByteArray password;
    /// MQTT 5 in place of MQTT 3.1.1.
    bool mqtt5 = false;
    /// For TLS: the CA certificates to trust; empty takes the system's store (/etc/ssl/certs).
    QString caFile;
    /// For TLS: skips only the check that the certificate names the host.
    bool insecure = false;
    int keepaliveSeconds = 30;
    /// No will when empty.
    QByteArray willTopic;
    QByteArray willPayload;
    /// Messages handed to the network and not yet sent (QoS 0) or acknowledged (QoS 1) at
    /// most; further messages are dropped and counted.
    std::size_t queueLimit = 1000;
};

/// Why the first connection failed.
enum class Failure
{
    None,
    /// The broker refused the user name or password, or the client is not authorised.
    AuthRefused,
    /// Unknown host, refused connection, no answer in time, or another refusal.
    Unreachable,
    /// The TLS handshake failed: certificate not trusted, wrong host name, no TLS there.
    Tls,
};

class MqttLinkPrivate;

/// A connection to an MQTT broker that keeps itself up and never holds its caller.
///
/// After `start` the network runs on libmosquitto's own thread; later losses are retried
/// there with back-off from 1 s growing to 60 s, and each change of the connection is told
/// by `connectionChanged` on the thread the link lives in. `publish` only hands a message
/// over: the newest retained message of each topic is remembered and sent again after every
/// reconnect; while the link is down, other messages are dropped (not counted); while more
/// than `queueLimit` messages wait for the network (a broker that does not read), further
/// ones are dropped and counted, told once by `notice` at the first drop and with the count
/// by `finish` (or the destructor). Create, use and destroy it on one thread.
class MqttLink : public QObject
{
    Q_OBJECT

public:
    explicit MqttLink(const LinkOptions& options, QObject* parent = nullptr);
    /// Disconnects (without publishing anything) and stops the network thread.
    ~MqttLink() override;

    /// Makes the first connection and waits for the broker's answer, at most `timeout`.
    /// On failure `why` tells what happened (without the password) and nothing keeps
    /// running; on success the network thread takes over. Call once.
    Failure start(std::chrono::milliseconds timeout, QString* why);

    /// Hands one message to the network without waiting for it. `qos` is 0 or 1.
    void publish(const QByteArray& topic, const QByteArray& payload, int qos, bool retain);

    /// Publishes a last retained QoS 1 message, waits at most `timeout` for the broker to
    /// acknowledge it, then disconnects cleanly (so the broker does not send the will) and
    /// stops the network thread. Returns whether the acknowledgement came. Tells the drop
    /// count by `notice` when messages were dropped. Later calls do nothing and return false.
    bool finish(const QByteArray& topic, const QByteArray& payload,
                std::chrono::milliseconds timeout);

    /// Messages dropped because too many waited for the network.
    quint64 dropped() const;
    bool isConnected() const;

    /// The line told at the first drop, and the one with the count at the end.
    static QString firstDropText();
    static QString dropCountText(quint64 count);

signals:
    /// The connection came up (`why` empty) or was lost (`why` says how); the link retries.
    void connectionChanged(bool up, const QString& why);
    /// A line for standard error (the drop notices).
    void notice(const QString& line);

private:
    friend class MqttLinkPrivate;
    std::unique_ptr<MqttLinkPrivate> d;
};

} // namespace mqtt
