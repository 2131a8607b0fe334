// mirror: a PC folder and a console folder made the same, on one console or several, through the
// core's synchronize (ConsolePush::synchronize), the one the window's Compare plans with.

#include "cli/commands.h"

#include "cli/command_output.h"
#include "cli/command_run.h"
#include "cli/interrupts.h"
#include "platform/tasks/run_to_end.h"
#include "services/console_list.h"
#include "services/console_profile.h"
#include "services/console_push.h"
#include "services/console_transfers.h"
#include "services/core_services.h"
#include "transfer/sync_plan.h"
#include "transfer/transfer_engine.h"
#include "transfer/transfer_summary.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

namespace {

// One line of a dry run: "upload Games/save.bin: size differs", a folder with what it holds.
QString actionLine(const SyncAction& action, const CommandOutput& output)
{
    // The PC entry decides when there is one; the console's is read only for a row the PC side
    // lacks, because the row then has no local entry to ask.
    const bool folder = action.row.hasLocal ? action.row.local.folder : action.row.remote.folder;
    QString line = syncActionText(action.kind) + QLatin1Char(' ') + output.forOut(action.row.path);
    if (folder) {
        // A folder's path gets a slash and a count in brackets, so one holding a single file reads
        // "Games/ (1 file, ...)". A plain file skips this and goes straight to its reason.
        line += QStringLiteral("/ (%1 %2, %3)")
                    .arg(action.files)
                    .arg(action.files == 1 ? QStringLiteral("file") : QStringLiteral("files"), decimalSize(action.bytes));
    }
    line += QStringLiteral(": ") + action.why;
    // The flags are joined before forOut, so the whole bracket is prepared for output in one go.
    // With no flags there is no empty "[]" at the end.
    if (!action.flags.isEmpty())
        line += QStringLiteral(" [%1]").arg(output.forOut(action.flags.join(QStringLiteral("; "))));
    return line;
}

} // namespace

// The help promises exit 4 for too many deletions and for unfit files, and the order in which
// LOCAL and REMOTE are read. mirrorOnConsoles and check carry these promises out, so a change
// there has to be matched in this text.
MirrorCommand::MirrorCommand()
    : Command({ QStringLiteral("mirror"),
                QStringLiteral("[-R] [--dry-run] [--only-missing] [--only-newer] [--size-only] [--delete] "
                               "[--max-delete N] [--exclude GLOB]... [--include GLOB]... [--skip-unfit] [--limit-rate DOWN:UP] "
                               "[--notify] LOCAL REMOTE"),
                QStringLiteral(
                    "Makes one folder the same as the other and moves only what differs: without -R the PC folder "
                    "LOCAL becomes the console folder REMOTE's copy (downloads), with -R REMOTE becomes LOCAL's "
                    "(uploads, as lftp's mirror -R). LOCAL comes first either way; lftp's mirror takes the source "
                    "first (REMOTE LOCAL without -R). REMOTE is taken from the console's root. A file moves when the "
                    "other side lacks it, when the sizes differ, or when the source's copy is newer; --size-only "
                    "compares sizes alone, --only-newer moves a file the other side has only when the source's is "
                    "newer, --only-missing only what the other side lacks. --delete deletes what the source lacks "
                    "(on the console with -R, on the PC without); --max-delete N refuses the whole mirror, nothing "
                    "sent or deleted, when it would delete more than N files (exit 4). --exclude GLOB and --include "
                    "GLOB, each as often as needed, are shell patterns matched against a path below the folders and "
                    "against its name: with includes only the files that match one take part, an exclude always "
                    "wins (lftp's --exclude-glob and --include-glob are the same options). Names over 42 bytes and "
                    "files of 4 GiB or more do not fit on the console's drives: they are listed and nothing is sent "
                    "(exit 4), or with --skip-unfit they are left out. --dry-run prints one line per action on "
                    "stdout (\"upload PATH: why\") and changes nothing. With -R, --consoles and --all mirror onto "
                    "each console side by side, each compared on its own. --limit-rate and --notify as for get and put. "
                    "The run ends with a summary on stderr."),
                2,
                2,
                { QStringLiteral("reverse"), QStringLiteral("dry-run"), QStringLiteral("only-missing"),
                  QStringLiteral("only-newer"), QStringLiteral("size-only"), QStringLiteral("delete"),
                  QStringLiteral("max-delete"), QStringLiteral("include"), QStringLiteral("exclude"),
                  QStringLiteral("skip-unfit"), QStringLiteral("limit-rate"), QStringLiteral("notify") } })
{
}

