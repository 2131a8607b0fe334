// One command on several consoles at once: one run per console, or one push for put.

#include "cli/command_output.h"
#include "cli/command_run.h"
#include "cli/interrupts.h"
#include "platform/tasks/run_to_end.h"
#include "services/console_list.h"
#include "services/console_profile.h"
#include "services/console_push.h"
#include "services/console_transfers.h"
#include "services/core_services.h"
#include "transfer/transfer_engine.h"
#include "transfer/transfer_summary.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <vector>

namespace {

// How bad an exit code is, for the worst of several: an interruption, a usage error, a refusal
// by the console's limits, a console not reached, some items failed, done.
int severity(int code)
{
    switch (code) {
    case exitcode::Done:
        return 0;
    case exitcode::SomeFailed:
        return 1;
    case exitcode::NoConnection:
        return 2;
    case exitcode::Refused:
        return 3;
    case exitcode::Usage:
        return 4;
    default:
        return 5;
    }
}

// One console's run: its exit code and what it said, for its line.
struct ConsoleRun
{
    QString label;
    std::unique_ptr<CommandRun> run;
    int code = exitcode::Done;
    QString failure;
    QString results; // without a run of its own: what its line says
};

QCoro::Task<> runOn(ConsoleRun* one, Interrupts* interrupts)
{
    try {
        one->code = co_await one->run->execute();
    } catch (const CommandFailure& failure) {
        one->code = failure.code;
        one->failure = failure.text();
    } catch (const QrError& e) {
        one->code = exitcode::SomeFailed;
        one->failure = e.text();
    } catch (const std::exception& e) {
        // Not one of ours: the console failed, and says how.
        one->code = exitcode::SomeFailed;
        one->failure = QString::fromLocal8Bit(e.what());
    } catch (...) {
        one->code = exitcode::SomeFailed;
        one->failure = QStringLiteral("an unexpected error ended its run");
    }
    if (!one->failure.isEmpty() && !interrupts->interrupted())
        one->run->output().errLine(QStringLiteral("%1: %2").arg(one->label, one->failure));
    if (interrupts->interrupted())
        one->code = exitcode::Interrupted;
}

// Starts every console's run, then waits for each; a run's own failures stay in its ConsoleRun
// (runOn catches everything).
QCoro::Task<> runAll(std::vector<ConsoleRun>* runs, Interrupts* interrupts)
{
    std::vector<QCoro::Task<>> started;
    started.reserve(runs->size());
    for (ConsoleRun& one : *runs) {
        if (one.run)
            started.push_back(runOn(&one, interrupts));
    }
    for (QCoro::Task<>& run : started)
        co_await std::move(run);
}

// The line of one console: what the command printed (its lines joined by " | "), "done", or why
// not; never more than one line.
QString resultLine(const ConsoleRun& one)
{
    QString text = one.run ? one.run->results().trimmed() : one.results;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\n'), QStringLiteral(" | "));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    if (one.code == exitcode::Done)
        return text.isEmpty() ? QStringLiteral("done") : text;
    if (one.code == exitcode::Interrupted)
        return QStringLiteral("interrupted");
    QString why = one.failure;
    if (why.isEmpty() && one.run)
        why = one.run->lastFailure();
    why = oneLine(why);
    if (one.code == exitcode::SomeFailed)
        why = QStringLiteral("some items failed (%1)").arg(why);
    return QStringLiteral("failed (exit %1): %2").arg(one.code).arg(why);
}

// put to several consoles: one push, each console compared and moved by its own engine.
int pushToSeveral(const Options& options, Interrupts& interrupts, Core& core, const QList<Console*>& consoles,
                  std::vector<ConsoleRun>& runs)
{
    QStringList sources = options.arguments;
    QString target = sources.takeLast();
    // Each console starts in its root: a relative folder is taken from there.
    if (!target.startsWith(QLatin1Char('/')))
        target = QLatin1Char('/') + target;
    target = QDir::cleanPath(target);
    // The same entries for every console: one that is missing or a folder without -r is the
    // whole command's mistake.
    const QStringList paths = localSources(sources, options.recursive, [](const QString& what, const QString& why) {
        fail(exitcode::Usage, QStringLiteral("%1: %2").arg(what, why));
    });
    QList<int> ids;
    for (qsizetype i = 0; i < consoles.size(); ++i) {
        Console* console = consoles.at(i);
        if (console->evoProfile().values().address.isEmpty()) {
            runs[size_t(i)].code = exitcode::Usage;
            runs[size_t(i)].failure = QStringLiteral("no \"XBOX IP\" in its Evo-X options.");
            continue;
        }
        useTransferOptions(console->transfers(), options);
        ids << console->id();
    }
    ConsolePush& push = core.core->push();
    interrupts.setHandler(&push, [&core] { core.core->transfers().stopAll(); });
    QElapsedTimer took;
    took.start();
    const ConsolePush::Result result = runToEnd(push.send(paths, target, ids));
    interrupts.setHandler(&push, {});
    if (result.cancelled) {
        refuseUnfit(core.output, result.unfit, consoles.constFirst()->transfers().limits().maxNameBytes);
        for (ConsoleRun& one : runs) {
            if (one.failure.isEmpty()) {
                one.code = exitcode::Refused;
                one.failure = QStringLiteral("refused by the console's limits");
            }
        }
        return exitcode::Refused;
    }
    for (const ConsolePush::Outcome& outcome : result.consoles) {
        const auto at = std::find_if(consoles.begin(), consoles.end(),
                                     [&outcome](const Console* c) { return c->id() == outcome.consoleId; });
        if (at == consoles.end())
            continue;
        ConsoleRun& one = runs[size_t(at - consoles.begin())];
        if (interrupts.interrupted()) {
            one.code = exitcode::Interrupted;
            continue;
        }
        TransferEngine& engine = (*at)->transfers();
        // What moved, for each console that was reached.
        const auto summary = [&] {
            if (!options.quiet)
                core.output.errLine(
                    QStringLiteral("%1: %2").arg(one.label, TransferSummary::of(engine, took.elapsed()).text()));
        };
        if (outcome.ok()) {
            summary();
            continue;
        }
        // What failed: the reason the run stopped, else the first failed item's.
        QString why = outcome.refusal;
        for (int row = 0; row < engine.count() && why.isEmpty(); ++row) {
            const TransferItem& item = engine.item(row);
            if (item.state == TransferItem::State::Failed)
                why = QStringLiteral("%1: %2").arg(item.localPath, item.error);
        }
        const bool anyDone = engine.countIn(TransferItem::State::Done) > 0;
        if (!outcome.refusal.isEmpty() && !anyDone) {
            // Nothing moved: the console was not reached, or refused the log-in.
            one.code = exitcode::NoConnection;
            why = QStringLiteral("Cannot log in to %1: %2").arg((*at)->evoProfile().values().address, outcome.refusal);
        } else {
            one.code = exitcode::SomeFailed;
            summary();
        }
        one.failure = why;
        if (!options.quiet)
            core.output.errLine(QStringLiteral("%1: %2").arg(one.label, why));
    }
    return exitcode::Done;
}

} // namespace

