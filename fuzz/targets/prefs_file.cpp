// The preferences file as found on disk, perhaps damaged: it loads as a store or fails with the
// store's open error, and whatever loads is written back to a file that loads the same.
#include "../fuzz_support.h"
#include "core/prefs/json_file_store.h"

#include <cmath>

using namespace vv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    PrefMap values;
    try {
        values = JsonFilePreferencesStore::parse(bytes);
    } catch (const PreferencesOpenError &e) {
        FUZZ_CHECK(std::string_view(e.what()).starts_with("malformed preferences: "));
        return 0;
    }
    // Anything else thrown escapes and ends the run.
    for (const PrefValue &v : values)
        if (const double *d = std::get_if<double>(&v))
            FUZZ_CHECK(std::isfinite(*d)); // the next write could not store it
    const QByteArray written = JsonFilePreferencesStore::serialize(values);
    PrefMap again;
    try {
        again = JsonFilePreferencesStore::parse(written);
    } catch (const PreferencesOpenError &) {
        FUZZ_CHECK(!"a written store does not load");
    }
    FUZZ_CHECK(again == values);
    FUZZ_CHECK(JsonFilePreferencesStore::serialize(again) == written);
    return 0;
}
