#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QTableView;
class QTimer;
class TransferQueue;

// The queue under the browser's listing: one row per item, and above them what the running file
// and the whole queue have done, how fast and how long they still need. Hidden while the queue
// is empty.
class QueuePanel : public QWidget
{
    Q_OBJECT
public:
    QueuePanel(TransferQueue* queue, QWidget* parent);

    QTableView* table() const { return m_table; }
    QLabel* summary() const { return m_summary; }
    QPushButton* retryButton() const { return m_retry; }
    QPushButton* clearButton() const { return m_clear; }

    // The summary as it reads now (also refreshed four times a second while the queue runs).
    QString summaryText() const;
    void refresh();

private:
    TransferQueue* m_queue;
    QTableView* m_table;
    QLabel* m_summary;
    QPushButton* m_retry;
    QPushButton* m_clear;
    QTimer* m_timer;
};

// "1.5 MB", "200 KB", "12 bytes" (1 KB = 1024 bytes).
QString byteText(qint64 bytes);
// "0:07", "12:30", "1:02:03"; "--:--" when unknown (negative).
QString timeLeftText(qint64 seconds);
