#include "browser/browser_window.h"

#include "browser/queue_panel.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

// The progress bar, the speed and the status bar's text, for the browser's own transfers and for
// the queue's runs; the log's lines.

bool TMainForm::queueHoldsProgress() const
{
    return QueuePanel1->isRunning() && !m_singleTransfer;
}

void TMainForm::showQueueProgress(const TransferEngine::Progress& p)
{
    if (!queueHoldsProgress())
        return;
    setProgressMaximum(p.queueTotal);
    setProgressPosition(p.queueDone, false);
    TransferSpeed = p.bytesPerSecond / 1024.0;
    const TransferItem* running = QueuePanel1->itemAt(p.runningRow);
    if (!running)
        return;
    const bool upload = running->direction == TransferItem::Direction::Upload;
    setStatus((upload ? QStringLiteral("Uploade speed ") : QStringLiteral("Download speed ")) + SpeedText(TransferSpeed), false);
}

void TMainForm::IdFTP1WorkBegin(FtpClient::WorkMode, qint64 total)
{
    if (queueHoldsProgress()) {
        TransferActive = true; // a listing while the queue runs: the bar stays the queue's
        return;
    }
    workBegin(total);
}

void TMainForm::workBegin(qint64 total)
{
    TransferActive = true;
    AbortButton->show();
    AbortRequested = false;
    TransferStart = TransferClock();
    m_speed.restart();
    setProgressMaximum(total > 0 ? total : ExpectedSize);
    TransferSpeed = 0;
}

void TMainForm::reportSpeed(FtpClient::WorkMode mode, qint64 done)
{
    const qint64 elapsed = m_speed.elapsedMs();
    if (elapsed > 0)
        TransferSpeed = AverageSpeed(done, elapsed);
    setStatus((mode == FtpClient::WorkMode::Read ? QStringLiteral("Download speed ") : QStringLiteral("Uploade speed "))
                  + SpeedText(TransferSpeed),
              false);
}

void TMainForm::IdFTP1Work(FtpClient::WorkMode mode, qint64 done)
{
    if (AbortRequested)
        IdFTP1->abort();
    AbortRequested = false;
    if (queueHoldsProgress())
        return;
    reportSpeed(mode, done);
    setProgressPosition(m_resumedAt + done, false);
}

void TMainForm::IdFTP1WorkEnd(FtpClient::WorkMode)
{
    if (queueHoldsProgress()) {
        TransferActive = false;
        return;
    }
    workEnd(IdFTP1->lastTransferAborted());
}

void TMainForm::workEnd(bool aborted, bool now)
{
    AbortButton->setVisible(QueuePanel1->isRunning());
    setStatus(aborted ? QStringLiteral("Transfer aborted.") : QStringLiteral("Transfer complete."), now);
    ExpectedSize = 0;
    m_resumedAt = 0;
    TransferActive = false;
    // The queue's run takes the bar back where it stands.
    setProgressPosition(0, now);
    TransferSpeed = 0;
    if (QueuePanel1->isRunning())
        QueuePanel1->refresh();
}

// ---- Status, log and progress ----

void TMainForm::IdFTP1Status(const QString& text)
{
    appendLog(text);
    setStatus(text, true);
}

void TMainForm::IdLogDebug1LogItem(const QString& line)
{
    appendLog(line); // the client copies it to the debug output itself
}

void TMainForm::appendLog(const QString& line)
{
    DebugListBox->appendLine(line, MaxLogLines);
}

QString TMainForm::progressCaption() const
{
    return QString::number(ProgressPercent(m_progressPosition, m_progress.maximum())) + QLatin1Char('%');
}

void TMainForm::setStatus(const QString& text, bool now)
{
    m_statusText[1] = text;
    now ? refreshNow() : refreshSoon();
}

void TMainForm::setProgressMaximum(qint64 maximum)
{
    m_progress.setMaximum(maximum);
    refreshSoon();
}

void TMainForm::setProgressPosition(qint64 position, bool now)
{
    m_progressPosition = position;
    now ? refreshNow() : refreshSoon();
}

void TMainForm::refreshSoon()
{
    if (!m_refresh->isActive())
        m_refresh->start();
}

void TMainForm::refreshNow()
{
    m_refresh->stop();
    if (StatusPanels[1]->text() != m_statusText[1])
        StatusPanels[1]->setText(m_statusText[1]);
    // A progress bar paints itself at once when its value moves; painted with the rest of the
    // window instead, the queue's files (each starts and ends the bar) do not pay for it twice.
    const int value = m_progress.barValue(m_progressPosition);
    const QString caption = progressCaption();
    if (ProgressBar1->maximum() == m_progress.barMaximum() && ProgressBar1->value() == value
        && ProgressBar1->format() == caption)
        return;
    ProgressBar1->setUpdatesEnabled(false);
    if (ProgressBar1->maximum() != m_progress.barMaximum())
        ProgressBar1->setRange(0, m_progress.barMaximum());
    ProgressBar1->setValue(value);
    ProgressBar1->setFormat(caption);
    ProgressBar1->setUpdatesEnabled(true);
    ProgressBar1->update();
}
