/*
 * Presents the queues of several consoles as one table. Each watched engine is a group whose items
 * follow those of the groups before it, and once more than one group has items, each of these
 * starts with a heading row. A group keeps its own row count, and the steps from table row to item
 * and back rest on these counts. Engine signals arrive in inserted(), removed() and changed(): the
 * first two alter the rows at once, while changed() only collects a range for flush(), which runs
 * on a timer or just before rows move.
 */
#include "browser/transfer_list_model.h"

#include "services/console_list.h"
#include "services/console_profile.h"

#include <QFont>
#include <QLocale>
#include <utility>

TransferListModel::TransferListModel(QObject* parent)
    : QAbstractTableModel(parent)
{
    m_pace.setSingleShot(true);
    m_pace.setInterval(100);
    connect(&m_pace, &QTimer::timeout, this, &TransferListModel::flush);
}

void TransferListModel::watch(Console* console)
{
    TransferEngine* engine = &console->transfers();
    // Watching an engine twice would list its items twice and connect its signals twice.
    if (shows(engine))
        return;
    flush();
    beginResetModel();
    m_groups.append({console, engine, engine->count()});
    m_engines.append(engine);
    m_headings = wantsHeadings();
    endResetModel();
    emit headingsChanged();
    // The group's number is looked up when the signal arrives: removing a console shifts the
    // numbers behind it, so one captured here could point at another group.
    connect(engine, &TransferEngine::itemsInserted, this,
            [this, engine](int row, int count) { inserted(groupOf(engine), row, count); });
    connect(engine, &TransferEngine::itemsRemoved, this,
            [this, engine](int row, int count) { removed(groupOf(engine), row, count); });
    connect(engine, &TransferEngine::itemChanged, this, [this, engine](int row) { changed(groupOf(engine), row); });
    // A console taken out of the list takes its queue along.
    connect(engine, &QObject::destroyed, this, [this, engine] {
        const int group = groupOf(engine);
        if (group < 0)
            return;
        beginResetModel();
        m_groups.removeAt(group);
        m_engines.removeAt(group);
        m_headings = wantsHeadings();
        // Pending changes are dropped rather than flushed: flush() would have views read items
        // from an engine that is being destroyed.
        m_firstChanged = m_lastChanged = -1;
        endResetModel();
        emit headingsChanged();
    });
}

Console* TransferListModel::consoleOf(const TransferEngine* engine) const
{
    const int group = groupOf(engine);
    return group < 0 ? nullptr : m_groups.at(group).console.data();
}

int TransferListModel::groupOf(const TransferEngine* engine) const
{
    for (int i = 0; i < m_groups.size(); ++i) {
        if (m_groups.at(i).engine == engine)
            return i;
    }
    return -1;
}

bool TransferListModel::wantsHeadings() const
{
    int queued = 0;
    for (const Group& group : m_groups)
        queued += group.rows > 0 ? 1 : 0;
    return queued > 1;
}

int TransferListModel::firstRow(int group) const
{
    int row = 0;
    for (int i = 0; i < group; ++i)
        row += shownRows(m_groups.at(i));
    return row;
}

// Walks the groups and takes off the rows of each one passed. With headings on and groups of 2 and
// 3 items, row 4 is past the first group's 3 rows, leaves 1 and becomes item 0 of the second
// group; row 3 leaves 0 and becomes -1, the heading. A row past the end gives a Place without an
// engine.
TransferListModel::Place TransferListModel::placeOf(int row) const
{
    for (const Group& group : m_groups) {
        const int shown = shownRows(group);
        if (row < shown) {
            const int heading = m_headings && group.rows > 0 ? 1 : 0;
            return {group.engine, row - heading};
        }
        row -= shown;
    }
    return {};
}

int TransferListModel::rowOf(const TransferEngine* engine, int item) const
{
    const int group = groupOf(engine);
    if (group < 0 || item < 0 || item >= m_groups.at(group).rows)
        return -1;
    return firstRow(group) + (m_headings ? 1 : 0) + item;
}

QList<int> TransferListModel::headingRows() const
{
    QList<int> rows;
    if (!m_headings)
        return rows;
    int row = 0;
    for (const Group& group : m_groups) {
        if (group.rows > 0)
            rows << row;
        row += shownRows(group);
    }
    return rows;
}

void TransferListModel::rebuild()
{
    flush();
    beginResetModel();
    m_headings = wantsHeadings();
    endResetModel();
    emit headingsChanged();
}

