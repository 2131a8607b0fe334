/*
 * Builds two path-keyed listings, one from the local disk and one from a console's folder
 * listings, and lines them up row by row. The local tree is walked in one call; the remote one
 * grows folder by folder, each addListedFolder() call returning the folders to list next. Both
 * sides use the same filter and the same local spelling as key, which is what lets compareTrees()
 * match them by path. The remote spelling travels along in the entry's name.
 */
#include "transfer/tree_compare.h"

#include "transfer/local_name.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

namespace {

// Each pattern must cover the whole path or the whole last part, not just a piece of it: "*.txt"
// takes "a/b.txt" through its last part "b.txt", and "b" does not take "abc".
bool matchesAny(const QStringList& patterns, const QString& path)
{
    const QString last = path.section(QLatin1Char('/'), -1);
    for (const QString& pattern : patterns) {
        const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(
            pattern, QRegularExpression::UnanchoredWildcardConversion));
        const QRegularExpression whole(QRegularExpression::anchoredPattern(re.pattern()));
        if (whole.match(path).hasMatch() || whole.match(last).hasMatch())
            return true;
    }
    return false;
}

QString joinPath(const QString& prefix, const QString& name)
{
    return prefix.isEmpty() ? name : prefix + QLatin1Char('/') + name;
}

// The "/" right after the folder's length is what counts: "a-b/c" starts with "a" but is not below
// it. The size check comes first, so that at() stays in range.
bool isBelow(const QString& path, const QString& folder)
{
    return path.size() > folder.size() && path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/');
}

} // namespace

bool TreeFilter::accepts(const QString& path, bool folder) const
{
    if (matchesAny(exclude, path))
        return false;
    // Folders pass without matching an include, or the walk would never reach the included files
    // inside them.
    return folder || include.isEmpty() || matchesAny(include, path);
}

// Walks with a list of folders still to read instead of recursion. With maxDepth 1 the root's own
// entries are listed, and its folders are entered but marked as not walked, since their depth 0 +
// 1 reaches the limit.
TreeListing listLocalTree(const QString& root, int maxDepth, const TreeFilter& filter)
{
    TreeListing tree;
    struct Folder
    {
        QString path;     // below root
        int depth;
        QStringList above; // canonical paths of this folder and those above it
    };
    const QString rootCanonical = QFileInfo(root).canonicalFilePath();
    QList<Folder> next{{QString(), 0, {rootCanonical}}};
    while (!next.isEmpty()) {
        const Folder folder = next.takeLast();
        const QFileInfoList entries = QDir(QDir(root).filePath(folder.path))
                                          .entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        for (const QFileInfo& info : entries) {
            const QString path = joinPath(folder.path, info.fileName());
            const bool isFolder = info.isDir();
            if (!filter.accepts(path, isFolder))
                continue;
            if (!isFolder && !info.isFile())
                continue; // pipes, sockets, links to nothing: never sent
            TreeEntry entry;
            entry.folder = isFolder;
            entry.size = isFolder ? -1 : info.size();
            entry.modified = info.lastModified();
            entry.name = path;
            if (isFolder) {
                const QString canonical = info.canonicalFilePath();
                // Compared with this branch's own ancestors only, so two links side by side to one
                // folder are both walked, while a link back up is stopped. Canonical paths are
                // needed because a link's own path differs at every turn of the loop.
                if (folder.above.contains(canonical))
                    entry.notWalked = QStringLiteral("it contains itself");
                else if (folder.depth + 1 >= maxDepth)
                    entry.notWalked = QStringLiteral("deeper than %1 folder levels").arg(maxDepth);
                else
                    next.append({path, folder.depth + 1, folder.above + QStringList{canonical}});
            }
            tree.insert(path, entry);
        }
    }
    return tree;
}

// Must be called for a folder before its subfolders: the remote spelling of `prefix` is looked up
// in `tree`, where the parent's call put it. An empty prefix is the root and has none.
QList<std::pair<QString, QString>> addListedFolder(TreeListing& tree, const QString& prefix,
                                                   const QList<ListingItem>& entries, const TreeFilter& filter)
{
    QList<std::pair<QString, QString>> folders;
    const QString remotePrefix = prefix.isEmpty() ? QString() : tree.value(prefix).name;
    for (const ListingItem& item : entries) {
        if (item.name == QLatin1String(".") || item.name == QLatin1String(".."))
            continue;
        if (item.type != ListingItem::Type::File && item.type != ListingItem::Type::Directory)
            continue;
        // A name with no usable local form is left out of the tree, so it shows up in no row.
        const std::optional<QString> local = safeLocalName(item.name);
        if (!local)
            continue;
        const QString path = joinPath(prefix, *local);
        const bool folder = item.type == ListingItem::Type::Directory;
        if (!filter.accepts(path, folder))
            continue;
        TreeEntry entry;
        entry.folder = folder;
        entry.size = folder ? -1 : item.size;
        entry.modified = item.modified;
        // A UTC date comes from a machine listing and is good to the second; other dates are taken
        // as good to the minute.
        entry.timePrecision = item.modified.timeSpec() == Qt::UTC ? 1 : 60;
        entry.name = joinPath(remotePrefix, item.name);
        tree.insert(path, entry);
        if (folder)
            folders.append({path, item.name});
    }
    return folders;
}

