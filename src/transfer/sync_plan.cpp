/*
 * Turns the rows of a folder comparison into proposed transfers and deletions, without touching
 * either side. planSync picks an action per row from the direction and options, then unticks what
 * should not run by itself, adds up files and bytes, and for uploads collects warnings against the
 * console's limits. Rows that need nothing leave the loop early and get no action; files among
 * them may raise the count of same files. The drive helpers decide whether the target root calls
 * for the cache warning.
 */
#include "transfer/sync_plan.h"

#include "platform/ftp/ftp_protocol.h"

#include <QLocale>

namespace {

using Kind = SyncAction::Kind;
using Row = CompareRow::Kind;

// What may not fit on the console, for an entry sent there.
QStringList uploadFlags(const TreeEntry& entry, const FileSystemLimits& limits, bool* blocked)
{
    QStringList flags;
    const QString name = entry.name.section(QLatin1Char('/'), -1);
    // The limit is in bytes, so the name is measured as encoded for the server, not by its
    // characters.
    const qsizetype bytes = ftp::encodeServerText(name).size();
    if (bytes > limits.maxNameBytes) {
        // blocked is set here but never cleared, so a caller can pass one flag through several
        // entries and learn whether one of them cannot fit.
        flags << QStringLiteral("name of %1 bytes, at most %2").arg(bytes).arg(limits.maxNameBytes);
        *blocked = true;
    }
    // Such a name is only reported; unlike the length and size checks this leaves blocked alone,
    // so the row can stay ticked.
    if (!printableAsciiName(name))
        flags << QStringLiteral("characters outside printable ASCII");
    if (!entry.folder && entry.size > limits.maxFileSize) {
        flags << QStringLiteral("%1 bytes, 4 GiB or more").arg(groupedNumber(entry.size));
        *blocked = true;
    }
    return flags;
}

} // namespace

QString groupedNumber(qint64 n)
{
    return QLocale(QLocale::English).toString(n);
}

QString syncActionText(SyncAction::Kind kind)
{
    switch (kind) {
    case Kind::Upload:
        return QStringLiteral("upload");
    case Kind::Download:
        return QStringLiteral("download");
    case Kind::DeleteRemote:
        return QStringLiteral("delete on the console");
    case Kind::DeleteLocal:
        return QStringLiteral("delete on the PC");
    case Kind::None:
        break;
    }
    return QStringLiteral("none");
}

QString consoleDriveOf(const QString& remotePath)
{
    // The console's server names drives as top folders ("/E/") or with a colon ("E:/").
    QString p = remotePath;
    while (p.startsWith(QLatin1Char('/')))
        p.remove(0, 1);
    const QString first = p.section(QLatin1Char('/'), 0, 0);
    // "/E/games" leaves "E" as its first part and "e:/games" leaves "e:"; both give "E". A longer
    // first part such as "games" is no drive.
    if (first.size() == 1 && first.at(0).isLetter())
        return first.toUpper();
    if (first.size() == 2 && first.at(0).isLetter() && first.at(1) == QLatin1Char(':'))
        return first.left(1).toUpper();
    return {};
}

bool isCacheDrive(const QString& drive)
{
    return drive == QLatin1String("X") || drive == QLatin1String("Y") || drive == QLatin1String("Z");
}

