// The host program: owns the process and the event loop, then hands over to the application library.
#include "app/app.h"

#include <QApplication>

namespace {
class NoChannel final : public vv::NativeChannel {
public:
    QCoro::Task<vv::NativeReply> invokeMethod(QString, QVariant) override { co_return vv::NativeReply::notImplemented(); }
};
class NoEvents final : public vv::SystemEvents {
public:
    void setHandler(Handler) override {}
    void acknowledgeTermination() override {}
};
} // namespace

int main(int argc, char **argv)
{
    // Qt strips its own options from argv; the application sees the arguments as given.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velvane"));
    QApplication::setOrganizationName(QStringLiteral("Velvane"));
    NoChannel channel;
    NoEvents events;
    return vv::runApp(arguments, vv::HostServices{channel, events});
}
