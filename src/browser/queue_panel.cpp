/*
 * Draws the transfer queues of all watched consoles as one table with a summary line, buttons,
 * speed limits and an offer for transfers left over from before. watch() adds a console's engine
 * to the shared model and hooks its signals; from then on refresh() pulls one combined progress
 * figure, on a timer while something runs and on item changes otherwise, and passes it on through
 * progressChanged. The buttons act on all queues through m_transfers, while the popup and the
 * Delete key act on single items by engine and id. Table rows may be filtered, so they go through
 * sourceRow() before the model is asked about them.
 */
#include "browser/queue_panel.h"

#include "services/queue_store.h"

#include "browser/transfer_list_model.h"
#include "services/console_list.h"
#include "services/console_transfers.h"
#include "transfer/transfer_engine.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QSortFilterProxyModel>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QScopeGuard>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

// The failed items only, each with its reason in the state column, under the headings of the
// consoles they belong to.
class FailedOnlyFilter : public QSortFilterProxyModel
{
public:
    // The source model is not set here: the filter stays empty until the "Failed only" box hands
    // it the model. m_model is kept separately because placeOf() belongs to the concrete class,
    // which sourceModel() does not give.
    FailedOnlyFilter(TransferListModel* model, QObject* parent)
        : QSortFilterProxyModel(parent)
        , m_model(model)
    {
    }

protected:
    // A heading passes when its console has at least one failed item, so a console with 5 finished
    // and 0 failed items disappears whole, heading included.
    bool filterAcceptsRow(int row, const QModelIndex&) const override
    {
        const TransferListModel::Place place = m_model->placeOf(row);
        if (!place.engine)
            return false;
        if (place.isHeading())
            return place.engine->countIn(TransferItem::State::Failed) > 0;
        // The range test has to come before item(), so that a row beyond the end of the engine's
        // queue is rejected instead of being looked up.
        return place.item < place.engine->count() && place.engine->item(place.item).state == TransferItem::State::Failed;
    }

private:
    TransferListModel* m_model;
};