int runOnSeveral(Options options, Interrupts& interrupts, CommandOutput& output)
{
    if (options.all && !QFileInfo::exists(options.settingsFile))
        fail(exitcode::Usage, QStringLiteral("--all: %1 is not there.").arg(options.settingsFile));
    // Several progress lines would write over each other.
    options.progress = false;
    // The settings are read once, whatever the number of consoles.
    Core core(options, false, output);
    ConsoleList& list = core.core->consoles();
    QStringList targets = options.consoles;
    if (options.all) {
        for (int i = 0; i < list.count(); ++i)
            targets << list.at(i)->name();
    }
    // A word that names no console is taken for an address only when it looks like one: a
    // mistyped name is not looked up on the network.
    for (const QString& target : std::as_const(targets)) {
        if (!list.byName(target) && !target.contains(QLatin1Char('.')) && !target.contains(QLatin1Char(':'))) {
            QStringList names;
            for (int i = 0; i < list.count(); ++i)
                names << list.at(i)->name();
            fail(exitcode::Usage,
                 QStringLiteral("No console is called \"%1\"; the settings name %2.")
                     .arg(target, names.join(QStringLiteral(", "))));
        }
    }
    std::vector<ConsoleRun> runs(size_t(targets.size()));
    QList<Console*> consoles;
    const bool push = options.command->pushes() || options.command->synchronizes();
    for (qsizetype i = 0; i < targets.size(); ++i) {
        ConsoleRun& one = runs[size_t(i)];
        one.label = targets.at(i);
        Console* profileFrom = nullptr;
        Console* console = core.consoleFor(targets.at(i), options, &profileFrom);
        consoles << console;
        if (!push)
            one.run = std::make_unique<CommandRun>(options, interrupts, core, console, profileFrom, targets.at(i));
    }
    if (options.command->synchronizes()) {
        QList<ConsoleResult> results;
        mirrorOnConsoles(options, interrupts, core, consoles, targets, results);
        for (qsizetype i = 0; i < results.size(); ++i) {
            ConsoleRun& one = runs[size_t(i)];
            one.code = results.at(i).code;
            one.failure = results.at(i).failure;
            one.results = results.at(i).results;
            if (!one.failure.isEmpty() && !options.quiet && one.code != exitcode::Interrupted)
                output.errLine(QStringLiteral("%1: %2").arg(one.label, one.failure));
        }
    } else if (push)
        pushToSeveral(options, interrupts, core, consoles, runs);
    else
        // All at once, each on connections of its own, until the last one has ended.
        runToEnd(runAll(&runs, &interrupts));
    int worst = exitcode::Done;
    for (ConsoleRun& one : runs) {
        output.consoleLine(QStringLiteral("%1: %2").arg(one.label, resultLine(one)));
        if (severity(one.code) > severity(worst))
            worst = one.code;
    }
    runs.clear();
    return worst;
}
