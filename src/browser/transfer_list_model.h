#pragma once

#include "transfer/transfer_engine.h"

#include <QAbstractTableModel>
#include <QTimer>

// The queue panel's rows: a view of the engine's items, in the engine's order.
class TransferListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { DirectionColumn, RemoteColumn, SizeColumn, StateColumn, ColumnCount };

    explicit TransferListModel(TransferEngine* engine, QObject* parent = nullptr);

    TransferEngine* engine() const { return m_engine; }
    // The engine's id of a row; 0 for none.
    quint64 idAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    // Changed rows reach the views at most ten times a second: a tree of small files changes
    // several rows per file, and each change would repaint the table.
    void changed(int row);
    void flush();

    TransferEngine* m_engine;
    int m_rows = 0; // the rows the views know of; the engine tells every change as it happens
    int m_firstChanged = -1;
    int m_lastChanged = -1;
    QTimer m_pace;
};
