#include "core/settings/address_input.h"

#include "core/settings/persistence_service.h"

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
