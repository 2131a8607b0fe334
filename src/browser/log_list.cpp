#include "browser/log_list.h"

#include "shared/log_files.h"

#include <utility>

namespace {

constexpr int PaceMs = 100;

} // namespace

LogListWidget::LogListWidget(QWidget* parent)
    : QListWidget(parent)
{
    m_pace.setSingleShot(true);
    m_pace.setInterval(PaceMs);
    connect(&m_pace, &QTimer::timeout, this, [this] {
        if (m_waiting.isEmpty())
            return; // quiet: the next line is shown at once
        takeIn();
        m_pace.start();
    });
    // Clearing the log also clears the notice of the lines dropped before.
    connect(model(), &QAbstractItemModel::modelReset, this, [this] { m_droppedLines = 0; });
}

LogListWidget::~LogListWidget()
{
    disconnect(model(), nullptr, this, nullptr);
}

void LogListWidget::appendLine(const QString& line, int maxLines)
{
    m_maxLines = maxLines;
    m_waiting << line;
    if (m_pace.isActive())
        return; // the next turn takes it in with the others
    takeIn();
    m_pace.start();
}

void LogListWidget::takeIn() const
{
    if (m_waiting.isEmpty())
        return;
    // What a reader sees is the list with every line in; taking them in changes nothing else.
    auto* self = const_cast<LogListWidget*>(this);
    self->QListWidget::addItems(std::exchange(m_waiting, {}));
    if (QListWidget::count() > m_maxLines)
        self->trim(m_maxLines);
    self->QListWidget::setCurrentRow(QListWidget::count() - 1);
}

QStringList LogListWidget::lines() const
{
    takeIn();
    return listItems(this);
}

int LogListWidget::count() const
{
    takeIn();
    return QListWidget::count();
}

QListWidgetItem* LogListWidget::item(int row) const
{
    takeIn();
    return QListWidget::item(row);
}

int LogListWidget::currentRow() const
{
    takeIn();
    return QListWidget::currentRow();
}

void LogListWidget::clear()
{
    m_waiting.clear();
    QListWidget::clear();
}

void LogListWidget::trim(int maxLines)
{
    // A tenth goes at a time, so a long run does not pay for the removal on every line; the
    // first line says how many went.
    const bool noticeThere = m_droppedLines > 0;
    const int keep = qMax(1, maxLines - qMax(1, maxLines / 10));
    const int drop = QListWidget::count() - keep;
    if (drop <= 0)
        return;
    model()->removeRows(0, drop);
    m_droppedLines += drop - (noticeThere ? 1 : 0);
    insertItem(0, QStringLiteral("... %1 older lines were dropped from this log.").arg(m_droppedLines));
}
