#pragma once
// Copies a language's translation file out of the program to a place the user picks.
#include "core/l10n/translation_units.h"

#include <QByteArray>
#include <QCoroTask>
#include <QPointer>
#include <functional>
#include <optional>

namespace vv {

struct TranslationExportEnvironment {
    // The asset's bytes by its path ("assets/i18n/de.json"); none when it cannot be read.
    std::function<std::optional<QByteArray>(const QString &assetPath)> readAsset = readTranslationAsset;
    // The platform's save dialog with a suggested file name; none when cancelled.
    std::function<QCoro::Task<std::optional<QString>>(QString suggestedName)> chooseSavePath;
    // The error snack bar.
    std::function<void(const QString &message)> showError;

    static std::optional<QByteArray> readTranslationAsset(const QString &assetPath);
};

// "assets/i18n/en.json" for none and for English, else "assets/i18n/<tag>.json".
QString translationAssetPath(std::optional<AppLocale> stored);
// "<app name> (<tag or en>).json".
QString suggestedTranslationFileName(const Translations &current, std::optional<AppLocale> stored);

// Exports the file of the stored language (none: English, whatever the device follows). A failed
// read or a cancelled dialog ends quietly; a failed write is shown while the dialog still exists.
QCoro::Task<void> exportTranslationFile(QPointer<QObject> dialog, std::optional<AppLocale> stored,
                                        TranslationsPtr current, TranslationExportEnvironment env);

} // namespace vv
