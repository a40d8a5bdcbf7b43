#pragma once
// Messages to the local user about what a peer or the keep-awake period did; the root view shows
// each new one once.
#include "core/notifier.h"
#include "core/providers.h"

#include <QString>
#include <optional>

namespace vv {

struct PowerNotice {
    qint64 id = 0; // increasing
    QString message;
    bool isError = false;
    std::optional<QString> code;

    bool operator==(const PowerNotice &) const = default;
};

class PowerNoticeNotifier : public StateNotifier<std::optional<PowerNotice>> {
    Q_OBJECT
public:
    explicit PowerNoticeNotifier(QObject *parent = nullptr) : StateNotifier(std::nullopt, parent) {}

    void postNotice(bool isError, const QString &message, std::optional<QString> code = std::nullopt)
    {
        setState(PowerNotice{++counter_, message, isError, std::move(code)});
    }
    void postInfoNotice(const QString &message) { postNotice(false, message); }

private:
    qint64 counter_ = 0;
};

inline const Provider<PowerNoticeNotifier> powerNoticeProvider{
    QStringLiteral("powerNoticeProvider"), [](ProviderContainer &) { return std::make_shared<PowerNoticeNotifier>(); }};

} // namespace vv
