#pragma once

#include "transfer/console_limits.h"
#include "transfer/tree_compare.h"

#include <QList>
#include <QString>
#include <QStringList>

enum class SyncDirection {
    Upload,   // PC -> console
    Download, // console -> PC
    Both,     // each way, the newer copy wins
};

struct SyncOptions
{
    SyncDirection direction = SyncDirection::Upload;
    SyncCriteria criteria = SyncCriteria::SizeAndDate;
    bool deletions = false;   // what the source side lacks is deleted on the other (never in Both)
    bool onlyMissing = false; // only what the target lacks
    bool onlyNewer = false;   // a file the target has moves only when the source's is newer
};

// One step of a synchronize: what to do with one path, and why.
struct SyncAction
{
    enum class Kind { Upload, Download, DeleteRemote, DeleteLocal, None };
    Kind kind = Kind::None;
    CompareRow row;
    QString why;       // "only on the PC", "size differs", "newer on the console", ...
    QStringList flags; // what may not fit on the console: long or non-ASCII names, 4 GiB, a cache drive
    bool ticked = true;
    int files = 1;     // files it moves or deletes (a folder: what it holds)
    qint64 bytes = 0;
};

struct SyncPlan
{
    QList<SyncAction> actions; // one per difference, in path order
    int same = 0;              // files already the same on both sides
};

// The plan for one direction from a comparison. Delete rows start unticked, and so do rows that
// cannot fit on the console (too long a name, 4 GiB or more); rows that cannot be decided (a
// folder against a file, a folder not walked, no way to tell which copy is newer) are listed with
// Kind::None. remoteRoot names the console folder, for the drive warning.
SyncPlan planSync(const QList<CompareRow>& rows, const SyncOptions& options, const FileSystemLimits& limits,
                  const QString& remoteRoot);

// "upload", "download", "delete on the console", "delete on the PC", "none".
QString syncActionText(SyncAction::Kind kind);
// The drive letter of an absolute console path ("/X/..." or "X:/..."), upper case; empty when none.
QString consoleDriveOf(const QString& remotePath);
// The console's game caches, which it may clear at any time.
bool isCacheDrive(const QString& drive);
// 12,288: a byte count as the messages write it.
QString groupedNumber(qint64 n);
