#pragma once

#include "transfer/console_limits.h"
#include "transfer/sync_plan.h"
#include "transfer/tree_compare.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTreeWidget;

// The checklist of a "Compare with PC Folder...": one row per difference between a PC folder and
// the console folder the browser lists, what would be done with it, and Synchronize for the
// ticked rows. Direction, criteria and deletions plan the rows again from the same comparison.
class SyncPreviewWindow : public QDialog
{
    Q_OBJECT
public:
    explicit SyncPreviewWindow(QWidget* parent = nullptr);

    // A new comparison: the two trees as read now.
    void showComparison(const QString& localRoot, const QString& remoteRoot, const TreeListing& local,
                        const TreeListing& remote, const FileSystemLimits& limits);
    const QString& localRoot() const { return m_localRoot; }
    const QString& remoteRoot() const { return m_remoteRoot; }
    // The rows as they stand, ticked or not.
    QList<SyncAction> actions() const;
    int sameCount() const { return m_plan.same; }

    QComboBox* DirectionBox;
    QRadioButton* SizeOnlyRadio;
    QRadioButton* SizeAndDateRadio;
    QCheckBox* DeletionsCheck;
    QLabel* WarningLabel;
    QTreeWidget* ChecklistView;
    QLabel* SummaryLabel;
    QPushButton* SynchronizeButton;
    QPushButton* CloseButton;

signals:
    // Synchronize was pressed: the ticked rows.
    void synchronize(QList<SyncAction> ticked);

private:
    void replan();

    QString m_localRoot;
    QString m_remoteRoot;
    TreeListing m_local;
    TreeListing m_remote;
    FileSystemLimits m_limits;
    SyncPlan m_plan;
};
