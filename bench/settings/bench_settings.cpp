// Start-up with a large settings.ini. Run under QT_QPA_PLATFORM=offscreen (or a display):
//   bench_settings [megabytes] [rounds]
// The file holds the program's own sections after megabytes of other text: half of it in many
// small sections, half as keys of [nex] ahead of its own five, so every read has to look past it.
// Prints: the creation of the whole window set (the first one is the program's start), the reads
// a start-up makes (each window with its own settings object, as the program does) with the file
// unchanged and after another program touched it, and one save followed by those reads.

#include "app/app_context.h"
#include "app/window_set_owner.h"
#include "platform/dialogs/dialogs.h"
#include "platform/net/host_lookup.h"
#include "services/settings_file.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace {

void writeLargeSettings(const QString& path, qint64 megabytes)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    const qint64 half = megabytes * 1024 * 1024 / 2;
    QByteArray chunk;
    qint64 written = 0;
    int section = 0;
    while (written < half) {
        chunk += "[history" + QByteArray::number(section++) + "]\r\n";
        for (int key = 0; key < 40; ++key)
            chunk += "entry" + QByteArray::number(key) + "=some earlier value, kept for no reason\r\n";
        if (chunk.size() > (1 << 20)) {
            written += file.write(chunk);
            chunk.clear();
        }
    }
    written += file.write(chunk);
    chunk = "[nex]\r\n";
    for (int key = 0; written < 2 * half; ++key) {
        chunk += "old" + QByteArray::number(key) + "=a value of an older version\r\n";
        if (chunk.size() > (1 << 20)) {
            written += file.write(chunk);
            chunk.clear();
        }
    }
    chunk += "xboxip=192.168.0.2\r\nxboxuser=xbox\r\nxboxpass=xbox\r\nxboxxml=/c/\r\ncompsip=192.168.0.3\r\n"
             "[evo]\r\nxboxip=192.168.0.4\r\nxboxuser=xbox\r\nxboxpass=xbox\r\nxboxini=/c/\r\ncompsip=192.168.0.3\r\n"
             "[theme]\r\ncurrtheme=WinXP\r\n[message]\r\nshowmessage=Yes\r\n";
    file.write(chunk);
}

// What the windows read while the program starts, each group through its own settings object.
void startupReads(const AppPaths& paths)
{
    for (const QString& section : { Settings::nex, Settings::evo }) {
        const SettingsFile settings(paths.settingsFile, paths.secretKeyDir);
        settings.read(section, Settings::xboxip);
        settings.read(section, Settings::xboxuser);
        settings.unopenedPassword(section, Settings::xboxpass);
        settings.readPassword(section, Settings::xboxpass);
        settings.read(section, section == Settings::nex ? Settings::xboxxml : Settings::xboxini);
        settings.read(section, Settings::compsip);
    }
    const SettingsFile main(paths.settingsFile, paths.secretKeyDir);
    main.read(Settings::evo, Settings::compsip);
    main.read(Settings::evo, Settings::xboxip);
    const SettingsFile options(paths.settingsFile, paths.secretKeyDir);
    options.read(Settings::theme, Settings::currtheme);
    options.read(Settings::message, Settings::showmessage);
    const SettingsFile message(paths.settingsFile, paths.secretKeyDir);
    message.read(Settings::news, Settings::newsHost);
    message.read(Settings::news, Settings::newsUser);
    message.readPassword(Settings::news, Settings::newsPassword);
    message.read(Settings::message, Settings::showmessage);
}

double msSince(const QElapsedTimer& timer)
{
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    prepareApplication();
    const QStringList args = app.arguments().mid(1);
    const qint64 megabytes = std::max(1, args.value(0, QStringLiteral("100")).toInt());
    const int rounds = std::max(1, args.value(1, QStringLiteral("3")).toInt());

    QTemporaryDir root;
    QDir(root.path()).mkpath(QStringLiteral("private"));
    QtDialogs dialogs;
    SystemHostLookup hostLookup;
    AppContext context;
    context.dialogs = &dialogs;
    context.hostLookup = &hostLookup;
    context.paths.settingsFile = root.filePath(QStringLiteral("settings.ini"));
    context.paths.privateDir = root.filePath(QStringLiteral("private"));
    context.paths.secretKeyDir = root.filePath(QStringLiteral("keys"));
    context.quit = [&context] { context.quitRequested = true; };
    writeLargeSettings(context.paths.settingsFile, megabytes);
    const qint64 size = QFileInfo(context.paths.settingsFile).size();

    QTextStream out(stdout);
    out << "settings.ini of " << QString::number(size / 1048576.0, 'f', 1) << " MB, " << rounds
        << " rounds; goal: start-up well under a second\n";

    // The program's start: the first parse of the file is part of it.
    std::vector<double> windowSets;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        {
            context.windows = {};
            WindowSetOwner owner(context);
            windowSets.push_back(msSince(timer));
        }
    }
    std::vector<double> reads;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        startupReads(context.paths);
        reads.push_back(msSince(timer));
    }
    // Another program changes the file's times: the next reads cannot take it as known.
    std::vector<double> touchedReads;
    for (int round = 0; round < rounds; ++round) {
        ::utimensat(AT_FDCWD, QFile::encodeName(context.paths.settingsFile).constData(), nullptr, 0);
        QElapsedTimer timer;
        timer.start();
        startupReads(context.paths);
        touchedReads.push_back(msSince(timer));
    }
    std::vector<double> saves;
    std::vector<double> readsAfterSave;
    for (int round = 0; round < rounds; ++round) {
        SettingsFile settings(context.paths.settingsFile, context.paths.secretKeyDir);
        QElapsedTimer timer;
        timer.start();
        settings.write(Settings::evo, Settings::xboxip, QStringLiteral("10.0.0.%1").arg(round));
        saves.push_back(msSince(timer));
        timer.start();
        startupReads(context.paths);
        readsAfterSave.push_back(msSince(timer));
    }

    auto report = [&out](const char* what, const std::vector<double>& t) {
        std::vector<double> rest(t.begin() + (t.size() > 1 ? 1 : 0), t.end());
        std::sort(rest.begin(), rest.end());
        out << QStringLiteral("  %1: first %2 ms, then median %3 ms, max %4 ms\n")
                   .arg(QLatin1String(what))
                   .arg(t.front(), 0, 'f', 1)
                   .arg(rest[(rest.size() - 1) / 2], 0, 'f', 1)
                   .arg(rest.back(), 0, 'f', 1);
    };
    report("window set creation (the first is the program's start)", windowSets);
    report("start-up reads (20 values), file unchanged", reads);
    report("start-up reads, file touched by another program", touchedReads);
    report("one save", saves);
    report("start-up reads after a save", readsAfterSave);
    out.flush();
    return 0;
}
