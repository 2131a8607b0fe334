// One push to several consoles through the whole program: the file browser connected to the
// first of eight fake consoles on 127.0.0.2 to 127.0.0.9, "Send to Consoles..." pressed with a
// 55 MiB folder of 40 files, the consoles ticked in the list it shows: the first alone, then all
// eight. Each console's data connections move at most 11 MB/s (a console's 100 Mbit card) and
// each console's queue uses one connection ([browser] maxtransfers=1), in passive mode. Timed from
// the press until the last console's queue has ended; every copy is compared byte for byte.
// Goal: eight take <= 1.2 times as long as one. Also printed: the longest the event loop went
// without running a 5 ms timer during the push to eight.
//
//   QT_QPA_PLATFORM=offscreen bench_consoles_window [--rounds 3] [--dir /dev/shm] [--no-trace]
//
// --no-trace switches the connection trace off (on by default in the browser, for every queue).

#include "browser/browser_window.h"
#include "browser/queue_panel.h"
#include "peers.h"
#include "push_folder.h"
#include "platform/errors.h"
#include "services/console_list.h"
#include "services/settings_file.h"
#include "test_app.h"
#include "test_files.h"
#include "transfer/transfer_engine.h"
#include "tree_common.h"

#include <QApplication>
#include <QCheckBox>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

bool traceOff = false;

using pushbench::median;
using pushbench::treeOf;
constexpr int Consoles = 8;

bool anyRunning(const ConsoleList& list)
{
    for (int i = 0; i < list.count(); ++i) {
        if (list.at(i)->hasTransfers() && list.at(i)->transfers().isRunning())
            return true;
    }
    return false;
}

// Runs the event loop until the press's handler has queued the folder and the queues have ended
// (seconds since the press); the longest gap meanwhile goes into *stall.
double runUntilEnded(TestApp& app, qint64* stall)
{
    QElapsedTimer since;
    since.start();
    bench::runLoopUntil([&] { return app.dialogs.runningHandlers() == 0 && !anyRunning(*app.context.consoles); }, stall);
    return since.nsecsElapsed() / 1e9;
}

double pushThroughWindow(const FakeConsole* consoles, const QString& source, int count,
                         qint64* stall)
{
    TestApp app;
    QByteArray text = "[message]\r\nshowmessage=Yes\r\n[browser]\r\nmaxtransfers=1\r\n[consoles]\r\norder=1";
    for (int i = 1; i < Consoles; ++i)
        text += "," + QByteArray::number(i + 1);
    text += "\r\ncurrent=1\r\n";
    app.writeSettings(text);
    {
        SettingsFile settings(app.context.paths.settingsFile, app.context.paths.secretKeyDir);
        for (int i = 0; i < Consoles; ++i) {
            const QString section = Console::sectionOf(Settings::evo, i + 1);
            settings.write(section, Settings::xboxip, consoles[i].address());
            settings.write(section, Settings::xboxuser, QStringLiteral("xbox"));
            settings.writePassword(section, Settings::xboxpass, QStringLiteral("xbox"));
            settings.write(QStringLiteral("consoles"), QStringLiteral("name.%1").arg(i + 1), QStringLiteral("box%1").arg(i + 1));
        }
    }
    app.start();
    TMainForm* browser = app.w().mainForm;
    browser->showWindow();
    if (!QTest::qWaitForWindowExposed(browser))
        throw QrError(QStringLiteral("the browser did not show"));
    browser->UsePassive->click();
    if (traceOff) {
        // The box starts unticked with the trace on: ticked and unticked, it is off.
        browser->TraceCheckBox->click();
        browser->TraceCheckBox->click();
    }
    QTest::mouseClick(browser->ConnectButton, Qt::LeftButton);
    if (!settle() || !browser->IdFTP1->isOpen())
        throw QrError(QStringLiteral("the browser did not connect: %1").arg(app.dialogs.errors().join(QLatin1Char('|'))));
    QDir(consoles[0].root()).mkpath(QStringLiteral("e/Games"));
    browser->CurrentDirEdit->setText(QStringLiteral("/e/Games"));
    QTest::mouseClick(browser->ChDirButton, Qt::LeftButton);
    if (!settle() || browser->listedDir() != QLatin1String("/e/Games"))
        throw QrError(QStringLiteral("the browser is not in /e/Games"));
    app.dialogs.answerFolder(source);
    QList<int> ticked;
    for (int i = 0; i < count; ++i)
        ticked << i;
    app.dialogs.answerItems(ticked);
    QTest::mouseClick(browser->SendToConsolesButton, Qt::LeftButton);
    const double seconds = runUntilEnded(app, stall);
    if (!app.dialogs.errors().isEmpty())
        throw QrError(app.dialogs.errors().join(QLatin1Char('|')));
    ConsoleList& list = *app.context.consoles;
    for (int i = 0; i < count; ++i) {
        const TransferEngine& queue = list.at(i)->transfers();
        if (queue.countIn(TransferItem::State::Failed) > 0 || queue.waitingCount() > 0) {
            QStringList why;
            for (int row = 0; row < queue.count(); ++row) {
                if (queue.item(row).state != TransferItem::State::Done)
                    why << queue.item(row).remotePath + QStringLiteral(": ") + TransferEngine::stateText(queue.item(row));
            }
            throw QrError(QStringLiteral("box%1's queue did not finish: %2").arg(i + 1).arg(why.join(QStringLiteral("; "))));
        }
    }
    return seconds;
}

