#include "core/l10n/action_texts.h"

#include "core/l10n/locale_settings.h"

namespace vv {

QString powerActionLabel(const Translations &t, PowerAction action)
{
    const auto &g = t.power().action();
    switch (action) {
    case PowerAction::wake: return g.wake();
    case PowerAction::sleep: return g.sleep();
    case PowerAction::lock: return g.lock();
    case PowerAction::displayOn: return g.displayOn();
    case PowerAction::displayOff: return g.displayOff();
    case PowerAction::restart: return g.restart();
    case PowerAction::shutdown: return g.shutdown();
    case PowerAction::logout: return g.logout();
    case PowerAction::keepAwake: return g.keepAwake();
    case PowerAction::keepAwakeStop: return g.keepAwakeStop();
    }
    return QString();
}

QString actionReceivedNotice(const Translations &t, PowerAction action, const QString &name)
{
    const auto &g = t.notice().received();
    switch (action) {
    case PowerAction::wake: return g.wake(name);
    case PowerAction::sleep: return g.sleep(name);
    case PowerAction::lock: return g.lock(name);
    case PowerAction::displayOn: return g.displayOn(name);
    case PowerAction::displayOff: return g.displayOff(name);
    case PowerAction::restart: return g.restart(name);
    case PowerAction::shutdown: return g.shutdown(name);
    case PowerAction::logout: return g.logout(name);
    case PowerAction::keepAwake: return g.keepAwake(name);
    case PowerAction::keepAwakeStop: return g.keepAwakeStop(name);
    }
    return QString();
}

QString actionFailedNotice(const Translations &t, PowerAction action, const QString &name, const QString &error)
{
    const auto &g = t.errors().failed();
    switch (action) {
    case PowerAction::wake: return g.wake(name, error);
    case PowerAction::sleep: return g.sleep(name, error);
    case PowerAction::lock: return g.lock(name, error);
    case PowerAction::displayOn: return g.displayOn(name, error);
    case PowerAction::displayOff: return g.displayOff(name, error);
    case PowerAction::restart: return g.restart(name, error);
    case PowerAction::shutdown: return g.shutdown(name, error);
    case PowerAction::logout: return g.logout(name, error);
    case PowerAction::keepAwake: return g.keepAwake(name, error);
    case PowerAction::keepAwakeStop: return g.keepAwakeStop(name, error);
    }
    return QString();
}

QString actionSentText(const Translations &t, PowerAction action, const QString &name)
{
    const auto &g = t.notice().sent();
    switch (action) {
    case PowerAction::wake: return g.wake(name);
    case PowerAction::sleep: return g.sleep(name);
    case PowerAction::lock: return g.lock(name);
    case PowerAction::displayOn: return g.displayOn(name);
    case PowerAction::displayOff: return g.displayOff(name);
    case PowerAction::restart: return g.restart(name);
    case PowerAction::shutdown: return g.shutdown(name);
    case PowerAction::logout: return g.logout(name);
    case PowerAction::keepAwake: return g.keepAwake(name);
    case PowerAction::keepAwakeStop: return g.keepAwakeStop(name);
    }
    return QString();
}

QString localActionStartedText(const Translations &t, PowerAction action)
{
    const auto &n = t.notice();
    switch (action) {
    case PowerAction::wake: return n.sent().wake(t.deviceTypes().value(int(DeviceType::thisDevice)));
    case PowerAction::sleep: return n.sleep();
    case PowerAction::lock: return n.lock();
    case PowerAction::displayOn: return n.displayOn();
    case PowerAction::displayOff: return n.displayOff();
    case PowerAction::restart: return n.restart();
    case PowerAction::shutdown: return n.shutdown();
    case PowerAction::logout: return n.logout();
    case PowerAction::keepAwake: return n.keepAwakeStarted();
    case PowerAction::keepAwakeStop: return n.keepAwakeStopped();
    }
    return QString();
}

namespace {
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
