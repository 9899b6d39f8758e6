#include "MqttLink.h"

#include <QFile>
#include <QSocketNotifier>

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace mqtt {

namespace {

constexpr unsigned kReconnectFirstSeconds = 1;
constexpr unsigned kReconnectMaxSeconds = 60;
// The first connection is driven in slices so that its deadline holds.
constexpr std::chrono::milliseconds kLoopSlice{100};
// How long a clean disconnect may take before the socket is shut.
constexpr std::chrono::milliseconds kDisconnectBound{1000};
const char* const kSystemCaPath = "/etc/ssl/certs";

// CONNACK return codes of MQTT 3.1.1 and reason codes of MQTT 5 that refuse the credentials.
constexpr int kConnackBadCredentials = 4;
constexpr int kConnackNotAuthorised = 5;
constexpr int kReasonBadCredentials = 0x86;
constexpr int kReasonNotAuthorised = 0x87;
constexpr int kReasonBadAuthenticationMethod = 0x8C;

void initLibraryOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

bool refusesCredentials(int code)
{
    return code == kConnackBadCredentials || code == kConnackNotAuthorised ||
           code == kReasonBadCredentials || code == kReasonNotAuthorised ||
           code == kReasonBadAuthenticationMethod;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

class MqttLinkPrivate
{
public:
    struct Retained
    {
        QByteArray payload;
        int qos = 0;
    };

    MqttLinkPrivate(MqttLink* link, const LinkOptions& options) : q(link), opt(options) {}

    static MqttLinkPrivate* self(void* obj) { return static_cast<MqttLinkPrivate*>(obj); }

    static void onConnect(mosquitto*, void* obj, int code) { self(obj)->connected(code); }
    static void onDisconnect(mosquitto*, void* obj, int code) { self(obj)->disconnected(code); }
    static void onPublish(mosquitto*, void* obj, int mid) { self(obj)->published(mid); }
    static void onLog(mosquitto* m, void* obj, int level, const char* text)
    {
        self(obj)->logged(m, level, text);
    }

    void connected(int code);
    void disconnected(int code);
    void published(int mid);
    void logged(mosquitto* m, int level, const char* text);

    /// Hands a message to libmosquitto; false when the in-flight bound refused it.
    bool handOver(const QByteArray& topic, const QByteArray& payload, int qos, bool retain,
                  int* midOut = nullptr);
    void tell(bool up, const QString& why);
    void deliver();
    void stopNetwork();
    Failure fail(Failure failure, const QString& reason, QString* why);

    MqttLink* q;
    const LinkOptions opt;
    mosquitto* mosq = nullptr;

    mutable std::mutex mutex;
    std::condition_variable changed;
    // Guarded by `mutex`:
    std::map<QByteArray, Retained> retained;
    std::map<int, int> inFlight; // message id -> QoS
    std::set<int> earlyAcks;     // acknowledged before publish() had recorded them
    bool connackSeen = false;
    int connackCode = -1;
    QString tlsDetail;
    // Connection changes on their way to the owner's thread, woken through `wake`: no Qt
    // object crosses the threads, so every hand-over is under `mutex`.
    std::deque<std::pair<bool, QString>> changes;
    int wake[2] = {-1, -1};
    QSocketNotifier* notifier = nullptr;

    std::atomic<bool> isUp{false};
    std::atomic<bool> closing{false};
    std::atomic<quint64> dropped{0};

    // The owner's thread alone:
    bool started = false;
    bool finished = false;
    bool dropTold = false;
};

void MqttLinkPrivate::connected(int code)
{
    std::vector<std::pair<QByteArray, Retained>> again;
    {
        std::lock_guard<std::mutex> lock(mutex);
        connackSeen = true;
        connackCode = code;
        if (code == 0) {
            isUp = true;
            again.assign(retained.begin(), retained.end());
        }
    }
    changed.notify_all();
    if (code != 0)
        return;
    // What the broker held may be gone (a broker without persistence): every retained
    // topic is said again.
    for (const auto& [topic, message] : again) {
        if (!handOver(topic, message.payload, message.qos, true))
            ++dropped;
    }
    tell(true, QString());
}

void MqttLinkPrivate::disconnected(int code)
{
    bool wasUp = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        wasUp = isUp.exchange(false);
        // libmosquitto forgets unsent QoS 0 messages with the connection; QoS 1 ones stay
        // and are sent again after the reconnect.
        for (auto it = inFlight.begin(); it != inFlight.end();) {
            it = it->second == 0 ? inFlight.erase(it) : std::next(it);
        }
    }
    changed.notify_all();
    if (wasUp && !closing) {
        tell(false, QStringLiteral("connection to the broker %1 lost: %2")
                        .arg(brokerText(opt.broker), QString::fromUtf8(mosquitto_strerror(code))));
    }
}

void MqttLinkPrivate::published(int mid)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (inFlight.erase(mid) == 0)
            earlyAcks.insert(mid);
    }
    changed.notify_all();
}

