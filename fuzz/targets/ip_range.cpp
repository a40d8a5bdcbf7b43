// The scan range the user types: a valid range never runs backwards, reads the same when written
// out in full, and a cursor over it gives exactly its addresses.
#include "../fuzz_support.h"
#include "net/scan/ip_range.h"

using namespace vv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto range = parseIpRange(text);
    if (!range)
        return 0;
    const auto [first, last] = *range;
    FUZZ_CHECK(first <= last);
    FUZZ_CHECK(text.count(QLatin1Char('-')) == 1);
    const QString full = ipv4Text(first) + QLatin1Char('-') + ipv4Text(last);
    FUZZ_CHECK(parseIpRange(full) == range);
    // The short form keeps the first three octets.
    if (!text.section(QLatin1Char('-'), 1).contains(QLatin1Char('.')))
        FUZZ_CHECK((first >> 8) == (last >> 8));
    // The ends of the walk, without walking a huge range.
    Ipv4Cursor cursor(first, last);
    FUZZ_CHECK(cursor.next() == first);
    if (last - first < 512) {
        quint64 count = 1;
        std::optional<quint32> a, previous = first;
        while ((a = cursor.next())) {
            FUZZ_CHECK(*a == *previous + 1);
            previous = a;
            ++count;
        }
        FUZZ_CHECK(previous == last && count == quint64(last - first) + 1);
    }
    Ipv4Cursor end(last, last);
    FUZZ_CHECK(end.next() == last && !end.next());
    return 0;
}
