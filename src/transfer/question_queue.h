#pragma once

#include "transfer/transfer_question.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <coroutine>
#include <deque>

// The one queue of transfer questions for every console's engine: one question open at a time,
// in the order they came, so that two consoles' questions never stack. It also keeps the answers
// given "for the rest", each within a scope: an engine's own run, or a push that spans several
// consoles (where an answer, and the answer about names that do not fit, goes for every console
// of the push).
class QuestionQueue : public QObject
{
    Q_OBJECT
public:
    explicit QuestionQueue(QObject* parent = nullptr);
    ~QuestionQueue() override;

    // Who answers; without one, every question gets its cancel answer. Not owned.
    void setPolicy(TransferPolicy* policy) { m_policy = policy; }
    TransferPolicy* policy() const { return m_policy; }

    // A scope id of its own, for an engine's run.
    static quint64 newScope();
    // A scope that spans consoles (a push), until closeScope(); its answers are forgotten then.
    quint64 openSpanningScope();
    void closeScope(quint64 scope);
    // Forgets what was answered for the rest within scope.
    void forget(quint64 scope);
    // What stands for the rest within scope, by question kind; and the same put back (a queue
    // taken up again after the program ended).
    QHash<int, TransferAnswer> answersIn(quint64 scope) const;
    void setAnswers(quint64 scope, const QHash<int, TransferAnswer>& answers);

    // Asks when its turn comes, or answers from what was answered for the rest within scope.
    // context: whose question it is; a question whose context is gone by its turn is dropped
    // (its asker is gone with it).
    QCoro::Task<TransferAnswer> ask(TransferQuestion question, quint64 scope, QObject* context);

signals:
    // What stands for the rest within scope changed.
    void answersChanged(quint64 scope);

private:
    struct Waiter
    {
        QPointer<QObject> context;
        std::coroutine_handle<> handle;
    };
    QCoro::Task<> turn(QObject* context);
    void next();
    bool remembered(const TransferQuestion& question, quint64 scope, TransferAnswer* answer) const;
    void remember(const TransferQuestion& question, quint64 scope, const TransferAnswer& answer);

    TransferPolicy* m_policy = nullptr;
    bool m_asking = false;
    std::deque<Waiter> m_waiters;
    QSet<quint64> m_spanning;
    QHash<quint64, QHash<int, TransferAnswer>> m_forRest; // scope -> kind -> answer
};
