#include "MosquittoBroker.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <mosquitto.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kStartBoundMs = 10000;
constexpr int kStopBoundMs = 5000;
constexpr int kToolBoundMs = 30000;
// Between two probes of a listener that is not up yet.
constexpr unsigned long kProbeIntervalMs = 20;

/// A port that was free a moment ago on 127.0.0.1.
quint16 freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool accepts(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

} // namespace

MosquittoBroker::MosquittoBroker() = default;

MosquittoBroker::~MosquittoBroker()
{
    stop();
}

int MosquittoBroker::addPlainListener()
{
    Listener listener;
    listener.port = freePort();
    m_listeners.append(listener);
    return int(m_listeners.size()) - 1;
}

int MosquittoBroker::addTlsListener(const QString& subjectAltNames)
{
    if (!m_caMade) {
        m_caMade = makeCa(QStringLiteral("ca")) && makeCa(QStringLiteral("other-ca"));
        if (!m_caMade)
            return -1;
    }
    const int index = int(m_listeners.size());
    const QString base = m_dir.filePath(QStringLiteral("server%1").arg(index));
    Listener listener;
    listener.port = freePort();
    listener.tls = true;
    listener.certificate = base + QStringLiteral(".crt");
    listener.key = base + QStringLiteral(".key");
    const QString extensions = base + QStringLiteral(".ext");
    QFile ext(extensions);
    if (!ext.open(QIODevice::WriteOnly) ||
        ext.write("subjectAltName=" + subjectAltNames.toUtf8() + "\n") < 0)
        return -1;
    ext.close();
    const bool made =
        run(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"),
             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
             QStringLiteral("-nodes"), QStringLiteral("-keyout"), listener.key,
             QStringLiteral("-out"), base + QStringLiteral(".csr"), QStringLiteral("-subj"),
             QStringLiteral("/CN=test broker")}) &&
        run(QStringLiteral("openssl"),
            {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
             base + QStringLiteral(".csr"), QStringLiteral("-CA"), caFile(),
             QStringLiteral("-CAkey"), m_dir.filePath(QStringLiteral("ca.key")),
             QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"),
             QStringLiteral("-extfile"), extensions, QStringLiteral("-out"), listener.certificate});
    if (!made)
        return -1;
    m_listeners.append(listener);
    return index;
}

bool MosquittoBroker::makeCa(const QString& name)
{
    return run(QStringLiteral("openssl"),
               {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                QStringLiteral("-keyout"), m_dir.filePath(name + QStringLiteral(".key")),
                QStringLiteral("-out"), m_dir.filePath(name + QStringLiteral(".crt")),
                QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                QStringLiteral("/CN=") + name});
}

bool MosquittoBroker::setPassword(const QString& user, const QString& password)
{
    m_withPassword = run(QStringLiteral("mosquitto_passwd"),
                         {QStringLiteral("-c"), QStringLiteral("-b"),
                          m_dir.filePath(QStringLiteral("passwords")), user, password});
    return m_withPassword;
}

bool MosquittoBroker::run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(kToolBoundMs) || !process.waitForFinished(kToolBoundMs) ||
        process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = program + QStringLiteral(" failed: ") +
                  QString::fromLocal8Bit(process.readAll()) + process.errorString();
        return false;
    }
    return true;
}

