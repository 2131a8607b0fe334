/*
 * Turns the course of a copy run into three desktop effects: a hold against sleep, progress on the
 * launcher entry and a closing notification. Control comes in by signals from m_transfers:
 * runStarted resets the tallies, engineStarted hooks up each engine that joins, and runEnded adds
 * up what the hooks gathered in m_run and reports it. While a run lasts, a timer polls the overall
 * progress instead of following single items. The engine hooks live for one run: runEnded cuts
 * them, and the next run makes them anew.
 */
#include "services/desktop_reports.h"

#include "platform/tasks/run_to_end.h"
#include "platform/text/list_text.h"
#include "services/console_list.h"
#include "services/console_transfers.h"
#include "transfer/transfer_engine.h"

#include <QCoroSignal>
#include <chrono>
#include <cmath>

namespace {

const QString ApplicationName = QStringLiteral("Quorvane Remote 2");
const QString DesktopEntryName = QStringLiteral("quorvane-remote");

// "0:42", "3:12", "1:05:09".
QString durationText(qint64 ms)
{
    // Half a second is added before dividing, which rounds to the nearest second: 41,500 ms gives
    // 42 and "0:42", 3,909,000 ms gives 3909 and "1:05:09".
    const qint64 s = (ms + 500) / 1000;
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3").arg(s / 3600).arg(s / 60 % 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString firstLine(const QString& text)
{
    return text.section(QLatin1Char('\n'), 0, 0).trimmed();
}

} // namespace

DesktopReports::DesktopReports(ConsoleList& consoles, ConsoleTransfers& transfers, QObject* parent)
    : QObject(parent)
    , m_consoles(consoles)
    , m_transfers(transfers)
    , m_inhibitor(m_bus, ApplicationName)
    , m_notifier(m_bus, ApplicationName, DesktopEntryName)
    , m_entry(m_bus, DesktopEntryName + QStringLiteral(".desktop"))
{
    m_progressTimer.setInterval(500);
    connect(&m_progressTimer, &QTimer::timeout, this, &DesktopReports::showProgress);
    connect(&m_transfers, &ConsoleTransfers::runStarted, this, &DesktopReports::runStarted);
    connect(&m_transfers, &ConsoleTransfers::engineStarted, this, &DesktopReports::engineStarted);
    connect(&m_transfers, &ConsoleTransfers::runEnded, this, &DesktopReports::runEnded);
    connect(&m_notifier, &DesktopNotifier::clicked, this, &DesktopReports::notificationClicked);
}

DesktopReports::~DesktopReports()
{
    m_inhibitor.release();
    if (m_entry.state().progressVisible)
        m_entry.show({});
}

const QString& DesktopReports::keepAwakeReason()
{
    static const QString reason = QStringLiteral("Copying files to the console");
    return reason;
}

void DesktopReports::untilNotified(int timeoutMs)
{
    if (m_notifier.pending() == 0)
        return;
    // The notifier and the time come in as parameters, which a coroutine copies into its own
    // frame; captures would stay behind in the lambda object.
    const auto wait = [](DesktopNotifier* notifier, int ms) -> QCoro::Task<> {
        while (notifier->pending() > 0) {
            if (!co_await qCoro(notifier, &DesktopNotifier::answered, std::chrono::milliseconds(ms)))
                co_return;
        }
    };
    runToEnd(wait(&m_notifier, timeoutMs));
}

void DesktopReports::setOptions(const Options& options)
{
    m_options = options;
    // Switching this on again in mid-run needs no step here: firstByte asks for the hold when the
    // next file begins.
    if (!m_options.keepAwake)
        m_inhibitor.release();
}

void DesktopReports::windowsActivated()
{
    // Showing an empty state would blank a running copy's progress along with the mark, so this
    // waits until no run is going.
    if (m_urgent && m_options.taskBar && !m_transfers.isRunning()) {
        m_urgent = false;
        m_entry.show({});
    }
}

void DesktopReports::runStarted()
{
    m_runClock.start();
    m_run.clear();
    m_order.clear();
    m_failures = 0;
    m_firstFailure.clear();
    m_urgent = false;
    if (m_options.taskBar)
        m_progressTimer.start();
}

void DesktopReports::engineStarted(TransferEngine* engine)
{
    // A second report of the same engine would double its connections, and one failed item would
    // then count twice.
    if (m_run.contains(engine))
        return;
    m_order << engine;
    EngineRun& run = m_run[engine];
    // The hooks look the engine up in m_run each time instead of keeping the reference, because a
    // QHash may move its values when another engine is added.
    run.connections << connect(engine, &TransferEngine::transferBegun, this, [this, engine](quint64 id, qint64) {
        const TransferItem* item = engine->find(id);
        if (!item || item->folder)
            return;
        EngineRun& r = m_run[engine];
        r.files.insert(id);
        (item->direction == TransferItem::Direction::Upload ? r.uploads : r.downloads) = true;
        firstByte();
    });
    run.connections << connect(engine, &TransferEngine::itemFailed, this, [this, engine](const QString& error) {
        if (++m_failures == 1 && m_firstFailure.isEmpty())
            m_firstFailure = QStringLiteral("%1: %2").arg(consoleName(engine), firstLine(error));
    });
    run.connections << connect(engine, &TransferEngine::runStopped, this, [this, engine](const QString& reason) {
        // Why the console gave up says more than the file it gave up on.
        if (!m_run[engine].stopReason.isEmpty())
            return;
        m_run[engine].stopReason = reason;
        // A stop reason replaces the first failure only when that came from the same console;
        // another console's earlier failure stays. The ": " keeps "Attic" from matching "Attic 2:
        // ...".
        const bool firstIsOwn = m_firstFailure.startsWith(consoleName(engine) + QStringLiteral(": "));
        if (m_firstFailure.isEmpty() || firstIsOwn)
            m_firstFailure = QStringLiteral("%1: %2").arg(consoleName(engine), firstLine(reason));
    });
}

void DesktopReports::firstByte()
{
    if (m_options.keepAwake)
        m_inhibitor.hold(keepAwakeReason());
}

void DesktopReports::showProgress()
{
    const TransferEngine::Progress p = m_transfers.progress();
    LauncherEntry::State state;
    state.progressVisible = true;
    // An empty queue counts as 0 rather than dividing by zero. Together with the rounding down
    // below, 1,234 of 10,000 shows as 0.12, and 999 of 1,000 as 0.99, not as a full bar.
    state.progress = p.queueTotal > 0 ? qBound(0.0, double(p.queueDone) / double(p.queueTotal), 1.0) : 0.0;
    // In hundredths: a signal a second is enough for a bar a few pixels wide.
    state.progress = std::floor(state.progress * 100.0) / 100.0;
    state.count = std::max(0, p.files - p.filesDone);
    state.countVisible = state.count > 0;
    m_entry.show(state);
}

QString DesktopReports::consoleName(const TransferEngine* engine) const
{
    for (int i = 0; i < m_consoles.count(); ++i) {
        const Console* console = m_consoles.at(i);
        // hasTransfers is asked first, so transfers() is called only on consoles that have an
        // engine already. An engine whose console has left the list gets an empty name.
        if (console->hasTransfers() && &const_cast<Console*>(console)->transfers() == engine)
            return console->name();
    }
    return QString();
}

void DesktopReports::runEnded()
{
    m_inhibitor.release();
    m_progressTimer.stop();
    const qint64 took = m_runClock.isValid() ? m_runClock.elapsed() : 0;

    int files = 0;
    bool uploads = false;
    bool downloads = false;
    QStringList names;
    for (TransferEngine* engine : std::as_const(m_order)) {
        EngineRun& run = m_run[engine];
        for (const QMetaObject::Connection& c : std::as_const(run.connections))
            disconnect(c);
        for (quint64 id : std::as_const(run.files)) {
            // Items may have left the queue since they began, so each is looked up again; one that
            // is gone does not count as copied.
            const TransferItem* item = engine->find(id);
            files += item && item->state == TransferItem::State::Done ? 1 : 0;
        }
        uploads |= run.uploads;
        downloads |= run.downloads;
        if (!run.files.isEmpty() || !run.stopReason.isEmpty())
            names << consoleName(engine);
    }
    // A console can stop without any item failing. Its reason then fills m_firstFailure while
    // m_failures is still 0, and the run counts as having one failure.
    const int failures = std::max(m_failures, m_firstFailure.isEmpty() ? 0 : 1);
    m_run.clear();
    m_order.clear();

    m_urgent = failures > 0;
    if (m_options.taskBar) {
        LauncherEntry::State end;
        end.urgent = m_urgent;
        m_entry.show(end);
    }

    const bool looking = m_windowsActive && m_windowsActive();
    if (!m_options.notify || took < m_options.longRunMs || looking || (files == 0 && failures == 0))
        return;
    QString text;
    if (failures == 0) {
        const QString way = uploads && downloads ? QStringLiteral("to and from") : downloads ? QStringLiteral("from") : QStringLiteral("to");
        // The texts go in through one arg() call, so a console name that holds "%5" is not taken
        // for a place marker.
        text = QStringLiteral("Copy done: %1 %2 %3 %4 in %5")
                   .arg(files)
                   .arg(files == 1 ? QStringLiteral("file") : QStringLiteral("files"), way, listText(names, 3), durationText(took));
    } else {
        text = QStringLiteral("Copy ended with %1 %2 (%3)")
                   .arg(failures)
                   .arg(failures == 1 ? QStringLiteral("failure") : QStringLiteral("failures"), m_firstFailure);
    }
    m_lastNotification = text;
    m_notifier.notify(failures == 0 ? DesktopNotifier::Kind::Done : DesktopNotifier::Kind::Failed, text, QString());
}
