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
        QString name;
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

    // A push whose entries first come from one console to this PC: the source console's
    // items below stagingFolder have ended; true when every one of them arrived (else the
    // log says why nothing is sent).
    bool arrived(int sourceId, const QString& stagingFolder);

signals:
    // What the push did, naming the consoles.
    void logLine(const QString& line);

private:
    ConsoleList& m_consoles;
    ConsoleTransfers& m_transfers;
};
