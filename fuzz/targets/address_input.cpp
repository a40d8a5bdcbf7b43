// The address, multicast and port fields of the dialogs: any text reads to something usable, and
// a looked-up address is always a host without blanks or colons and a port of 1 to 65535.
#include "../fuzz_support.h"
#include "core/settings/address_input.h"

using namespace vv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto address = parseAddressInput(text, 41285);
    FUZZ_CHECK(address.has_value() == !text.isEmpty());
    if (address) {
        FUZZ_CHECK(!address->host.contains(QLatin1Char(':')));
        FUZZ_CHECK(text.startsWith(address->host));
    }
    const auto lookup = parseLookupAddress(text, 41285);
    if (const auto *input = std::get_if<AddressInput>(&lookup)) {
        FUZZ_CHECK(!input->host.isEmpty() && !input->host.contains(QLatin1Char(':')));
        FUZZ_CHECK(input->host.trimmed() == input->host);
        FUZZ_CHECK(input->port >= 1 && input->port <= 65535);
    } else {
        FUZZ_CHECK((std::get<LookupAddressError>(lookup) == LookupAddressError::empty) == text.trimmed().isEmpty());
    }
    const MulticastInput multicast = parseMulticastInput(text);
    FUZZ_CHECK(!multicast.group.contains(QLatin1Char(':')));
    FUZZ_CHECK(!multicast.port || (*multicast.port >= 1 && *multicast.port <= 65535));
    const qint64 port = parsePortInput(text);
    FUZZ_CHECK(port >= 1 && port <= 65535);
    return 0;
}
