#pragma once
// The keep-awake banner at the top of the power page: while this computer is kept awake, the time
// left with a ring that empties and a "Stop" button; otherwise a one-line hint.
#include "ui/page_controller.h"

#include <QtQml/qqmlregistration.h>
#include <memory>

namespace vv::ui {

class KeepAwakeBannerController : public PageController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool active READ active NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    // The part of the period still left, 0..1; -1 when it cannot be told (the ring spins).
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(bool stopping READ stopping NOTIFY changed)
public:
    static constexpr Millis tickInterval{1000};

    explicit KeepAwakeBannerController(QObject *parent = nullptr) : PageController(parent) {}
    ~KeepAwakeBannerController() override;

    bool active() const { return active_; }
    QString text() const { return text_; }
    double progress() const { return progress_; }
    bool stopping() const { return stopping_; }

    // The "Stop" button; a second press while the first runs does nothing.
    Q_INVOKABLE void stop();
    QCoro::Task<void> stopKeepAwakeFromBanner();

Q_SIGNALS:
    void changed();

protected:
    void start() override;

private:
    void refresh();

    std::unique_ptr<TimerHandle> ticker_;
    bool active_ = false;
    QString text_;
    double progress_ = -1;
    bool stopping_ = false;
};

} // namespace vv::ui
