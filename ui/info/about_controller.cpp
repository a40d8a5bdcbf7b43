/*
 * Supplies the about page with its version line, put together on each read, and opens the licences
 * page or an outside document. The three document methods all end in open(), which tries the
 * opener and falls back on an error snack bar.
 */
#include "ui/info/about_controller.h"

#include "core/l10n/locale_settings.h"
#include "core/l10n/translations.h"
#include "ui/links.h"
#include "ui/snack_bar.h"

namespace vv::ui {

QString installedVersion() { return QStringLiteral(VELVANE_VERSION); }

AboutPageController::AboutPageController(QObject *parent)
    : PageController(parent), version_(installedVersion()), opener_(&openLink)
{
    // versionLine() keeps no finished text, so the signal alone makes bindings fetch the line in
    // the new language.
    connect(&LocaleSettings::instance(), &LocaleSettings::translationsChanged, this,
            &AboutPageController::versionLineChanged);
}

QString AboutPageController::versionLine() const
{
    if (version_.isEmpty())
        return QString();
    return LocaleSettings::instance().currentTranslations()->about().version(version_);
}

void AboutPageController::setVersion(QString version)
{
    version_ = std::move(version);
    Q_EMIT versionLineChanged();
}

void AboutPageController::openLicenses()
{
    if (!mounted())
        return;
    RouteSpec spec{
        RouteKind::Page, Navigator::kitUrl(QStringLiteral("LicensesPage.qml")), {}, PageTransition::Material};
    ui().navigator().open(std::move(spec));
}

void AboutPageController::openTerms() { open(Link::termsOfUse); }
void AboutPageController::openPrivacy() { open(Link::privacyPolicy); }
void AboutPageController::openMakerSite() { open(Link::website); }

void AboutPageController::open(Link link)
{
    // The opener runs first, mounted or not; mounted() guards only the snack bar, so a failed
    // opening on a page already gone stays silent.
    if (opener_(link) || !mounted())
        return;
    ui().snackBars().showError(LocaleSettings::instance().currentTranslations()->common().error());
}

} // namespace vv::ui
