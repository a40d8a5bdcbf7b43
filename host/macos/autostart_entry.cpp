#include "host/macos/autostart_entry.h"

#include "core/private_files.h"

#include <QFile>
#include <QFileInfo>
#include <stdexcept>

namespace vv::host {
namespace {
// Exec quoting of the desktop entry format: the argument in double quotes with the quote, the
// backquote, the dollar and the backslash escaped, then the string-value escape of the backslash
// and the field-code escape of the percent sign.
QString quotedExecArgument(const QString &argument)
{
    QString quoted;
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    quoted.replace(QLatin1String("%"), QLatin1String("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}
} // namespace

AutostartEntry::AutostartEntry(QString configDir, QString executable)
    : configDir_(std::move(configDir)), executable_(std::move(executable))
{}

QString AutostartEntry::path() const { return configDir_ + QStringLiteral("/autostart/velvane.desktop"); }

bool AutostartEntry::exists() const { return QFileInfo::exists(path()); }

QString AutostartEntry::contents() const
{
    for (const QChar c : executable_)
        if (c.category() == QChar::Other_Control)
            return QString();
    if (executable_.isEmpty())
        return QString();
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Velvane\n"
                          "Exec=%1 -startup\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(quotedExecArgument(executable_));
}

bool AutostartEntry::setEnabled(bool enable) const
{
    if (!enable)
        return !exists() || QFile::remove(path());
    const QString text = contents();
    if (text.isEmpty() || configDir_.isEmpty())
        return false;
    // A link planted at the entry's place is replaced, never written through.
    try {
        files::makePrivateFolders(QFileInfo(path()).absolutePath());
        files::replaceFile(path(), text.toUtf8());
    } catch (const std::runtime_error &) {
        return false;
    }
    return true;
}

} // namespace vv::host