QueuePanel::QueuePanel(QWidget* parent)
    : QWidget(parent)
    , m_model(new TransferListModel(this))
{
    setObjectName(QStringLiteral("QueuePanel"));
    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("QueueSummary"));
    // Item and console names go into this text. As plain text, a name with angle brackets shows as
    // written instead of being taken for markup.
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
    m_failed = new FailedOnlyFilter(m_model, this);

    // The speed limits: one switch that keeps the figures, as FileZilla's.
    m_limitOn = new QPushButton(QStringLiteral("Speed Limit"), this);
    m_limitOn->setObjectName(QStringLiteral("QueueSpeedLimit"));
    m_limitOn->setCheckable(true);
    m_limitOn->setToolTip(QStringLiteral("Switches the speed limits on and off; the figures stay."));
    // The order of these four is a contract: index 0 is each console's download, 1 its upload, 2
    // the download of all consoles, 3 their upload. The tips, the captions below, showLimits() and
    // editLimits() all rely on it.
    const char* const limitNames[4] = {"QueueLimitDown", "QueueLimitUp", "QueueLimitTotalDown", "QueueLimitTotalUp"};
    const QString limitTips[4] = {QStringLiteral("Downloads from each console, over all its connections"),
                                  QStringLiteral("Uploads to each console, over all its connections"),
                                  QStringLiteral("Downloads from all consoles together"),
                                  QStringLiteral("Uploads to all consoles together")};
    for (int i = 0; i < 4; ++i) {
        QSpinBox* box = new QSpinBox(this);
        box->setObjectName(QLatin1String(limitNames[i]));
        box->setRange(0, SpeedLimits::MaxKiB);
        box->setSingleStep(100);
        box->setSuffix(QStringLiteral(" KiB/s"));
        // Stands in for the lowest value of the range, so a box at 0 reads "no limit" instead of
        // "0 KiB/s".
        box->setSpecialValueText(QStringLiteral("no limit"));
        // Without this each typed digit would count as a change: entering 1500 would apply limits
        // of 1, 15 and 150 on the way. Now the value is reported once, when the entry is finished.
        box->setKeyboardTracking(false);
        box->setToolTip(limitTips[i]);
        box->setAccessibleName(limitTips[i]);
        m_limits[i] = box;
        connect(box, &QSpinBox::valueChanged, this, &QueuePanel::editLimits);
    }
    connect(m_limitOn, &QPushButton::toggled, this, &QueuePanel::editLimits);

    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("QueueTable"));
    m_table->setAccessibleName(QStringLiteral("Transfer queue"));
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(18);
    // Every column keeps the width the user gives it (a cut path reads whole in its tool tip);
    // only the last one takes what is left.
    QHeaderView* header = m_table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(true);
    header->setMinimumSectionSize(40);
    // Runs before sectionResized is connected, so the default widths are not reported as a choice
    // of the user. The list needs one entry per column, or setColumnWidths() ignores it.
    setColumnWidths({80, 420, 110, 300});
    // A drag reports a new width for every step. Each one restarts this single-shot timer, so
    // columnWidthsChanged goes out once, half a second after the last step.
    auto* resized = new QTimer(this);
    resized->setSingleShot(true);
    resized->setInterval(500);
    connect(header, &QHeaderView::sectionResized, this, [this, resized](int column, int, int) {
        // The last column follows the panel's width: only the others are the user's.
        if (!m_settingWidths && column != TransferListModel::ColumnCount - 1)
            resized->start();
    });
    connect(resized, &QTimer::timeout, this, [this] { emit columnWidthsChanged(columnWidths()); });
    m_table->setWordWrap(false);
    // Lets eventFilter() see the Delete key while the table has the focus.
    m_table->installEventFilter(this);
    connect(m_model, &TransferListModel::headingsChanged, this, &QueuePanel::placeHeadings);
    // A reset gives the filter new rows, and spans belong to row numbers of the view, so they have
    // to be laid again.
    connect(m_failed, &QAbstractItemModel::modelReset, this, &QueuePanel::placeHeadings);
    // Rows added or taken above a heading move it.
    for (auto rowsMoved : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
        connect(m_model, rowsMoved, this, [this] {
            if (m_model->hasHeadings())
                placeHeadings();
        });
    }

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
    connect(m_removeAction, &QAction::triggered, this, &QueuePanel::removeSelected);
    // The selection can mix states, as when a heading stands for its whole console, so each item
    // is looked up and tested by itself; waiting, running and finished ones are passed over.
    connect(m_retryAction, &QAction::triggered, this, [this] {
        for (const Selected& s : selectedItems()) {
            const TransferItem* item = s.engine->find(s.id);
            if (item && (item->state == TransferItem::State::Failed || item->state == TransferItem::State::Skipped))
                s.engine->retry(s.id);
        }
    });
    // Only the topmost selected item counts. A folder item opens its own folder, a file item the
    // one it lies in: "D:/games/a.bin" opens "D:/games".
    connect(m_openAction, &QAction::triggered, this, [this] {
        const QList<Selected> chosen = selectedItems();
        const TransferItem* item = chosen.isEmpty() ? nullptr : chosen.constFirst().engine->find(chosen.constFirst().id);
        if (item)
            emit openLocalFolder(item->folder ? item->localPath : QFileInfo(item->localPath).absolutePath());
    });

    // What an earlier run of the program left: said once, above the rows, never as a box.
    m_offer = new QFrame(this);
    m_offer->setObjectName(QStringLiteral("QueueLeftOffer"));
    m_offer->setFrameShape(QFrame::StyledPanel);
    m_offerText = new QLabel(m_offer);
    m_offerText->setObjectName(QStringLiteral("QueueLeftText"));
    m_offerText->setTextFormat(Qt::PlainText);
    m_offerText->setWordWrap(true);
    m_offerStart = new QPushButton(QStringLiteral("Start"), m_offer);
    m_offerStart->setObjectName(QStringLiteral("QueueLeftStart"));
    m_offerStart->setToolTip(QStringLiteral("Goes on with the transfers left unfinished."));
    m_offerClear = new QPushButton(QStringLiteral("Clear"), m_offer);
    m_offerClear->setObjectName(QStringLiteral("QueueLeftClear"));
    m_offerClear->setToolTip(QStringLiteral("Takes the transfers left unfinished off the queue."));
    auto* offerRow = new QHBoxLayout(m_offer);
    offerRow->setContentsMargins(6, 3, 6, 3);
    offerRow->addWidget(m_offerText, 1);
    offerRow->addWidget(m_offerStart);
    offerRow->addWidget(m_offerClear);
    // Stays hidden until showOffer() finds something left in the store.
    m_offer->setVisible(false);
    connect(m_offerStart, &QPushButton::clicked, this, [this] {
        if (m_store)
            m_store->startLeft();
    });
    connect(m_offerClear, &QPushButton::clicked, this, [this] {
        if (m_store)
            m_store->clearLeft();
    });

    auto* top = new QHBoxLayout;
    top->setContentsMargins(4, 2, 4, 2);
    top->addWidget(m_summary, 1);
    top->addWidget(m_failedOnly);
    top->addWidget(m_start);
    top->addWidget(m_retry);
    top->addWidget(m_clear);
    auto* limits = new QHBoxLayout;
    limits->setContentsMargins(4, 0, 4, 2);
    limits->addWidget(m_limitOn);
    const QString captions[4] = {QStringLiteral("Each console: down"), QStringLiteral("up"),
                                 QStringLiteral("All consoles: down"), QStringLiteral("up")};
    for (int i = 0; i < 4; ++i) {
        // The wider gap goes before indexes 0 and 2, where a pair begins, so each "up" box stands
        // close to its "down" box.
        limits->addSpacing(i % 2 == 0 ? 12 : 4);
        auto* caption = new QLabel(captions[i], this);
        caption->setBuddy(m_limits[i]);
        limits->addWidget(caption);
        limits->addWidget(m_limits[i]);
    }
    limits->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_offer);
    layout->addLayout(top);
    layout->addLayout(limits);
    layout->addWidget(m_table, 1);

    m_timer = new QTimer(this);
    // While a queue runs the figures are renewed four times a second, however many item changes
    // the engines report in between.
    m_timer->setInterval(250);
    connect(m_timer, &QTimer::timeout, this, &QueuePanel::refresh);
    // One button for both directions. The choice depends on whether anything runs at the moment of
    // the click, not on the button's text, which may be up to one refresh old.
    connect(m_start, &QPushButton::clicked, this, [this] {
        if (!m_transfers)
            return;
        if (isRunning())
            m_transfers->stopAll();
        else
            m_transfers->startAll();
    });
    // The filter follows the queue only while it is shown: a long queue pays nothing for it otherwise.
    connect(m_failedOnly, &QCheckBox::toggled, this, [this](bool on) {
        // Removing the source empties the filter and ends its work on queue changes; setting it
        // again filters all rows afresh.
        m_failed->setSourceModel(on ? m_model : nullptr);
        m_table->setModel(on ? static_cast<QAbstractItemModel*>(m_failed) : m_model);
        // Has to follow setModel(): placeHeadings() asks the table which model it shows to decide
        // whether heading rows need mapping. The table also has a new selection model by now, so
        // the former selection is gone.
        placeHeadings();
    });
    connect(m_retry, &QPushButton::clicked, this, [this] {
        if (m_transfers)
            m_transfers->retryFailed();
    });
    connect(m_clear, &QPushButton::clicked, this, [this] {
        if (m_transfers)
            m_transfers->clearFinished();
    });
    // An empty queue takes no room: queueChanged() or showOffer() brings the panel up when there
    // is something to show.
    setVisible(false);
}

