#include "cli/command_line.h"

#include <QCoreApplication>

// quorvane-remote-cli: the window program's commands for scripts. Links the core library only.
int main(int argc, char* argv[])
{
    // Without TZ the C library reads /etc/localtime again for every local time it converts: a
    // mirror's comparison of 10,000 files' dates paid 100,000 file lookups for it. The same
    // zone, named, is read once.
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvane-remote-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QR_VERSION));
    return runCommandLine(QCoreApplication::arguments().mid(1));
}
