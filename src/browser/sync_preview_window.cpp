/*
 * Turns two folder listings into a checklist of planned actions and hands back the rows the user
 * leaves ticked. showComparison() stores both listings and the drive limits, then replan()
 * compares them under the chosen direction, criteria and deletions and rebuilds the rows. A
 * changed option comes back to replan() and works on the stored listings, so neither side is read
 * again. The plan and the checklist share one order, which is how actions() finds the tick that
 * belongs to an action. Synchronize hides the window and emits the ticked rows; the work itself is
 * left to the signal's receiver.
 */
#include "browser/sync_preview_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

QString sizeCell(bool there, const TreeEntry& e)
{
    if (!there)
        return QString();
    return e.folder ? QStringLiteral("folder") : groupedNumber(e.size) ;
}

// Blank also when the entry exists but carries no valid time. Times are shown in the PC's time
// zone and to the minute, so two copies a few seconds apart can read alike.
QString dateCell(bool there, const TreeEntry& e)
{
    return there && e.modified.isValid() ? e.modified.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString();
}

} // namespace

SyncPreviewWindow::SyncPreviewWindow(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("SyncPreviewWindow"));
    setWindowTitle(QStringLiteral("Compare with PC Folder"));
    resize(900, 520);
    auto* layout = new QVBoxLayout(this);

    auto* options = new QHBoxLayout;
    auto* directionLabel = new QLabel(QStringLiteral("Direction:"), this);
    DirectionBox = new QComboBox(this);
    DirectionBox->setObjectName(QStringLiteral("DirectionBox"));
    // replan() casts the chosen index straight to SyncDirection, so the order here has to follow
    // the enum's values; moving an item would swap the directions.
    DirectionBox->addItems({QStringLiteral("PC to console"), QStringLiteral("Console to PC"),
                            QStringLiteral("Both ways, the newer copy wins")});
    DirectionBox->setAccessibleName(directionLabel->text());
    directionLabel->setBuddy(DirectionBox);
    SizeOnlyRadio = new QRadioButton(QStringLiteral("Size"), this);
    SizeOnlyRadio->setObjectName(QStringLiteral("SizeOnlyRadio"));
    SizeAndDateRadio = new QRadioButton(QStringLiteral("Size and date"), this);
    SizeAndDateRadio->setObjectName(QStringLiteral("SizeAndDateRadio"));
    SizeAndDateRadio->setChecked(true);
    DeletionsCheck = new QCheckBox(QStringLiteral("Delete what the other side lacks"), this);
    DeletionsCheck->setObjectName(QStringLiteral("DeletionsCheck"));
    options->addWidget(directionLabel);
    options->addWidget(DirectionBox);
    options->addSpacing(16);
    options->addWidget(new QLabel(QStringLiteral("Compare:"), this));
    options->addWidget(SizeOnlyRadio);
    options->addWidget(SizeAndDateRadio);
    options->addSpacing(16);
    options->addWidget(DeletionsCheck);
    options->addStretch();
    layout->addLayout(options);

    WarningLabel = new QLabel(this);
    WarningLabel->setObjectName(QStringLiteral("WarningLabel"));
    WarningLabel->setWordWrap(true);
    WarningLabel->hide();
    layout->addWidget(WarningLabel);

    ChecklistView = new QTreeWidget(this);
    ChecklistView->setObjectName(QStringLiteral("ChecklistView"));
    ChecklistView->setRootIsDecorated(false);
    ChecklistView->setUniformRowHeights(true);
    ChecklistView->setHeaderLabels({QStringLiteral("Action"), QStringLiteral("Path"), QStringLiteral("PC size"),
                                    QStringLiteral("Console size"), QStringLiteral("PC date"),
                                    QStringLiteral("Console date"), QStringLiteral("Why")});
    ChecklistView->header()->setStretchLastSection(true);
    layout->addWidget(ChecklistView, 1);

    auto* bottom = new QHBoxLayout;
    SummaryLabel = new QLabel(this);
    SummaryLabel->setObjectName(QStringLiteral("SummaryLabel"));
    SynchronizeButton = new QPushButton(QStringLiteral("Synchronize"), this);
    SynchronizeButton->setObjectName(QStringLiteral("SynchronizeButton"));
    CloseButton = new QPushButton(QStringLiteral("Close"), this);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    bottom->addWidget(SummaryLabel, 1);
    bottom->addWidget(SynchronizeButton);
    bottom->addWidget(CloseButton);
    layout->addLayout(bottom);

    connect(DirectionBox, &QComboBox::currentIndexChanged, this, [this] { replan(); });
    // One connection serves both radio buttons: they share a parent and exclude each other, so
    // choosing Size switches this one off, which fires toggled() as well.
    connect(SizeAndDateRadio, &QRadioButton::toggled, this, [this] { replan(); });
    connect(DeletionsCheck, &QCheckBox::toggled, this, [this] { replan(); });
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::hide);
    connect(SynchronizeButton, &QPushButton::clicked, this, [this] {
        QList<SyncAction> ticked;
        for (const SyncAction& a : actions()) {
            // A row with nothing to do still shows a check box, which the user cannot change, so
            // its tick must not carry it into the list.
            if (a.ticked && a.kind != SyncAction::Kind::None)
                ticked << a;
        }
        if (ticked.isEmpty())
            return;
        hide();
        emit synchronize(ticked);
    });
}