SyncPlan planSync(const QList<CompareRow>& rows, const SyncOptions& options, const FileSystemLimits& limits,
                  const QString& remoteRoot)
{
    SyncPlan plan;
    const bool cache = isCacheDrive(consoleDriveOf(remoteRoot));
    for (const CompareRow& row : rows) {
        SyncAction action;
        action.row = row;
        const bool folder = row.hasLocal ? row.local.folder : row.remote.folder;
        switch (row.kind) {
        case Row::Same:
            if (!folder)
                ++plan.same;
            continue;
        case Row::OnlyLocal:
            // Both takes the else branch here and in OnlyRemote, so it copies each way and never
            // deletes.
            if (options.direction == SyncDirection::Download) {
                if (!options.deletions)
                    continue;
                action.kind = Kind::DeleteLocal;
                action.why = QStringLiteral("not on the console");
            } else {
                action.kind = Kind::Upload;
                action.why = QStringLiteral("only on the PC");
            }
            break;
        case Row::OnlyRemote:
            if (options.direction == SyncDirection::Upload) {
                if (!options.deletions)
                    continue;
                action.kind = Kind::DeleteRemote;
                action.why = QStringLiteral("not on the PC");
            } else {
                action.kind = Kind::Download;
                action.why = QStringLiteral("only on the console");
            }
            break;
        case Row::Differs: {
            if (options.onlyMissing) {
                ++plan.same;
                continue;
            }
            // Which side's copy goes where: the direction's, or in both ways the newer one.
            int toward = options.direction == SyncDirection::Upload ? 1 : options.direction == SyncDirection::Download ? -1 : 0;
            // 1 means PC to console and -1 the reverse, matching the sign of row.newer: in Both,
            // newer = -1 gives toward = -1, a download. 0 remains when neither copy is known to be
            // newer.
            if (toward == 0)
                toward = row.newer;
            // With Upload and newer = 0 both flags are false: onlyNewer then leaves the file alone
            // if both dates are valid, but still copies it if one is missing, since the dates
            // prove nothing.
            const bool sourceNewer = toward != 0 && row.newer == toward;
            const bool targetNewer = toward != 0 && row.newer == -toward;
            const QString side = row.newer > 0 ? QStringLiteral("the PC") : QStringLiteral("the console");
            if (toward == 0) {
                action.kind = Kind::None;
                action.why = QStringLiteral("size differs; cannot tell which copy is newer");
            } else if (options.onlyNewer && !sourceNewer && row.local.modified.isValid() && row.remote.modified.isValid()) {
                ++plan.same; // the target's copy is as new or newer (of the same time, as lftp's --only-newer)
                continue;
            } else if (!row.sizeDiffers && targetNewer) {
                ++plan.same; // same size, and the target's copy is the newer: nothing is lost by leaving it
                continue;
            } else {
                action.kind = toward > 0 ? Kind::Upload : Kind::Download;
                QStringList why;
                if (row.sizeDiffers)
                    why << QStringLiteral("size differs");
                if (row.newer != 0 && options.criteria == SyncCriteria::SizeAndDate)
                    why << QStringLiteral("newer on %1").arg(side);
                action.why = why.join(QStringLiteral(", "));
            }
            break;
        }
        case Row::TypeClash:
            action.kind = Kind::None;
            action.why = row.local.folder ? QStringLiteral("a folder on the PC, a file on the console")
                                          : QStringLiteral("a file on the PC, a folder on the console");
            break;
        case Row::NotWalked:
            action.kind = Kind::None;
            action.why = !row.local.notWalked.isEmpty() ? row.local.notWalked : row.remote.notWalked;
            break;
        }
        if (action.kind == Kind::None)
            action.ticked = false;
        if (action.kind == Kind::DeleteLocal || action.kind == Kind::DeleteRemote)
            action.ticked = false; // a deletion is the user's own tick
        // What it moves: a folder on one side only moves everything it holds.
        const TreeEntry& moved = row.hasLocal && action.kind != Kind::Download && action.kind != Kind::DeleteRemote
                                     ? row.local
                                     : row.remote;
        // files starts at 1, which suits a single file; a folder is counted afresh from its
        // contents. Two files of 100 and -1 bytes make files 2 and bytes 100, as a negative size
        // adds nothing.
        if (folder && (row.kind == Row::OnlyLocal || row.kind == Row::OnlyRemote)) {
            action.files = 0;
            for (const TreeEntry& inside : row.contents) {
                if (!inside.folder) {
                    ++action.files;
                    action.bytes += qMax<qint64>(0, inside.size);
                }
            }
        } else if (!folder) {
            action.bytes = qMax<qint64>(0, moved.size);
        } else {
            // A folder in a row that is not one-sided, such as a type clash, moves nothing itself.
            action.files = 0;
        }
        if (action.kind == Kind::Upload) {
            bool blocked = false;
            action.flags = uploadFlags(row.local, limits, &blocked);
            // One entry that cannot fit unticks the whole folder row, since the folder is uploaded
            // as a unit; the flag carries the entry's name to show which one it is.
            for (const TreeEntry& inside : row.contents) {
                const QStringList below = uploadFlags(inside, limits, &blocked);
                if (!below.isEmpty()) {
                    action.flags << QStringLiteral("%1: %2").arg(inside.name, below.join(QStringLiteral(", ")));
                }
            }
            // The cache warning does not set blocked, so it never unticks the row.
            if (cache)
                action.flags << QStringLiteral("onto a game cache drive, which the console may clear");
            if (blocked)
                action.ticked = false;
        }
        plan.actions << action;
    }
    return plan;
}
