// The host program: owns the process and the event loop, then hands over to the application library.
#include "app/app.h"

#include <QApplication>

int main(int argc, char **argv)
{
    // Qt strips its own options from argv; the application sees the arguments as given.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velvane"));
    QApplication::setOrganizationName(QStringLiteral("Velvane"));
    return vv::runApp(arguments);
}
