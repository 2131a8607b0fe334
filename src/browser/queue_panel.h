#pragma once

#include "transfer/transfer_engine.h"
#include "transfer/transfer_meter.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QSortFilterProxyModel;
class QMenu;
class QAction;
class QPushButton;
class QTableView;
class QTimer;
class TransferEngine;
class TransferListModel;

// The queue under the browser's listing: one row per item, and above them what the running files
// and the whole queue have done, how fast and how long they still need. Hidden while the queue
// is empty. Its popup and keys act on the queue only, never on the console's files.
class QueuePanel : public QWidget
{
    Q_OBJECT
public:
    QueuePanel(TransferEngine* engine, QWidget* parent);

    QTableView* table() const { return m_table; }
    TransferListModel* model() const { return m_model; }
    QLabel* summary() const { return m_summary; }
    QPushButton* startButton() const { return m_start; }
    QPushButton* retryButton() const { return m_retry; }
    QPushButton* clearButton() const { return m_clear; }
    QCheckBox* failedOnlyBox() const { return m_failedOnly; }
    QMenu* popup() const { return m_popup; }

    // The summary as it reads now (also refreshed four times a second while the queue runs).
    QString summaryText() const;
    void refresh();

signals:
    // "Open Folder" of the popup: the local folder of the chosen item.
    void openLocalFolder(const QString& folder);
    // The queue's progress as the panel shows it now (four times a second while it runs).
    void progressChanged(const TransferEngine::Progress& progress);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString summaryText(const TransferEngine::Progress& progress) const;
    QList<quint64> selectedIds() const;
    int sourceRow(const QModelIndex& index) const; // the model's row of a row the table shows
    void showPopup(const QPoint& at);

    TransferEngine* m_engine;
    TransferListModel* m_model;
    QTableView* m_table;
    QLabel* m_summary;
    QPushButton* m_start;
    QPushButton* m_retry;
    QPushButton* m_clear;
    QCheckBox* m_failedOnly;
    QSortFilterProxyModel* m_failed;
    QMenu* m_popup;
    QAction* m_removeAction;
    QAction* m_retryAction;
    QAction* m_openAction;
    QTimer* m_timer;
};
