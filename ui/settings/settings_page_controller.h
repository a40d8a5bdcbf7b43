#pragma once
// The settings page: the five cards' values and texts, what each tile does, and the Wake-on-LAN
// status of this computer, checked when the page opens and again on "Check again".
#include "net/wol/wake_on_lan.h"
#include "ui/settings/settings_view_controller.h"

#include <QColor>
#include <QString>
#include <optional>

namespace vv::ui {

class SettingsPageController : public SettingsViewController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool desktop READ desktop CONSTANT)
    Q_PROPERTY(bool allowWakeOnLan READ allowWakeOnLan NOTIFY settingsChanged)
    Q_PROPERTY(QString historyDepthText READ historyDepthText NOTIFY settingsChanged)
    Q_PROPERTY(bool historyEmpty READ historyEmpty NOTIFY historyChanged)
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY settingsChanged)
    Q_PROPERTY(QString portText READ portText NOTIFY settingsChanged)
    Q_PROPERTY(bool hideUnpaired READ hideUnpaired NOTIFY settingsChanged)
    Q_PROPERTY(bool blockUnpaired READ blockUnpaired NOTIFY settingsChanged)
    Q_PROPERTY(QString languageSubtitle READ languageSubtitle NOTIFY textsChanged)
    // A ThemeMode value.
    Q_PROPERTY(int themeMode READ themeMode NOTIFY settingsChanged)
    Q_PROPERTY(QString themeModeLabel READ themeModeLabel NOTIFY textsChanged)
    Q_PROPERTY(QString accentSubtitle READ accentSubtitle NOTIFY textsChanged)
    Q_PROPERTY(QColor accentColor READ accentColor NOTIFY settingsChanged)
    Q_PROPERTY(bool autostart READ autostart NOTIFY settingsChanged)
    Q_PROPERTY(bool closeToTray READ closeToTray NOTIFY settingsChanged)
    // "checking", or the status of the finished check: "enabled", "disabled", "unknown", "unsupported".
    Q_PROPERTY(QString wakeOnLanState READ wakeOnLanState NOTIFY wakeOnLanChanged)
    Q_PROPERTY(bool wakeOnLanChecking READ wakeOnLanChecking NOTIFY wakeOnLanChanged)
    Q_PROPERTY(QString wakeOnLanTitle READ wakeOnLanTitle NOTIFY wakeOnLanTextsChanged)
    Q_PROPERTY(QString wakeOnLanMessage READ wakeOnLanMessage NOTIFY wakeOnLanTextsChanged)
    Q_PROPERTY(QString wakeOnLanIcon READ wakeOnLanIcon NOTIFY wakeOnLanChanged)
    // How the state's icon is coloured: "subtle", "good" or "error".
    Q_PROPERTY(QString wakeOnLanTone READ wakeOnLanTone NOTIFY wakeOnLanChanged)
public:
    // The themes in the order of the selector's segments.
    static constexpr ThemeMode themeOrder[] = {ThemeMode::light, ThemeMode::system, ThemeMode::dark};

    explicit SettingsPageController(QObject *parent = nullptr);
    ~SettingsPageController() override;

    bool desktop() const;
    bool allowWakeOnLan() const { return settings().allowWakeOnLan; }
    QString historyDepthText() const { return QString::number(settings().historyDepth); }
    bool historyEmpty() const;
    QString deviceName() const { return settings().deviceName; }
    QString portText() const { return QString::number(settings().port); }
    bool hideUnpaired() const { return settings().hideUnpaired; }
    bool blockUnpaired() const { return settings().blockUnpaired; }
    QString languageSubtitle() const;
    int themeMode() const { return int(settings().themeMode); }
    QString themeModeLabel() const;
    QString accentSubtitle() const;
    QColor accentColor() const;
    bool autostart() const { return settings().autostart; }
    bool closeToTray() const { return settings().closeToTray; }
    QString wakeOnLanState() const;
    bool wakeOnLanChecking() const { return !wakeOnLan_; }
    QString wakeOnLanTitle() const;
    QString wakeOnLanMessage() const;
    QString wakeOnLanIcon() const;
    QString wakeOnLanTone() const;

    // Switches: each stored at once.
    Q_INVOKABLE void setAllowWakeOnLan(bool on);
    Q_INVOKABLE void setHideUnpaired(bool on);
    Q_INVOKABLE void setBlockUnpaired(bool on);
    Q_INVOKABLE void setAutostart(bool on);
    Q_INVOKABLE void setCloseToTray(bool on);
    // A ThemeMode value; the tile itself moves on light -> system -> dark -> light.
    Q_INVOKABLE void setThemeMode(int mode);
    Q_INVOKABLE void cycleThemeMode();

    // Tiles.
    Q_INVOKABLE void openHistoryDepth();
    Q_INVOKABLE void clearHistory();
    Q_INVOKABLE void openDeviceName();
    Q_INVOKABLE void openPortAndDiscovery();
    Q_INVOKABLE void openNetworkLog();
    Q_INVOKABLE void openLanguageDialog();
    Q_INVOKABLE void openAccentColorDialog();
    Q_INVOKABLE void openWelcome();
    Q_INVOKABLE void openFeedback();
    Q_INVOKABLE void openHomepage();
    Q_INVOKABLE void recheckWakeOnLan();

    // What the tiles start, for whoever needs to await them.
    QCoro::Task<void> editHistoryDepth();
    QCoro::Task<void> editDeviceName();
    QCoro::Task<void> openNetworkSettings();
    QCoro::Task<void> showWelcomeAgain();
    // Replaces the running check: its result, when it comes, is dropped.
    QCoro::Task<void> checkWakeOnLan();

Q_SIGNALS:
    void historyChanged();
    void textsChanged();
    void wakeOnLanChanged();
    void wakeOnLanTextsChanged();

protected:
    void start() override;

private:
    std::optional<quint32> dynamicPrimary() const;
    static void runDetached(QCoro::Task<void> task, const QString &what);

    // None while a check runs.
    std::optional<WakeOnLanCheckResult> wakeOnLan_;
    quint64 wakeOnLanRun_ = 0;
    bool historyEmpty_ = true;
};

} // namespace vv::ui
