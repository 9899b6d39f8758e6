#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace mqtt {

/// Where the broker listens: a host name or address (an IPv6 address without its
/// brackets), a port, and whether the connection is TLS.
struct BrokerAddress
{
    QString host;
    quint16 port = 0;
    bool tls = false;
};

/// Reads `mqtt://HOST[:PORT]` (port 1883) or `mqtts://HOST[:PORT]` (port 8883, TLS); an IPv6
/// address is written in brackets (`mqtt://[::1]:1883`). Anything else (another scheme, no
/// host, a port that is not 1 to 65535, a path, a user name or password in the address) is
/// refused with a reason in `why` that never repeats what stood before an `@`.
std::optional<BrokerAddress> parseBroker(const QString& url, QString* why);

/// `HOST:PORT`, with an IPv6 address in brackets, for messages.
QString brokerText(const BrokerAddress& broker);

} // namespace mqtt