void MqttLinkPrivate::logged(mosquitto* m, int level, const char* text)
{
    if (!(level & MOSQ_LOG_ERR))
        return;
    // The verification's own reason is only known while the handshake's SSL object lives,
    // which is while libmosquitto logs its failure.
    QString detail;
    if (auto* ssl = static_cast<SSL*>(mosquitto_ssl_get(m))) {
        const long result = SSL_get_verify_result(ssl);
        if (result == X509_V_ERR_UNSPECIFIED && !opt.insecure) {
            // libmosquitto's own check of the host name fails the verification this way.
            detail =
                QStringLiteral("the certificate does not name the host %1").arg(opt.broker.host);
        } else if (result != X509_V_OK) {
            detail = QStringLiteral("the broker's certificate is not trusted (%1)")
                         .arg(QString::fromUtf8(X509_verify_cert_error_string(result)));
        }
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (!detail.isEmpty())
        tlsDetail = detail;
    else if (tlsDetail.isEmpty() && text && std::strncmp(text, "OpenSSL Error", 13) == 0)
        tlsDetail = QString::fromUtf8(text);
}

bool MqttLinkPrivate::handOver(const QByteArray& topic, const QByteArray& payload, int qos,
                               bool retain, int* midOut)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (inFlight.size() >= opt.queueLimit)
            return false;
    }
    int mid = 0;
    const int rc = mosquitto_publish(mosq, &mid, topic.constData(), payload.size(),
                                     payload.constData(), qos, retain);
    if (rc != MOSQ_ERR_SUCCESS)
        return true; // the connection went meanwhile: not a broker that does not read
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (earlyAcks.erase(mid) == 0)
            inFlight[mid] = qos;
    }
    if (midOut)
        *midOut = mid;
    return true;
}

void MqttLinkPrivate::tell(bool up, const QString& why)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        changes.emplace_back(up, why);
    }
    const char byte = 1;
    // A full pipe already holds a wake-up.
    (void)!::write(wake[1], &byte, 1);
}

void MqttLinkPrivate::deliver()
{
    char bytes[64];
    while (::read(wake[0], bytes, sizeof bytes) > 0) {
    }
    std::deque<std::pair<bool, QString>> due;
    {
        std::lock_guard<std::mutex> lock(mutex);
        due.swap(changes);
    }
    for (const auto& [up, why] : due)
        emit q->connectionChanged(up, why);
}

void MqttLinkPrivate::stopNetwork()
{
    if (!mosq)
        return;
    closing = true;
    const bool wasUp = isUp;
    mosquitto_disconnect(mosq);
    if (started && wasUp) {
        // The network thread ends once its DISCONNECT is written; a broker that does not
        // read keeps it from being written, so after a bound the socket is shut under it.
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, kDisconnectBound, [this] { return !isUp; })) {
            lock.unlock();
            ::shutdown(mosquitto_socket(mosq), SHUT_RDWR);
        }
    }
    if (started) {
        // Down, the thread may sit in a connect to a host that does not answer: it is
        // cancelled there.
        mosquitto_loop_stop(mosq, !wasUp);
    }
    mosquitto_destroy(mosq);
    mosq = nullptr;
    isUp = false;
}

Failure MqttLinkPrivate::fail(Failure failure, const QString& reason, QString* why)
{
    if (why)
        *why = reason;
    if (mosq) {
        mosquitto_destroy(mosq);
        mosq = nullptr;
    }
    return failure;
}

