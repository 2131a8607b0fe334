/*
 * Builds the queue panel and keeps it in step with the engine. User actions go from the buttons,
 * the popup and the Delete key to the engine by item id; the engine's signals come back and lead
 * to refresh(), which takes one progress snapshot, rewrites the summary, sets the buttons and
 * passes the snapshot on. While the queue runs a timer drives refresh(), otherwise single item
 * changes do. The table shows either the list model or a filter over it, so a table row has to go
 * through sourceRow() before it is used as a model row.
 */
#include "browser/queue_panel.h"

#include "browser/transfer_list_model.h"
#include "transfer/transfer_engine.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QSortFilterProxyModel>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

// The failed items only, each with its reason in the state column.
class FailedOnlyFilter : public QSortFilterProxyModel
{
public:
    FailedOnlyFilter(TransferEngine* engine, QObject* parent)
        : QSortFilterProxyModel(parent)
        , m_engine(engine)
    {
    }

protected:
    // The queue is a flat table, so the parent index plays no part. The state comes straight from
    // the engine, not from the text in the state column.
    bool filterAcceptsRow(int row, const QModelIndex&) const override
    {
        // The source model keeps a row count of its own, so the row is checked against the
        // engine's count before the item is read.
        return row < m_engine->count() && m_engine->item(row).state == TransferItem::State::Failed;
    }

private:
    TransferEngine* m_engine;
};