bool MosquittoBroker::writeConfiguration()
{
    QByteArray text = "persistence false\n"
                      "log_dest stderr\n"
                      "log_type all\n"
                      "per_listener_settings false\n";
    // As root the broker would otherwise become the mosquitto user, who may not read the
    // test's private folder.
    if (::geteuid() == 0)
        text += "user root\n";
    if (m_withPassword)
        text += "allow_anonymous false\npassword_file " +
                QFile::encodeName(m_dir.filePath(QStringLiteral("passwords"))) + "\n";
    else
        text += "allow_anonymous true\n";
    for (const Listener& listener : m_listeners) {
        text += "listener " + QByteArray::number(listener.port) + " 127.0.0.1\n";
        if (listener.tls) {
            text += "cafile " + QFile::encodeName(caFile()) + "\n";
            text += "certfile " + QFile::encodeName(listener.certificate) + "\n";
            text += "keyfile " + QFile::encodeName(listener.key) + "\n";
        }
    }
    QFile file(m_dir.filePath(QStringLiteral("mosquitto.conf")));
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

bool MosquittoBroker::start()
{
    if (isRunning())
        return true;
    if (m_listeners.isEmpty())
        addPlainListener();
    if (!m_dir.isValid() || !writeConfiguration()) {
        m_error = QStringLiteral("cannot write the broker's configuration");
        return false;
    }
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardOutputFile(m_dir.filePath(QStringLiteral("broker.log")),
                                     QIODevice::Append);
    m_process->start(QStringLiteral("mosquitto"),
                     {QStringLiteral("-c"), m_dir.filePath(QStringLiteral("mosquitto.conf"))});
    if (!m_process->waitForStarted(kStartBoundMs)) {
        m_error = QStringLiteral("mosquitto did not start: ") + m_process->errorString();
        return false;
    }
    QDeadlineTimer deadline(kStartBoundMs);
    for (const Listener& listener : m_listeners) {
        while (!accepts(listener.port)) {
            if (deadline.hasExpired() || m_process->state() != QProcess::Running) {
                m_error = QStringLiteral("mosquitto does not listen on %1: ").arg(listener.port) +
                          QString::fromLocal8Bit(log());
                return false;
            }
            QThread::msleep(kProbeIntervalMs);
        }
    }
    return true;
}

void MosquittoBroker::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(kStopBoundMs)) {
            m_process->kill();
            m_process->waitForFinished(kStopBoundMs);
        }
    }
    m_process.reset();
}

bool MosquittoBroker::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

quint16 MosquittoBroker::port(int listener) const
{
    return listener >= 0 && listener < m_listeners.size() ? m_listeners.at(listener).port : 0;
}

qint64 MosquittoBroker::pid() const
{
    return m_process ? m_process->processId() : 0;
}

QByteArray MosquittoBroker::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("broker.log")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

MqttSubscriber::MqttSubscriber()
{
    mosquitto_lib_init();
    m_mosq = mosquitto_new(nullptr, true, this);
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(m_mosq, &MqttSubscriber::onConnect);
    mosquitto_subscribe_callback_set(m_mosq, &MqttSubscriber::onSubscribe);
    mosquitto_message_callback_set(m_mosq, &MqttSubscriber::onMessage);
}

MqttSubscriber::~MqttSubscriber()
{
    mosquitto_disconnect(m_mosq);
    mosquitto_loop_stop(m_mosq, false);
    mosquitto_destroy(m_mosq);
}

bool MqttSubscriber::subscribe(quint16 port, const QByteArray& filter, const QByteArray& user,
                               const QByteArray& password)
{
    m_filter = filter;
    if (!user.isEmpty())
        mosquitto_username_pw_set(m_mosq, user.constData(), password.constData());
    if (mosquitto_connect(m_mosq, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(m_mosq) != MOSQ_ERR_SUCCESS)
        return false;
    QDeadlineTimer deadline(kStartBoundMs);
    while (!deadline.hasExpired()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_subscribed)
                return true;
            if (m_connectCode > 0)
                return false;
        }
        QThread::msleep(kProbeIntervalMs);
    }
    return false;
}

void MqttSubscriber::onConnect(mosquitto* mosq, void* obj, int rc)
{
    auto* self = static_cast<MqttSubscriber*>(obj);
    {
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_connectCode = rc;
    }
    if (rc == 0)
        mosquitto_subscribe(mosq, nullptr, self->m_filter.constData(), 1);
}

void MqttSubscriber::onSubscribe(mosquitto*, void* obj, int, int, const int*)
{
    auto* self = static_cast<MqttSubscriber*>(obj);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_subscribed = true;
}

void MqttSubscriber::onMessage(mosquitto*, void* obj, const mosquitto_message* message)
{
    auto* self = static_cast<MqttSubscriber*>(obj);
    ReceivedMessage received;
    received.topic = QByteArray(message->topic);
    received.payload = QByteArray(static_cast<const char*>(message->payload), message->payloadlen);
    received.retained = message->retain;
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_messages.append(received);
}

QList<ReceivedMessage> MqttSubscriber::messages() const
{
    // An element-wise copy: a shared copy of the list would be detached by the network
    // thread's next append while this thread reads it.
    std::lock_guard<std::mutex> lock(m_mutex);
    QList<ReceivedMessage> copy;
    copy.reserve(m_messages.size());
    for (const ReceivedMessage& message : m_messages)
        copy.append(message);
    return copy;
}

QList<QByteArray> MqttSubscriber::payloads(const QByteArray& topic) const
{
    QList<QByteArray> result;
    for (const ReceivedMessage& message : messages()) {
        if (message.topic == topic)
            result.append(message.payload);
    }
    return result;
}
