#pragma once

#include "platform/questions.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// What a transfer must ask the user, with its facts: a window shows it as a box, the command line
// answers it from its options. Answers are chosen by kind, never by the question's wording.
struct TransferQuestion
{
    enum class Kind {
        UnfitNames, // entries that break the console's limits, or may not arrive well: leave them out, or Cancel
        AlreadyExists, // the target is there already: Overwrite, Overwrite if different, Resume (when possible), Skip
        CannotResume, // the server refused to go on from the middle: the whole file again, or Skip
        DropRest, // after an Abort: drop the waiting items, or go on with them
        NoRoom, // the downloads do not fit on the PC's disk: Skip what does not fit, or Cancel
    };
    Kind kind = Kind::AlreadyExists;
    QString console; // the console's name when several are listed; empty otherwise
    int consoleId = 0; // 0: not one of the list's consoles

    // AlreadyExists, CannotResume
    bool upload = false;
    QString path; // the remote path
    qint64 existingSize = -1; // what is in place; -1 unknown
    qint64 sourceSize = -1; // what is sent; -1 unknown
    QDateTime existingTime; // where known
    QDateTime sourceTime;
    bool canResume = false; // there is less in place than the source has
    bool partial = false; // what is in place is the partial copy an earlier run left (a .part, the temporary name)
    QString refusal; // CannotResume: the server's words

    // UnfitNames: "local path (why)" each; unfit cannot go onto the console, doubtful may (a name
    // outside printable ASCII, an upload onto a game cache drive): Skip leaves out both, GoOn
    // (offered with doubtful ones) only the unfit.
    QStringList unfit;
    QStringList doubtful;
    int maxNameBytes = 42;

    // DropRest
    int waiting = 0;

    // NoRoom: the target folder (path), what its downloads need and what its disk has free;
    // further disks short of room, "folder (needed, free)" each, in unfit
    qint64 neededBytes = 0;
    qint64 freeBytes = 0;
};

struct TransferAnswer
{
    enum class Choice { Overwrite, Resume, Skip, Cancel, Drop, GoOn, OverwriteIfDifferent };
    Choice choice = Choice::Cancel;
    bool forRest = false; // AlreadyExists: the same for the rest of the queue
    bool remembered = false; // an earlier "for the rest" answer, given without asking
};

// What a question offers, in the order it is shown; what Enter and what Escape answer.
QList<TransferAnswer::Choice> choicesOf(const TransferQuestion& question);
TransferAnswer::Choice defaultChoiceOf(const TransferQuestion& question);
TransferAnswer::Choice cancelChoiceOf(const TransferQuestion& question);
QString choiceText(TransferAnswer::Choice choice);
// The one wording of each question: its text, its buttons in choicesOf() order, its check box.
ChoiceQuestion questionText(const TransferQuestion& question);
// The typed answer of a button pressed on questionText(question).
TransferAnswer answerOf(const TransferQuestion& question, const ChoiceAnswer& answer);

// Answers the questions of every console's transfers, one at a time: the window's shows a box,
// the command line's answers from its options.
class TransferPolicy
{
public:
    virtual ~TransferPolicy() = default;
    virtual QCoro::Task<TransferAnswer> ask(TransferQuestion question) = 0;
};
