#pragma once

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

    ConsolePush(ConsoleList& consoles, ConsoleTransfers& transfers, QObject* parent = nullptr);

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
