#pragma once

#include "transfer/listing_item.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <utility>

// One entry of a compared tree.
struct TreeEntry
{
    bool folder = false;
    qint64 size = -1;        // -1: not known (a folder)
    QDateTime modified;      // invalid: not known
    int timePrecision = 1;   // seconds its date can tell apart: a LIST line gives minutes only
    QString name;            // the path below the root as that side spells it ("Games/Halo/café.txt")
    QString notWalked;       // a folder left unread, and why ("it contains itself")
};

// A tree by path below its root, in the local spelling (a console name that the PC cannot take
// as it stands is keyed by the local name a download gives it). A folder sorts before what it holds.
using TreeListing = QMap<QString, TreeEntry>;

// --include and --exclude: shell patterns matched against a path below the root and against
// its last part. With includes, a file must match one of them; an exclude always wins. Folders
// are only excluded, never left out for missing an include.
struct TreeFilter
{
    QStringList include;
    QStringList exclude;
    bool accepts(const QString& path, bool folder) const;
};

// The local tree below root, `maxDepth` folder levels deep at most. A linked folder that leads
// back to one above it is listed, not walked.
TreeListing listLocalTree(const QString& root, int maxDepth, const TreeFilter& filter = {});

// One folder's entries into `tree` below `prefix`, for the remote walk: "." and ".." and what the
// filter refuses are left out; names are keyed by their local spelling. Returns the folders added,
// each as (key, name as listed).
QList<std::pair<QString, QString>> addListedFolder(TreeListing& tree, const QString& prefix, const QList<ListingItem>& entries,
                     const TreeFilter& filter);

// MLSD lines (RFC 3659: "type=file;size=5;modify=20240101120000; name") read as listing items,
// their dates in UTC to the second.
QList<ListingItem> parseMachineListing(const QStringList& lines);

enum class SyncCriteria { Size, SizeAndDate };

// One path of the two trees compared.
struct CompareRow
{
    enum class Kind {
        OnlyLocal,  // on the PC only
        OnlyRemote, // on the console only
        Differs,    // both have it; size (or date, where asked for) differ
        Same,
        TypeClash,  // a folder on one side, a file on the other
        NotWalked,  // a folder that was not read (it contains itself, too deep)
    };
    Kind kind = Kind::Same;
    QString path; // below the root, local spelling
    bool hasLocal = false;
    bool hasRemote = false;
    TreeEntry local;
    TreeEntry remote;
    bool sizeDiffers = false;
    int newer = 0; // 1: the PC's copy is newer, -1: the console's, 0: not known or the same
    QList<TreeEntry> contents; // a folder on one side only: what it holds there, by path below the root
};

// Every path of both trees, by path. Below a folder that exists on one side only, or that was not
// walked, or that clashes with a file, nothing more is listed: the folder's row stands for it.
QList<CompareRow> compareTrees(const TreeListing& local, const TreeListing& remote, SyncCriteria criteria);
