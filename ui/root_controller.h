#pragma once
// Behaviour of the root view: the welcome cross-fade over the home shell, power notices turned into
// snack bars or the permission prompt, and the exit shortcut. It reads the services from the
// container once start-up has attached it.
#include <QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>
#include <vector>

class QQmlEngine;
class QJSEngine;

namespace vv::ui {

class UiServices;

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
    Q_PROPERTY(bool exitShortcutEnabled READ exitShortcutEnabled CONSTANT)
public:
    explicit RootController(UiServices &ui, QObject *parent = nullptr);
    ~RootController() override;
    static RootController *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    // The container is there: the welcome flag is read (once per process) and the notices are
    // followed. UiServices calls these.
    void attach();
    void detach();

    bool showWelcome() const { return showWelcome_; }
    // The welcome pages' completion: stores the flag, then fades them out; a failure of the store
    // is passed on and the welcome pages stay.
    QCoro::Task<void> onWelcomeCompleted();
    Q_INVOKABLE void completeWelcome();

    // Control + Q on Linux.
    bool exitShortcutEnabled() const;
    // The window shell's exit; without one the event loop is left.
    void setExitApp(std::function<void()> exit) { exitApp_ = std::move(exit); }
    Q_INVOKABLE void exitApp();
    // The window shell's brightness of the theme now in effect; nothing without a shell.
    void setApplyThemeBrightness(std::function<void()> apply) { applyThemeBrightness_ = std::move(apply); }
    void applyThemeBrightness();

    // A power notice, shown once per id: a snack bar, or the prompt of a missing permission.
    void showNotice(const std::optional<NoticeView> &next);

Q_SIGNALS:
    void showWelcomeChanged();

private:
    UiServices &ui_;
    bool showWelcome_ = false;
    bool welcomeRead_ = false;
    std::optional<NoticeView> lastNotice_;
    std::vector<QMetaObject::Connection> connections_;
    std::function<void()> exitApp_;
    std::function<void()> applyThemeBrightness_;
};

} // namespace vv::ui
