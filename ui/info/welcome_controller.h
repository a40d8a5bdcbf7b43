#pragma once
// The welcome pages: three slides in a pager, "Next" then "Get started", the close button, paging
// by keyboard and mouse wheel, and the completion: the root view's (the flag stored, then the
// fade), or, when the page was pushed as a route, closing that route with true.
#include "core/clock.h"
#include "ui/page_controller.h"

#include <QCoroTask>
#include <QVariantList>
#include <memory>

namespace vv::ui {

inline constexpr int welcomeSlideCount = 3;
inline constexpr Millis welcomeSlideDuration{700};

// What a wheel or trackpad scroll over the page does.
struct WelcomeWheel {
    bool claimed = false; // the page itself does not scroll
    int target = -1;      // the slide to move to, or -1
    bool operator==(const WelcomeWheel &) const = default;
};
// dx and dy as the toolkit reports them (positive: away from the user, or to the left): the larger
// one by magnitude gives the direction, the vertical one when equal; forward goes to the next slide.
WelcomeWheel welcomeWheel(int current, double dx, double dy, bool overPager, bool pageCanScroll, bool animating);

class WelcomePageController : public PageController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int currentPage READ currentPage NOTIFY currentPageChanged)
    Q_PROPERTY(int pageCount READ pageCount CONSTANT)
    Q_PROPERTY(bool lastPage READ lastPage NOTIFY currentPageChanged)
    Q_PROPERTY(bool finishing READ finishing NOTIFY finishingChanged)
    Q_PROPERTY(bool animating READ animating NOTIFY animatingChanged)
    // The pager view exists; without it nothing moves.
    Q_PROPERTY(bool pagerAttached READ pagerAttached WRITE setPagerAttached NOTIFY pagerAttachedChanged)
    Q_PROPERTY(bool hovering READ hovering WRITE setHovering NOTIFY hoveringChanged)
    // {icon, title, body} of each slide in the current language.
    Q_PROPERTY(QVariantList slides READ slides NOTIFY slidesChanged)
public:
    explicit WelcomePageController(QObject *parent = nullptr);
    ~WelcomePageController() override;

    int currentPage() const { return slide_->current; }
    int pageCount() const { return welcomeSlideCount; }
    bool lastPage() const { return slide_->current == welcomeSlideCount - 1; }
    bool finishing() const { return finishing_; }
    bool animating() const { return animating_; }
    bool pagerAttached() const { return pagerAttached_; }
    void setPagerAttached(bool attached);
    bool hovering() const { return hovering_; }
    void setHovering(bool hovering);
    QVariantList slides() const;

    // The bottom button: "Next" (and the page scrolls back to its top when it is scrolledBy, a
    // pixel or more, down from it), or "Get started" on the last slide.
    Q_INVOKABLE void primaryAction(double scrolledBy);
    // The close button.
    Q_INVOKABLE void close();
    // Left and right arrows turn slides (mirrored in right-to-left text); true when used.
    Q_INVOKABLE bool key(int key);
    // A scroll signal over the page; true when the page must not scroll with it.
    Q_INVOKABLE bool wheel(double dx, double dy, bool pageCanScroll);
    // The pager came to rest on a slide after a drag.
    Q_INVOKABLE void settle(int page);

    QCoro::Task<void> animateToPage(int target, bool scrollToTop = false, double scrolledBy = 0);
    QCoro::Task<void> finishWelcome();

Q_SIGNALS:
    void currentPageChanged();
    void finishingChanged();
    void animatingChanged();
    void pagerAttachedChanged();
    void hoveringChanged();
    void slidesChanged();
    // The view animates the pager to the slide, and the page back to its top when asked.
    void slideAnimationStarted(int target, bool scrollToTop, int durationMs);

protected:
    void start() override;

private:
    QCoro::Task<void> onCompleted();
    void setCurrentPage(int page);
    void setFinishing(bool on);
    void setAnimating(bool on);

    // Kept while the shell lives: the welcome built again after the tray opens on the same slide.
    struct Slide {
        int current = 0;
    };
    Slide ownSlide_;
    Slide *slide_ = &ownSlide_;
    bool finishing_ = false;
    bool animating_ = false;
    bool pagerAttached_ = false;
    bool hovering_ = false;
};

// Two letters of a language for its badge ("EN"; "ZH" for both Chinese scripts).
QString localeShortCode(int appLocale);

// The language menu: the 22 languages in their own names, the stored choice, and the change.
class LanguageSelectorController : public PageController {
    Q_OBJECT
    QML_ELEMENT
    // {tag, code, name} per language in their order; the name is the tag until it is loaded.
    Q_PROPERTY(QVariantList entries READ entries NOTIFY entriesChanged)
    // The stored choice's row, -1 while the device's language is followed.
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY entriesChanged)
    // The row the closed menu shows: the stored choice, else the current UI language.
    Q_PROPERTY(int shownIndex READ shownIndex NOTIFY entriesChanged)
public:
    explicit LanguageSelectorController(QObject *parent = nullptr);

    QVariantList entries() const;
    int selectedIndex() const;
    int shownIndex() const;

    Q_INVOKABLE void choose(const QString &tag);
    // Stores the language and switches to it; the tray's labels follow every language change.
    QCoro::Task<void> changeLanguage(QString tag);
    // Loads every language one after another so each can be named in its own words.
    QCoro::Task<void> loadAllTranslations();

Q_SIGNALS:
    void entriesChanged();

protected:
    void start() override;
};

} // namespace vv::ui
