#pragma once

#include "transfer/transfer_engine.h"

#include <QAbstractTableModel>
#include <QList>
#include <QPointer>
#include <QTimer>

class Console;

// The queue panel's rows: a view of the consoles' transfer engines, each console's items
// together in the engine's order. While items of more than one console are queued, each
// console's items follow a heading row of its own (its name, address and counts).
class TransferListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { DirectionColumn, RemoteColumn, SizeColumn, StateColumn, ColumnCount };

    // A row: the engine it belongs to and the item's row in it; item -1 is the console's heading.
    struct Place
    {
        TransferEngine* engine = nullptr;
        int item = -1;
        bool isHeading() const { return engine && item < 0; }
    };

    explicit TransferListModel(QObject* parent = nullptr);

    // Shows this console's engine (once; later calls do nothing). label names the console in its heading.
    void watch(Console* console);
    // The engines shown, in the order their consoles were first shown.
    const QList<TransferEngine*>& engines() const { return m_engines; }
    bool shows(const TransferEngine* engine) const { return m_engines.contains(engine); }
    Console* consoleOf(const TransferEngine* engine) const;

    Place placeOf(int row) const;
    // The row of an engine's item; -1 when it is not shown.
    int rowOf(const TransferEngine* engine, int item) const;
    // The engine's id of a row; 0 for none and for a heading.
    quint64 idAt(int row) const;
    bool hasHeadings() const { return m_headings; }
    // The heading rows, top to bottom.
    QList<int> headingRows() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    // The heading rows came or went, or moved (the view's spans follow).
    void headingsChanged();

private:
    struct Group
    {
        QPointer<Console> console;
        TransferEngine* engine = nullptr;
        int rows = 0; // the items the views know of; the engine tells every change as it happens
    };

    int groupOf(const TransferEngine* engine) const;
    // The first row of a group: its heading when headings show, else its first item.
    int firstRow(int group) const;
    int shownRows(const Group& group) const { return group.rows + (m_headings && group.rows > 0 ? 1 : 0); }
    bool wantsHeadings() const;
    QString headingText(const Group& group) const;
    void rebuild();
    void inserted(int group, int row, int count);
    void removed(int group, int row, int count);
    // Changed rows reach the views at most ten times a second: a tree of small files changes
    // several rows per file, and each change would repaint the table.
    void changed(int group, int item);
    void flush();

    QList<Group> m_groups;
    QList<TransferEngine*> m_engines; // the groups' engines, in their order
    bool m_headings = false;
    int m_firstChanged = -1;
    int m_lastChanged = -1;
    QTimer m_pace;
};
