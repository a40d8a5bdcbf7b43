#pragma once
// The keep-awake duration dialog: 1 to 60 minutes or 1 to 24 hours, opening on the last choice,
// which a confirmation stores again.
#include "ui/page_controller.h"

#include <QCoroTask>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <optional>

namespace vv::ui {

struct KeepAwakeChoice {
    std::chrono::seconds duration{};
    bool operator==(const KeepAwakeChoice &) const = default;
};

// Shows the dialog and waits: the choice, or none when it was cancelled or dismissed.
QCoro::Task<std::optional<KeepAwakeChoice>> showKeepAwakeDurationDialog(Navigator &navigator);

// A number to the nearest integer, halves away from zero.
qint64 roundHalfAway(double value);

class KeepAwakeDurationDialogController : public PageController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool useHours READ useHours NOTIFY changed)
    // The number shown and the slider's position, in the chosen unit.
    Q_PROPERTY(int value READ value NOTIFY changed)
    Q_PROPERTY(int maximum READ maximum NOTIFY changed)
public:
    static constexpr double defaultMinutes = 30;
    static constexpr double defaultHours = 1;

    explicit KeepAwakeDurationDialogController(QObject *parent = nullptr) : PageController(parent) {}

    bool useHours() const { return useHours_; }
    double minutes() const { return minutes_; }
    double hours() const { return hours_; }
    int value() const { return int(roundHalfAway(useHours_ ? hours_ : minutes_)); }
    int maximum() const { return useHours_ ? 24 : 60; }
    std::chrono::seconds duration() const;

    // Only switches the unit: each unit keeps its own value.
    Q_INVOKABLE void selectUnit(bool hours);
    // The slider moved: the current unit takes the value to the nearest integer.
    Q_INVOKABLE void setValue(double value);
    // Stores the choice, then closes with its seconds. A failed store leaves the dialog open.
    Q_INVOKABLE void confirm();
    QCoro::Task<void> confirmChoice();

Q_SIGNALS:
    void changed();

protected:
    void start() override { loadLastChoice(); }

private:
    void loadLastChoice();

    double minutes_ = defaultMinutes;
    double hours_ = defaultHours;
    bool useHours_ = false;
    bool initialised_ = false;
};

} // namespace vv::ui
