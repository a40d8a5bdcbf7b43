#include "core/settings/address_input.h"

#include <algorithm>

#include "core/settings/persistence_service.h"

#include <QRegularExpression>
#include <QStringList>

namespace vv {

namespace {
std::optional<qint64> validPort(const QString &text)
{
    bool ok = false;
    const qint64 port = text.toLongLong(&ok, 10);
    if (!ok || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

bool isAsciiDigits(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// Four decimal parts of at most 255, in plain form ("192.168.001.010" gives "192.168.1.10").
std::optional<QString> plainIpv4(const QString &host)
{
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    QStringList plain;
    for (const QString &part : parts) {
        if (!isAsciiDigits(part) || part.size() > 3 || part.toInt() > 255)
            return std::nullopt;
        plain << QString::number(part.toInt());
    }
    return plain.join(QLatin1Char('.'));
}

bool isHostName(const QString &host)
{
    static const QRegularExpression label(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    if (host.size() > 253)
        return false;
    const QStringList labels = host.split(QLatin1Char('.'));
    // Digits and dots only is a mistyped IPv4 address, not a name.
    bool allDigits = true;
    for (const QString &l : labels) {
        if (!label.match(l).hasMatch())
            return false;
        allDigits = allDigits && isAsciiDigits(l);
    }
    return !allDigits;
}
} // namespace

std::optional<AddressInput> parseAddressInput(const QString &text, qint64 configuredPort)
{
    if (text.isEmpty())
        return std::nullopt;
    const QStringList parts = text.split(QLatin1Char(':'));
    AddressInput input{parts.first(), configuredPort};
    if (parts.size() >= 2) {
        bool ok = false;
        const qint64 port = parts.at(1).toLongLong(&ok, 10);
        if (ok)
            input.port = port;
    }
    return input;
}

std::variant<AddressInput, LookupAddressError> parseLookupAddress(const QString &text, qint64 configuredPort)
{
    const QString trimmed = text.trimmed();
    const std::optional<AddressInput> split = parseAddressInput(trimmed, configuredPort);
    if (!split)
        return LookupAddressError::empty;
    // A second colon (IPv6) or a URL is no "host[:port]".
    if (trimmed.count(QLatin1Char(':')) > 1 || trimmed.contains(QLatin1Char('/')))
        return LookupAddressError::invalidHost;
    AddressInput input = *split;
    // A line break or tab inside the field ("33.\n:98") is no part of a host.
    if (std::any_of(input.host.cbegin(), input.host.cend(), [](QChar c) { return c.isSpace(); }))
        return LookupAddressError::invalidHost;
    if (const auto ipv4 = plainIpv4(input.host))
        input.host = *ipv4;
    else if (!isHostName(input.host))
        return LookupAddressError::invalidHost;
    // "host:" has no port: the configured one, as without the colon.
    if (const QString port = trimmed.section(QLatin1Char(':'), 1); !port.isEmpty()) {
        // Only digits: "+80", " 80" or "0x50" would read as a number elsewhere.
        if (!isAsciiDigits(port) || port.size() > 5 || !validPort(port))
            return LookupAddressError::invalidPort;
        input.port = *validPort(port);
    }
    return input;
}

MulticastInput parseMulticastInput(const QString &text)
{
    const QStringList parts = text.trimmed().split(QLatin1Char(':'));
    MulticastInput input{parts.first(), std::nullopt};
    if (parts.size() >= 2)
        input.port = validPort(parts.at(1));
    return input;
}

qint64 parsePortInput(const QString &text) { return validPort(text.trimmed()).value_or(defaultServerPort); }

} // namespace vv