void MirrorCommand::check(const Options& options) const
{
    // Both arguments are read with at(), which needs them to exist: the argument count has to be
    // settled before check is called. execute and mirrorOnConsoles rely on the same.
    const QString local = options.arguments.at(0);
    const QString remote = options.arguments.at(1);
    // QDir takes an empty path for the current folder. Without this test an unset shell variable
    // would mirror whatever folder the command was started in, and --delete could remove files
    // there.
    if (local.isEmpty())
        usage(QStringLiteral("LOCAL is empty: name the PC folder (. for this one)."));
    // mirrorOnConsoles would turn an empty REMOTE into "/", which is the console's whole root.
    if (remote.isEmpty())
        usage(QStringLiteral("REMOTE is empty: name the console folder (/E/Games, say)."));
    // With -R the PC folder is the source, so it has to exist: isDir() is false for a missing path
    // as well as for a file.
    if (options.reverse && !QFileInfo(local).isDir())
        usage(QStringLiteral("%1 is not a folder; -R sends a PC folder.").arg(local));
    // Without -R LOCAL is the destination and may be missing. What is refused is a path that
    // exists and is something other than a folder.
    if (!options.reverse && QFileInfo::exists(local) && !QFileInfo(local).isDir())
        usage(QStringLiteral("%1 is not a folder.").arg(local));
    // Several consoles' files would meet in one PC folder.
    if (!options.reverse && (options.all || !options.consoles.isEmpty()))
        usage(QStringLiteral("without -R mirror fetches from one console; give --console NAME, or -R."));
}

int MirrorCommand::execute(const Options& options, Interrupts& interrupts, CommandOutput& output) const
{
    // The several-consoles form goes another way and returns its own code; what follows handles
    // exactly one console.
    if (options.all || !options.consoles.isEmpty())
        return runOnSeveral(options, interrupts, output);
    Core core(options, options.console.isEmpty(), output);
    Console* profileFrom = nullptr;
    Console* console = core.consoleFor(options.console, options, &profileFrom);
    checkCanLogIn(*console, *profileFrom, options);
    QList<ConsoleResult> results;
    // One console goes through the same function as many. The empty label list is what marks the
    // single form: output without a prefix, and a dry run's lines on outLine.
    mirrorOnConsoles(options, interrupts, core, { console }, {}, results);
    const ConsoleResult& result = results.constFirst();
    // failure can be empty although the code is not Done: after failed transfers in the single
    // form each one has been printed by name, and repeating the first would add nothing.
    if (!result.failure.isEmpty())
        output.errLine(result.failure);
    return result.code;
}

