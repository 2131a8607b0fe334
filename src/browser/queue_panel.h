#pragma once

#include "services/speed_limits.h"
#include "transfer/transfer_engine.h"
#include "transfer/transfer_meter.h"

#include <QWidget>
#include <functional>

class QCheckBox;
class QSpinBox;
class QLabel;
class QSortFilterProxyModel;
class QMenu;
class QAction;
class QPushButton;
class QTableView;
class QTimer;
class Console;
class ConsoleTransfers;
class QFrame;
class QueueStore;
class TransferEngine;
class TransferListModel;

// The queue under the browser's listing: one row per item, and above them what the running files
// and the whole queue have done, how fast and how long they still need. Hidden while the queue
// is empty. Its popup and keys act on the queue only, never on the console's files.
//
// Every console has a queue of its own; the panel shows the queues of the consoles it watches,
// each console's items under a heading of its own once several have items. Start, Retry Failed
// and Clear Finished act on each queue by itself, so a console that fails fails only its own.
class QueuePanel : public QWidget
{
    Q_OBJECT
public:
    explicit QueuePanel(QWidget* parent);
    // Where the queues' runs, progress and buttons go: every console's engines.
    void setTransfers(ConsoleTransfers* transfers);
    // Where the queue is kept: what an earlier run left is offered above the rows once, with
    // Start and Clear.
    void setStore(QueueStore* store);
    // Shows this console's queue too (once).
    void watch(Console* console);
    // Any watched queue moves files.
    bool isRunning() const;
    // The item a row of the model shows; nullptr for a heading or none.
    const TransferItem* itemAt(int row) const;
    // The queues' progress taken together.
    TransferEngine::Progress progress() const;

    QTableView* table() const { return m_table; }
    TransferListModel* model() const { return m_model; }
    QLabel* summary() const { return m_summary; }
    QPushButton* startButton() const { return m_start; }
    QPushButton* retryButton() const { return m_retry; }
    QPushButton* clearButton() const { return m_clear; }
    QCheckBox* failedOnlyBox() const { return m_failedOnly; }
    QPushButton* speedLimitButton() const { return m_limitOn; }
    QMenu* popup() const { return m_popup; }
    QFrame* leftOffer() const { return m_offer; }
    QLabel* leftOfferText() const { return m_offerText; }
    QPushButton* leftStartButton() const { return m_offerStart; }
    QPushButton* leftClearButton() const { return m_offerClear; }
    // The columns' widths, as the user left them; setColumnWidths() ignores a list of another length.
    QList<int> columnWidths() const;
    void setColumnWidths(const QList<int>& widths);

    // The summary as it reads now (also refreshed four times a second while the queue runs).
    QString summaryText() const;
    void refresh();

signals:
    // "Open Folder" of the popup: the local folder of the chosen item.
    void openLocalFolder(const QString& folder);
    // The queue's progress as the panel shows it now (four times a second while it runs).
    void progressChanged(const TransferEngine::Progress& progress);
    // The user switched the speed limits or changed a figure (already in force).
    void speedLimitsEdited(const SpeedLimits& limits);
    // The user changed a column's width (once, shortly after the drag ends).
    void columnWidthsChanged(const QList<int>& widths);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Selected
    {
        TransferEngine* engine;
        quint64 id;
    };
    QString summaryText(const TransferEngine::Progress& progress) const;
    // The items of the selected rows; a heading stands for every item of its console.
    QList<Selected> selectedItems() const;
    int sourceRow(const QModelIndex& index) const; // the model's row of a row the table shows
    void showPopup(const QPoint& at);
    void removeSelected();
    void placeHeadings(); // a heading spans the whole row
    void queueChanged();
    void showOffer();
    void showLimits(const SpeedLimits& limits);
    void editLimits();
    ConsoleTransfers* m_transfers = nullptr;
    QueueStore* m_store = nullptr;
    QFrame* m_offer;
    QLabel* m_offerText;
    QPushButton* m_offerStart;
    QPushButton* m_offerClear;

    TransferListModel* m_model;
    QTableView* m_table;
    QLabel* m_summary;
    QPushButton* m_start;
    QPushButton* m_retry;
    QPushButton* m_clear;
    QCheckBox* m_failedOnly;
    QPushButton* m_limitOn;
    // Each console's downloads and uploads, then all consoles'.
    QSpinBox* m_limits[4];
    QSortFilterProxyModel* m_failed;
    QMenu* m_popup;
    QAction* m_removeAction;
    QAction* m_retryAction;
    QAction* m_openAction;
    QTimer* m_timer;
    bool m_settingWidths = false;
};
