// MAC addresses typed by the user or sent by a peer: a normalised address is canonical, stays
// the same when normalised again and always makes a magic packet.
#include "../fuzz_support.h"
#include "net/wol/wake_on_lan.h"

#include <QRegularExpression>

using namespace vv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QRegularExpression canonical(QStringLiteral("^[0-9a-f]{2}(:[0-9a-f]{2}){5}$"));
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<QString> mac = normalizeMacAddress(text);
    if (!mac) {
        try {
            buildMagicPacket(text);
            FUZZ_CHECK(!"a magic packet for an invalid address");
        } catch (const WakeFormatError &) {
        }
        return 0;
    }
    FUZZ_CHECK(canonical.match(*mac).hasMatch());
    FUZZ_CHECK(normalizeMacAddress(*mac) == mac);
    const QByteArray packet = buildMagicPacket(text);
    FUZZ_CHECK(packet.size() == 102);
    FUZZ_CHECK(packet.mid(6, 6).toHex(':') == mac->toLatin1());
    return 0;
}