void TransferListModel::inserted(int group, int row, int count)
{
    if (group < 0 || count <= 0)
        return;
    Group& g = m_groups[group];
    flush(); // the rows are about to move
    const bool wasEmpty = g.rows == 0;
    if (wasEmpty) {
        // A console's first items bring its heading, and may bring the headings of all.
        g.rows = count;
        // The new count is only tried out, since wantsHeadings() reads it from the groups, and
        // then put back: the model must still report its old rows when the reset or insertion
        // begins.
        const bool headings = wantsHeadings();
        g.rows = 0;
        // When headings switch on, the console that already had items gets one too, so rows appear
        // in two places and a single insertion cannot describe it.
        if (headings != m_headings) {
            beginResetModel();
            g.rows = count;
            m_headings = headings;
            endResetModel();
            emit headingsChanged();
            return;
        }
    }
    // With headings already on, a group's first items bring its heading in the same block. Behind
    // 7 shown rows, 2 first items take rows 7 to 9: the heading, then both items.
    const bool newHeading = m_headings && wasEmpty;
    const int first = firstRow(group) + (m_headings && !newHeading ? 1 : 0) + row;
    beginInsertRows({}, first, first + count - 1 + (newHeading ? 1 : 0));
    g.rows += count;
    endInsertRows();
    if (newHeading)
        emit headingsChanged();
}

void TransferListModel::removed(int group, int row, int count)
{
    if (group < 0 || count <= 0)
        return;
    Group& g = m_groups[group];
    flush();
    // With headings off, even the last items leave as plain rows below, as no heading can change
    // then.
    if (g.rows - count <= 0 && m_headings) {
        // The console's last items go, and its heading with them; maybe every heading.
        beginResetModel();
        g.rows = 0;
        m_headings = wantsHeadings();
        endResetModel();
        emit headingsChanged();
        return;
    }
    const int first = firstRow(group) + (m_headings ? 1 : 0) + row;
    beginRemoveRows({}, first, first + count - 1);
    g.rows -= count;
    endRemoveRows();
}

void TransferListModel::changed(int group, int item)
{
    if (group < 0 || item < 0 || item >= m_groups.at(group).rows)
        return;
    const int row = firstRow(group) + (m_headings ? 1 : 0) + item;
    // Rows 3 and 8 changing within one interval become the range 3 to 8, so the rows between are
    // reported too; -1 means nothing is pending.
    m_firstChanged = m_firstChanged < 0 ? row : qMin(m_firstChanged, row);
    m_lastChanged = qMax(m_lastChanged, row);
    // A running timer is not restarted, or a steady stream of changes would keep putting the
    // report off.
    if (!m_pace.isActive())
        m_pace.start();
}

void TransferListModel::flush()
{
    m_pace.stop();
    if (m_firstChanged < 0)
        return;
    // The range is cleared before the signal goes out, so a change that comes in while views
    // respond starts a new one.
    const int first = std::exchange(m_firstChanged, -1);
    const int last = qMin(std::exchange(m_lastChanged, -1), rowCount() - 1);
    if (first <= last)
        emit dataChanged(index(first, SizeColumn), index(last, StateColumn));
    // The headings' counts move with their items.
    for (const int heading : headingRows())
        emit dataChanged(index(heading, 0), index(heading, 0));
}

quint64 TransferListModel::idAt(int row) const
{
    const Place place = placeOf(row);
    return place.engine && place.item >= 0 ? place.engine->item(place.item).id : 0;
}

int TransferListModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    int rows = 0;
    for (const Group& group : m_groups)
        rows += shownRows(group);
    return rows;
}

int TransferListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString TransferListModel::headingText(const Group& group) const
{
    const TransferEngine& engine = *group.engine;
    const QString name = group.console ? group.console->name() : QString();
    const QString address = group.console ? group.console->evoProfile().values().address : QString();
    QString text = QStringLiteral("%1 (%2): %3 items, %4 done")
                       .arg(name, address)
                       .arg(group.rows)
                       .arg(engine.countIn(TransferItem::State::Done));
    if (const int failed = engine.countIn(TransferItem::State::Failed))
        text += QStringLiteral(", %1 failed").arg(failed);
    if (engine.isRunning())
        text += QStringLiteral(", moving");
    return text;
}

QVariant TransferListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    const Place place = placeOf(index.row());
    if (!place.engine)
        return {};
    if (place.isHeading()) {
        if (role == Qt::FontRole) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        // The bold font goes to every column but the text only to the first, as a heading spans
        // the whole row.
        if ((role != Qt::DisplayRole && role != Qt::ToolTipRole) || index.column() != 0)
            return {};
        const int group = groupOf(place.engine);
        return headingText(m_groups.at(group));
    }
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    const TransferItem& item = place.engine->item(place.item);
    switch (index.column()) {
    case DirectionColumn:
        return item.direction == TransferItem::Direction::Download ? QStringLiteral("Download") : QStringLiteral("Upload");
    case RemoteColumn:
        return item.folder ? item.remotePath + QLatin1Char('/') : item.remotePath;
    case SizeColumn:
        return item.size < 0 ? QString() : QLocale().toString(item.size);
    case StateColumn:
        return TransferEngine::stateText(item);
    }
    return {};
}

QVariant TransferListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // Indexed by column number, so the names must keep the order of the column constants, and a
    // new column needs a name here.
    static const char* const names[] = {"Direction", "Remote path", "Size", "State"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(names[section]) : QVariant();
}