QList<int> QueuePanel::columnWidths() const
{
    QList<int> widths;
    for (int column = 0; column < TransferListModel::ColumnCount; ++column)
        widths << m_table->columnWidth(column);
    return widths;
}

void QueuePanel::setColumnWidths(const QList<int>& widths)
{
    // A list made for another number of columns is dropped whole, since its widths could not be
    // matched to the columns.
    if (widths.size() != TransferListModel::ColumnCount)
        return;
    m_settingWidths = true;
    // The header reports each new width during the setColumnWidth() call itself, so the flag has
    // to cover the whole loop; the guard lowers it however the function is left.
    const auto done = qScopeGuard([this] { m_settingWidths = false; });
    for (int column = 0; column < TransferListModel::ColumnCount; ++column)
        m_table->setColumnWidth(column, widths.at(column));
}

// Can be called again for the same console: an engine the model already shows is left alone, since
// connecting it twice would run every handler twice. The console must not be null.
void QueuePanel::watch(Console* console)
{
    TransferEngine* engine = &console->transfers();
    if (m_model->shows(engine))
        return;
    m_model->watch(console);
    connect(engine, &TransferEngine::runningChanged, this, [this] {
        // isRunning() covers all consoles, not just the engine that reported. When one of two
        // running queues ends, the timer goes on for the other. The refresh after it brings the
        // buttons and the summary to the final state at once.
        isRunning() ? m_timer->start() : m_timer->stop();
        refresh();
    });
    connect(engine, &TransferEngine::countChanged, this, &QueuePanel::queueChanged);
    // With the timer active the next tick shows the change anyway; refreshing for each item as
    // well would repeat the work for nothing.
    connect(engine, &TransferEngine::itemChanged, this, [this] {
        if (!m_timer->isActive())
            refresh();
    });
    // Queued, so the recount runs from the event loop once the engine's destruction is over, not
    // in the middle of it.
    connect(engine, &QObject::destroyed, this, &QueuePanel::queueChanged, Qt::QueuedConnection);
    queueChanged();
}

