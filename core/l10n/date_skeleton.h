#pragma once
// Dates and times in a language's own pattern for a skeleton ("yMd", "jm", "Hms"): the pattern
// comes from the locale data through a pattern generator, never from a pattern written here.
#include "core/datetime.h"

#include <QString>
#include <QStringView>

namespace vv {

// The instant in the local time zone, written with the best pattern of `localeTag` ("de",
// "zh-Hant") for the skeleton. An unknown tag falls back to the root locale's pattern.
QString formatSkeleton(const DateTime &instant, QStringView skeleton, const QString &localeTag);

} // namespace vv
