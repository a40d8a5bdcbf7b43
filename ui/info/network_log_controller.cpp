/*
 * Shows the network log and a set of diagnostic sections, and copies either as plain text. start()
 * takes the device and display facts once and subscribes to the log, settings and network state;
 * from then on logChanged and infoChanged tell the page to ask again. inputs() joins the kept
 * facts with the current state, diagnosticSections() makes titled sections from them, and these
 * become rows in infoRows() or one text in diagnosticReport(). The log goes from entries() to
 * renderLog() or logText(). Resetting the settings waits for a confirm dialog.
 */
#include "ui/info/network_log_controller.h"

#include "core/coro.h"
#include "core/l10n/app_locale.h"
#include "core/l10n/date_skeleton.h"
#include "core/l10n/locale_settings.h"
#include "core/l10n/translations.h"
#include "core/network_log.h"
#include "core/settings/persistence_service.h"
#include "core/settings/settings_notifier.h"
#include "core/startup/platform.h"
#include "net/discovery/network_state.h"
#include "ui/dialogs.h"
#include "ui/snack_bar.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QQuickTextDocument>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace vv::ui {

// Gives the time in 24-hour form, such as "[14:05:09] ", in the app language's notation. The
// closing space belongs to the prefix, and renderLog() measures a sample of the same shape for its
// indent.
QString logTimePrefix(const LogEntry &entry)
{
    const QString tag = localeTag(LocaleSettings::instance().currentAppLocale());
    return QLatin1Char('[') + formatSkeleton(entry.timestamp, u"Hms", tag) + QStringLiteral("] ");
}

QString logLineText(const LogEntry &entry) { return logTimePrefix(entry) + entry.log; }

QString logText(const QList<LogEntry> &entries)
{
    QStringList lines;
    for (const LogEntry &e : entries)
        lines << logLineText(e);
    return lines.join(QLatin1Char('\n'));
}

// Drops the type name and turns the parentheses into braces. S(a: 1) has 7 characters with the
// parenthesis at 1, so mid(2, 4) takes a: 1 and the result is {a: 1}. This relies on toString()
// ending in the closing parenthesis.
QString settingsAsBraces(const SettingsState &settings)
{
    const QString text = settings.toString();
    const qsizetype open = text.indexOf(QLatin1Char('('));
    return QLatin1Char('{') + text.mid(open + 1, text.size() - open - 2) + QLatin1Char('}');
}

QList<InfoSection> diagnosticSections(const Translations &tr, const DiagnosticInputs &in, bool forReport)
{
    const QString commandLine =
        in.arguments.isEmpty() ? in.executable : in.executable + QLatin1Char(' ') + in.arguments.join(QLatin1Char(' '));
    QString displays;
    // A known display list is written out, one display after another. If it is unknown, or known
    // but empty in a report, the media text stands in; the page shows a known empty list as an
    // empty value.
    if (in.displays && (!in.displays->isEmpty() || !forReport)) {
        QStringList lines;
        for (const DisplayFacts &d : *in.displays)
            lines << displayText(d);
        displays = lines.join(QLatin1Char('\n'));
    } else {
        displays = in.mediaText;
    }
    return {
        {tr.settings().deviceName(), in.settings.deviceName, {}, {}},
        {tr.networkLog().ip(),
         in.localIps.isEmpty() ? QStringLiteral("-") : in.localIps.join(QLatin1Char('\n')),
         {},
         {}},
        {tr.settings().port(), QString::number(in.settings.port), {}, {}},
        {tr.networkLog().os(), in.osLines.join(QLatin1Char('\n')), {}, {}},
        {tr.networkLog().commandLine(), commandLine, {}, {}},
        {tr.networkLog().systemInfo(),
         in.deviceInfo ? mapText(*in.deviceInfo) : QStringLiteral("-"),
         {},
         in.deviceInfo.value_or(NamedValues{})},
        {tr.networkLog().displays(), displays, {}, {}},
        // The identity and the pairing keys are no settings: they stay out, and the section says so.
        {tr.settings().title(), settingsAsBraces(in.settings), tr.networkLog().secretsHidden(), {}},
    };
}

QString diagnosticReport(const QList<InfoSection> &sections)
{
    QStringList parts;
    // The entries are left out, since the value already holds the same device information as text.
    for (const InfoSection &s : sections)
        parts << s.title + QLatin1Char('\n') + s.value + (s.note.isEmpty() ? QString() : QLatin1Char('\n') + s.note);
    return parts.join(QStringLiteral("\n\n"));
}

NetworkLogPageController::NetworkLogPageController(QObject *parent) : PageController(parent)
{
    connect(&LocaleSettings::instance(), &LocaleSettings::translationsChanged, this,
            &NetworkLogPageController::infoChanged);
    // The times are written the language's way.
    connect(&LocaleSettings::instance(), &LocaleSettings::translationsChanged, this,
            &NetworkLogPageController::logChanged);
}

void NetworkLogPageController::start()
{
    // Read once per opening of the page, as the platform's lookups would be.
    const SystemFacts &facts = read(systemFactsProvider);
    // A lookup that throws costs only its own fact. Without device information the page shows a
    // dash and copyDiagnosticReport() does nothing.
    try {
        deviceInfo_ = facts.deviceInfo();
    } catch (...) {
        deviceInfo_.reset();
    }
    // Off the desktop displays_ stays unset, which makes the sections use the media text.
    try {
        if (isDesktop())
            displays_ = facts.displays();
    } catch (...) {
        displays_.reset();
    }
    // A second call of start() would add these connections again, so it has to run once per
    // controller.
    connect(&read(networkLogProvider), &NetworkLogNotifier::changed, this, &NetworkLogPageController::logChanged);
    connect(&read(settingsProvider), &SettingsNotifier::changed, this, &NetworkLogPageController::infoChanged);
    connect(&read(networkStateProvider), &NetworkStateNotifier::changed, this, &NetworkLogPageController::infoChanged);
    Q_EMIT logChanged();
    Q_EMIT infoChanged();
}