void SyncPreviewWindow::showComparison(const QString& localRoot, const QString& remoteRoot, const TreeListing& local,
                                       const TreeListing& remote, const FileSystemLimits& limits)
{
    // Kept as copies for later calls of replan(): a file that changes on either side afterwards
    // does not show until the next showComparison().
    m_localRoot = localRoot;
    m_remoteRoot = remoteRoot;
    m_local = local;
    m_remote = remote;
    m_limits = limits;
    setWindowTitle(QStringLiteral("Compare %1 with %2").arg(QDir::toNativeSeparators(localRoot), remoteRoot));
    replan();
    show();
    raise();
    activateWindow();
}

QList<SyncAction> SyncPreviewWindow::actions() const
{
    QList<SyncAction> all = m_plan.actions;
    // Row i belongs to action i because replan() adds the rows in the plan's order and the tree is
    // not sorted; turning sorting on would pair ticks with the wrong actions. The ticks go into a
    // copy, so the plan itself keeps the ones planSync() gave.
    for (int i = 0; i < all.size() && i < ChecklistView->topLevelItemCount(); ++i)
        all[i].ticked = ChecklistView->topLevelItem(i)->checkState(0) == Qt::Checked;
    return all;
}

// Plan and rows are rebuilt from nothing, so ticks the user set by hand give way to those of the
// new plan.
void SyncPreviewWindow::replan()
{
    SyncOptions options;
    options.direction = SyncDirection(DirectionBox->currentIndex());
    options.criteria = SizeAndDateRadio->isChecked() ? SyncCriteria::SizeAndDate : SyncCriteria::Size;
    // Both ways deletes nothing: what one side lacks is copied to it.
    DeletionsCheck->setEnabled(options.direction != SyncDirection::Both);
    // The direction is tested again because the disabled box keeps its tick: with it ticked,
    // switching to both ways plans no deletions, and switching back to one direction asks for them
    // again.
    options.deletions = DeletionsCheck->isChecked() && options.direction != SyncDirection::Both;
    m_plan = planSync(compareTrees(m_local, m_remote, options.criteria), options, m_limits, m_remoteRoot);

    ChecklistView->clear();
    QList<QTreeWidgetItem*> rows;
    bool flagged = false;
    for (const SyncAction& a : std::as_const(m_plan.actions)) {
        const CompareRow& r = a.row;
        QString why = a.why;
        if (a.kind == SyncAction::Kind::Upload || a.kind == SyncAction::Kind::Download) {
            // A row that exists on the PC is judged by its PC entry, otherwise by the console's.
            // Only folders get the counts, since their size cells show just a word.
            if (a.row.hasLocal ? a.row.local.folder : a.row.remote.folder)
                why += QStringLiteral(" (%1 files, %2 bytes)").arg(a.files).arg(groupedNumber(a.bytes));
        }
        if (!a.flags.isEmpty()) {
            why += QStringLiteral("; may not fit on the console: ") + a.flags.join(QStringLiteral("; "));
            flagged = true;
        }
        auto* item = new QTreeWidgetItem(QStringList{syncActionText(a.kind), r.path, sizeCell(r.hasLocal, r.local),
                                                     sizeCell(r.hasRemote, r.remote), dateCell(r.hasLocal, r.local),
                                                     dateCell(r.hasRemote, r.remote), why});
        Qt::ItemFlags itemFlags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (a.kind != SyncAction::Kind::None)
            itemFlags |= Qt::ItemIsUserCheckable;
        item->setFlags(itemFlags);
        item->setCheckState(0, a.ticked ? Qt::Checked : Qt::Unchecked);
        // Sizes line up by their last digit.
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
        rows << item;
    }
    ChecklistView->addTopLevelItems(rows);
    // The last column is left out because it stretches over whatever width the others leave.
    for (int c = 0; c < ChecklistView->columnCount() - 1; ++c)
        ChecklistView->resizeColumnToContents(c);

    QStringList warnings;
    // A download is left out because it puts no files on the console's drive.
    if (options.direction != SyncDirection::Download && isCacheDrive(consoleDriveOf(m_remoteRoot)))
        warnings << QStringLiteral("%1 is on one of the console's game caches (X:, Y:, Z:), which it may clear at any time.")
                        .arg(m_remoteRoot);
    if (flagged)
        warnings << QStringLiteral("Some rows may not fit on the console: its drives keep names of at most %1 characters "
                                   "in a one-byte character set and files under 4 GiB. Untick what you do not want sent.")
                        .arg(m_limits.maxNameBytes);
    WarningLabel->setText(warnings.join(QLatin1Char('\n')));
    WarningLabel->setVisible(!warnings.isEmpty());
    SummaryLabel->setText(QStringLiteral("%1 differences; %2 files the same.").arg(m_plan.actions.size()).arg(m_plan.same));
}
