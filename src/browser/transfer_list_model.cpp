/*
 * Presents the engine's items as a flat table without copying them: data() reads the item at the
 * moment a view asks. Insertions and removals are passed on at once, while changes to items are
 * gathered into one range of rows that a timer sends on. That range is in current row numbers, so
 * it has to be flushed before rows move.
 */
#include "browser/transfer_list_model.h"

#include <QLocale>
#include <utility>

TransferListModel::TransferListModel(TransferEngine* engine, QObject* parent)
    : QAbstractTableModel(parent)
    , m_engine(engine)
    , m_rows(engine->count())
{
    m_pace.setSingleShot(true);
    m_pace.setInterval(100);
    connect(&m_pace, &QTimer::timeout, this, &TransferListModel::flush);
    connect(engine, &TransferEngine::itemsInserted, this, [this](int row, int count) {
        flush(); // the rows are about to move
        beginInsertRows({}, row, row + count - 1);
        m_rows += count;
        endInsertRows();
    });
    connect(engine, &TransferEngine::itemsRemoved, this, [this](int row, int count) {
        // The gathered range still counts the rows as they were before this removal.
        flush();
        beginRemoveRows({}, row, row + count - 1);
        m_rows -= count;
        endRemoveRows();
    });
    connect(engine, &TransferEngine::itemChanged, this, &TransferListModel::changed);
}

void TransferListModel::changed(int row)
{
    if (row < 0 || row >= m_rows)
        return;
    // Grows one range around the changes: row 7 and then row 3 give 3 to 7, and the rows between
    // are reported as well.
    m_firstChanged = m_firstChanged < 0 ? row : qMin(m_firstChanged, row);
    m_lastChanged = qMax(m_lastChanged, row);
    // A running timer is not restarted; otherwise a steady stream of changes would put off the
    // update for as long as it lasted.
    if (!m_pace.isActive())
        m_pace.start();
}

void TransferListModel::flush()
{
    // Also called directly before rows move, when the timer may still be running.
    m_pace.stop();
    if (m_firstChanged < 0)
        return;
    const int first = std::exchange(m_firstChanged, -1);
    const int last = qMin(std::exchange(m_lastChanged, -1), m_rows - 1);
    // Covers size and state; direction and remote path are not reported as changing.
    if (first <= last)
        emit dataChanged(index(first, SizeColumn), index(last, StateColumn));
}

quint64 TransferListModel::idAt(int row) const
{
    return row >= 0 && row < m_rows ? m_engine->item(row).id : 0;
}

int TransferListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int TransferListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TransferListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const TransferItem& item = m_engine->item(index.row());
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
    // In the order of the Column enum, which is used as the index.
    static const char* const names[] = {"Direction", "Remote path", "Size", "State"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(names[section]) : QVariant();
}
