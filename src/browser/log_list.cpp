#include "browser/log_list.h"

#include <utility>

namespace {

constexpr int CatchUpMs = 100;

} // namespace

LogListWidget::LogListWidget(QWidget* parent)
    : QListWidget(parent)
{
    m_pace.setSingleShot(true);
    m_pace.setInterval(CatchUpMs);
    connect(&m_pace, &QTimer::timeout, this, [this] {
        if (m_first < 0)
            return; // quiet: the next line is shown at once
        catchUp();
        m_pace.start();
    });
    // Clearing the log resets the view; rows that waited are gone with the rest, and so is the
    // notice of the lines dropped before.
    connect(model(), &QAbstractItemModel::modelReset, this, [this] {
        m_first = m_last = -1;
        m_droppedLines = 0;
    });
    connect(model(), &QAbstractItemModel::rowsRemoved, this, [this] {
        if (m_first >= 0) {
            m_first = m_last = -1;
            scheduleDelayedItemsLayout();
        }
    });
}

LogListWidget::~LogListWidget()
{
    disconnect(model(), nullptr, this, nullptr);
}

void LogListWidget::rowsInserted(const QModelIndex& parent, int start, int end)
{
    if (!parent.isValid() && m_first >= 0 && start == m_last + 1) {
        m_last = end; // one more line while others wait
        return;
    }
    if (!parent.isValid() && m_first < 0 && m_pace.isActive() && start == count() - (end - start + 1)) {
        m_first = start; // lines in quick succession: they wait for the next turn
        m_last = end;
        return;
    }
    // A line after a quiet moment, or rows that do not go at the end: the view takes in all at once.
    m_first = m_last = -1;
    QListWidget::rowsInserted(parent, start, end);
    m_pace.start();
}

void LogListWidget::catchUp()
{
    const int first = std::exchange(m_first, -1);
    const int last = std::exchange(m_last, -1);
    if (first < 0)
        return;
    QListWidget::rowsInserted(QModelIndex(), first, last);
    // Making the newest line current could not scroll to it while the view did not know its row.
    const QModelIndex current = currentIndex();
    if (current.isValid() && current.row() >= first) {
        scrollTo(current);
        update(current);
    }
}

void LogListWidget::appendLine(const QString& line, int maxLines)
{
    addItem(line);
    if (count() > maxLines)
        trim(maxLines);
    setCurrentRow(count() - 1);
}

void LogListWidget::trim(int maxLines)
{
    // A tenth goes at a time, so a long run does not pay for the removal on every line; the
    // first line says how many went.
    const bool noticeThere = m_droppedLines > 0;
    const int keep = qMax(1, maxLines - qMax(1, maxLines / 10));
    const int drop = count() - keep;
    if (drop <= 0)
        return;
    model()->removeRows(0, drop);
    m_droppedLines += drop - (noticeThere ? 1 : 0);
    insertItem(0, QStringLiteral("... %1 older lines were dropped from this log.").arg(m_droppedLines));
}
