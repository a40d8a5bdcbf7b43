/*
 * Points the two XDG variables at fresh subfolders of the temporary directory for as long as the
 * object lives, then puts the old values back.
 */
#include "support/temp_config.h"

#include <QDir>

namespace vv::test {

TempConfig::TempConfig() : oldConfig_(qgetenv("XDG_CONFIG_HOME")), oldData_(qgetenv("XDG_DATA_HOME"))
{
    QDir(dir_.path()).mkpath(QStringLiteral("config"));
    QDir(dir_.path()).mkpath(QStringLiteral("data"));
    qputenv("XDG_CONFIG_HOME", (dir_.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (dir_.path() + QStringLiteral("/data")).toUtf8());
}

TempConfig::~TempConfig()
{
    // A null array means the variable was unset, which is different from set but empty, so each
    // case is restored as it was.
    if (oldConfig_.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig_);
    if (oldData_.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", oldData_);
}

} // namespace vv::test
