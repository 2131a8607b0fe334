#pragma once

#include <QListWidget>
#include <QTimer>

// The browser log's list. A list view lays out all its rows again after every insertion, so with
// the trace on, a transfer of thousands of files (each adding a handful of lines to a log of tens
// of thousands) spent most of its time there and held up the event loop. Here a row still goes
// into the list at once (count(), item() and currentRow() are current), but while lines come in
// quick succession the view takes in the new rows and scrolls to the current one at most ten
// times a second. A line after a quiet moment is shown at once, as before.
class LogListWidget : public QListWidget
{
public:
    explicit LogListWidget(QWidget* parent = nullptr);
    // The list's model goes with the base class, after this class is gone: its removal reports
    // must no longer reach here.
    ~LogListWidget() override;

    // The line goes at the end and becomes the current row. Past maxLines lines the oldest go.
    void appendLine(const QString& line, int maxLines);

protected:
    void rowsInserted(const QModelIndex& parent, int start, int end) override;

private:
    void catchUp();
    void trim(int maxLines);

    QTimer m_pace;
    int m_first = -1; // rows inserted since the view last took them in
    int m_last = -1;
    qint64 m_droppedLines = 0; // since the log was last cleared; its first row says how many
};
