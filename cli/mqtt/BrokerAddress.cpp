#include "BrokerAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace mqtt {

namespace {

constexpr quint16 kPlainPort = 1883;
constexpr quint16 kTlsPort = 8883;
const QString kPlainScheme = QStringLiteral("mqtt://");
const QString kTlsScheme = QStringLiteral("mqtts://");

bool refuse(QString* why, const QString& reason)
{
    if (why)
        *why = reason;
    return false;
}

bool readPort(const QString& text, quint16* port, QString* why)
{
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    // toUInt takes a sign and blanks; a port is digits only.
    for (const QChar c : text) {
        if (!c.isDigit() || c.unicode() > 0x7f)
            ok = false;
    }
    if (!ok || value < 1 || value > 65535)
        return refuse(why, QStringLiteral("the broker's port must be a number from 1 to 65535, "
                                          "not \"%1\"")
                               .arg(text));
    *port = static_cast<quint16>(value);
    return true;
}

} // namespace

std::optional<BrokerAddress> parseBroker(const QString& url, QString* why)
{
    BrokerAddress broker;
    QString rest;
    if (url.startsWith(kPlainScheme, Qt::CaseInsensitive)) {
        rest = url.mid(kPlainScheme.size());
        broker.port = kPlainPort;
    } else if (url.startsWith(kTlsScheme, Qt::CaseInsensitive)) {
        rest = url.mid(kTlsScheme.size());
        broker.port = kTlsPort;
        broker.tls = true;
    } else {
        refuse(why, QStringLiteral("the broker must be given as mqtt://HOST[:PORT] or "
                                   "mqtts://HOST[:PORT]"));
        return std::nullopt;
    }
    if (rest.contains(QLatin1Char('@'))) {
        // What stands before the @ may be a password: it is not repeated.
        refuse(why, QStringLiteral("the broker's address holds no user name or password: "
                                   "give the user with --user and the password in a file"));
        return std::nullopt;
    }
    if (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    if (rest.contains(QLatin1Char('/')) || rest.contains(QLatin1Char('?')) ||
        rest.contains(QLatin1Char('#'))) {
        refuse(
            why,
            QStringLiteral("the broker's address is only HOST[:PORT], with no path: %1").arg(url));
        return std::nullopt;
    }

    QString portText;
    if (rest.startsWith(QLatin1Char('['))) {
        const int close = rest.indexOf(QLatin1Char(']'));
        if (close < 0) {
            refuse(why, QStringLiteral("the IPv6 address in %1 has no closing bracket").arg(url));
            return std::nullopt;
        }
        broker.host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(QLatin1Char(':'))) {
                refuse(why, QStringLiteral("the broker's address is [IPv6]:PORT: %1").arg(url));
                return std::nullopt;
            }
            portText = after.mid(1);
            if (portText.isEmpty()) {
                refuse(why, QStringLiteral("the broker's address ends in a colon with no port"));
                return std::nullopt;
            }
        }
        in6_addr address = {};
        if (::inet_pton(AF_INET6, broker.host.toLatin1().constData(), &address) != 1) {
            refuse(why,
                   QStringLiteral("\"%1\" in brackets is not an IPv6 address").arg(broker.host));
            return std::nullopt;
        }
    } else {
        const int colon = rest.indexOf(QLatin1Char(':'));
        if (colon >= 0 && rest.indexOf(QLatin1Char(':'), colon + 1) >= 0) {
            refuse(why,
                   QStringLiteral("an IPv6 address is written in brackets: mqtt://[%1]").arg(rest));
            return std::nullopt;
        }
        broker.host = colon >= 0 ? rest.left(colon) : rest;
        if (colon >= 0) {
            portText = rest.mid(colon + 1);
            if (portText.isEmpty()) {
                refuse(why, QStringLiteral("the broker's address ends in a colon with no port"));
                return std::nullopt;
            }
        }
    }
    if (broker.host.isEmpty()) {
        refuse(why, QStringLiteral("the broker's address names no host: %1").arg(url));
        return std::nullopt;
    }
    for (const QChar c : broker.host) {
        if (c.isSpace() || c.unicode() < 0x20) {
            refuse(why, QStringLiteral("the broker's host name holds a blank or a control "
                                       "character"));
            return std::nullopt;
        }
    }
    if (!portText.isEmpty() && !readPort(portText, &broker.port, why))
        return std::nullopt;
    if (why)
        why->clear();
    return broker;
}

QString brokerText(const BrokerAddress& broker)
{
    const bool v6 = broker.host.contains(QLatin1Char(':'));
    return (v6 ? QStringLiteral("[%1]:%2") : QStringLiteral("%1:%2"))
        .arg(broker.host)
        .arg(broker.port);
}

} // namespace mqtt
