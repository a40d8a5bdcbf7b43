/*
 * Loads the asset fully into memory, asks for a destination, then writes the bytes there. The
 * asset is read first, so no dialog opens when there is nothing to save.
 */
#include "core/l10n/translation_export.h"

#include <QFile>
#include <QSaveFile>

namespace vv {

// The ":/" prefix makes QFile look in the resources compiled into the program.
std::optional<QByteArray> TranslationExportEnvironment::readTranslationAsset(const QString &assetPath)
{
    QFile file(QStringLiteral(":/") + assetPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

QString translationAssetPath(std::optional<AppLocale> stored)
{
    return QStringLiteral("assets/i18n/") + localeTag(stored.value_or(baseLocale)) + QStringLiteral(".json");
}

QString suggestedTranslationFileName(const Translations &current, std::optional<AppLocale> stored)
{
    return current.appName() + QStringLiteral(" (") + localeTag(stored.value_or(baseLocale)) + QStringLiteral(").json");
}

// The arguments are taken by value because they must outlive the suspension at the save dialog.
QCoro::Task<void> exportTranslationFile(QPointer<QObject> dialog, std::optional<AppLocale> stored,
                                        TranslationsPtr current, TranslationExportEnvironment env)
{
    const auto bytes = env.readAsset(translationAssetPath(stored));
    if (!bytes)
        co_return;
    const QString suggested = suggestedTranslationFileName(*current, stored);
    const auto path = co_await env.chooseSavePath(suggested);
    if (!path || path->isEmpty())
        co_return;
    // QSaveFile fills a temporary file that commit renames over the target, so a failed write
    // keeps the old file unless the direct fallback is in use.
    QSaveFile file(*path);
    // A file the user may write in a folder they may not still gets replaced.
    file.setDirectWriteFallback(true);
    QString error;
    if (!file.open(QIODevice::WriteOnly))
        error = file.errorString();
    else if (file.write(*bytes) != bytes->size() || !file.commit())
        error = file.errorString();
    if (!error.isEmpty() && dialog && env.showError)
        env.showError(error);
}

} // namespace vv