void QueuePanel::queueChanged()
{
    int count = 0;
    for (const TransferEngine* engine : m_model->engines())
        count += engine->count();
    // isHidden() tells whether the offer itself was hidden. isVisible() would also be false
    // whenever the panel is hidden, and an offer could then never keep the panel up.
    setVisible(count > 0 || !m_offer->isHidden());
    refresh();
}

void QueuePanel::setTransfers(ConsoleTransfers* transfers)
{
    m_transfers = transfers;
    if (!transfers)
        return;
    // Shows the limits already in force, since the signal reports later changes only.
    showLimits(transfers->speedLimits());
    connect(transfers, &ConsoleTransfers::speedLimitsChanged, this, &QueuePanel::showLimits);
}

void QueuePanel::showLimits(const SpeedLimits& limits)
{
    // The signals are blocked while the figures go in. Otherwise the first changed widget would
    // call editLimits(), which would read one new value beside three old ones and set that mixture
    // as the limits.
    const QSignalBlocker blockOn(m_limitOn);
    m_limitOn->setChecked(limits.on);
    const int values[4] = {limits.consoleDownload, limits.consoleUpload, limits.totalDownload, limits.totalUpload};
    for (int i = 0; i < 4; ++i) {
        const QSignalBlocker block(m_limits[i]);
        m_limits[i]->setValue(values[i]);
    }
}

void QueuePanel::editLimits()
{
    if (!m_transfers)
        return;
    SpeedLimits limits;
    limits.on = m_limitOn->isChecked();
    limits.consoleDownload = m_limits[0]->value();
    limits.consoleUpload = m_limits[1]->value();
    limits.totalDownload = m_limits[2]->value();
    limits.totalUpload = m_limits[3]->value();
    // Stops here when the widgets hold what is already in force, so speedLimitsEdited goes out
    // only for a real change.
    if (limits == m_transfers->speedLimits())
        return;
    m_transfers->setSpeedLimits(limits);
    emit speedLimitsEdited(limits);
}

void QueuePanel::setStore(QueueStore* store)
{
    if (m_store == store)
        return;
    // The former store must no longer reach this panel: its leftChanged would redraw the offer,
    // and its destruction would clear the pointer to the new one.
    if (m_store)
        disconnect(m_store, nullptr, this, nullptr);
    m_store = store;
    if (m_store) {
        connect(m_store, &QueueStore::leftChanged, this, &QueuePanel::showOffer);
        connect(m_store, &QObject::destroyed, this, [this] {
            m_store = nullptr;
            showOffer();
        });
    }
    showOffer();
}

