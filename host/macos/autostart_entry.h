#pragma once
// The XDG autostart entry that starts Velvane hidden at login.
#include <QString>

namespace vv::host {

class AutostartEntry {
public:
    // configDir: the user's configuration directory (XDG_CONFIG_HOME); executable: absolute path.
    AutostartEntry(QString configDir, QString executable);
    QString path() const;
    bool exists() const;
    // Writes the entry atomically (owner-only) or removes it; false on failure.
    bool setEnabled(bool enable) const;
    // The file's text; empty when the executable path cannot be written into an Exec line.
    QString contents() const;

private:
    QString configDir_;
    QString executable_;
};

} // namespace vv::host