MqttLink::MqttLink(const LinkOptions& options, QObject* parent)
    : QObject(parent), d(std::make_unique<MqttLinkPrivate>(this, options))
{
    if (::pipe2(d->wake, O_CLOEXEC | O_NONBLOCK) == 0) {
        d->notifier = new QSocketNotifier(d->wake[0], QSocketNotifier::Read, this);
        connect(d->notifier, &QSocketNotifier::activated, this, [this] { d->deliver(); });
    }
}

MqttLink::~MqttLink()
{
    d->stopNetwork();
    delete d->notifier;
    for (const int fd : d->wake) {
        if (fd >= 0)
            ::close(fd);
    }
}

Failure MqttLink::start(std::chrono::milliseconds timeout, QString* why)
{
    if (d->mosq || d->started || d->finished)
        return d->fail(Failure::Unreachable, QStringLiteral("the link was started already"), why);
    initLibraryOnce();
    const LinkOptions& opt = d->opt;
    const QString where = brokerText(opt.broker);

    d->mosq =
        mosquitto_new(opt.clientId.isEmpty() ? nullptr : opt.clientId.constData(), true, d.get());
    if (!d->mosq) {
        return d->fail(Failure::Unreachable,
                       QStringLiteral("cannot make an MQTT client: %1").arg(errnoText(errno)), why);
    }
    mosquitto* m = d->mosq;
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION,
                         opt.mqtt5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    if (!opt.user.isEmpty()) {
        mosquitto_username_pw_set(m, opt.user.constData(),
                                  opt.password.isEmpty() ? nullptr : opt.password.constData());
    }
    if (!opt.willTopic.isEmpty()) {
        const int rc = mosquitto_will_set(m, opt.willTopic.constData(), opt.willPayload.size(),
                                          opt.willPayload.constData(), 1, true);
        if (rc != MOSQ_ERR_SUCCESS) {
            return d->fail(Failure::Unreachable,
                           QStringLiteral("the last will cannot be set: %1")
                               .arg(QString::fromUtf8(mosquitto_strerror(rc))),
                           why);
        }
    }
    if (opt.broker.tls) {
        const QByteArray caFile = QFile::encodeName(opt.caFile);
        const int rc = mosquitto_tls_set(m, caFile.isEmpty() ? nullptr : caFile.constData(),
                                         caFile.isEmpty() ? kSystemCaPath : nullptr, nullptr,
                                         nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            return d->fail(Failure::Tls,
                           caFile.isEmpty()
                               ? QStringLiteral("the system's CA store %1 cannot be used")
                                     .arg(QString::fromUtf8(kSystemCaPath))
                               : QStringLiteral("the CA file %1 cannot be read").arg(opt.caFile),
                           why);
        }
        mosquitto_tls_insecure_set(m, opt.insecure);
    }
    mosquitto_reconnect_delay_set(m, kReconnectFirstSeconds, kReconnectMaxSeconds, true);
    mosquitto_connect_callback_set(m, &MqttLinkPrivate::onConnect);
    mosquitto_disconnect_callback_set(m, &MqttLinkPrivate::onDisconnect);
    mosquitto_publish_callback_set(m, &MqttLinkPrivate::onPublish);
    mosquitto_log_callback_set(m, &MqttLinkPrivate::onLog);

    const QByteArray host = opt.broker.host.toUtf8();
    errno = 0;
    int rc = mosquitto_connect_async(m, host.constData(), opt.broker.port, opt.keepaliveSeconds);
    if (rc == MOSQ_ERR_EAI) {
        return d->fail(Failure::Unreachable,
                       QStringLiteral("unknown host %1: the broker's name does not resolve")
                           .arg(opt.broker.host),
                       why);
    }
    if (rc == MOSQ_ERR_ERRNO) {
        return d->fail(
            Failure::Unreachable,
            QStringLiteral("cannot connect to the broker %1: %2").arg(where, errnoText(errno)),
            why);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        return d->fail(Failure::Unreachable,
                       QStringLiteral("cannot connect to the broker %1: %2")
                           .arg(where, QString::fromUtf8(mosquitto_strerror(rc))),
                       why);
    }

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(d->mutex);
            if (d->connackSeen)
                break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return d->fail(Failure::Unreachable,
                           QStringLiteral("no answer from the broker %1 within %2 ms")
                               .arg(where)
                               .arg(timeout.count()),
                           why);
        }
        errno = 0;
        rc = mosquitto_loop(m, static_cast<int>(std::min(left, kLoopSlice).count()), 1);
        const int error = errno;
        if (rc == MOSQ_ERR_SUCCESS)
            continue;
        std::unique_lock<std::mutex> lock(d->mutex);
        if (d->connackSeen)
            break;
        const QString detail = d->tlsDetail;
        lock.unlock();
        if (rc == MOSQ_ERR_TLS || (!detail.isEmpty() && opt.broker.tls)) {
            const QString reason =
                detail.isEmpty() ? QString::fromUtf8(mosquitto_strerror(rc)) : detail;
            return d->fail(Failure::Tls,
                           QStringLiteral("TLS with the broker %1 failed: %2").arg(where, reason),
                           why);
        }
        if (rc == MOSQ_ERR_ERRNO && error != 0) {
            return d->fail(
                Failure::Unreachable,
                QStringLiteral("cannot connect to the broker %1: %2").arg(where, errnoText(error)),
                why);
        }
        return d->fail(Failure::Unreachable,
                       QStringLiteral("cannot connect to the broker %1: %2")
                           .arg(where, QString::fromUtf8(mosquitto_strerror(rc))),
                       why);
    }

    const int code = d->connackCode;
    if (code != 0) {
        const QString text = QString::fromUtf8(opt.mqtt5 ? mosquitto_reason_string(code)
                                                         : mosquitto_connack_string(code));
        return d->fail(refusesCredentials(code) ? Failure::AuthRefused : Failure::Unreachable,
                       QStringLiteral("the broker %1 refused the connection: %2 (code %3)")
                           .arg(where, text)
                           .arg(code),
                       why);
    }

    rc = mosquitto_loop_start(m);
    if (rc != MOSQ_ERR_SUCCESS) {
        return d->fail(Failure::Unreachable,
                       QStringLiteral("cannot start the network thread: %1")
                           .arg(QString::fromUtf8(mosquitto_strerror(rc))),
                       why);
    }
    d->started = true;
    if (why)
        why->clear();
    return Failure::None;
}