// Shows or hides the offer to match the store; without a store it counts as nothing left. Showing
// it also brings up the panel, even with empty queues, but hiding it leaves the panel as it is,
// since queueChanged() decides that.
void QueuePanel::showOffer()
{
    const bool left = m_store && m_store->leftCount() > 0;
    m_offerText->setText(left ? m_store->leftText() : QString());
    // Another running copy owns what was left: it is said here, and nothing is offered to run.
    const bool ours = left && m_store->access() == QueueStore::Access::Kept;
    m_offerStart->setVisible(ours);
    m_offerClear->setVisible(ours);
    m_offer->setVisible(left);
    if (left)
        setVisible(true);
}

bool QueuePanel::isRunning() const
{
    return m_transfers && m_transfers->isRunning();
}

// The row is one of the unfiltered model. Headings and rows without an engine give nullptr.
const TransferItem* QueuePanel::itemAt(int row) const
{
    const TransferListModel::Place place = m_model->placeOf(row);
    return place.engine && place.item >= 0 ? &place.engine->item(place.item) : nullptr;
}

void QueuePanel::placeHeadings()
{
    m_table->clearSpans();
    const bool filtered = m_table->model() == m_failed;
    for (const int row : m_model->headingRows()) {
        // A heading the filter leaves out maps to row -1 and is skipped. Say console A has its
        // heading at row 0 and no failures, and B its heading at row 6 with one: with the filter
        // on, row 0 gives -1 and row 6 becomes row 0, the only one spanned.
        const int shown = filtered ? m_failed->mapFromSource(m_model->index(row, 0)).row() : row;
        if (shown >= 0)
            m_table->setSpan(shown, 0, 1, TransferListModel::ColumnCount);
    }
}

void QueuePanel::removeSelected()
{
    // Takes the items off the queue; the console's files are not touched.
    for (const Selected& s : selectedItems()) {
        // Items are found again by id, because each removal shifts the positions of those behind
        // it. Running items stay in the queue.
        const TransferItem* item = s.engine->find(s.id);
        if (item && item->state != TransferItem::State::Running)
            s.engine->remove(s.id);
    }
}

bool QueuePanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_table && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        removeSelected();
        // Reports the key as handled, so the table does not see it too.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

int QueuePanel::sourceRow(const QModelIndex& index) const
{
    return m_table->model() == m_failed ? m_failed->mapToSource(index).row() : index.row();
}

// Gives each chosen item once, from top to bottom, as engine and id, which stay meaningful when
// rows move. A heading stands for all the items of its console.
QList<QueuePanel::Selected> QueuePanel::selectedItems() const
{
    QList<Selected> chosen;
    QList<TransferEngine*> whole; // consoles whose heading is selected
    QModelIndexList rows = m_table->selectionModel()->selectedRows();
    // Qt promises no order for selected rows. Sorted, a heading comes before its own items, so its
    // console is in the whole list by the time they are reached. With heading row 0 of a
    // three-item console and its row 2 selected, the heading adds three items and row 2 adds none.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& row : rows) {
        const TransferListModel::Place place = m_model->placeOf(sourceRow(row));
        if (!place.engine)
            continue;
        if (place.isHeading()) {
            whole << place.engine;
            for (int i = 0; i < place.engine->count(); ++i)
                chosen.append({place.engine, place.engine->item(i).id});
        } else if (!whole.contains(place.engine)) {
            chosen.append({place.engine, place.engine->item(place.item).id});
        }
    }
    return chosen;
}

void QueuePanel::showPopup(const QPoint& at)
{
    const QModelIndex index = m_table->indexAt(at);
    // A right click on an unselected row selects it first, so the popup acts on what was clicked;
    // on a selected row the selection stays, so several items can be handled together.
    if (index.isValid() && !m_table->selectionModel()->isRowSelected(index.row(), {}))
        m_table->selectRow(index.row());
    const QList<Selected> chosen = selectedItems();
    bool anyRemovable = false;
    bool anyRetryable = false;
    for (const Selected& s : chosen) {
        const TransferItem* item = s.engine->find(s.id);
        if (!item)
            continue;
        // One fitting item is enough to enable an entry, as the actions themselves pass over those
        // that do not fit.
        anyRemovable |= item->state != TransferItem::State::Running;
        anyRetryable |= item->state == TransferItem::State::Failed || item->state == TransferItem::State::Skipped;
    }
    m_removeAction->setEnabled(anyRemovable);
    m_retryAction->setEnabled(anyRetryable);
    m_openAction->setEnabled(!chosen.isEmpty());
    m_popup->popup(m_table->viewport()->mapToGlobal(at));
}

