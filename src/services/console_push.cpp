#include "services/console_push.h"

#include "services/console_list.h"
#include "services/console_profile.h"
#include "services/console_transfers.h"
#include "platform/errors.h"
#include "transfer/transfer_engine.h"

#include <QDir>
#include <QPointer>
#include <QScopeGuard>

namespace {

// One job's answers "for the rest" for every console it reaches, from the moment each engine
// joins until the job ends; then each engine answers within its own runs again.
class SpanningScope
{
public:
    explicit SpanningScope(QuestionQueue& questions)
        : m_questions(questions)
        , m_scope(questions.openSpanningScope())
    {
    }
    ~SpanningScope()
    {
        for (const QPointer<TransferEngine>& engine : std::as_const(m_engines)) {
            if (engine && engine->answerScope() == m_scope)
                engine->setAnswerScope(0);
        }
        m_questions.closeScope(m_scope);
    }
    SpanningScope(const SpanningScope&) = delete;
    SpanningScope& operator=(const SpanningScope&) = delete;

    void join(TransferEngine& engine)
    {
        m_engines << &engine;
        engine.setAnswerScope(m_scope);
    }

private:
    QuestionQueue& m_questions;
    const quint64 m_scope;
    QList<QPointer<TransferEngine>> m_engines;
};

} // namespace

ConsolePush::ConsolePush(ConsoleList& consoles, ConsoleTransfers& transfers, QObject* parent)
    : QObject(parent)
    , m_consoles(consoles)
    , m_transfers(transfers)
{
}

QCoro::Task<ConsolePush::Result> ConsolePush::send(QStringList localPaths, QString remoteFolder, QList<int> consoleIds,
                                                   int folderExistsOn)
{
    Result result;
    SpanningScope answers(m_transfers.questions());

    // Each console's files are read and checked against its limits in turn, with the questions
    // that brings; the push's scope gives the others the same answers. A console is not taken
    // out of the list while its files are read (ConsoleList::refusalOf).
    QList<QPointer<TransferEngine>> started; // a console may go once its run has ended
    for (const int id : std::as_const(consoleIds)) {
        Outcome outcome;
        outcome.consoleId = id;
        Console* console = m_consoles.byId(id);
        if (!console) {
            outcome.refusal = QStringLiteral("It was taken out of the list.");
            result.consoles << outcome;
            continue;
        }
        TransferEngine& engine = console->transfers();
        answers.join(engine);
        const auto target
            = id == folderExistsOn ? TransferEngine::TargetFolder::Existing : TransferEngine::TargetFolder::MakeMissing;
        outcome.queued = co_await engine.addUploadsInSteps(localPaths, remoteFolder, 10, target);
        if (outcome.queued == 0 && !engine.lastUnfit().isEmpty()) {
            // Cancelled: the others get nothing either.
            result.cancelled = true;
            result.unfit = engine.lastUnfit();
            break;
        }
        result.consoles << outcome;
        if (outcome.queued == 0)
            continue;
        emit logLine(QStringLiteral("Sending %1 item(s) to %2 (%3).")
                         .arg(outcome.queued)
                         .arg(console->name(), console->evoProfile().values().address));
        engine.start();
        started << &engine;
    }

    // Every console's run, to its end; what each one left is its outcome.
    co_await m_transfers.untilEnded(started);
    for (Outcome& outcome : result.consoles) {
        Console* console = m_consoles.byId(outcome.consoleId);
        if (!console || outcome.queued == 0)
            continue;
        const TransferEngine& engine = console->transfers();
        outcome.failed = engine.countIn(TransferItem::State::Failed);
        outcome.waiting = engine.waitingCount();
        outcome.refusal = engine.stopReason();
    }
    co_return result;
}

