/*
 * Puts transfer questions to a policy one at a time and remembers the answers that hold for the
 * rest of a scope. ask() looks for a remembered answer, waits for its turn, looks again, then asks
 * the policy; leaving it hands the turn to the next waiter. The free functions turn a question
 * into text and buttons, and a button index back into a choice, both by way of choicesOf().
 * Remembered answers are kept per scope and question kind, and answersChanged() tells of changes
 * to them.
 */
#include "transfer/question_queue.h"

#include "transfer/transfer_meter.h"

#include <QLocale>
#include <QScopeGuard>
#include <atomic>

using Choice = TransferAnswer::Choice;
using Kind = TransferQuestion::Kind;

// ---- The questions' words ----

namespace {

// "58,595 bytes, 2027-01-02 17:05" in the user's local time; what is not known is left out.
QString sideText(qint64 size, const QDateTime& time)
{
    QString text = size >= 0 ? QStringLiteral("%1 bytes").arg(QLocale(QLocale::English).toString(size))
                             : QStringLiteral("size not known");
    if (time.isValid())
        text += QStringLiteral(", ") + time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return text;
}

} // namespace

// The order here is the button order: questionText() labels the choices in this sequence and
// answerOf() reads an index against it, so both need the same question. With canResume, Skip is
// button 3 of an AlreadyExists question; without it, button 2.
QList<Choice> choicesOf(const TransferQuestion& q)
{
    switch (q.kind) {
    case Kind::UnfitNames:
        if (!q.doubtful.isEmpty())
            return { Choice::Skip, Choice::GoOn, Choice::Cancel };
        return { Choice::Skip, Choice::Cancel };
    case Kind::AlreadyExists:
        if (q.canResume)
            return { Choice::Overwrite, Choice::OverwriteIfDifferent, Choice::Resume, Choice::Skip };
        return { Choice::Overwrite, Choice::OverwriteIfDifferent, Choice::Skip };
    case Kind::CannotResume:
        return { Choice::Overwrite, Choice::Skip };
    case Kind::DropRest:
        return { Choice::Drop, Choice::GoOn };
    case Kind::NoRoom:
        return { Choice::Skip, Choice::Cancel };
    }
    return { Choice::Cancel };
}

// The choice has to be among choicesOf() for the same question, or questionText() would find no
// index for it and set -1.
TransferAnswer::Choice defaultChoiceOf(const TransferQuestion& q)
{
    switch (q.kind) {
    case Kind::UnfitNames:
        return Choice::Skip;
    case Kind::AlreadyExists:
        // Going on keeps the data already moved, and Skip loses nothing: a hasty Enter is safe.
        return q.canResume ? Choice::Resume : Choice::Skip;
    case Kind::CannotResume:
        return Choice::Overwrite;
    case Kind::DropRest:
        return Choice::GoOn;
    case Kind::NoRoom:
        return Choice::Cancel;
    }
    return Choice::Cancel;
}

// Stands in wherever no usable answer came: a button index out of range, no policy, or a choice
// the question did not offer. For a single file that means skipping it; for DropRest the waiting
// items stay.
TransferAnswer::Choice cancelChoiceOf(const TransferQuestion& q)
{
    switch (q.kind) {
    case Kind::UnfitNames:
        return Choice::Cancel;
    case Kind::AlreadyExists:
    case Kind::CannotResume:
        return Choice::Skip;
    case Kind::DropRest:
        return Choice::GoOn;
    case Kind::NoRoom:
        return Choice::Cancel;
    }
    return Choice::Cancel;
}

QString choiceText(TransferAnswer::Choice choice)
{
    switch (choice) {
    case Choice::Overwrite:
        return QStringLiteral("Overwrite");
    case Choice::Resume:
        return QStringLiteral("Resume");
    case Choice::Skip:
        return QStringLiteral("Skip");
    case Choice::Cancel:
        return QStringLiteral("Cancel");
    case Choice::Drop:
        return QStringLiteral("Drop them");
    case Choice::GoOn:
        return QStringLiteral("Go on with them");
    case Choice::OverwriteIfDifferent:
        return QStringLiteral("Overwrite if different size or newer");
    }
    return {};
}

