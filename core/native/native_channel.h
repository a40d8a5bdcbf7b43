#pragma once
// The application's view of the host's method channel: power and login-item operations of this
// machine, called by name. Replies are a value, an error with code and message, or not-implemented.
#include <QCoroTask>
#include <QDebug>
#include <QString>
#include <QVariant>

namespace vv {

class NativeReply {
public:
    enum class Kind { Value, Error, NotImplemented };

    // No value.
    NativeReply() : NativeReply(Kind::Value, {}, {}, {}) {}

    // A null QVariant is "no value" (for instance launchAtLoginEnable, or isDisplayOn without a display).
    static NativeReply withValue(QVariant value = {}) { return NativeReply(Kind::Value, std::move(value), {}, {}); }
    static NativeReply failure(QString code, QString message)
    {
        return NativeReply(Kind::Error, {}, std::move(code), std::move(message));
    }
    static NativeReply notImplemented() { return NativeReply(Kind::NotImplemented, {}, {}, {}); }

    Kind kind() const { return kind_; }
    bool isValue() const { return kind_ == Kind::Value; }
    bool isError() const { return kind_ == Kind::Error; }
    bool isNotImplemented() const { return kind_ == Kind::NotImplemented; }
    const QVariant &value() const { return value_; }
    // Exactly the Bool true; any other value or reply is not.
    bool isTrue() const { return isValue() && value_.typeId() == QMetaType::Bool && value_.toBool(); }
    const QString &code() const { return code_; }
    const QString &message() const { return message_; }

    friend bool operator==(const NativeReply &a, const NativeReply &b)
    {
        return a.kind_ == b.kind_ && a.value_ == b.value_ && a.value_.typeId() == b.value_.typeId()
               && a.code_ == b.code_ && a.message_ == b.message_;
    }

private:
    NativeReply(Kind kind, QVariant value, QString code, QString message)
        : kind_(kind), value_(std::move(value)), code_(std::move(code)), message_(std::move(message))
    {}
    Kind kind_;
    QVariant value_;
    QString code_;
    QString message_;
};

QDebug operator<<(QDebug debug, const NativeReply &reply);
// For QCOMPARE failure output.
char *toString(const NativeReply &reply);

class NativeChannel {
public:
    virtual ~NativeChannel() = default;
    virtual QString name() const { return QStringLiteral("velvane.native/macos"); }
    // Never throws: every failure is one of the replies.
    virtual QCoro::Task<NativeReply> invokeMethod(QString method, QVariant arguments = {}) = 0;
};

// Method names, argument keys and error codes of the channel.
namespace native {
inline constexpr QLatin1String isAppWindowOnTop{"isAppWindowOnTop"};
inline constexpr QLatin1String isDisplayOn{"isDisplayOn"};
inline constexpr QLatin1String isAccessibilityTrusted{"isAccessibilityTrusted"};
inline constexpr QLatin1String openAccessibilitySettings{"openAccessibilitySettings"};
inline constexpr QLatin1String openAutomationSettings{"openAutomationSettings"};
inline constexpr QLatin1String setDisplayOn{"setDisplayOn"};
inline constexpr QLatin1String sleep{"sleep"};
inline constexpr QLatin1String keepAwake{"keepAwake"};
inline constexpr QLatin1String cancelKeepAwake{"cancelKeepAwake"};
inline constexpr QLatin1String lock{"lock"};
inline constexpr QLatin1String restart{"restart"};
inline constexpr QLatin1String shutdown{"shutdown"};
inline constexpr QLatin1String logout{"logout"};
inline constexpr QLatin1String launchAtLoginIsEnabled{"launchAtLoginIsEnabled"};
inline constexpr QLatin1String launchAtLoginEnable{"launchAtLoginEnable"};

inline constexpr QLatin1String displayOnKey{"displayOn"};
inline constexpr QLatin1String enableKey{"enable"};

inline constexpr QLatin1String accessibilityNotPermitted{"accessibilityNotPermitted"};
inline constexpr QLatin1String lockFailed{"lockFailed"};
inline constexpr QLatin1String automationNotPermitted{"automationNotPermitted"};
inline constexpr QLatin1String systemEventsFailed{"systemEventsFailed"};
// This build's login manager: a refusal, an absent service, no answer in time, and other failures.
inline constexpr QLatin1String loginManagerNotPermitted{"loginManagerNotPermitted"};
inline constexpr QLatin1String loginManagerUnavailable{"loginManagerUnavailable"};
inline constexpr QLatin1String loginManagerTimeout{"loginManagerTimeout"};
inline constexpr QLatin1String loginManagerFailed{"loginManagerFailed"};
inline constexpr QLatin1String launchAtLoginFailed{"launchAtLoginFailed"};
} // namespace native

} // namespace vv