// The first blank ends the facts, so a name keeps its own blanks. A line without a blank is passed
// over, and so are entries that are neither file, folder nor link.
QList<ListingItem> parseMachineListing(const QStringList& lines)
{
    QList<ListingItem> items;
    for (const QString& line : lines) {
        const qsizetype blank = line.indexOf(QLatin1Char(' '));
        if (blank < 0)
            continue;
        ListingItem item;
        item.name = line.mid(blank + 1);
        for (const QString& fact : line.left(blank).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString key = fact.section(QLatin1Char('='), 0, 0).toLower();
            // Everything after the first "=" is kept, since a link's type has one of its own:
            // "type=OS.unix=slink:/x" gives "OS.unix=slink:/x".
            const QString value = fact.section(QLatin1Char('='), 1);
            if (key == QLatin1String("type")) {
                const QString type = value.toLower();
                if (type == QLatin1String("file"))
                    item.type = ListingItem::Type::File;
                else if (type == QLatin1String("dir"))
                    item.type = ListingItem::Type::Directory;
                else if (type.startsWith(QLatin1String("os.unix=sym")) || type.startsWith(QLatin1String("os.unix=slink")))
                    item.type = ListingItem::Type::Link;
                else
                    item.type = ListingItem::Type::Other; // cdir, pdir and the rest
            } else if (key == QLatin1String("size")) {
                bool ok = false;
                const qint64 size = value.toLongLong(&ok);
                if (ok)
                    item.size = size;
            } else if (key == QLatin1String("modify")) {
                // Fourteen digits are date and time to the second; a fraction behind them is cut
                // off. Text that is no date leaves `modified` invalid.
                QDateTime at = QDateTime::fromString(value.left(14), QStringLiteral("yyyyMMddHHmmss"));
                at.setTimeSpec(Qt::UTC);
                item.modified = at;
            }
        }
        item.valid = !item.name.isEmpty() && item.type != ListingItem::Type::Other;
        if (item.valid)
            items << item;
    }
    return items;
}

QList<CompareRow> compareTrees(const TreeListing& local, const TreeListing& remote, SyncCriteria criteria)
{
    QList<CompareRow> rows;
    QSet<QString> keys;
    for (auto it = local.keyBegin(); it != local.keyEnd(); ++it)
        keys.insert(*it);
    for (auto it = remote.keyBegin(); it != remote.keyEnd(); ++it)
        keys.insert(*it);
    // Sorted so that everything below a folder follows it without a gap. The loop remembers one
    // covering folder at a time and relies on this.
    QStringList paths(keys.begin(), keys.end());
    // A folder's path sorts right before what it holds ("a" < "a/b" < "a-b" would not: "/" is
    // compared as the lowest character).
    std::sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) {
        QString x = a, y = b;
        return x.replace(QLatin1Char('/'), QChar(1)) < y.replace(QLatin1Char('/'), QChar(1));
    });

    QString covered; // a folder whose row stands for everything below it
    for (const QString& path : std::as_const(paths)) {
        // Nothing is added to `rows` while paths are being covered, so the last row is still the
        // covering folder's. Contents are kept for one-sided folders only; below a clash or an
        // unread folder the paths are just dropped.
        if (!covered.isEmpty() && isBelow(path, covered)) {
            CompareRow& owner = rows.last();
            const TreeEntry& inside = owner.hasLocal ? local.value(path) : remote.value(path);
            if ((owner.kind == CompareRow::Kind::OnlyLocal && local.contains(path))
                || (owner.kind == CompareRow::Kind::OnlyRemote && remote.contains(path)))
                owner.contents << inside;
            continue;
        }
        covered.clear();
        CompareRow row;
        row.path = path;
        row.hasLocal = local.contains(path);
        row.hasRemote = remote.contains(path);
        if (row.hasLocal)
            row.local = local.value(path);
        if (row.hasRemote)
            row.remote = remote.value(path);
        const bool folder = row.hasLocal ? row.local.folder : row.remote.folder;
        if (!row.hasRemote) {
            row.kind = CompareRow::Kind::OnlyLocal;
        } else if (!row.hasLocal) {
            row.kind = CompareRow::Kind::OnlyRemote;
        } else if (row.local.folder != row.remote.folder) {
            row.kind = CompareRow::Kind::TypeClash;
        } else if (!row.local.notWalked.isEmpty() || !row.remote.notWalked.isEmpty()) {
            row.kind = CompareRow::Kind::NotWalked;
        } else if (folder) {
            row.kind = CompareRow::Kind::Same;
        } else {
            row.sizeDiffers = row.local.size >= 0 && row.remote.size >= 0 && row.local.size != row.remote.size;
            if (row.local.modified.isValid() && row.remote.modified.isValid()) {
                // Positive when the local copy is later. The coarser side decides: against a date
                // good to the minute, 59 seconds apart is the same and 60 is newer.
                const qint64 apart = row.remote.modified.secsTo(row.local.modified);
                const int precision = qMax(row.local.timePrecision, row.remote.timePrecision);
                if (apart >= precision)
                    row.newer = 1;
                else if (-apart >= precision)
                    row.newer = -1;
            }
            const bool dateDiffers = criteria == SyncCriteria::SizeAndDate && row.newer != 0;
            row.kind = row.sizeDiffers || dateDiffers ? CompareRow::Kind::Differs : CompareRow::Kind::Same;
        }
        const bool standsForBelow = folder
                                    && (row.kind == CompareRow::Kind::OnlyLocal || row.kind == CompareRow::Kind::OnlyRemote
                                        || row.kind == CompareRow::Kind::TypeClash || row.kind == CompareRow::Kind::NotWalked);
        rows << row;
        // `folder` speaks for the local side when both exist. A local file against a remote folder
        // therefore needs the second test to cover what the remote folder holds.
        if (standsForBelow || row.kind == CompareRow::Kind::TypeClash)
            covered = path;
    }
    return rows;
}