// Except for the list model, the widgets and helpers are made in the body, and the connections
// come after the objects they use. The engine is passed in and not owned.
QueuePanel::QueuePanel(TransferEngine* engine, QWidget* parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_model(new TransferListModel(engine, this))
{
    setObjectName(QStringLiteral("QueuePanel"));
    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("QueueSummary"));
    // The summary contains remote paths. With automatic format detection, a name that looks like
    // markup would be rendered instead of shown.
    m_summary->setTextFormat(Qt::PlainText);
    m_start = new QPushButton(QStringLiteral("Start"), this);
    m_start->setObjectName(QStringLiteral("QueueStartButton"));
    m_start->setToolTip(QStringLiteral("Starts the waiting items, or stops the queue after the running ones."));
    m_retry = new QPushButton(QStringLiteral("Retry Failed"), this);
    m_retry->setObjectName(QStringLiteral("QueueRetryButton"));
    m_clear = new QPushButton(QStringLiteral("Clear Finished"), this);
    m_clear->setObjectName(QStringLiteral("QueueClearButton"));
    m_failedOnly = new QCheckBox(QStringLiteral("Failed only"), this);
    m_failedOnly->setObjectName(QStringLiteral("QueueFailedOnly"));
    m_failedOnly->setToolTip(QStringLiteral("Shows only the items that failed, each with its reason."));
    m_failed = new FailedOnlyFilter(engine, this);

    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("QueueTable"));
    m_table->setAccessibleName(QStringLiteral("Transfer queue"));
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(18);
    // The remote path and the state share the width that the two fixed columns leave.
    m_table->horizontalHeader()->setSectionResizeMode(TransferListModel::RemoteColumn, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(TransferListModel::StateColumn, QHeaderView::Stretch);
    m_table->setColumnWidth(TransferListModel::DirectionColumn, 80);
    m_table->setColumnWidth(TransferListModel::SizeColumn, 110);
    m_table->setWordWrap(false);
    // Lets eventFilter() see the table's key presses before the table does.
    m_table->installEventFilter(this);

    // The queue's own popup: what it does stays in the queue.
    m_popup = new QMenu(this);
    m_popup->setObjectName(QStringLiteral("QueuePopup"));
    m_removeAction = m_popup->addAction(QStringLiteral("Remove from Queue"));
    m_removeAction->setObjectName(QStringLiteral("QueueRemove"));
    m_retryAction = m_popup->addAction(QStringLiteral("Retry"));
    m_retryAction->setObjectName(QStringLiteral("QueueRetry"));
    m_openAction = m_popup->addAction(QStringLiteral("Open Local Folder"));
    m_openAction->setObjectName(QStringLiteral("QueueOpenFolder"));
    connect(m_table, &QWidget::customContextMenuRequested, this, &QueuePanel::showPopup);
    connect(m_removeAction, &QAction::triggered, this, [this] {
        // The ids are collected before the first removal. Rows shift and the selection changes as
        // items go, but an id still names the same item.
        for (quint64 id : selectedIds())
            m_engine->remove(id);
    });
    connect(m_retryAction, &QAction::triggered, this, [this] {
        for (quint64 id : selectedIds())
            m_engine->retry(id);
    });
    connect(m_openAction, &QAction::triggered, this, [this] {
        const QList<quint64> ids = selectedIds();
        // Opens the folder of the first selected item only. A folder item gives its own path, a
        // file the folder that holds it: /data/a.bin gives /data.
        const TransferItem* item = ids.isEmpty() ? nullptr : m_engine->find(ids.constFirst());
        if (item)
            emit openLocalFolder(item->folder ? item->localPath : QFileInfo(item->localPath).absolutePath());
    });

    auto* top = new QHBoxLayout;
    top->setContentsMargins(4, 2, 4, 2);
    top->addWidget(m_summary, 1);
    top->addWidget(m_failedOnly);
    top->addWidget(m_start);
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
    connect(m_start, &QPushButton::clicked, this, [this] {
        // One button does both jobs. The engine is asked at the moment of the click, so the
        // button's text, set by refresh(), does not decide.
        if (m_engine->isRunning())
            m_engine->stop();
        else
            m_engine->start();
    });
    // The filter follows the queue only while it is shown: a long queue pays nothing for it otherwise.
    connect(m_failedOnly, &QCheckBox::toggled, this, [this](bool on) {
        // Without a source the filter has no rows to check. Each setModel() gives the table a new
        // selection model, so the selection is lost here and the other methods ask the table for
        // its selection model when they need it.
        m_failed->setSourceModel(on ? m_model : nullptr);
        m_table->setModel(on ? static_cast<QAbstractItemModel*>(m_failed) : m_model);
    });
    connect(m_retry, &QPushButton::clicked, engine, &TransferEngine::retryFailed);
    connect(m_clear, &QPushButton::clicked, engine, &TransferEngine::clearFinished);
    connect(engine, &TransferEngine::runningChanged, this, [this](bool running) {
        // The timer runs exactly as long as the queue does. The extra refresh() turns Start into
        // Stop, or back, without waiting for a tick.
        running ? m_timer->start() : m_timer->stop();
        refresh();
    });
    connect(engine, &TransferEngine::countChanged, this, [this](int count) {
        setVisible(count > 0);
        refresh();
    });
    connect(engine, &TransferEngine::itemChanged, this, [this] {
        // While the timer ticks, the next tick shows the change, so a burst of changes does not
        // recompute the progress each time. With the queue at rest no tick comes, and the change
        // is shown now.
        if (!m_timer->isActive())
            refresh();
    });
    // Stays hidden until the engine reports a count above zero.
    setVisible(false);
}

bool QueuePanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_table && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        // Takes the items off the queue; the console's files are not touched.
        for (quint64 id : selectedIds())
            m_engine->remove(id);
        // The key press ends here and does not reach the table, even when nothing was selected.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

int QueuePanel::sourceRow(const QModelIndex& index) const
{
    // With the filter on, the table's row 0 may be the model's row 7; without it both are the
    // same.
    return m_table->model() == m_failed ? m_failed->mapToSource(index).row() : index.row();
}

QList<quint64> QueuePanel::selectedIds() const
{
    QList<quint64> ids;
    for (const QModelIndex& row : m_table->selectionModel()->selectedRows())
        ids << m_model->idAt(sourceRow(row));
    // idAt() gives 0 for a row outside the model. Such entries are dropped so that callers get
    // real ids only.
    ids.removeAll(0);
    return ids;
}

