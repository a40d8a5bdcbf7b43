/*
 * Drives the welcome slides and the language menu for the views bound to them. Button, arrow keys
 * and wheel lead to animateToPage(), which makes the target current at once, has the view animate
 * and drops further moves until the duration is over; a drag reports its resting slide through
 * settle() instead. The last slide's button and the close button share finishWelcome(). The
 * current slide is reached through a pointer that start() turns from the controller's own value to
 * the kept one. Coroutines that use the controller after a wait check a QPointer first.
 */
#include "ui/info/welcome_controller.h"

#include "core/coro.h"
#include "core/l10n/app_locale.h"
#include "core/l10n/locale_settings.h"
#include "core/l10n/translations.h"
#include "core/settings/settings_notifier.h"
#include "ui/root_controller.h"

#include <cmath>

namespace vv::ui {

WelcomeWheel welcomeWheel(int current, double dx, double dy, bool overPager, bool pageCanScroll, bool animating)
{
    // Outside the pager a page that can scroll keeps its scroll: nothing is claimed and the target
    // stays -1.
    if (!overPager && pageCanScroll)
        return {};
    // The toolkit counts a turn away from the user as positive; forward is towards the user.
    const double delta = std::abs(dy) >= std::abs(dx) ? -dy : -dx;
    if (delta == 0)
        return {};
    // From slide 0, dy = -120 gives delta 120 and target 1; dy = 120 gives target -1, which does
    // not exist.
    const int target = current + (delta > 0 ? 1 : -1);
    const bool exists = target >= 0 && target < welcomeSlideCount;
    // At either end the scroll is left to the page, except during a move, when it is claimed so
    // that the page does not start scrolling midway. A target returned during a move is dropped by
    // animateToPage().
    return {exists || animating, exists ? target : -1};
}

WelcomePageController::WelcomePageController(QObject *parent) : PageController(parent)
{
    connect(&LocaleSettings::instance(), &LocaleSettings::translationsChanged, this,
            &WelcomePageController::slidesChanged);
}

WelcomePageController::~WelcomePageController() = default;

QVariantList WelcomePageController::slides() const
{
    const auto tr = LocaleSettings::instance().currentTranslations();
    const auto &s = tr->welcome().slides();
    const auto slide = [](const QString &icon, const QString &title, const QString &body) {
        return QVariantMap{
            {QStringLiteral("icon"), icon}, {QStringLiteral("title"), title}, {QStringLiteral("body"), body}};
    };
    // The number of entries must match welcomeSlideCount, which bounds the paging and decides
    // which slide is the last.
    return {slide(QStringLiteral("power_settings_new"), s.power().title(), s.power().body()),
            slide(QStringLiteral("verified_user"), s.pairing().title(), s.pairing().body()),
            slide(QStringLiteral("history"), s.history().title(), s.history().body())};
}

namespace {
// Sets a field and tells its signal, when the value changes.
template <typename T> void update(WelcomePageController *c, T &field, T value, void (WelcomePageController::*changed)())
{
    // An equal value emits nothing, so a view writing back what it has just read starts no loop.
    if (field == value)
        return;
    // Stored before the signal, because handlers read the new value through the getters.
    field = value;
    Q_EMIT(c->*changed)();
}
} // namespace

void WelcomePageController::setPagerAttached(bool attached)
{
    update(this, pagerAttached_, attached, &WelcomePageController::pagerAttachedChanged);
}

void WelcomePageController::setHovering(bool hovering)
{
    update(this, hovering_, hovering, &WelcomePageController::hoveringChanged);
}

void WelcomePageController::start()
{
    // Until here slide_ points at ownSlide_, so bindings evaluated earlier read slide 0. If the
    // kept slide is 2, they need the signal below to catch up.
    slide_ = &kept(ownSlide_);
    // The view's bindings were made on the first slide.
    if (slide_->current != ownSlide_.current)
        Q_EMIT currentPageChanged();
}

void WelcomePageController::setCurrentPage(int page)
{
    // No range check here; animateToPage() and settle() check the page before they call.
    update(this, slide_->current, page, &WelcomePageController::currentPageChanged);
}

void WelcomePageController::setFinishing(bool on)
{
    update(this, finishing_, on, &WelcomePageController::finishingChanged);
}

void WelcomePageController::setAnimating(bool on)
{
    update(this, animating_, on, &WelcomePageController::animatingChanged);
}

void WelcomePageController::primaryAction(double scrolledBy)
{
    // Tested before any move: on the last slide current + 1 would be out of range and
    // animateToPage() would silently ignore the press.
    if (lastPage()) {
        startDetached(finishWelcome(), loggers::init(), QStringLiteral("Completing the welcome pages failed"));
        return;
    }
    startDetached(animateToPage(slide_->current + 1, true, scrolledBy), loggers::init(),
                  QStringLiteral("Turning the welcome slide failed"));
}

void WelcomePageController::close()
{
    startDetached(finishWelcome(), loggers::init(), QStringLiteral("Completing the welcome pages failed"));
}

bool WelcomePageController::key(int key)
{
    if (key != Qt::Key_Left && key != Qt::Key_Right)
        return false;
    // The next slide lies to the right, or to the left in right-to-left text.
    const bool forward = (key == Qt::Key_Right) != (LocaleSettings::instance().currentAppLocale() == AppLocale::ar);
    // Beyond either end, or during a move, animateToPage() does nothing, yet the key still counts
    // as used.
    startDetached(animateToPage(slide_->current + (forward ? 1 : -1)), loggers::init(),
                  QStringLiteral("Turning the welcome slide failed"));
    return true;
}

bool WelcomePageController::wheel(double dx, double dy, bool pageCanScroll)
{
    // The pager's hover state stands for the pointer being over it, since the scroll itself does
    // not tell where it happened.
    const WelcomeWheel w = welcomeWheel(slide_->current, dx, dy, hovering_, pageCanScroll, animating_);
    if (w.target >= 0)
        startDetached(animateToPage(w.target), loggers::init(), QStringLiteral("Turning the welcome slide failed"));
    return w.claimed;
}

void WelcomePageController::settle(int page)
{
    // While a move runs the pager passes slides on its way; the target is already current.
    if (!animating_ && page >= 0 && page < welcomeSlideCount)
        setCurrentPage(page);
}

QCoro::Task<void> WelcomePageController::animateToPage(int target, bool scrollToTop, double scrolledBy)
{
    // Moves are dropped, not queued: a second press within the 700 ms has no effect.
    if (animating_ || !pagerAttached_ || target < 0 || target >= welcomeSlideCount || target == slide_->current)
        co_return;
    // The page can be destroyed during the sleep, so the member is touched afterwards only through
    // this pointer.
    QPointer<WelcomePageController> self(this);
    // Set before the slide changes and the view is told, so that settle() already ignores the
    // slides the pager passes.
    setAnimating(true);
    // The pager reports the slide it passes; the page indicator and the button follow at once.
    setCurrentPage(target);
    // An offset under one pixel counts as being at the top: 0.4 asks for no scrolling, 12 does.
    Q_EMIT slideAnimationStarted(target, scrollToTop && scrolledBy >= 1, int(welcomeSlideDuration.count()));
    // Lasts as long as the duration handed to the view; input is accepted again once it ends.
    co_await ui().timers().sleep(welcomeSlideDuration);
    if (self)
        self->setAnimating(false);
}

QCoro::Task<void> WelcomePageController::onCompleted()
{
    // Pushed from the settings: the route closes with true. Over the shell: the root view's.
    if (Route *r = route()) {
        // A route that is no longer mounted is not closed a second time.
        if (r->isMounted())
            r->close(true);
        co_return;
    }
    co_await ui().root().onWelcomeCompleted();
}

QCoro::Task<void> WelcomePageController::finishWelcome()
{
    // The last slide's button and the close button can both be pressed while completion is
    // running; the later call returns at once.
    if (finishing_)
        co_return;
    QPointer<WelcomePageController> self(this);
    setFinishing(true);
    try {
        co_await onCompleted();
    } catch (...) {
        // Completion may have taken the page away, so the flag is reset only while it is still
        // mounted. After a failure this lets the user try again, and the rethrow passes the error
        // on to the caller.
        if (stillMounted(self))
            self->setFinishing(false);
        throw;
    }
    if (stillMounted(self))
        self->setFinishing(false);
}

QString localeShortCode(int appLocale)
{
    // Checked before the cast, since appLocaleCount and above name no language.
    if (appLocale < 0 || appLocale >= appLocaleCount)
        return QString();
    return languageCode(AppLocale(appLocale)).toUpper();
}

LanguageSelectorController::LanguageSelectorController(QObject *parent) : PageController(parent)
{
    LocaleSettings &locales = LocaleSettings::instance();
    // entriesChanged also notifies both index properties, so one signal refreshes the rows, the
    // stored choice and the shown row.
    connect(&locales, &LocaleSettings::translationsChanged, this, &LanguageSelectorController::entriesChanged);
    connect(&locales, &LocaleSettings::localeLoaded, this, &LanguageSelectorController::entriesChanged);
}

void LanguageSelectorController::start()
{
    connect(&read(settingsProvider), &SettingsNotifier::changed, this, &LanguageSelectorController::entriesChanged);
    startDetached(loadAllTranslations(), loggers::init(), QStringLiteral("Loading the languages failed"));
    // selectedIndex() gives -1 while unmounted; this makes the view read the indexes again.
    Q_EMIT entriesChanged();
}

QCoro::Task<void> LanguageSelectorController::loadAllTranslations()
{
    QPointer<LanguageSelectorController> self(this);
    co_await LocaleSettings::instance().loadAllLocales();
    // The menu may have closed while the languages were loading.
    if (stillMounted(self))
        Q_EMIT self->entriesChanged();
}

QVariantList LanguageSelectorController::entries() const
{
    const LocaleSettings &locales = LocaleSettings::instance();
    QVariantList out;
    for (int i = 0; i < appLocaleCount; ++i) {
        // The row number is the enum value, which lets selectedIndex() and shownIndex() return a
        // locale cast to int as a row.
        const AppLocale l = AppLocale(i);
        const QString name = locales.languageNameOf(l);
        out << QVariantMap{{QStringLiteral("tag"), localeTag(l)},
                           {QStringLiteral("code"), localeShortCode(i)},
                           {QStringLiteral("name"), name.isEmpty() ? localeTag(l) : name}};
    }
    return out;
}

int LanguageSelectorController::selectedIndex() const
{
    if (!mounted())
        return -1;
    const std::optional<AppLocale> stored = read(settingsProvider).state().locale;
    return stored ? int(*stored) : -1;
}

int LanguageSelectorController::shownIndex() const
{
    const int selected = selectedIndex();
    // Row 0 is a real choice, so only a negative index falls back to the current language.
    return selected >= 0 ? selected : int(LocaleSettings::instance().currentAppLocale());
}

void LanguageSelectorController::choose(const QString &tag)
{
    startDetached(changeLanguage(tag), loggers::init(), QStringLiteral("Changing the language failed"));
}

QCoro::Task<void> LanguageSelectorController::changeLanguage(QString tag)
{
    // The tag is a by-value parameter, so it stays valid if the coroutine outlasts the caller's
    // string. An unknown tag stores nothing.
    const std::optional<AppLocale> locale = appLocaleFromTag(tag);
    if (!locale || !mounted())
        co_return;
    co_await read(settingsProvider).setLocale(*locale);
}

} // namespace vv::ui
