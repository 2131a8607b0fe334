/*
 * Compares two folder trees and turns the ticked differences into transfers on the browser's
 * queue. CompareButtonClick reads both trees and hands them to the preview window, whose signal
 * starts synchronize; that queues the rows, records them in m_syncRun and starts the queue. When
 * the queue stops running, syncRunEnded takes that record and writes one summary line to the log.
 * The queue is held by a QPointer throughout and tested after each wait, since it may be deleted
 * meanwhile.
 */
#include "browser/browser_window.h"

#include "browser/sync_preview_window.h"
#include "platform/dialogs/dialogs.h"
#include "platform/dialogs/error_display.h"
#include "platform/text/ansi_text.h"
#include "services/app_services.h"
#include "transfer/file_jobs.h"
#include "transfer/sync_plan.h"
#include "transfer/transfer_meter.h"
#include "transfer/transfer_summary.h"
#include "transfer/tree_compare.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QLocale>
#include <QSet>

// "Compare with PC Folder...": the listed console folder against a local one, the checklist of
// what differs, and Synchronize, which queues the ticked rows on the console's queue.

QCoro::Task<> TMainForm::CompareButtonClick()
{
    if (!IdFTP1->isOpen())
        co_return;
    const std::optional<QString> folder
        = m_context.dialogs->chooseFolder(this, QStringLiteral("Compare with PC Folder"), LastLocalFolder);
    if (!folder)
        co_return;
    const QString localRoot = QDir(*folder).absolutePath();
    // Copied before the wait: m_listedDir can change while the remote tree is read, and the
    // comparison must keep the folder it was made for.
    const QString remoteRoot = m_listedDir;
    setLastLocalFolder(localRoot);
    QPointer<TransferEngine> queue(Queue);
    appendLog(QStringLiteral("Comparing %1 with %2...").arg(QDir::toNativeSeparators(localRoot), remoteRoot));
    setStatus(QStringLiteral("Comparing..."), true);
    const TreeListing remote = co_await queue->listRemoteTree(remoteRoot);
    if (!queue)
        co_return;
    // Read to the queue's own maxDepth setting.
    const TreeListing local = listLocalTree(localRoot, queue->settings().maxDepth);
    setStatus(QStringLiteral("Comparison complete."), true);
    if (!SyncPreview) {
        SyncPreview = new SyncPreviewWindow(this);
        connect(SyncPreview, &SyncPreviewWindow::synchronize, this, [this](QList<SyncAction> ticked) {
            launchGuarded(*m_context.dialogs, this, synchronize(std::move(ticked)));
        });
    }
    SyncPreview->showComparison(localRoot, remoteRoot, local, remote, queue->limits());
}

QCoro::Task<> TMainForm::synchronize(QList<SyncAction> ticked)
{
    QPointer<TransferEngine> queue(Queue);
    if (!queue || !SyncPreview)
        co_return;
    // Taken before the wait, as a new comparison could replace what the preview holds while the
    // plan is being added.
    const int same = SyncPreview->sameCount();
    const QString localRoot = SyncPreview->localRoot();
    const QString remoteRoot = SyncPreview->remoteRoot();
    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    const QList<quint64> ids = co_await queue->addSyncPlan(ticked, localRoot, remoteRoot);
    if (!queue || ids.isEmpty())
        co_return;
    if (!m_syncRun) {
        // Once for the window: the summary comes when the queue's run ends.
        connect(queue, &TransferEngine::runningChanged, this, [this](bool running) {
            if (!running)
                syncRunEnded();
        });
    }
    m_syncRun = SyncRun{queue, ids, same, started};
    // Set even when nothing is uploaded, so that startQueue skips its search for waiting uploads
    // and the listed folder is read again after the run, which deletions change too.
    m_queueUploaded = true;
    startQueue();
}

void TMainForm::syncRunEnded()
{
    if (!m_syncRun || !m_syncRun->queue || m_syncRun->queue->isRunning())
        return;
    // Copied and reset first, so a later end of a run finds no record and logs no second summary.
    const SyncRun run = *m_syncRun;
    m_syncRun.reset();
    TransferEngine& queue = *run.queue;
    // What the synchronize queued, with what a folder brought along when it was read.
    QSet<quint64> ours(run.ids.cbegin(), run.ids.cend());
    int sent = 0, fetched = 0, deleted = 0, failed = 0, left = 0;
    qint64 sentBytes = 0, fetchedBytes = 0;
    for (int row = 0; row < queue.count(); ++row) {
        const TransferItem& item = queue.item(row);
        // An item outside the plan counts if its parent does, and its id then joins the set for
        // its own children. With id 5 queued, item 8 under 5 is taken, then item 9 under 8. One
        // pass suffices only while parents stand before their children.
        if (!ours.contains(item.id)) {
            if (!item.parentId || !ours.contains(item.parentId))
                continue;
            ours.insert(item.id);
        }
        if (item.state == TransferItem::State::Failed)
            ++failed;
        else if (item.state == TransferItem::State::Waiting)
            ++left;
        // A finished folder is not counted as a moved file, but a removed folder counts as
        // deleted.
        if (item.state != TransferItem::State::Done || (item.folder && !item.removal))
            continue;
        if (item.removal) {
            ++deleted;
        } else if (item.direction == TransferItem::Direction::Upload) {
            ++sent;
            // A negative size adds nothing to the total.
            sentBytes += qMax<qint64>(0, item.size);
        } else {
            ++fetched;
            fetchedBytes += qMax<qint64>(0, item.size);
        }
    }
    QStringList moved;
    // With nothing moved either way the line still opens with "Sent", so the parts appended below
    // have something to follow.
    if (sent > 0 || fetched == 0)
        moved << QStringLiteral("Sent %1 (%2)").arg(filesText(sent), byteText(sentBytes));
    if (fetched > 0)
        moved << QStringLiteral("%1 %2 (%3)").arg(moved.isEmpty() ? QStringLiteral("Fetched") : QStringLiteral("fetched"),
                                                  filesText(fetched), byteText(fetchedBytes));
    QString line = moved.join(QStringLiteral(", "));
    if (deleted > 0)
        line += QStringLiteral(", deleted %1").arg(filesText(deleted));
    const double seconds = double(QDateTime::currentMSecsSinceEpoch() - run.startedMs) / 1000.0;
    line += QStringLiteral(" in %1 s; %2 already the same; %3 failed")
                .arg(QLocale().toString(seconds, 'f', 1))
                .arg(run.same)
                .arg(failed);
    if (left > 0)
        line += QStringLiteral("; %1 not moved").arg(left);
    appendLog(line + QLatin1Char('.'));
}
