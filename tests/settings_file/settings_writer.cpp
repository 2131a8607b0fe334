// A second copy of the program as far as settings.ini goes, for the tests that need two processes.
//   settings_writer write <file> <section> <key prefix> <value prefix> <count> <start file>
//     says "ready", waits for <start file> to exist, then writes keys <key prefix>0.. one by one
//     with the values <value prefix>0..
//   settings_writer hold <file>
//     takes the lock the program takes around a save, says "locked" and keeps it until its
//     standard input closes.

#include "platform/errors.h"
#include "platform/profile/ini_file.h"

#include <QCoreApplication>
#include <QFile>
#include <QLockFile>
#include <QThread>

#include <cstdio>
#include <unistd.h>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("write") && args.size() == 7) {
        IniFile file(args[1]);
        const int count = args[5].toInt();
        std::puts("ready");
        std::fflush(stdout);
        while (!QFile::exists(args[6]))
            QThread::usleep(200);
        try {
            for (int i = 0; i < count; ++i)
                file.writeString(args[2], args[3] + QString::number(i), args[4] + QString::number(i));
        } catch (const QrError& error) {
            std::fprintf(stderr, "%s\n", qPrintable(error.text()));
            return 1;
        }
        return 0;
    }
    if (args.value(0) == QLatin1String("hold") && args.size() == 2) {
        QLockFile lock(args[1] + QStringLiteral(".lock"));
        if (!lock.tryLock(10000))
            return 1;
        std::puts("locked");
        std::fflush(stdout);
        char byte;
        while (::read(STDIN_FILENO, &byte, 1) > 0) { }
        return 0;
    }
    std::fprintf(stderr, "usage: settings_writer write|hold ...\n");
    return 2;
}
