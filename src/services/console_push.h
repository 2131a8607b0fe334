#pragma once

#include "transfer/sync_plan.h"
#include "transfer/tree_compare.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class ConsoleList;
class ConsoleTransfers;

// One job to several consoles: the same local entries into one folder on each console, each
// console's files moved by its own engine side by side. The push has its own scope in the
// question queue: what is answered "for the rest" on one console, and the answer about names
// that do not fit, goes for every console of the push.
class ConsolePush : public QObject
{
    Q_OBJECT
public:
    // What became of one console of a push.
    struct Outcome
    {
        int consoleId = 0;
        int queued = 0; // items queued for it
        int failed = 0; // of them, failed
        int waiting = 0; // of them, not moved when its run ended
        QString refusal; // why nothing was queued or moved (gone from the list, the run stopped)
        bool ok() const { return refusal.isEmpty() && failed == 0 && waiting == 0; }
    };
    struct Result
    {
        bool cancelled = false; // the limits question was answered Cancel: nothing was queued
        QStringList unfit; // then: what did not fit
        QList<Outcome> consoles;
    };

    // A synchronize of one PC folder with one folder on each of several consoles.
    struct SyncJob
    {
        QString localRoot;
        QString remoteRoot; // absolute, the same on every console
        SyncOptions options;
        TreeFilter filter;
        int maxDeletions = -1; // more deletions than this on a console: nothing is done there; -1: no limit
        bool dryRun = false;   // compare and plan only: nothing is queued, sent or deleted
    };
    // What became of one console of a synchronize.
    struct SyncOutcome
    {
        int consoleId = 0;
        SyncPlan plan;            // every difference found there
        QList<SyncAction> chosen; // of them, what is (or on a dry run would be) done
        int deletions = 0;        // files and folders the chosen actions delete
        QString failure;          // the comparison failed: nothing was done there
        bool unreached = false;   // it failed on the compared folder itself: not reached, or the log-in refused
        bool tooManyDeletions = false;
        bool unfitRefused = false; // the limits question was answered Cancel: nothing was queued
        QStringList unfit;
        Outcome run;              // the queue's run (not on a dry run)
    };

    ConsolePush(ConsoleList& consoles, ConsoleTransfers& transfers, QObject* parent = nullptr);

    // Compares job.localRoot with job.remoteRoot on each console of consoleIds, each on its own
    // and side by side, plans what differs there, and unless it is a dry run queues the plan on
    // that console's engine and runs it. Resumes once every console's run has ended. The local
    // tree is read once. The question scope spans the consoles, as send()'s does.
    QCoro::Task<QList<SyncOutcome>> synchronize(SyncJob job, QList<int> consoleIds);

    // Sends localPaths into remoteFolder on the consoles of consoleIds, in that order, and
    // resumes when every one of their runs has ended. The folder is made with the folders above
    // it where it is missing, except on folderExistsOn (the console the folder was listed on).
    QCoro::Task<Result> send(QStringList localPaths, QString remoteFolder, QList<int> consoleIds,
                             int folderExistsOn = 0);

    // A push whose entries first come from one console to this PC: they are queued on the
    // source console's engine into stagingFolder already (localPaths is where they land). Once
    // every one of them has ended there, and when all of them arrived, they are sent as send()
    // does; otherwise the log says why nothing is sent. Waits through a stopped run until the
    // items are run again or taken off the queue.
    QCoro::Task<Result> relay(int sourceId, QString stagingFolder, QStringList localPaths, QString remoteFolder,
                              QList<int> consoleIds);

signals:
    // What the push did, naming the consoles.
    void logLine(const QString& line);

private:
    // The source's items below stagingFolder: how many have not ended, how many failed; -1 when
    // the source console is gone.
    int unfinishedBelow(int sourceId, const QString& stagingFolder, int* failed) const;

    ConsoleList& m_consoles;
    ConsoleTransfers& m_transfers;
};