// Mirrors onto all the given consoles in one synchronize call and returns when it has ended.
// results is overwritten and runs parallel to consoles: entry i belongs to console i. labels is
// either empty (the single form) or has one entry per console, as it is read by the same index.
void mirrorOnConsoles(const Options& options, Interrupts& interrupts, Core& core, const QList<Console*>& consoles,
                      const QStringList& labels, QList<ConsoleResult>& results)
{
    ConsolePush::SyncJob job;
    job.localRoot = QDir(options.arguments.at(0)).absolutePath();
    QString remoteRoot = options.arguments.at(1);
    // The slash goes on before the path is cleaned, so "Games/../Apps/" becomes "/Games/../Apps/"
    // and then "/Apps". A path without a leading slash therefore still counts from the console's
    // root.
    if (!remoteRoot.startsWith(QLatin1Char('/')))
        remoteRoot.prepend(QLatin1Char('/'));
    job.remoteRoot = QDir::cleanPath(remoteRoot);
    job.options.direction = options.reverse ? SyncDirection::Upload : SyncDirection::Download;
    job.options.criteria = options.sizeOnly ? SyncCriteria::Size : SyncCriteria::SizeAndDate;
    job.options.deletions = options.deletions;
    job.options.onlyMissing = options.onlyMissing;
    job.options.onlyNewer = options.onlyNewer;
    job.filter.include = options.include;
    job.filter.exclude = options.exclude;
    job.maxDeletions = options.maxDeletions;
    job.dryRun = options.dryRun;

    CommandOutput& output = core.output;
    const bool several = !labels.isEmpty();
    // Sized for every console up front, so a console that is passed over below still has its
    // entry, and outcomes can be stored by index in whatever order they come.
    results = QList<ConsoleResult>(consoles.size());
    QList<int> ids;
    QList<QMetaObject::Connection> heard;
    for (qsizetype i = 0; i < consoles.size(); ++i) {
        Console* console = consoles.at(i);
        // A console without an address gets its failure here and no id, so it takes no part in the
        // run, while the others go on.
        if (console->evoProfile().values().address.isEmpty()) {
            results[i].code = exitcode::Usage;
            results[i].failure = QStringLiteral("no \"XBOX IP\" in its Evo-X options.");
            continue;
        }
        TransferEngine& engine = console->transfers();
        useTransferOptions(engine, options);
        ids << console->id();
        // What the engine leaves out is said.
        const QString label = several ? labels.at(i) + QStringLiteral(": ") : QString();
        // label is captured by value because it ends with this turn of the loop; output and
        // options are references and hold because the connections are cut before the function
        // returns. The filter goes by the text "Skipped" at the start of the engine's log line, so
        // rewording that line would silence it here.
        heard << QObject::connect(&engine, &TransferEngine::logLine, [&output, &options, label](const QString& line) {
            if (!options.quiet && line.startsWith(QLatin1String("Skipped")))
                output.errLine(label + line);
        });
    }
    ConsolePush& push = core.core->push();
    // The handler is filed under &push as its owner, so it replaces no other owner's. It holds
    // core by reference and has to be taken out again, which happens as soon as runToEnd returns.
    interrupts.setHandler(&push, [&core] { core.core->transfers().stopAll(); });
    QElapsedTimer took;
    took.start();
    const QList<ConsolePush::SyncOutcome> outcomes = runToEnd(push.synchronize(job, ids));
    interrupts.setHandler(&push, {});
    for (const QMetaObject::Connection& connection : std::as_const(heard))
        QObject::disconnect(connection);

    for (const ConsolePush::SyncOutcome& outcome : outcomes) {
        // Outcomes are matched by console id, not by position, since ids can be shorter than
        // consoles. With three consoles of which the second has no address, the third one's
        // outcome may be second in the list but belongs in results[2].
        const auto at = std::find_if(consoles.begin(), consoles.end(),
                                     [&outcome](const Console* c) { return c->id() == outcome.consoleId; });
        if (at == consoles.end())
            continue;
        const qsizetype index = at - consoles.begin();
        ConsoleResult& result = results[index];
        const QString label = several ? labels.at(index) + QStringLiteral(": ") : QString();
        const auto note = [&](const QString& text) {
            if (!options.quiet)
                output.errLine(label + text);
        };
        // Tested before anything else: the flag holds for the whole process, so after Ctrl-C each
        // console with an outcome is marked interrupted, even one whose files had all moved, and
        // no summary follows.
        if (interrupts.interrupted()) {
            result.code = exitcode::Interrupted;
            continue;
        }
        // The same failure text stands for two cases. unreached means no connection or login, and
        // gets its own exit code; otherwise the comparison itself failed.
        if (!outcome.failure.isEmpty()) {
            result.code = outcome.unreached ? exitcode::NoConnection : exitcode::SomeFailed;
            result.failure = outcome.unreached ? QStringLiteral("Cannot reach or log in to %1: %2")
                                                     .arg((*at)->evoProfile().values().address, outcome.failure)
                                               : QStringLiteral("Cannot compare: %1").arg(outcome.failure);
            continue;
        }
        // What cannot be decided is said, not done.
        for (const SyncAction& action : outcome.plan.actions) {
            // These rows come out before the refusals and the dry run below, so a mirror that is
            // refused or only tried out names them too.
            if (action.kind == SyncAction::Kind::None)
                note(QStringLiteral("left alone %1: %2").arg(output.forErr(action.row.path), action.why));
        }
        // Comes ahead of the dry run: a plan over the limit ends as refused and its actions are
        // not listed. The limit is judged on each console's own outcome, so one console can be
        // refused while another is mirrored.
        if (outcome.tooManyDeletions) {
            result.code = exitcode::Refused;
            result.failure = QStringLiteral("Refused: it would delete %1, more than --max-delete %2; nothing was sent or "
                                            "deleted.")
                                 .arg(filesText(outcome.deletions))
                                 .arg(options.maxDeletions);
            continue;
        }
        if (job.dryRun) {
            int moves = 0;
            qint64 bytes = 0;
            for (const SyncAction& action : outcome.chosen) {
                const QString line = actionLine(action, output);
                // With several consoles a line needs its label and goes through note, which
                // --quiet silences. With one console it goes to outLine as it is, with or without
                // --quiet.
                if (several)
                    note(line);
                else
                    output.outLine(line);
                // Deletions stay out of both sums, as the sentence below counts them apart. A
                // folder adds the files it holds: one of 12 files adds 12 to moves, not 1.
                if (action.kind == SyncAction::Kind::Upload || action.kind == SyncAction::Kind::Download) {
                    moves += action.files;
                    bytes += action.bytes;
                }
            }
            const QString would = QStringLiteral("would %1 %2 (%3), delete %4; %5 already the same")
                                      .arg(job.options.direction == SyncDirection::Upload ? QStringLiteral("send")
                                                                                         : QStringLiteral("fetch"),
                                           filesText(moves), decimalSize(bytes), filesText(outcome.deletions))
                                      .arg(outcome.plan.same);
            // With several consoles the bare phrase is handed back in the result. For one console
            // it is made a sentence, so "would send ..." is printed as "Would send ..." with a
            // full stop.
            if (several)
                result.results = would;
            else
                note(would.left(1).toUpper() + would.mid(1) + QLatin1Char('.'));
            continue;
        }
        // Reached only when this is no dry run, so a dry run still lists its actions. The name
        // limit is taken from this console's own engine.
        if (outcome.unfitRefused) {
            refuseUnfit(output, outcome.unfit, (*at)->transfers().limits().maxNameBytes);
            result.code = exitcode::Refused;
            result.failure = QStringLiteral("refused by the console's limits");
            continue;
        }
        // What moved, and what failed, each named.
        const TransferEngine& engine = (*at)->transfers();
        int failed = 0;
        QString firstFailure;
        for (int row = 0; row < engine.count(); ++row) {
            const TransferItem& item = engine.item(row);
            QString why;
            // A Waiting item after the run was not reached before the run ended, so it counts as
            // failed, with the run's refusal as its reason. Items in other states are passed over.
            if (item.state == TransferItem::State::Failed)
                why = item.error;
            else if (item.state == TransferItem::State::Waiting)
                why = QStringLiteral("not moved: %1").arg(outcome.run.refusal);
            else
                continue;
            ++failed;
            // The file is named by its source: the console path for a download, the PC path for an
            // upload.
            const QString what = item.direction == TransferItem::Direction::Download ? item.remotePath : item.localPath;
            const QString line = QStringLiteral("%1: %2").arg(output.forErr(what), why);
            if (firstFailure.isEmpty())
                firstFailure = line;
            output.errLine(label + line);
        }
        // The clock started before synchronize, so the time includes the comparison and is
        // measured over the run on all consoles, not this one alone.
        TransferSummary summary = TransferSummary::of(engine, took.elapsed());
        summary.same += outcome.plan.same;
        // Replaces the engine summary's own number, so that the total agrees with the lines just
        // printed, the Waiting items included.
        summary.failed = failed;
        // A refusal with nothing moved counts as no connection. If 2 of 5 files were done before
        // the refusal, this is passed by: the other 3 have been named above, the summary is
        // printed and the code is SomeFailed.
        if (!outcome.run.refusal.isEmpty() && engine.countIn(TransferItem::State::Done) == 0) {
            result.code = exitcode::NoConnection;
            result.failure = QStringLiteral("Cannot reach or log in to %1: %2")
                                 .arg((*at)->evoProfile().values().address, outcome.run.refusal);
            continue;
        }
        note(summary.text());
        if (failed > 0) {
            result.code = exitcode::SomeFailed;
            // With several consoles the first failure stands for the console in its result. A
            // single console leaves it empty, which keeps execute from printing a line twice.
            result.failure = several ? firstFailure : QString();
        }
    }
}
