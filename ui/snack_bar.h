#pragma once
// The one snack bar of the window: a new one replaces the visible one at once. While no window
// shows it (closed to the tray) a bar waits, and its time runs from when the window shows it.
#include "core/clock.h"

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <memory>

class QQmlEngine;
class QJSEngine;

namespace vv::ui {

inline constexpr Millis infoSnackBarDuration{4000};
inline constexpr Millis errorSnackBarDuration{10000};

class SnackBarController : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(SnackBars)
    QML_SINGLETON
    Q_PROPERTY(bool visible READ isVisible NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString icon READ icon NOTIFY changed)
    Q_PROPERTY(QColor background READ background NOTIFY changed)
    Q_PROPERTY(QColor foreground READ foreground NOTIFY changed)
    Q_PROPERTY(int durationMs READ durationMs NOTIFY changed)
    // Grows with every snack bar shown, so the view knows a replacement from an update.
    Q_PROPERTY(int serial READ serial NOTIFY changed)
public:
    explicit SnackBarController(Timers &timers, Clock &clock, QObject *parent = nullptr);
    static SnackBarController *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    // Colours: an invalid colour keeps the view's default.
    void show(const QString &message, const QString &icon, QColor background = {}, QColor foreground = {},
              Millis duration = infoSnackBarDuration);
    Q_INVOKABLE void showInfo(const QString &message);
    Q_INVOKABLE void showError(const QString &message);
    // Close icon and downward swipe; a stale serial (an already replaced bar) changes nothing.
    Q_INVOKABLE void dismiss(int serial);

    // Colours of the error bar: the scheme's error and on-error colours.
    void setErrorColors(QColor background, QColor foreground);
    // A window shows the bar; the UI services follow the navigator's view.
    void setOnScreen(bool onScreen);
    bool onScreen() const { return onScreen_; }

    bool isVisible() const { return visible_; }
    const QString &message() const { return message_; }
    const QString &icon() const { return icon_; }
    QColor background() const { return background_; }
    QColor foreground() const { return foreground_; }
    int durationMs() const { return int(duration_.count()); }
    int serial() const { return serial_; }

Q_SIGNALS:
    void changed();

private:
    void startCountdown();

    Timers &timers_;
    Clock &clock_;
    std::unique_ptr<TimerHandle> timer_;
    bool visible_ = false;
    QString message_;
    QString icon_;
    QColor background_, foreground_;
    QColor errorBackground_, errorForeground_;
    Millis duration_{0};
    int serial_ = 0;
    bool errorShown_ = false;
    bool onScreen_ = true;
};

} // namespace vv::ui
