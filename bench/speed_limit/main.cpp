// speed_limit_push [limit KiB/s, default 2000] [connections...]: pushes 40 MB (40 files of
// 1,000,000 bytes) to a fake console on 127.0.0.1 through ConsolePush with the console's upload
// limit set, and prints the average rate from the push's start to its end, log-ins included.
#include "peers.h"
#include "platform/tasks/run_to_end.h"
#include "services/console_list.h"
#include "services/console_profile.h"
#include "services/console_push.h"
#include "services/console_transfers.h"
#include "transfer/transfer_engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

// Writes a local folder of patterned files once, then pushes it anew for each requested connection
// count and prints one result row per count. Each pass builds its own fake console, list,
// transfers and push, so no connection or queue carries over to the next row. Settings, speed
// limit and the target's address and log-in are all set before the clock starts and the push is
// sent.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const int limit = args.isEmpty() ? 2000 : args.first().toInt();
    QList<int> connections;
    for (const QString& a : args.mid(1))
        connections << a.toInt();
    if (connections.isEmpty())
        connections = {1, 2, 4, 8};

    constexpr int Files = 40;
    constexpr qint64 FileSize = 1000 * 1000;
    QTemporaryDir local;
    QDir().mkpath(local.filePath(QStringLiteral("Game")));
    QByteArray data(FileSize, '\0');
    // The pattern repeats every 256 bytes: bytes 0, 1 and 2 are 7, 138 and 13 (269 & 0xff).
    for (qint64 i = 0; i < FileSize; ++i)
        data[i] = char((i * 131 + 7) & 0xff);
    for (int f = 0; f < Files; ++f) {
        // Zero-padded to two digits, giving part00.bin to part39.bin.
        QFile file(local.filePath(QStringLiteral("Game/part%1.bin").arg(f, 2, 10, QLatin1Char('0'))));
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != FileSize)
            return 1;
    }

    std::printf("limit %d KiB/s, %d files, %.1f MB\n", limit, Files, Files * FileSize / 1e6);
    std::printf("connections  seconds  KiB/s  of limit\n");
    for (int n : connections) {
        FakeConsole console;
        if (!console.start()) {
            std::fprintf(stderr, "fake console: %s\n", qPrintable(console.errorString()));
            return 1;
        }
        ConsoleList list;
        TransferSettings settings;
        settings.maxWorkers = n;
        list.setTransferSettings(settings);
        ConsoleTransfers transfers(list);
        ConsolePush push(list, transfers);
        SpeedLimits limits;
        limits.consoleUpload = limit;
        transfers.setSpeedLimits(limits);
        Console* target = list.at(0);
        ConsoleProfile::Values evo;
        evo.address = console.address();
        evo.user = evo.password = QStringLiteral("xbox");
        target->evoProfile().setValues(evo);

        QElapsedTimer clock;
        clock.start();
        const ConsolePush::Result result =
            runToEnd(push.send({local.filePath(QStringLiteral("Game"))}, QStringLiteral("/E"), {target->id()}));
        // The clock is read only after both the send task and the target's transfers have ended,
        // so queued work counts too.
        runToEnd(transfers.untilEnded({&target->transfers()}));
        const double seconds = clock.nsecsElapsed() / 1e9;
        const int failed = target->transfers().countIn(TransferItem::State::Failed);
        // 40,000,000 bytes are 39062.5 KiB, so a push held exactly to 2000 KiB/s takes about 19.53
        // s and prints 100.0 %.
        const double rate = Files * FileSize / 1024.0 / seconds;
        std::printf("%11d  %7.2f  %5.0f  %7.1f %%%s\n", n, seconds, rate, rate * 100.0 / limit,
                    failed ? qPrintable(QStringLiteral("  (%1 failed)").arg(failed)) : "");
        std::fflush(stdout);
        (void)result;
        transfers.disconnectAll();
        // No event loop runs between passes, so events already posted are delivered here, while
        // this pass's objects still exist.
        QCoreApplication::sendPostedEvents();
    }
    return 0;
}
