#pragma once

#include <QListWidget>
#include <QStringList>
#include <QTimer>

// The browser log's list. With the trace on, a transfer of thousands of files adds a handful of
// lines a file, and a row inserted, made current and scrolled to one at a time cost more
// processor time per file than the transfer itself (the view, the selection and the
// accessibility events each line). Here a line after a quiet moment is shown at once, but lines
// in quick succession wait and go in together at most ten times a second: one insertion, one
// current row, one scroll. Nothing is lost or reordered; what reads the list here (count(),
// item(), currentRow(), lines()) takes in what waits first, so it reads as if every line went in
// at once.
class LogListWidget : public QListWidget
{
public:
    explicit LogListWidget(QWidget* parent = nullptr);
    // The list's model goes with the base class, after this class is gone: its reset report must
    // no longer reach here.
    ~LogListWidget() override;

    // The line goes at the end and becomes the current row. Past maxLines lines the oldest go.
    void appendLine(const QString& line, int maxLines);
    // Every line (those that waited taken in first).
    QStringList lines() const;

    int count() const;
    QListWidgetItem* item(int row) const;
    int currentRow() const;
    void clear();

private:
    void takeIn() const;
    void trim(int maxLines);

    QTimer m_pace;
    mutable QStringList m_waiting; // lines not in the list yet
    int m_maxLines = 0;
    qint64 m_droppedLines = 0; // since the log was last cleared; its first row says how many
};
