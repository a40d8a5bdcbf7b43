#pragma once
// A private config and data directory for one test, removed afterwards.
#include <QByteArray>
#include <QTemporaryDir>

namespace vv::test {

class TempConfig {
public:
    TempConfig();
    ~TempConfig();
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QByteArray oldConfig_, oldData_;
};

} // namespace vv::test
