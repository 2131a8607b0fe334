// queue: the queue the file browser keeps in its queue file, listed, run or cleared.

#include "cli/commands.h"

#include "cli/command_output.h"
#include "cli/command_run.h"
#include "cli/interrupts.h"
#include "platform/tasks/run_to_end.h"
#include "services/console_list.h"
#include "services/console_profile.h"
#include "services/core_services.h"
#include "services/queue_store.h"
#include "transfer/transfer_engine.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDir>

QueueCommand::QueueCommand()
    : Command({ QStringLiteral("queue"),
                QStringLiteral("list|run|clear"),
                QStringLiteral("The file browser's queue as its queue file keeps it: what a run of the program left "
                               "unfinished, for every console. list prints one line per transfer (console, up or "
                               "down, size, console path, PC path); run moves them, each console's side by side, "
                               "going on from what is in place, and ends with the usual exit codes; clear takes them "
                               "off the queue. A copy of the program that is running owns the file: run and clear "
                               "are refused then."),
                1,
                1,
                {} })
{
}

void QueueCommand::check(const Options& options) const
{
    // value(0) gives an empty string when there is no argument, so a missing word is refused here
    // like a wrong one.
    const QString what = options.arguments.value(0);
    if (what != QLatin1String("list") && what != QLatin1String("run") && what != QLatin1String("clear"))
        usage(QStringLiteral("queue takes list, run or clear, not \"%1\".").arg(what));
    if (options.consoleGiven())
        usage(QStringLiteral("queue works on the queue of every console; it takes no console."));
}

namespace {

// Waits for the next opened signal. Start it only while that signal is still to come: one emitted
// earlier is not seen and the wait would not end.
QCoro::Task<> opened(QueueStore* store)
{
    co_await qCoro(store, &QueueStore::opened);
}

// Runs the consoles side by side and gives back the highest exit code. The vector is used through
// a pointer, so it and its runs have to outlive the task.
QCoro::Task<int> runAll(std::vector<std::unique_ptr<CommandRun>>* runs)
{
    std::vector<QCoro::Task<int>> tasks;
    // A QCoro task starts running when it is called, so this loop sets all the transfers going.
    // The loop below merely collects the results; awaiting inside this one would move the consoles
    // one after another.
    for (auto& run : *runs)
        tasks.push_back(run->runTransfers());
    int code = exitcode::Done;
    for (QCoro::Task<int>& task : tasks) {
        int one = exitcode::Done;
        // A CommandFailure thrown in one run comes out at its co_await. Caught here, it becomes
        // that console's code, and the other consoles are still waited for.
        try {
            one = co_await std::move(task);
        } catch (const CommandFailure& e) {
            one = e.code;
        }
        // Codes 1, 4 and 2 give 4, whichever console ends last.
        code = std::max(code, one);
    }
    co_return code;
}

} // namespace

int QueueCommand::execute(const Options& options, Interrupts& interrupts, CommandOutput& output) const
{
    const QString what = options.arguments.value(0);
    Core core(options, false, output);
    const QString path = queueFileLocation(QCoreApplication::applicationDirPath(), options.settingsFile);
    QueueStore& store = core.core->keepQueue(path);
    QStringList said;
    // Both signals are connected before open(), which may emit them before it returns. The lines
    // are held back because they are compared with leftText(), which is asked once the store is
    // open.
    QObject::connect(&store, &QueueStore::logLine, [&said](const QString& line) { said << line; });
    bool isOpen = false;
    QObject::connect(&store, &QueueStore::opened, [&isOpen] { isOpen = true; });
    store.open();
    // If opened has come during open(), waiting for it now would hang the command.
    if (!isOpen)
        runToEnd(opened(&store));
    for (const QString& line : std::as_const(said)) {
        // What the file held is told below, in the command's own words.
        if (line != store.leftText())
            output.errLine(line);
    }
    // Ends list, run and clear alike. A file owned by another copy is treated more mildly: list
    // says so and returns Done, while run and clear fail further down.
    if (store.access() == QueueStore::Access::NotKept)
        fail(exitcode::Usage, QStringLiteral("The queue file %1 cannot be used.").arg(QDir::toNativeSeparators(path)));

    ConsoleList& consoles = core.core->consoles();
    if (what == QLatin1String("list")) {
        if (store.access() == QueueStore::Access::OtherCopy) {
            output.errLine(store.leftText());
            return exitcode::Done;
        }
        for (int i = 0; i < consoles.count(); ++i) {
            Console* console = consoles.at(i);
            if (!console->hasTransfers())
                continue;
            const TransferEngine& engine = console->transfers();
            for (int row = 0; row < engine.count(); ++row) {
                const TransferItem& item = engine.item(row);
                const bool up = item.direction == TransferItem::Direction::Upload;
                // Five columns set apart by tabs. The third is "folder", the size in bytes, or "-"
                // for a negative size. All five go into one arg() call, which fills them in a
                // single pass, so a path containing "%1" comes out unchanged.
                output.outLine(QStringLiteral("%1\t%2\t%3\t%4\t%5")
                                   .arg(console->name(), up ? QStringLiteral("up") : QStringLiteral("down"),
                                        item.folder ? QStringLiteral("folder")
                                                    : (item.size >= 0 ? QString::number(item.size) : QStringLiteral("-")),
                                        item.remotePath, QDir::toNativeSeparators(item.localPath)));
            }
        }
        if (!options.quiet)
            output.errLine(store.leftCount() > 0 ? store.leftText() : QStringLiteral("The queue is empty."));
        return exitcode::Done;
    }
    if (store.access() == QueueStore::Access::OtherCopy)
        fail(exitcode::Usage, store.leftText());
    if (what == QLatin1String("clear")) {
        // Counted before clearLeft(), since the message tells how many were taken off.
        const int count = store.leftCount();
        store.clearLeft();
        store.flush();
        if (!options.quiet)
            output.errLine(QStringLiteral("%1 taken off the queue.").arg(count == 1 ? QStringLiteral("1 transfer") : QStringLiteral("%1 transfers").arg(count)));
        return exitcode::Done;
    }

    // run: every console with items, side by side.
    store.dismissLeft();
    std::vector<Console*> with;
    for (int i = 0; i < consoles.count(); ++i) {
        Console* console = consoles.at(i);
        // Consoles with nothing waiting are left out, so the size of this list also decides
        // whether the runs below carry a console's name.
        if (console->hasTransfers() && console->transfers().waitingCount() > 0)
            with.push_back(console);
    }
    if (with.empty()) {
        if (!options.quiet)
            output.errLine(QStringLiteral("The queue is empty."));
        return exitcode::Done;
    }
    std::vector<std::unique_ptr<CommandRun>> runs;
    for (Console* console : with) {
        // --user and --password stand for this command alone, as for any other.
        if (options.user)
            console->evoProfile().setUser(*options.user);
        if (options.password)
            console->evoProfile().setPassword(*options.password);
        useTransferOptions(console->transfers(), options);
        // Held by pointer, so a run keeps its address while the vector grows. The name is given
        // only when more than one console runs, to tell their output apart.
        runs.push_back(std::make_unique<CommandRun>(options, interrupts, core, console, console,
                                                    with.size() > 1 ? console->name() : QString()));
    }
    const int code = runToEnd(runAll(&runs));
    // After the runs, so that the file is brought up to date with what they moved before the
    // command ends.
    store.flush();
    return code;
}
