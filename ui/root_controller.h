#pragma once
// Behaviour of the root view: the welcome cross-fade over the home shell, power notices turned into
// snack bars or the permission prompt, network changes into a discovery restart, the UI language
// and the exit shortcut.
#include "core/l10n/app_locale.h"

#include <QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace vv::ui {

class Navigator;
class SnackBarController;

// What the root view needs of a power notice.
struct NoticeView {
    qint64 id = 0;
    QString message;
    bool isError = false;
    QString code; // empty when the notice carries none
};

// The notice codes that the permission prompt handles instead of a snack bar.
bool isPermissionNoticeCode(const QString &code);

class RootController : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Root)
    QML_SINGLETON
    Q_PROPERTY(bool showWelcome READ showWelcome NOTIFY showWelcomeChanged)
    Q_PROPERTY(QString localeTag READ localeTag NOTIFY localeChanged)
    Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY localeChanged)
    Q_PROPERTY(bool exitShortcutEnabled READ exitShortcutEnabled CONSTANT)
public:
    RootController(Navigator &navigator, SnackBarController &snackBars, QObject *parent = nullptr);
    static RootController *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    // Read once, before the view is built: a first run shows the welcome pages.
    void setWelcomeCompleted(bool completed);
    bool showWelcome() const { return showWelcome_; }
    // Stores "welcome completed"; a failure is passed on and the welcome pages stay.
    void setWelcomeStore(std::function<QCoro::Task<void>()> store) { welcomeStore_ = std::move(store); }
    // The welcome pages' completion: stores the flag, then fades them out.
    QCoro::Task<void> onWelcomeCompleted();
    Q_INVOKABLE void completeWelcome();

    // Listener of the power notices: shown once per id.
    void showNotice(const std::optional<NoticeView> &previous, const std::optional<NoticeView> &next);
    void setPermissionHandler(std::function<void(const QString &code)> handler) { permission_ = std::move(handler); }

    // Every change of the network state requests a discovery restart.
    void setRestartDiscovery(std::function<void()> restart) { restartDiscovery_ = std::move(restart); }
    void networkStateChanged();

    void setLocale(AppLocale locale);
    AppLocale locale() const { return locale_; }
    QString localeTag() const;
    bool rightToLeft() const;

    // Control + Q on Linux.
    bool exitShortcutEnabled() const;
    void setExitApp(std::function<void()> exit) { exitApp_ = std::move(exit); }
    Q_INVOKABLE void exitApp();

Q_SIGNALS:
    void showWelcomeChanged();
    void localeChanged();

private:
    Navigator &navigator_;
    SnackBarController &snackBars_;
    bool showWelcome_ = false;
    bool welcomeRead_ = false;
    std::function<QCoro::Task<void>()> welcomeStore_;
    std::function<void(const QString &)> permission_;
    std::function<void()> restartDiscovery_;
    std::function<void()> exitApp_;
    AppLocale locale_ = baseLocale;
};

} // namespace vv::ui