QCoro::Task<QList<ConsolePush::SyncOutcome>> ConsolePush::synchronize(SyncJob job, QList<int> consoleIds)
{
    QList<SyncOutcome> outcomes;
    SpanningScope answers(m_transfers.questions());
    int maxDepth = TransferSettings().maxDepth;
    for (const int id : std::as_const(consoleIds)) {
        SyncOutcome outcome;
        outcome.consoleId = id;
        if (Console* console = m_consoles.byId(id)) {
            answers.join(console->transfers());
            maxDepth = console->transfers().settings().maxDepth;
        } else {
            outcome.failure = QStringLiteral("It was taken out of the list.");
        }
        outcomes << outcome;
    }
    const bool downloads = job.options.direction != SyncDirection::Upload;
    if (downloads)
        QDir().mkpath(job.localRoot);
    const TreeListing local = listLocalTree(job.localRoot, maxDepth, job.filter);

    // One console: its tree read, compared, planned and queued; its run started.
    QList<QPointer<TransferEngine>> started;
    auto one = [&](SyncOutcome* outcome, QPointer<TransferEngine> engine) -> QCoro::Task<> {
        TreeListing remote;
        try {
            remote = co_await engine->listRemoteTree(job.remoteRoot, job.filter);
        } catch (const QrError& e) {
            outcome->failure = e.text();
            // The compared folder's own listing failed: a missing one is compared as empty, so
            // this is a console not reached or a log-in refused.
            outcome->unreached = outcome->failure.startsWith(job.remoteRoot + QStringLiteral(": "));
            co_return;
        }
        if (!engine)
            co_return;
        outcome->plan = planSync(compareTrees(local, remote, job.options.criteria), job.options, engine->limits(),
                                 job.remoteRoot);
        for (SyncAction action : std::as_const(outcome->plan.actions)) {
            if (action.kind == SyncAction::Kind::None)
                continue;
            // A job that asks for deletions wants them; what may not fit goes to the limits
            // question as any upload's does.
            action.ticked = true;
            if (action.kind == SyncAction::Kind::DeleteLocal || action.kind == SyncAction::Kind::DeleteRemote)
                outcome->deletions += qMax(1, action.files);
            outcome->chosen << action;
        }
        if (job.maxDeletions >= 0 && outcome->deletions > job.maxDeletions) {
            outcome->tooManyDeletions = true;
            co_return;
        }
        if (job.dryRun || outcome->chosen.isEmpty())
            co_return;
        const QList<quint64> ids = co_await engine->addSyncPlan(outcome->chosen, job.localRoot, job.remoteRoot);
        if (!engine)
            co_return;
        if (ids.isEmpty() && !engine->lastUnfit().isEmpty()) {
            outcome->unfitRefused = true;
            outcome->unfit = engine->lastUnfit();
            co_return;
        }
        outcome->run.queued = int(ids.size());
        if (ids.isEmpty())
            co_return;
        engine->start();
        started << engine;
    };
    std::vector<QCoro::Task<>> comparing;
    for (qsizetype i = 0; i < outcomes.size(); ++i) {
        Console* console = m_consoles.byId(outcomes.at(i).consoleId);
        if (console && outcomes.at(i).failure.isEmpty())
            comparing.push_back(one(&outcomes[i], &console->transfers()));
    }
    for (QCoro::Task<>& task : comparing)
        co_await std::move(task);

    co_await m_transfers.untilEnded(started);
    for (SyncOutcome& outcome : outcomes) {
        Console* console = m_consoles.byId(outcome.consoleId);
        if (!console || outcome.run.queued == 0)
            continue;
        const TransferEngine& engine = console->transfers();
        outcome.run.consoleId = outcome.consoleId;
        outcome.run.failed = engine.countIn(TransferItem::State::Failed);
        outcome.run.waiting = engine.waitingCount();
        outcome.run.refusal = engine.stopReason();
    }
    co_return outcomes;
}

int ConsolePush::unfinishedBelow(int sourceId, const QString& stagingFolder, int* failed) const
{
    Console* source = m_consoles.byId(sourceId);
    if (!source || !source->hasTransfers())
        return -1;
    const TransferEngine& engine = source->transfers();
    const QString below = stagingFolder + QLatin1Char('/');
    int unfinished = 0;
    *failed = 0;
    for (int row = 0; row < engine.count(); ++row) {
        const TransferItem& item = engine.item(row);
        if (item.direction != TransferItem::Direction::Download || !item.localPath.startsWith(below))
            continue;
        if (item.state == TransferItem::State::Waiting || item.state == TransferItem::State::Running)
            ++unfinished;
        else if (item.state == TransferItem::State::Failed)
            ++(*failed);
    }
    return unfinished;
}

QCoro::Task<ConsolePush::Result> ConsolePush::relay(int sourceId, QString stagingFolder, QStringList localPaths,
                                                    QString remoteFolder, QList<int> consoleIds)
{
    const QString sourceName = m_consoles.byId(sourceId) ? m_consoles.byId(sourceId)->name() : QString();
    int failed = 0;
    for (;;) {
        const int unfinished = unfinishedBelow(sourceId, stagingFolder, &failed);
        if (unfinished < 0) {
            emit logLine(QStringLiteral("Nothing was sent from %1: its queue is gone.").arg(sourceName));
            co_return Result {};
        }
        Console* source = m_consoles.byId(sourceId);
        if (unfinished == 0 && !source->transfers().isRunning())
            break;
        co_await m_transfers.untilAnyRunEnds();
    }
    if (failed > 0) {
        emit logLine(QStringLiteral("Nothing was sent to the other consoles: %1 item(s) did not come from %2.")
                         .arg(failed)
                         .arg(sourceName));
        co_return Result {};
    }
    co_return co_await send(localPaths, remoteFolder, consoleIds);
}
