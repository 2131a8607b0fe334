#include "cli/command_line.h"

#include <QCoreApplication>

// quorvane-remote-cli: the window program's commands for scripts. Links the core library only.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvane-remote-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QR_VERSION));
    return runCommandLine(QCoreApplication::arguments().mid(1));
}
