/*
 * Chooses the translated text for a power action or a power error. Each action text has an
 * overload that takes the translations and a shorter one that passes on the current language's
 * root. Labels and the received, sent and failed notices share one dispatcher, while the texts for
 * an action on this device need their own switch. Errors go through short codes: an HTTP status
 * can be turned into a code first, and the code then into text.
 */
#include "core/l10n/action_texts.h"

#include "core/l10n/locale_settings.h"

namespace vv {

namespace {
// The label, received, sent and failed groups have one text per action, taking the same arguments.
template <typename Group, typename... Args> QString byAction(const Group &g, PowerAction action, const Args &...args)
{
    switch (action) {
    case PowerAction::wake:
        return g.wake(args...);
    case PowerAction::sleep:
        return g.sleep(args...);
    case PowerAction::lock:
        return g.lock(args...);
    case PowerAction::displayOn:
        return g.displayOn(args...);
    case PowerAction::displayOff:
        return g.displayOff(args...);
    case PowerAction::restart:
        return g.restart(args...);
    case PowerAction::shutdown:
        return g.shutdown(args...);
    case PowerAction::logout:
        return g.logout(args...);
    case PowerAction::keepAwake:
        return g.keepAwake(args...);
    case PowerAction::keepAwakeStop:
        return g.keepAwakeStop(args...);
    }
    return QString();
}
} // namespace

QString powerActionLabel(const Translations &t, PowerAction action) { return byAction(t.power().action(), action); }

QString actionReceivedNotice(const Translations &t, PowerAction action, const QString &name)
{
    return byAction(t.notice().received(), action, name);
}

QString actionFailedNotice(const Translations &t, PowerAction action, const QString &name, const QString &error)
{
    return byAction(t.errors().failed(), action, name, error);
}

QString actionSentText(const Translations &t, PowerAction action, const QString &name)
{
    return byAction(t.notice().sent(), action, name);
}

// Cannot use byAction(): these texts lie directly in the notice group, and the two keep-awake
// texts have other method names there. Wake borrows the sent text, which needs a device name as
// its argument.
QString localActionStartedText(const Translations &t, PowerAction action)
{
    const auto &n = t.notice();
    switch (action) {
    case PowerAction::wake:
        return n.sent().wake(t.deviceTypes().value(int(DeviceType::thisDevice)));
    case PowerAction::sleep:
        return n.sleep();
    case PowerAction::lock:
        return n.lock();
    case PowerAction::displayOn:
        return n.displayOn();
    case PowerAction::displayOff:
        return n.displayOff();
    case PowerAction::restart:
        return n.restart();
    case PowerAction::shutdown:
        return n.shutdown();
    case PowerAction::logout:
        return n.logout();
    case PowerAction::keepAwake:
        return n.keepAwakeStarted();
    case PowerAction::keepAwakeStop:
        return n.keepAwakeStopped();
    }
    return QString();
}

// The comparison is exact and case-sensitive. The fallback returns the input unchanged, so a
// caller may pass either a code or a message that is already readable, and an unknown code is
// still shown rather than lost.
QString powerErrorText(const Translations &t, const QString &code)
{
    const auto &r = t.history().reason();
    if (code == QLatin1String("malformed"))
        return r.malformed();
    if (code == QLatin1String("action-mismatch"))
        return r.actionMismatch();
    if (code == QLatin1String("unpaired"))
        return r.unpaired();
    if (code == QLatin1String("no-permission"))
        return r.noPermission();
    if (code == QLatin1String("rate-limit"))
        return r.rateLimit();
    if (code == QLatin1String("invalid-duration"))
        return r.invalidDuration();
    if (code == QLatin1String("invalid-state"))
        return r.invalidState();
    if (code == QLatin1String("invalid-display-state"))
        return r.invalidDisplayState();
    if (code == QLatin1String("unsupported"))
        return r.unsupported();
    if (code == QLatin1String("bad-request"))
        return r.badRequest();
    if (code == QLatin1String("server-error"))
        return r.serverError();
    if (code == QLatin1String("network-error"))
        return r.networkError();
    if (code == QLatin1String("request-failed"))
        return r.requestFailed();
    return code;
}

// Each code returned here is one that powerErrorText() knows, so the two can be chained: 403 gives
// "no-permission", which gives r.noPermission(). Other statuses, 200 and 404 among them, give
// none, and the caller has to choose a text itself.
std::optional<QString> powerErrorCodeOfStatus(qint64 status)
{
    switch (status) {
    case 400:
        return QStringLiteral("bad-request");
    case 401:
        return QStringLiteral("unpaired");
    case 403:
        return QStringLiteral("no-permission");
    case 429:
        return QStringLiteral("rate-limit");
    case 500:
        return QStringLiteral("server-error");
    case 501:
        return QStringLiteral("unsupported");
    }
    return std::nullopt;
}

namespace {
// Asks again at every call, so a language switch shows in the next text. The pointer is returned
// by value and lives until the end of the calling expression, which keeps the root alive while the
// text is built; the result is a separate QString. The root is not null, because the controller
// falls back to the English one it builds in its constructor.
TranslationsPtr current() { return LocaleSettings::instance().currentTranslations(); }
} // namespace

QString powerActionLabel(PowerAction action) { return powerActionLabel(*current(), action); }
QString actionReceivedNotice(PowerAction action, const QString &name)
{
    return actionReceivedNotice(*current(), action, name);
}
QString actionFailedNotice(PowerAction action, const QString &name, const QString &error)
{
    return actionFailedNotice(*current(), action, name, error);
}
QString actionSentText(PowerAction action, const QString &name) { return actionSentText(*current(), action, name); }
QString localActionStartedText(PowerAction action) { return localActionStartedText(*current(), action); }

} // namespace vv
