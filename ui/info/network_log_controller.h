#pragma once
// The network log and info screen: the in-app log with copy and clear, and the diagnostic summary
// of this instance with copy as a report and the reset of every setting.
#include "core/models/log_entry.h"
#include "core/models/states.h"
#include "ui/info/system_facts.h"
#include "ui/page_controller.h"

#include <QCoroTask>
#include <QQuickTextDocument>
#include <QVariantList>
#include <optional>

namespace vv {
class Translations;
}

namespace vv::ui {

// "[14:05:09] text": the entry's local time as hours (0 to 23), minutes and seconds, written as the
// current UI language writes them.
QString logTimePrefix(const LogEntry &entry);
QString logLineText(const LogEntry &entry);
// The log as copied: every line in list order, joined by line feeds.
QString logText(const QList<LogEntry> &entries);
// The settings' text form with the type name and its parentheses replaced by braces.
QString settingsAsBraces(const SettingsState &settings);

struct DiagnosticInputs {
    SettingsState settings;
    QStringList localIps;
    QStringList arguments;
    QString executable;
    QStringList osLines;
    std::optional<NamedValues> deviceInfo;       // none: not known
    std::optional<QList<DisplayFacts>> displays; // none: not known
    QString mediaText;                           // the window's size and pixel ratio, for want of displays
};

struct InfoSection {
    QString title;
    QString value;
    QString note; // a line in the UI language after the value, or empty
    // The value's named parts, shown as rows of their own (the report keeps the value).
    NamedValues entries;
    bool operator==(const InfoSection &) const = default;
};

// The summary's sections in their order, titled in the given language. The settings section says
// that the identity and the pairing keys are left out. forReport: a missing or empty display
// list gives the window's data (the tab shows an empty list as empty).
QList<InfoSection> diagnosticSections(const Translations &tr, const DiagnosticInputs &in, bool forReport);
// Sections as "title\nvalue" (and "\nnote"), separated by an empty line, without a final line feed.
QString diagnosticReport(const QList<InfoSection> &sections);

class NetworkLogPageController : public PageController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool logEmpty READ logEmpty NOTIFY logChanged)
    Q_PROPERTY(int logCount READ logCount NOTIFY logChanged)
    // {title, value, note, entries: [{label, value}]} of each section of the info tab.
    Q_PROPERTY(QVariantList infoRows READ infoRows NOTIFY infoChanged)
    // The window's size and pixel ratio, set by the view.
    Q_PROPERTY(QString mediaText READ mediaText WRITE setMediaText NOTIFY infoChanged)
    Q_PROPERTY(QString monospaceFamily READ monospaceFamily CONSTANT)
public:
    explicit NetworkLogPageController(QObject *parent = nullptr);
    QString monospaceFamily() const { return fixedFontFamily(); }

    bool logEmpty() const { return entries().isEmpty(); }
    int logCount() const { return int(entries().size()); }
    QVariantList infoRows() const;
    QString mediaText() const { return mediaText_; }
    void setMediaText(const QString &text);

    // Writes the log into the view's text: each time in bold, then the entry's text as given.
    Q_INVOKABLE void renderLog(QQuickTextDocument *document) const;
    Q_INVOKABLE void copyLogLines();
    Q_INVOKABLE void clearLog();
    Q_INVOKABLE void copyReport() { copyDiagnosticReport(); }
    Q_INVOKABLE void confirmReset();

    // Without the device information or the display list nothing is copied.
    void copyDiagnosticReport();
    QCoro::Task<void> confirmResetSettings();
    DiagnosticInputs inputs() const;

Q_SIGNALS:
    void logChanged();
    void infoChanged();

protected:
    void start() override;

private:
    QList<LogEntry> entries() const;
    void copyToClipboard(const QString &text);

    std::optional<NamedValues> deviceInfo_;
    std::optional<QList<DisplayFacts>> displays_;
    QString mediaText_;
};

} // namespace vv::ui
