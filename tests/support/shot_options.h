#pragma once
// The arguments of the screenshot helpers: OUTDIR [dark] [LOCALE] [WIDTH] [HEIGHT].
#include <QDir>
#include <QSize>
#include <QStringList>
#include <optional>

namespace vv::test {

struct ShotOptions {
    QString dir;
    bool dark = false;
    QString locale; // a language tag, empty for the current one
    QSize window;
};

// None without OUTDIR. The folder is made; numbers are the window's width and height.
inline std::optional<ShotOptions> shotOptions(const QStringList &args, QSize defaultWindow)
{
    if (args.isEmpty())
        return std::nullopt;
    ShotOptions o{.dir = args.value(0), .dark = args.contains(QStringLiteral("dark")), .locale = {}, .window = {}};
    QDir().mkpath(o.dir);
    QList<int> size;
    for (const QString &a : args.mid(1)) {
        bool number = false;
        const int n = a.toInt(&number);
        if (number)
            size << n;
        else if (a != QLatin1String("dark"))
            o.locale = a;
    }
    o.window = QSize(size.value(0, defaultWindow.width()), size.value(1, defaultWindow.height()));
    return o;
}

} // namespace vv::test