void QueuePanel::showPopup(const QPoint& at)
{
    const QModelIndex index = m_table->indexAt(at);
    // A right click on an unselected row selects that row alone; on a selected one it keeps the
    // whole selection, so the popup can act on several items.
    if (index.isValid() && !m_table->selectionModel()->isRowSelected(index.row(), {}))
        m_table->selectRow(index.row());
    const QList<quint64> ids = selectedIds();
    bool anyRemovable = false;
    bool anyRetryable = false;
    for (quint64 id : ids) {
        const TransferItem* item = m_engine->find(id);
        if (!item)
            continue;
        // One fitting item is enough to enable an action. With a running and a waiting item
        // selected, Remove is enabled, and its handler passes both ids to the engine.
        anyRemovable |= item->state != TransferItem::State::Running;
        anyRetryable |= item->state == TransferItem::State::Failed || item->state == TransferItem::State::Skipped;
    }
    m_removeAction->setEnabled(anyRemovable);
    m_retryAction->setEnabled(anyRetryable);
    m_openAction->setEnabled(!ids.isEmpty());
    // The position is in the viewport's coordinates, below the header, so the viewport and not the
    // table has to map it.
    m_popup->popup(m_table->viewport()->mapToGlobal(at));
}

QString QueuePanel::summaryText() const
{
    return summaryText(m_engine->progress());
}

QString QueuePanel::summaryText(const TransferEngine::Progress& p) const
{
    QString text;
    // A single running file is described by name, several just by their number. A negative total
    // means the size is not known and reads as "?".
    if (p.running == 1 && !p.itemName.isEmpty()) {
        text = QStringLiteral("%1: %2 of %3, %4 left. ")
                   .arg(p.itemName, byteText(p.itemDone), p.itemTotal >= 0 ? byteText(p.itemTotal) : QStringLiteral("?"),
                        timeLeftText(p.itemSecondsLeft));
    } else if (p.running > 1) {
        text = QStringLiteral("%1 files moving. ").arg(p.running);
    }
    text += QStringLiteral("Queue: %1 of %2 files, %3 of %4")
                .arg(p.filesDone)
                .arg(p.files)
                .arg(byteText(p.queueDone), byteText(p.queueTotal));
    // Speed and time left are added only while the queue runs. The parts bring their own commas
    // and the full stop comes last, so a stopped queue with two failures ends in ", 2 failed.".
    if (m_engine->isRunning())
        text += QStringLiteral(", %1/s, %2 left").arg(byteText(qint64(p.bytesPerSecond)), timeLeftText(p.queueSecondsLeft));
    if (p.failed > 0)
        text += QStringLiteral(", %1 failed").arg(p.failed);
    return text + QLatin1Char('.');
}

void QueuePanel::refresh()
{
    // The same snapshot serves the scrolling, the text, the buttons and the signal, so they agree
    // with one another.
    const TransferEngine::Progress p = m_engine->progress();
    // The running item stays in view, unless the user is looking elsewhere in the table.
    if (p.runningRow >= 0 && p.runningRow < m_model->rowCount() && !m_table->underMouse()
        && m_table->model() == m_model)
        m_table->scrollTo(m_model->index(p.runningRow, 0));
    const QString text = summaryText(p);
    // An unchanged text is not set again, which spares the label needless work four times a
    // second.
    if (m_summary->text() != text)
        m_summary->setText(text);
    m_retry->setEnabled(p.failed > 0);
    const bool running = m_engine->isRunning();
    m_start->setText(running ? QStringLiteral("Stop") : QStringLiteral("Start"));
    // As Stop the button can be used throughout a run; as Start it needs at least one waiting
    // item.
    m_start->setEnabled(running || p.waiting > 0);
    emit progressChanged(p);
}