TransferEngine::Progress QueuePanel::progress() const
{
    if (!m_transfers)
        return {};
    TransferEngine* running = nullptr;
    TransferEngine::Progress all = m_transfers->progress(&running);
    // The engine counts the row within its own queue; rowOf() turns it into a row of the joint
    // table. With nothing running it is -1, which refresh() takes as no row to scroll to.
    all.runningRow = running ? m_model->rowOf(running, all.runningRow) : -1;
    return all;
}

QString QueuePanel::summaryText() const
{
    return summaryText(progress());
}

QString QueuePanel::summaryText(const TransferEngine::Progress& p) const
{
    QString text;
    // A console that has gone silent is named first: its rows may still read "Running".
    const TransferEngine* silent = nullptr;
    qint64 silentMs = -1;
    // Of several silent consoles the one silent longest is named, and only once it reaches
    // SilenceShownMs. The seconds are cut, not rounded: 12,900 ms reads as 12 s.
    for (const TransferEngine* engine : m_model->engines()) {
        const qint64 ms = engine->silentForMs();
        if (ms >= TransferEngine::SilenceShownMs && ms > silentMs) {
            silent = engine;
            silentMs = ms;
        }
    }
    if (silent) {
        text = QStringLiteral("No answer from %1 for %2 s. ")
                   .arg(silent->consoleName().isEmpty() ? QStringLiteral("the console") : silent->consoleName())
                   .arg(silentMs / 1000);
    }
    if (p.running == 1 && !p.itemName.isEmpty()) {
        // All four texts go in with one arg() call, so a file name containing "%2" is not itself
        // filled in. A negative total means the size is not known and shows as "?".
        text += QStringLiteral("%1: %2 of %3, %4 left. ")
                   .arg(p.itemName, byteText(p.itemDone), p.itemTotal >= 0 ? byteText(p.itemTotal) : QStringLiteral("?"),
                        timeLeftText(p.itemSecondsLeft));
    } else if (p.running > 1) {
        text += QStringLiteral("%1 files moving. ").arg(p.running);
    }
    text += QStringLiteral("Queue: %1 of %2 files, %3 of %4")
                .arg(p.filesDone)
                .arg(p.files)
                .arg(byteText(p.queueDone), byteText(p.queueTotal));
    if (isRunning())
        text += QStringLiteral(", %1/s, %2 left").arg(byteText(qint64(p.bytesPerSecond)), timeLeftText(p.queueSecondsLeft));
    if (p.failed > 0)
        text += QStringLiteral(", %1 failed").arg(p.failed);
    return text + QLatin1Char('.');
}

void QueuePanel::refresh()
{
    // Taken once and used for the scrolling, the summary, the buttons and the signal, so they all
    // show the same moment.
    const TransferEngine::Progress p = progress();
    // The running item stays in view, unless the user is looking elsewhere in the table.
    if (p.runningRow >= 0 && p.runningRow < m_model->rowCount() && !m_table->underMouse()
        && m_table->model() == m_model)
        m_table->scrollTo(m_model->index(p.runningRow, 0));
    const QString text = summaryText(p);
    // Setting the text only when it differs spares the label a needless repaint on quiet ticks.
    if (m_summary->text() != text)
        m_summary->setText(text);
    m_retry->setEnabled(p.failed > 0);
    const bool running = isRunning();
    m_start->setText(running ? QStringLiteral("Stop") : QStringLiteral("Start"));
    // Stop can be pressed whenever something runs; Start needs at least one waiting item, so
    // failed items alone leave it grey until they are retried.
    m_start->setEnabled(running || p.waiting > 0);
    emit progressChanged(p);
}