void MqttLink::publish(const QByteArray& topic, const QByteArray& payload, int qos, bool retain)
{
    if (d->finished)
        return;
    if (retain) {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->retained[topic] = {payload, qos};
    }
    if (!d->mosq || !d->isUp)
        return;
    if (d->handOver(topic, payload, qos, retain))
        return;
    ++d->dropped;
    if (!d->dropTold) {
        d->dropTold = true;
        emit notice(firstDropText());
    }
}

bool MqttLink::finish(const QByteArray& topic, const QByteArray& payload,
                      std::chrono::milliseconds timeout)
{
    if (d->finished)
        return false;
    d->finished = true;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->retained[topic] = {payload, 1};
    }
    bool acknowledged = false;
    if (d->mosq && d->started && d->isUp) {
        int mid = 0;
        // The last word passes the in-flight bound: it is the one message that must go.
        const int rc = mosquitto_publish(d->mosq, &mid, topic.constData(), payload.size(),
                                         payload.constData(), 1, true);
        if (rc == MOSQ_ERR_SUCCESS) {
            std::unique_lock<std::mutex> lock(d->mutex);
            if (d->earlyAcks.erase(mid) != 0) {
                acknowledged = true;
            } else {
                d->inFlight[mid] = 1;
                acknowledged =
                    d->changed.wait_for(lock, timeout, [&] { return d->inFlight.count(mid) == 0; });
            }
        }
    }
    d->stopNetwork();
    const quint64 count = d->dropped;
    if (count > 0)
        emit notice(dropCountText(count));
    return acknowledged;
}

quint64 MqttLink::dropped() const
{
    return d->dropped;
}

bool MqttLink::isConnected() const
{
    return d->isUp;
}

QString MqttLink::firstDropText()
{
    return QStringLiteral("broker not reading: messages are dropped until it reads again");
}

QString MqttLink::dropCountText(quint64 count)
{
    return QStringLiteral("broker not reading: %1 message%2 dropped")
        .arg(count)
        .arg(count == 1 ? QString() : QStringLiteral("s"));
}

} // namespace mqtt
