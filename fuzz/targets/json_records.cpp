// The JSON records peers send and the stores keep: reading any text fails only with a
// DecodeError, and what was read writes back to text that reads as the same record.
#include "../fuzz_support.h"
#include "core/models/favorite_device.h"
#include "core/models/power_history_entry.h"
#include "core/models/register_dto.h"

using namespace vv;

namespace {

template <typename R> void check(const QString &text)
{
    R record;
    try {
        record = R::fromJson(text);
    } catch (const DecodeError &e) {
        FUZZ_CHECK(!e.type().isEmpty());
        return;
    }
    // Anything else thrown escapes and ends the run.
    const QString written = record.toJson();
    R again;
    try {
        again = R::fromJson(written);
    } catch (const DecodeError &) {
        FUZZ_CHECK(!"a written record does not read back");
    }
    FUZZ_CHECK(again == record);
    FUZZ_CHECK(again.toJson() == written);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    check<RegisterDto>(text);
    check<PairDto>(text);
    check<PowerActionDto>(text);
    check<FavoriteDevice>(text);
    check<PowerHistoryEntry>(text);
    return 0;
}