void benchWindowPush(int rounds, const QString& dir)
{
    QTemporaryDir work(dir + QStringLiteral("/bench_consoles_window-XXXXXX"));
    if (!work.isValid())
        throw QrError(QStringLiteral("no work folder in %1").arg(dir));
    // The command-line benchmark's folder.
    const QString source = work.filePath(QStringLiteral("Game"));
    pushbench::writeFolder(source);
    const QMap<QString, QByteArray> expected = treeOf(source);

    FakeConsole consoles[Consoles];
    QStringList hosts;
    for (int i = 0; i < Consoles; ++i)
        hosts << QStringLiteral("127.0.0.%1").arg(i + 2);
    QString error;
    if (!startOnOnePort(consoles, hosts, &error))
        throw QrError(error);
    for (FakeConsole& console : consoles)
        console.setMisbehaviour(FakeConsole::Misbehaviour::slowTransfer(pushbench::ConsoleRate));
    const auto clear = [&] {
        for (FakeConsole& c : consoles)
            QDir(c.root() + QStringLiteral("/e")).removeRecursively();
    };
    const auto verify = [&](int count) {
        for (int i = 0; i < count; ++i) {
            if (treeOf(consoles[i].root() + QStringLiteral("/e/Games/Game")) != expected)
                throw QrError(QStringLiteral("box%1 holds another tree").arg(i + 1));
        }
        for (int i = count; i < Consoles; ++i) {
            if (QFileInfo::exists(consoles[i].root() + QStringLiteral("/e/Games/Game")))
                throw QrError(QStringLiteral("box%1 was not ticked and got the folder").arg(i + 1));
        }
    };
    QList<double> ones;
    QList<double> eights;
    qint64 worstStall = 0;
    for (int round = 0; round < rounds; ++round) {
        qint64 stall = 0;
        clear();
        ones << pushThroughWindow(consoles, source, 1, &stall);
        verify(1);
        clear();
        eights << pushThroughWindow(consoles, source, Consoles, &stall);
        verify(Consoles);
        worstStall = std::max(worstStall, stall);
        std::printf("  round %d: one console %.2f s, eight consoles %.2f s (longest event-loop gap %lld ms)\n", round + 1,
                    ones.last(), eights.last(), static_cast<long long>(stall));
    }
    const double ratio = median(eights) / median(ones);
    std::printf("window push of 55 MiB in 40 files at 11 MB/s per console: one %.2f s, eight %.2f s (median of %d): "
                "%.2fx (goal <= 1.2x: %s); every copy byte for byte; longest event-loop gap %lld ms\n",
                median(ones), median(eights), rounds, ratio, ratio <= 1.2 ? "met" : "MISSED",
                static_cast<long long>(worstStall));
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    int rounds = 3;
    QString dir = QDir::tempPath();
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--rounds") && i + 1 < args.size())
            rounds = std::max(1, args.at(++i).toInt());
        else if (args.at(i) == QLatin1String("--dir") && i + 1 < args.size())
            dir = args.at(++i);
        else if (args.at(i) == QLatin1String("--no-trace"))
            traceOff = true;
        else {
            std::fprintf(stderr, "usage: bench_consoles_window [--rounds 3] [--dir /dev/shm] [--no-trace]\n");
            return 2;
        }
    }
    try {
        benchWindowPush(rounds, dir);
    } catch (const QrError& e) {
        std::fprintf(stderr, "bench_consoles_window: %s\n", qPrintable(e.text()));
        return 1;
    }
    return 0;
}