QList<LogEntry> NetworkLogPageController::entries() const
{
    // A ProviderError counts as an empty log, so drawing and copying carry on with no lines.
    try {
        return read(networkLogProvider).state();
    } catch (const ProviderError &) {
        return {};
    }
}

void NetworkLogPageController::setMediaText(const QString &text)
{
    if (text == mediaText_)
        return;
    mediaText_ = text;
    Q_EMIT infoChanged();
}

DiagnosticInputs NetworkLogPageController::inputs() const
{
    const SystemFacts &facts = read(systemFactsProvider);
    // Settings, addresses and arguments are read on every call, while the device information and
    // displays are those start() kept.
    return DiagnosticInputs{
        .settings = read(settingsProvider).state(),
        .localIps = read(networkStateProvider).state().localIps,
        .arguments = read(commandLineArgsProvider),
        .executable = facts.executablePath(),
        .osLines = facts.osLines(),
        .deviceInfo = deviceInfo_,
        .displays = displays_,
        .mediaText = mediaText_,
    };
}

QVariantList NetworkLogPageController::infoRows() const
{
    QVariantList rows;
    // Returns before inputs() is called, so no provider is read for a page that is not mounted.
    if (!mounted())
        return rows;
    const auto tr = LocaleSettings::instance().currentTranslations();
    for (const InfoSection &s : diagnosticSections(*tr, inputs(), false)) {
        QVariantList entries;
        for (const auto &[label, value] : s.entries)
            entries << QVariantMap{{QStringLiteral("label"), label}, {QStringLiteral("value"), value}};
        rows << QVariantMap{{QStringLiteral("title"), s.title},
                            {QStringLiteral("value"), s.value},
                            {QStringLiteral("note"), s.note},
                            {QStringLiteral("entries"), entries}};
    }
    return rows;
}

void NetworkLogPageController::renderLog(QQuickTextDocument *document) const
{
    if (!document || !document->textDocument())
        return;
    QTextDocument *doc = document->textDocument();
    // The whole log is written anew on each call; clear() leaves one empty block, which the first
    // entry fills below.
    doc->clear();
    QTextCursor cursor(doc);
    QTextCharFormat time;
    time.setFontWeight(QFont::Bold);
    const QTextCharFormat text;
    // A wrapped line continues under the text, not under the time.
    QFont bold = doc->defaultFont();
    bold.setBold(true);
    QTextBlockFormat block;
    // Measured in bold because the time is drawn bold. With an indent of 70 the margin moves every
    // line to 70, and the text indent of -70 pulls the first line back to 0.
    const double indent = QFontMetricsF(bold).horizontalAdvance(QStringLiteral("[00:00:00] "));
    block.setLeftMargin(indent);
    block.setTextIndent(-indent);
    const QList<LogEntry> lines = entries();
    for (int i = 0; i < lines.size(); ++i) {
        // Inserting a block for the first entry as well would leave an empty line at the top.
        if (i > 0)
            cursor.insertBlock(block);
        else
            cursor.setBlockFormat(block);
        // Inserted as characters, never parsed: a peer's text cannot become markup.
        cursor.insertText(logTimePrefix(lines[i]), time);
        cursor.insertText(lines[i].log, text);
    }
}

void NetworkLogPageController::copyToClipboard(const QString &text)
{
    // The text is copied whether or not the page is mounted; only the notice needs the page.
    QGuiApplication::clipboard()->setText(text);
    if (mounted())
        ui().snackBars().showInfo(LocaleSettings::instance().currentTranslations()->notice().copied());
}

void NetworkLogPageController::copyLogLines() { copyToClipboard(logText(entries())); }

void NetworkLogPageController::clearLog() { read(networkLogProvider).clearLog(); }

void NetworkLogPageController::copyDiagnosticReport()
{
    // Without the device information or, on a desktop, the display list there is nothing to copy.
    if (!deviceInfo_ || (isDesktop() && !displays_))
        return;
    const auto tr = LocaleSettings::instance().currentTranslations();
    copyToClipboard(diagnosticReport(diagnosticSections(*tr, inputs(), true)));
}

void NetworkLogPageController::confirmReset()
{
    startDetached(confirmResetSettings(), loggers::init(), QStringLiteral("Resetting the settings failed"));
}

QCoro::Task<void> NetworkLogPageController::confirmResetSettings()
{
    // The page can be destroyed while the dialog is open; the QPointer then becomes null, and
    // stillMounted() is asked before any member is used again.
    QPointer<NetworkLogPageController> self(this);
    const auto tr = LocaleSettings::instance().currentTranslations();
    const std::optional<bool> answer = co_await showConfirmDialog(ui().navigator(), tr->confirm().resetSettings(),
                                                                  tr->confirm().resetSettingsWarning());
    // An answer without a value differs from true as well, so only an explicit yes goes on to the
    // reset.
    if (!stillMounted(self) || answer != true)
        co_return;
    // Everything goes; what runs keeps its state until the next start.
    co_await read(persistenceProvider).clearAllPreferences();
}

} // namespace vv::ui
