#include "services/console_transfers.h"

#include "services/console_list.h"
#include "services/console_profile.h"
#include "platform/net/rate_bucket.h"

#include <QPointer>
#include <algorithm>

ConsoleTransfers::ConsoleTransfers(ConsoleList& consoles, QObject* parent)
    : QObject(parent)
    , m_consoles(consoles)
    , m_endWaiters(this)
    , m_total{std::make_shared<RateBucket>(), std::make_shared<RateBucket>()}
{
    m_consoles.setEngineSetup([this](Console& console, TransferEngine& engine) { setUp(console, engine); });
    // Questions name their console once there are several to tell apart.
    connect(&m_consoles, &ConsoleList::listChanged, this, &ConsoleTransfers::nameEngines);
}

ConsoleTransfers::~ConsoleTransfers()
{
    m_consoles.setEngineSetup({});
    // The engines outlive this: they go back to asking through their own queue.
    for (TransferEngine* engine : engines()) {
        engine->setQuestions(nullptr);
        engine->setEndpointSource({});
    }
}

void ConsoleTransfers::setUp(Console& console, TransferEngine& engine)
{
    engine.setQuestions(&m_questions);
    // The engine is the console's own: the console outlives it.
    Console* const from = &console;
    engine.setEndpointSource([this, from] {
        FtpEndpoint endpoint = from->evoProfile().endpoint();
        endpoint.passive = m_passive;
        endpoint.trace = m_trace;
        return endpoint;
    });
    nameEngine(console);
    // One bucket for the console, whichever of its connections draws.
    Buckets own{std::make_shared<RateBucket>(m_total.download), std::make_shared<RateBucket>(m_total.upload)};
    engine.setRateLimits(own.download, own.upload);
    m_perConsole.push_back(own);
    applyLimits();
    connect(&engine, &TransferEngine::runningChanged, this, &ConsoleTransfers::engineChanged);
    emit engineMade(console, engine);
    TransferEngine* const started = &engine;
    connect(&engine, &TransferEngine::runningChanged, this, [this, started](bool running) {
        if (running)
            emit engineStarted(started);
    });
}

void ConsoleTransfers::setSpeedLimits(const SpeedLimits& limits)
{
    if (limits == m_limits)
        return;
    m_limits = limits;
    applyLimits();
    emit speedLimitsChanged(m_limits);
}

void ConsoleTransfers::applyLimits()
{
    const auto rate = [this](int kib) { return m_limits.on ? qint64(kib) * 1024 : 0; };
    m_total.download->setRate(rate(m_limits.totalDownload));
    m_total.upload->setRate(rate(m_limits.totalUpload));
    for (const Buckets& own : m_perConsole) {
        own.download->setRate(rate(m_limits.consoleDownload));
        own.upload->setRate(rate(m_limits.consoleUpload));
    }
}

void ConsoleTransfers::nameEngine(Console& console)
{
    console.transfers().setConsole(m_consoles.count() > 1 ? console.name() : QString(), console.id());
}

void ConsoleTransfers::nameEngines()
{
    for (int i = 0; i < m_consoles.count(); ++i) {
        if (m_consoles.at(i)->hasTransfers())
            nameEngine(*m_consoles.at(i));
    }
}

QList<TransferEngine*> ConsoleTransfers::engines() const
{
    QList<TransferEngine*> all;
    for (int i = 0; i < m_consoles.count(); ++i) {
        Console* console = m_consoles.at(i);
        if (console->hasTransfers())
            all << &console->transfers();
    }
    return all;
}

void ConsoleTransfers::setTrace(bool trace)
{
    m_trace = trace;
    for (TransferEngine* engine : engines()) {
        FtpEndpoint endpoint = engine->endpoint();
        endpoint.trace = trace;
        engine->setEndpoint(endpoint);
    }
}

bool ConsoleTransfers::isRunning() const
{
    const QList<TransferEngine*> all = engines();
    return std::any_of(all.begin(), all.end(), [](const TransferEngine* e) { return e->isRunning(); });
}

bool ConsoleTransfers::isBusy(const Console* console) const
{
    return console && console->hasQueuedJobs();
}

void ConsoleTransfers::abortAll()
{
    for (TransferEngine* engine : engines()) {
        if (engine->isRunning())
            engine->abortAll();
    }
}

void ConsoleTransfers::stopAll()
{
    for (TransferEngine* engine : engines())
        engine->stop();
}

void ConsoleTransfers::retryFailed()
{
    for (TransferEngine* engine : engines()) {
        if (engine->countIn(TransferItem::State::Failed) > 0)
            engine->retryFailed();
    }
}

void ConsoleTransfers::clearFinished()
{
    for (TransferEngine* engine : engines())
        engine->clearFinished();
}

void ConsoleTransfers::disconnectAll()
{
    for (TransferEngine* engine : engines())
        engine->disconnectAll();
}

void ConsoleTransfers::startAll()
{
    for (TransferEngine* engine : engines()) {
        if (engine->waitingCount() > 0)
            engine->start();
    }
}

TransferEngine::Progress ConsoleTransfers::progress(TransferEngine** runningEngine) const
{
    TransferEngine::Progress all;
    if (runningEngine)
        *runningEngine = nullptr;
    int running = 0;
    bool unknownLeft = false; // a queue still running cannot tell yet
    for (TransferEngine* engine : engines()) {
        const TransferEngine::Progress p = engine->progress();
        if (p.running > 0 && running == 0) {
            all.itemName = p.itemName;
            all.itemDone = p.itemDone;
            all.itemTotal = p.itemTotal;
            all.itemSecondsLeft = p.itemSecondsLeft;
            all.runningRow = p.runningRow;
            if (runningEngine)
                *runningEngine = engine;
        }
        running += p.running;
        all.failed += p.failed;
        all.waiting += p.waiting;
        all.queueDone += p.queueDone;
        all.queueTotal += p.queueTotal;
        all.filesDone += p.filesDone;
        all.files += p.files;
        // A queue that has ended moves nothing any more, whatever its last figures said. The
        // queues move side by side: the whole is done when the slowest is.
        if (engine->isRunning()) {
            all.bytesPerSecond += p.bytesPerSecond;
            unknownLeft = unknownLeft || p.queueSecondsLeft < 0;
            all.queueSecondsLeft = std::max(all.queueSecondsLeft, p.queueSecondsLeft);
        }
    }
    all.running = running;
    if (running != 1)
        all.itemName.clear();
    if (unknownLeft)
        all.queueSecondsLeft = -1;
    return all;
}

void ConsoleTransfers::engineChanged(bool running)
{
    const bool any = isRunning();
    if (!running)
        m_endWaiters.wakeAll();
    if (any == m_running)
        return;
    m_running = any;
    any ? emit runStarted() : emit runEnded();
}

QCoro::Task<> ConsoleTransfers::untilEnded(QList<QPointer<TransferEngine>> engines)
{
    for (;;) {
        const bool any = std::any_of(engines.begin(), engines.end(),
                                     [](const QPointer<TransferEngine>& e) { return e && e->isRunning(); });
        if (!any)
            co_return;
        co_await m_endWaiters.next();
    }
}

QCoro::Task<> ConsoleTransfers::untilAnyRunEnds()
{
    co_await m_endWaiters.next();
}
