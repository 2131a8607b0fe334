#include "browser/queue_panel.h"

#include "browser/transfer_queue.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

QString byteText(qint64 bytes)
{
    const QLocale locale;
    if (bytes < 1024)
        return QStringLiteral("%1 bytes").arg(bytes);
    if (bytes < 1024 * 1024)
        return locale.toString(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    if (bytes < qint64(1024) * 1024 * 1024)
        return locale.toString(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
    return locale.toString(double(bytes) / (1024.0 * 1024.0 * 1024.0), 'f', 2) + QStringLiteral(" GB");
}

QString timeLeftText(qint64 seconds)
{
    if (seconds < 0)
        return QStringLiteral("--:--");
    const qint64 h = seconds / 3600;
    const qint64 m = (seconds / 60) % 60;
    const qint64 s = seconds % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

QueuePanel::QueuePanel(TransferQueue* queue, QWidget* parent)
    : QWidget(parent)
    , m_queue(queue)
{
    setObjectName(QStringLiteral("QueuePanel"));
    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("QueueSummary"));
    m_summary->setTextFormat(Qt::PlainText);
    m_retry = new QPushButton(QStringLiteral("Retry Failed"), this);
    m_retry->setObjectName(QStringLiteral("QueueRetryButton"));
    m_clear = new QPushButton(QStringLiteral("Clear Finished"), this);
    m_clear->setObjectName(QStringLiteral("QueueClearButton"));

    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("QueueTable"));
    m_table->setAccessibleName(QStringLiteral("Transfer queue"));
    m_table->setModel(queue);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(18);
    m_table->horizontalHeader()->setSectionResizeMode(TransferQueue::RemoteColumn, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(TransferQueue::StateColumn, QHeaderView::Stretch);
    m_table->setColumnWidth(TransferQueue::DirectionColumn, 80);
    m_table->setColumnWidth(TransferQueue::SizeColumn, 110);
    m_table->setWordWrap(false);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(4, 2, 4, 2);
    top->addWidget(m_summary, 1);
    top->addWidget(m_retry);
    top->addWidget(m_clear);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(top);
    layout->addWidget(m_table, 1);

    m_timer = new QTimer(this);
    m_timer->setInterval(250);
    connect(m_timer, &QTimer::timeout, this, &QueuePanel::refresh);
    connect(m_retry, &QPushButton::clicked, queue, &TransferQueue::retryFailed);
    connect(m_clear, &QPushButton::clicked, queue, &TransferQueue::clearFinished);
    connect(queue, &TransferQueue::runningChanged, this, [this](bool running) {
        running ? m_timer->start() : m_timer->stop();
        refresh();
    });
    connect(queue, &TransferQueue::countChanged, this, [this](int count) {
        setVisible(count > 0);
        refresh();
    });
    connect(queue, &QAbstractItemModel::dataChanged, this, [this] {
        if (!m_timer->isActive())
            refresh();
    });
    setVisible(false);
}

QString QueuePanel::summaryText() const
{
    const TransferQueue::Progress p = m_queue->progress();
    const int failed = m_queue->countIn(TransferItem::State::Failed);
    QString text;
    if (!p.itemName.isEmpty()) {
        text = QStringLiteral("%1: %2 of %3, %4 left. ")
                   .arg(p.itemName, byteText(p.itemDone), p.itemTotal >= 0 ? byteText(p.itemTotal) : QStringLiteral("?"),
                        timeLeftText(p.itemSecondsLeft));
    }
    text += QStringLiteral("Queue: %1 of %2 files, %3 of %4")
                .arg(p.filesDone)
                .arg(p.files)
                .arg(byteText(p.queueDone), byteText(p.queueTotal));
    if (m_queue->isRunning())
        text += QStringLiteral(", %1/s, %2 left").arg(byteText(qint64(p.bytesPerSecond)), timeLeftText(p.queueSecondsLeft));
    if (failed > 0)
        text += QStringLiteral(", %1 failed").arg(failed);
    return text + QLatin1Char('.');
}

void QueuePanel::refresh()
{
    const QString text = summaryText();
    if (m_summary->text() != text)
        m_summary->setText(text);
    m_retry->setEnabled(m_queue->countIn(TransferItem::State::Failed) > 0);
}
