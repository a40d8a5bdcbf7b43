/*
 * Builds the list of languages from the stored choice and the loaded texts, and runs the two slow
 * actions, changing the language and exporting a translation, as coroutines. The invokable methods
 * start these detached, with a log message for failures that escape them. start() must run before
 * entries() gives anything; from then on, changes of the settings, the loaded locales or the
 * current texts make the list be read again. The coroutines hold QPointers, since the dialog can
 * go away while they wait.
 */
#include "ui/settings/language_dialog_controller.h"

#include "core/coro.h"
#include "core/l10n/locale_settings.h"
#include "core/l10n/translation_export.h"
#include "core/l10n/translations.h"
#include "core/settings/settings_notifier.h"
#include "core/startup/platform.h"
#include "ui/settings/settings_actions.h"
#include "ui/snack_bar.h"

#include <QApplication>
#include <QCoroSignal>
#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

namespace vv::ui {

LanguageDialogController::LanguageDialogController(QObject *parent)
    : PageController(parent), chooseSavePath_(chooseSavePathWithDialog)
{}

// Connects before loading begins, so that no localeLoaded signal is missed. The emit at the end is
// needed because entries() was empty until started_ was set.
void LanguageDialogController::start()
{
    started_ = true;
    LocaleSettings &locale = LocaleSettings::instance();
    connect(&locale, &LocaleSettings::localeLoaded, this, &LanguageDialogController::entriesChanged);
    connect(&read(settingsProvider), &SettingsNotifier::changed, this, &LanguageDialogController::entriesChanged);
    connect(&locale, &LocaleSettings::translationsChanged, this, &LanguageDialogController::entriesChanged);
    startDetached(locale.loadAllLocales(), loggers::init(), QStringLiteral("Loading the languages failed"));
    Q_EMIT entriesChanged();
}

QVariantList LanguageDialogController::entries() const
{
    if (!started_)
        return {};
    // An empty optional equals no language in the comparison below, so with nothing stored only
    // the "System" entry is selected.
    const std::optional<AppLocale> stored = read(settingsProvider).state().locale;
    const LocaleSettings &locale = LocaleSettings::instance();
    QVariantList list;
    list.append(
        QVariantMap{{QStringLiteral("locale"), -1},
                    {QStringLiteral("name"), locale.currentTranslations()->settings().languageOption().system()},
                    {QStringLiteral("selected"), !stored.has_value()}});
    for (int i = 0; i < appLocaleCount; ++i) {
        const AppLocale l = AppLocale(i);
        list.append(QVariantMap{{QStringLiteral("locale"), i},
                                {QStringLiteral("name"), locale.languageNameOf(l)},
                                {QStringLiteral("selected"), stored == l}});
    }
    return list;
}

bool LanguageDialogController::desktop() const { return isDesktop(); }

void LanguageDialogController::choose(int locale)
{
    // -1 is the one negative value let through; anything else outside the enum's range would
    // become an invalid AppLocale in the cast.
    if (locale < -1 || locale >= appLocaleCount)
        return;
    startDetached(chooseLanguage(locale < 0 ? std::nullopt : std::optional<AppLocale>(AppLocale(locale))),
                  loggers::init(), QStringLiteral("Changing the language failed"));
}

QCoro::Task<void> LanguageDialogController::chooseLanguage(std::optional<AppLocale> locale)
{
    QPointer<LanguageDialogController> self(this);
    QCoro::Task<void> changing = changeLanguage(read(settingsProvider), locale);
    // captured turns the outcome into a value: index 0 is success, index 1 holds the exception.
    // The controller may be gone after this wait, so self is checked before any member is used.
    const auto changed = co_await captured(std::move(changing));
    if (!stillMounted(self))
        co_return;
    if (changed.index() == 0) {
        self->closeRoute();
        co_return;
    }
    // Not stored: the stored language is in effect again, and the dialog stays open marking it.
    self->ui().snackBars().showError(log::describe(std::get<1>(changed)));
}

void LanguageDialogController::exportTranslation()
{
    startDetached(exportTranslationFile(), loggers::init(), QStringLiteral("Exporting the translation failed"));
}

QCoro::Task<void> LanguageDialogController::exportTranslationFile()
{
    TranslationExportEnvironment services;
    services.chooseSavePath = chooseSavePath_;
    // The export may outlast this dialog, so its error callback holds the snack bar controller
    // itself, weakly, and not the page.
    QPointer<SnackBarController> snackBars(&ui().snackBars());
    services.showError = [snackBars](const QString &message) {
        if (snackBars)
            snackBars->showError(message);
    };
    // The qualified name is needed: unqualified, it would find the member function of the same
    // name.
    co_await vv::exportTranslationFile(this, read(settingsProvider).state().locale,
                                       LocaleSettings::instance().currentTranslations(), std::move(services));
}

QCoro::Task<std::optional<QString>> chooseSavePathWithDialog(QString suggestedName)
{
    // Widgets need a QApplication; under a plain QGuiApplication creating the dialog would abort
    // the program.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        co_return std::nullopt;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // It has no parent to delete it, so deleteLater below does; the QPointer turns null if
    // something else destroys it during the wait.
    QPointer<QFileDialog> dialog =
        new QFileDialog(nullptr, LocaleSettings::instance().currentTranslations()->languageDialog().editTranslation(),
                        QDir(folder).filePath(suggestedName));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilter(QStringLiteral("JSON (*.json)"));
    // open() returns at once, unlike exec(), so the coroutine waits for finished without a nested
    // event loop.
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog)
        co_return std::nullopt;
    // Read before the dialog is handed to deleteLater; on a cancel the list is ignored.
    const QStringList chosen = dialog->selectedFiles();
    dialog->deleteLater();
    if (result != QDialog::Accepted || chosen.isEmpty())
        co_return std::nullopt;
    co_return chosen.first();
}

} // namespace vv::ui