ChoiceQuestion questionText(const TransferQuestion& q)
{
    ChoiceQuestion c;
    switch (q.kind) {
    case Kind::UnfitNames: {
        // Shows ten entries at most: 25 names give ten lines and "...", while c.details carries
        // the full list.
        const auto some = [](const QStringList& list) {
            return list.mid(0, 10).join(QLatin1Char('\n')) + (list.size() > 10 ? QStringLiteral("\n...") : QString());
        };
        QStringList parts;
        // The names are filled in last, because a later arg() would take a "%1" inside a name for
        // a place marker.
        if (!q.unfit.isEmpty())
            parts << QStringLiteral("%1 of the chosen entries do not fit on the console's drives (names of at most %2 "
                                    "bytes, files under 4 GiB):\n\n%3")
                         .arg(q.unfit.size())
                         .arg(q.maxNameBytes)
                         .arg(some(q.unfit));
        if (!q.doubtful.isEmpty())
            parts << QStringLiteral("%1 of the chosen entries may not arrive as they are (the console keeps names of "
                                    "printable ASCII characters; X:, Y: and Z: are game caches it may clear at any "
                                    "time):\n\n%2")
                         .arg(q.doubtful.size())
                         .arg(some(q.doubtful));
        c.text = parts.join(QStringLiteral("\n\n"));
        c.details = (q.unfit + q.doubtful).join(QLatin1Char('\n'));
        break;
    }
    case Kind::AlreadyExists:
        // Both copies side by side: the one in place ("there") and the one sent ("here").
        c.text = QStringLiteral("%1 already exists.\n\n%2: %3\n%4: %5")
                     .arg(q.path, q.upload ? QStringLiteral("On the console") : QStringLiteral("On the PC"),
                          sideText(q.existingSize, q.existingTime),
                          q.upload ? QStringLiteral("On the PC") : QStringLiteral("On the console"),
                          sideText(q.sourceSize, q.sourceTime));
        // The size already in place is the offset: 1000 bytes there read as "from byte 1,000".
        if (q.canResume)
            c.text += QStringLiteral("\n\nResume goes on from byte %1 when the bytes before it match.")
                          .arg(QLocale(QLocale::English).toString(q.existingSize));
        c.checkBox = QStringLiteral("Do the same for the rest of the queue");
        break;
    case Kind::CannotResume:
        c.text = QStringLiteral("The server cannot resume %1 (%2). %3 the whole file again?")
                     .arg(q.path, q.refusal, q.upload ? QStringLiteral("Upload") : QStringLiteral("Download"));
        break;
    case Kind::DropRest:
        c.text = QStringLiteral("The transfer was aborted. Drop the %1 waiting item(s) of the queue as well?")
                     .arg(q.waiting);
        break;
    case Kind::NoRoom:
        c.text = QStringLiteral("The downloads into %1 need %2, but its disk has only %3 free.")
                     .arg(q.path, byteText(q.neededBytes), byteText(q.freeBytes));
        if (!q.unfit.isEmpty())
            c.text += QStringLiteral("\n\nShort of room as well:\n") + q.unfit.join(QLatin1Char('\n'));
        break;
    }
    // One arg() call with both strings fills them in a single pass, so a "%1" within the finished
    // text stays as it is.
    if (!q.console.isEmpty())
        c.text = QStringLiteral("%1: %2").arg(q.console, c.text);
    // One label is appended per choice, in order, so a wording that differs by kind does not
    // disturb the way back in answerOf().
    const QList<Choice> choices = choicesOf(q);
    for (Choice choice : choices) {
        if (q.kind == Kind::UnfitNames && choice == Choice::Skip)
            c.buttons << QStringLiteral("Skip these");
        else if (q.kind == Kind::NoRoom && choice == Choice::Skip)
            c.buttons << QStringLiteral("Skip what does not fit");
        else if (q.kind == Kind::UnfitNames && choice == Choice::GoOn)
            c.buttons << (q.unfit.isEmpty() ? QStringLiteral("Send them") : QStringLiteral("Skip only what does not fit"));
        else
            c.buttons << choiceText(choice);
    }
    c.defaultButton = int(choices.indexOf(defaultChoiceOf(q)));
    c.cancelButton = int(choices.indexOf(cancelChoiceOf(q)));
    return c;
}

// The list is built anew and the index checked against it: for NoRoom, button 0 is Skip, while -1
// or 2 falls back to Cancel.
TransferAnswer answerOf(const TransferQuestion& question, const ChoiceAnswer& answer)
{
    const QList<Choice> choices = choicesOf(question);
    TransferAnswer typed;
    typed.choice
        = answer.button >= 0 && answer.button < choices.size() ? choices.at(answer.button) : cancelChoiceOf(question);
    // The tick counts only for the kind whose question sets a check box text.
    typed.forRest = question.kind == Kind::AlreadyExists && answer.checked;
    return typed;
}

// ---- The queue ----

QuestionQueue::QuestionQueue(QObject* parent)
    : QObject(parent)
{
}

QuestionQueue::~QuestionQueue() = default;

// The counter is atomic and shared by the queues of the whole process, so scopes of different
// queues do not collide. It starts at 1.
quint64 QuestionQueue::newScope()
{
    static std::atomic<quint64> next { 1 };
    return next++;
}

quint64 QuestionQueue::openSpanningScope()
{
    const quint64 scope = newScope();
    m_spanning.insert(scope);
    return scope;
}

// Ends the scope's spanning mark as well as its answers; forget() alone leaves the mark in place.
void QuestionQueue::closeScope(quint64 scope)
{
    m_spanning.remove(scope);
    forget(scope);
}

