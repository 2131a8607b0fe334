// A program with a kept queue and nothing else, for the tests to kill at chosen moments: it
// opens the queue file, queues what it is told (or goes on with what the file holds), runs every
// console's queue to its end and exits.
//
//   queue_runner SETTINGS QUEUEFILE ADDRESS upload LOCALFOLDER REMOTEFOLDER
//   queue_runner SETTINGS QUEUEFILE ADDRESS download REMOTEFOLDER LOCALFOLDER
//   queue_runner SETTINGS QUEUEFILE ADDRESS resume
// Prints "queued N" once the items are in the queue, "left N" after the file was read, and
// "ended" with the engine's summary at the end; exit status 0 when nothing failed.

#include "platform/tasks/launcher.h"
#include "services/app_services.h"
#include "services/console_list.h"
#include "services/console_profile.h"
#include "services/console_transfers.h"
#include "services/core_services.h"
#include "services/queue_store.h"
#include "transfer/transfer_engine.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>

namespace {

void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// (Parameters, not a lambda's captures: they live in the coroutine's frame.)
QCoro::Task<> work(QueueStore& store, TransferEngine& engine, QStringList args)
{
    const QString mode = args.at(4);
    if (mode == QLatin1String("upload")) {
        // (Named values: GCC 12 mishandles braced temporaries in a co_await.)
        const QStringList paths{args.at(5)};
        const QString folder = args.at(6);
        const int n = co_await engine.addUploads(paths, folder);
        say(QStringLiteral("queued %1").arg(n));
    } else if (mode == QLatin1String("download")) {
        engine.addDownload(args.at(5), true, -1, args.at(6));
        say(QStringLiteral("queued 1"));
    } else {
        store.dismissLeft();
    }
    co_await engine.run();
    say(QStringLiteral("ended"));
    QCoreApplication::exit(engine.countIn(TransferItem::State::Failed) > 0 ? 1 : 0);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5)
        return 2;
    AppServices services;
    services.paths.settingsFile = args.at(1);
    services.paths.secretKeyDir = QFileInfo(args.at(1)).absolutePath() + QStringLiteral("/keys");
    CoreServices core(services);
    Console* console = core.consoles().current();
    console->evoProfile().setAddress(args.at(3));
    console->evoProfile().setUser(QStringLiteral("xbox"));
    console->evoProfile().setPassword(QStringLiteral("xbox"));
    TransferEngine& engine = console->transfers();
    QObject::connect(&engine, &TransferEngine::logLine, [](const QString& line) { say(QStringLiteral("log ") + line); });

    QueueStore& store = core.keepQueue(args.at(2));
    QObject::connect(&store, &QueueStore::logLine, [](const QString& line) { say(QStringLiteral("store ") + line); });
    QObject::connect(&store, &QueueStore::opened, [&] {
        say(QStringLiteral("left %1").arg(store.leftCount()));
        launchTask(work(store, engine, args), [](const QString& error) { say(QStringLiteral("error ") + error); });
    });
    store.open();
    return app.exec();
}
