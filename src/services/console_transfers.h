#pragma once

#include "platform/tasks/posted_waiters.h"
#include "services/speed_limits.h"
#include "transfer/question_queue.h"
#include "transfer/transfer_engine.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <coroutine>
#include <memory>
#include <vector>

class Console;
class ConsoleList;
class RateBucket;

// Every console's transfer engine, with one owner: the windows and the command line ask here
// instead of going over the consoles' engines themselves.
//
// It binds each engine to its console: the engine's connections log in as the console's
// EvolutionX profile reads when a run starts (the one place that does it), its questions go
// through the one question queue of all consoles, and they name the console once several are
// listed.
class ConsoleTransfers : public QObject
{
    Q_OBJECT
public:
    explicit ConsoleTransfers(ConsoleList& consoles, QObject* parent = nullptr);
    ~ConsoleTransfers() override;

    // The engines made so far, in the list's order (a console makes its own on first use,
    // Console::transfers(), bound here).
    QList<TransferEngine*> engines() const;

    QuestionQueue& questions() { return m_questions; }
    // Who answers every console's questions (the window's boxes, the command line's options).
    void setPolicy(TransferPolicy* policy) { m_questions.setPolicy(policy); }

    // How every engine's connections differ from the profile: passive mode, the trace.
    void setPassive(bool passive) { m_passive = passive; }
    void setTrace(bool trace);

    // Every console's connections together, and each console's own, move no faster than these;
    // a change holds at once for the files moving.
    void setSpeedLimits(const SpeedLimits& limits);
    const SpeedLimits& speedLimits() const { return m_limits; }

    // Some console's engine runs.
    bool isRunning() const;
    // The console's engine runs, has items waiting, or is reading local folders to queue them.
    bool isBusy(const Console* console) const;

    void abortAll();
    void stopAll();
    void retryFailed();
    void clearFinished();
    void disconnectAll();
    // Starts every engine with waiting items.
    void startAll();

    // Every engine's progress taken together; runningEngine: the engine of the running item the
    // figures name (runningRow is a row of that engine), nullptr when none.
    TransferEngine::Progress progress(TransferEngine** runningEngine = nullptr) const;

    // Resumes once none of these engines runs (through the event loop); at once when none does.
    QCoro::Task<> untilEnded(QList<QPointer<TransferEngine>> engines);
    // Resumes after the next end of any engine's run (through the event loop).
    QCoro::Task<> untilAnyRunEnds();

signals:
    // The first engine starts while none ran; the last running one ended.
    void runStarted();
    void runEnded();
    // A console's engine was made and bound (Console::transfers() on first use).
    void engineMade(Console& console, TransferEngine& engine);
    // One console's engine starts a run (after runStarted() for the first).
    void engineStarted(TransferEngine* engine);
    void speedLimitsChanged(const SpeedLimits& limits);

private:
    void setUp(Console& console, TransferEngine& engine);
    void nameEngine(Console& console);
    void nameEngines();
    void engineChanged(bool running);
    void applyLimits();

    ConsoleList& m_consoles;
    QuestionQueue m_questions;
    bool m_passive = false;
    bool m_trace = false;
    bool m_running = false;
    PostedWaiters m_endWaiters;
    SpeedLimits m_limits;
    struct Buckets
    {
        std::shared_ptr<RateBucket> download;
        std::shared_ptr<RateBucket> upload;
    };
    Buckets m_total;
    std::vector<Buckets> m_perConsole;
};
