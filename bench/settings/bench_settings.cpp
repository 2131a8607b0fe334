// Start-up with a large settings.ini. Run under QT_QPA_PLATFORM=offscreen (or a display):
//   bench_settings [megabytes] [rounds] [consoles]
// The file holds the program's own sections after megabytes of other text: half of it in many
// small sections, half as keys of [nex] ahead of its own five, so every read has to look past it.
// Prints: the creation of the whole window set (the first one is the program's start), the reads
// a start-up makes (each window with its own settings object, as the program does) with the file
// unchanged and after another program touched it, and one save followed by those reads.
// Then a settings.ini of many consoles (1,000 unless told), each with its two sections and one in
// ten with a sealed password, its list written by version 2.2 in one long "order" value: the
// list's load of that file and the first save (which writes the order in pieces); then, each
// round, the load of the file as saved, a save of the list unchanged, and a console added and
// saved (its sections and the list).

#include "app/app_context.h"
#include "app/window_set_owner.h"
#include "platform/dialogs/dialogs.h"
#include "platform/net/host_lookup.h"
#include "platform/secret/secret_store.h"
#include "services/console_list.h"
#include "services/console_profile.h"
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

// Console n in [nex.n] and [evo.n] (1 in [nex] and [evo]), the list as version 2.2 wrote it.
void writeManyConsoles(const QString& path, const QString& keyDir, int count)
{
    const QByteArray sealed = SecretStore(keyDir).seal(QStringLiteral("xbox")).toUtf8();
    QByteArray text;
    QByteArray order;
    QByteArray names;
    for (int id = 1; id <= count; ++id) {
        const QByteArray n = QByteArray::number(id);
        const QByteArray suffix = id == 1 ? QByteArray() : "." + n;
        const QByteArray address = "10." + QByteArray::number(id / 250) + "." + QByteArray::number(id % 250) + ".1";
        const QByteArray password = id % 10 == 0 ? sealed : QByteArray("xbox");
        text += "[nex" + suffix + "]\r\nxboxip=" + address + "\r\nxboxuser=xbox\r\nxboxpass=" + password
                + "\r\nxboxxml=/c/\r\ncompsip=10.0.0.2\r\n[evo" + suffix + "]\r\nxboxip=" + address
                + "\r\nxboxuser=xbox\r\nxboxpass=" + password + "\r\nxboxini=/c/\r\ncompsip=10.0.0.2\r\n";
        order += (id == 1 ? "" : ",") + n;
        names += "name." + n + "=Console " + n + "\r\n";
    }
    text += "[consoles]\r\norder=" + order + "\r\ncurrent=" + QByteArray::number(count) + "\r\n" + names;
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(text);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    prepareApplication();
    const QStringList args = app.arguments().mid(1);
    const qint64 megabytes = std::max(1, args.value(0, QStringLiteral("100")).toInt());
    const int rounds = std::max(1, args.value(1, QStringLiteral("3")).toInt());
    const int consoles = std::clamp(args.value(2, QStringLiteral("1000")).toInt(), 2, 20000);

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

    // Many consoles.
    const QString manyPath = root.filePath(QStringLiteral("consoles.ini"));
    writeManyConsoles(manyPath, context.paths.secretKeyDir, consoles);
    out << "settings.ini of " << consoles << " consoles, "
        << QString::number(QFileInfo(manyPath).size() / 1024.0, 'f', 0) << " KiB; goal: the list whole (all "
        << consoles << " load, the current one kept) and well under a second\n";
    const auto line = [&out](const char* what, double ms) {
        out << QStringLiteral("  %1: %2 ms\n").arg(QLatin1String(what)).arg(ms, 0, 'f', 1);
    };
    {
        SettingsFile settings(manyPath, context.paths.secretKeyDir);
        ConsoleList list;
        QElapsedTimer timer;
        timer.start();
        list.load(settings);
        line("load of the list as 2.2 wrote it (one order value, cut by the read past 2,047 characters)", msSince(timer));
        out << QStringLiteral("    %1 consoles loaded, current %2\n").arg(list.count()).arg(list.current()->name());
        timer.start();
        list.save(settings);
        line("its first save (the order in pieces of at most 1,000 characters)", msSince(timer));
    }
    std::vector<double> listLoads;
    std::vector<double> unchangedSaves;
    std::vector<double> addedSaves;
    int loaded = 0;
    for (int round = 0; round < rounds; ++round) {
        SettingsFile settings(manyPath, context.paths.secretKeyDir);
        ConsoleList list;
        QElapsedTimer timer;
        timer.start();
        list.load(settings);
        listLoads.push_back(msSince(timer));
        loaded = list.count();
        timer.start();
        list.save(settings);
        unchangedSaves.push_back(msSince(timer));
        Console* added = list.add();
        added->evoProfile().setAddress(QStringLiteral("10.200.0.%1").arg(round + 1));
        timer.start();
        list.save(settings);
        addedSaves.push_back(msSince(timer));
    }
    out << QStringLiteral("    the last round loaded %1 consoles\n").arg(loaded);
    report("load of the list as saved", listLoads);
    report("save of the list unchanged", unchangedSaves);
    report("a console added, then saved", addedSaves);
    out.flush();
    return 0;
}