// A scope without answers is dropped silently, as remove() then reports nothing taken out.
void QuestionQueue::forget(quint64 scope)
{
    if (m_forRest.remove(scope))
        emit answersChanged(scope);
}

QHash<int, TransferAnswer> QuestionQueue::answersIn(quint64 scope) const
{
    return m_forRest.value(scope);
}

// Replaces the scope's whole set instead of merging into it. An empty set removes the entry, and
// the signal goes out in either case.
void QuestionQueue::setAnswers(quint64 scope, const QHash<int, TransferAnswer>& answers)
{
    if (answers.isEmpty())
        m_forRest.remove(scope);
    else
        m_forRest.insert(scope, answers);
    emit answersChanged(scope);
}

// On false *answer is left untouched, so ask() can try twice with the same variable.
bool QuestionQueue::remembered(const TransferQuestion& q, quint64 scope, TransferAnswer* answer) const
{
    const auto answers = m_forRest.constFind(scope);
    if (answers == m_forRest.cend())
        return false;
    const auto found = answers->constFind(int(q.kind));
    if (found == answers->cend())
        return false;
    *answer = *found;
    // Only the caller's copy is marked and adjusted from here on; a stored Resume stays Resume for
    // the next file that can take it.
    answer->remembered = true;
    // A "resume all" cannot resume a copy that is complete or longer: it is left alone.
    if (q.kind == Kind::AlreadyExists && answer->choice == Choice::Resume && !q.canResume)
        answer->choice = Choice::Skip;
    return true;
}

void QuestionQueue::remember(const TransferQuestion& q, quint64 scope, const TransferAnswer& answer)
{
    // Within a push the same entries are checked against every console: the first answer about
    // names that do not fit is the answer for all of them.
    const bool keep = (q.kind == Kind::AlreadyExists && answer.forRest)
        || (q.kind == Kind::UnfitNames && m_spanning.contains(scope));
    if (keep) {
        // The first answer creates the scope's entry; a later one of the same kind replaces it.
        m_forRest[scope].insert(int(q.kind), answer);
        emit answersChanged(scope);
    }
}

// Whoever gets past this holds the turn and owes one call of next(). Others are parked in
// m_waiters in order of arrival.
QCoro::Task<> QuestionQueue::turn(QObject* context)
{
    struct Wait
    {
        QuestionQueue* queue;
        QObject* context;
        // Suspends unconditionally, since turn() has already found the queue busy.
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) const { queue->m_waiters.push_back({ context, h }); }
        void await_resume() const noexcept { }
    };
    // Nothing suspends between the test and the set, so a second ask() on this thread finds the
    // turn taken.
    if (!m_asking) {
        m_asking = true;
        co_return;
    }
    // The turn is handed over by next(): m_asking stays set.
    co_await Wait { this, context };
}

// With A and B waiting, A is taken out and resumed, and A's own next() later brings B. An ask()
// arriving in between still finds m_asking set and lines up behind B.
void QuestionQueue::next()
{
    if (m_waiters.empty()) {
        m_asking = false;
        return;
    }
    // Through the event loop, so that the box before is gone before the next opens; an asker that
    // is gone by then passes its turn on.
    const Waiter waiter = m_waiters.front();
    m_waiters.pop_front();
    QMetaObject::invokeMethod(
        this,
        [this, waiter] {
            // Tested when the queued call runs rather than when it is posted, as the asker can go
            // away in between.
            if (waiter.context)
                waiter.handle.resume();
            else
                next();
        },
        Qt::QueuedConnection);
}

// The question is taken by value so that it lives in the coroutine while this waits for its turn
// and for the policy.
QCoro::Task<TransferAnswer> QuestionQueue::ask(TransferQuestion question, quint64 scope, QObject* context)
{
    TransferAnswer answer;
    // A remembered answer needs no turn and returns even while another question is open. The guard
    // that calls next() is not yet set, which is right as no turn is held.
    if (remembered(question, scope, &answer))
        co_return answer;
    co_await turn(context);
    // From here on every way out passes the turn on, an exception from the policy included;
    // without that the waiters would stay parked.
    const auto end = qScopeGuard([this] { next(); });
    // An answer for the rest may have come while this one waited its turn.
    if (remembered(question, scope, &answer))
        co_return answer;
    // This fallback is not remembered, so a later question is put to a policy set by then.
    if (!m_policy) {
        answer.choice = cancelChoiceOf(question);
        co_return answer;
    }
    TransferPolicy* policy = m_policy;
    answer = co_await policy->ask(question);
    // Comes before remember(), so that a choice the question never offered is not stored for the
    // rest.
    if (!choicesOf(question).contains(answer.choice))
        answer.choice = cancelChoiceOf(question);
    // Stored before the guard runs next(), so the following waiter's second look already finds it.
    remember(question, scope, answer);
    co_return answer;
}
