// The commands on the console's files: ls, get, put, rm, mkdir and mv.

#include "cli/commands.h"

#include "cli/command_output.h"
#include "cli/command_run.h"
#include "cli/interrupts.h"
#include "platform/ftp/ftp_client.h"
#include "platform/ftp/ftp_protocol.h"
#include "platform/text/ansi_text.h"
#include "transfer/listing_item.h"
#include "transfer/local_name.h"
#include "transfer/remote_tree.h"
#include "transfer/transfer_engine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>

namespace {

// Whether the local folder holds only what a download of a console folder with these entries
// leaves: some of its names, files among them perhaps still as <name>.part.
bool leftByEarlierRun(const QString& local, const QList<ListingItem>& entries)
{
    // The console's names are compared in the form a download gives them on this PC. Names that
    // have no safe local form are left out, so a local file of such a name counts as foreign.
    QSet<QString> names;
    for (const ListingItem& entry : entries) {
        if (const std::optional<QString> name = safeLocalName(entry.name))
            names.insert(*name);
    }
    // Hidden and system entries are listed too; otherwise a folder with a foreign hidden file in
    // it would pass as an earlier copy.
    const QStringList here = QDir(local).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    // all_of() is true for an empty list, so an empty folder has to be ruled out first: it shows
    // no trace of an earlier run.
    if (here.isEmpty())
        return false;
    // With "a.bin" and "maps" on the console, a local folder of "a.bin.part" and "maps" passes,
    // and one more file "notes.txt" makes it fail. Names still missing locally do not matter,
    // since the earlier run was cut.
    return std::all_of(here.begin(), here.end(), [&names](QString name) {
        if (name.endsWith(QLatin1String(".part")))
            name.chop(5);
        return names.contains(name);
    });
}

} // namespace

ListCommand::ListCommand()
    : Command({ QStringLiteral("ls"),
                QStringLiteral("[--json] [PATH]"),
                QStringLiteral("Lists a folder of the console (the login folder without PATH): the server's listing "
                               "lines, or with --json one object per entry with name, size, folder and date."),
                0,
                1,
                { QStringLiteral("json") } })
{
}

// What get and put both say of the speed limit and the notification.
static QString withTransferOptions(const QString& description)
{
    return description
        + QStringLiteral(" --limit-rate DOWN:UP: KiB/s the console's connections may take together, downloads and "
                         "uploads (K or M after a figure: KiB or MiB; 0: none; one figure: both), in place of the "
                         "settings'. --notify: a desktop notification when a run that took longer than 10 s ends. While "
                         "files move the computer does not go to sleep.");
}

GetCommand::GetCommand()
    : Command({ QStringLiteral("get"),
                QStringLiteral("[-r] [-c] [--existing CHOICE] [--skip-unfit] [--limit-rate DOWN:UP] [--notify] REMOTE... LOCAL"),
                withTransferOptions(QStringLiteral("Downloads files (folders with -r). Each file arrives as <name>.part and takes its name "
                              "when whole; -c goes on from the .part files an earlier run left, the same -r -c in "
                              "the folder that run made. LOCAL is the target's name, or the folder the entries go "
                              "into when it is one, ends with /, or several REMOTE are given; it may not be empty. "
                              "--existing overwrite|newer|skip|resume says what becomes of a file already there (newer: "
                              "replaced when its size differs or the console's copy is newer; resume: only onto bytes that "
                              "match). Without --existing, -c means resume; without either a file in the way is asked "
                              "about on a terminal and left alone otherwise, and a .part an earlier run left is started "
                              "over. The run ends with a summary on stderr: the files and bytes moved, the time, the "
                              "files already the same and the failed. Files that do not fit on this PC's disk stop "
                              "the run before it starts, or with --skip-unfit they are left out.")),
                2,
                -1,
                { QStringLiteral("recursive"), QStringLiteral("continue"), QStringLiteral("existing"),
                  QStringLiteral("limit-rate"), QStringLiteral("notify"), QStringLiteral("skip-unfit") } })
{
}

// Works on the local path and the options alone, without the console.
void GetCommand::check(const Options& options) const
{
    // Refused before anything is written: an empty name would leave a hidden ".part" here.
    const QString local = options.arguments.constLast();
    if (local.isEmpty())
        usage(QStringLiteral("LOCAL is empty: name the file, or the folder the entries go into (. for this one)."));
    // The way to it: what of it is there must be folders.
    QFileInfo way(QFileInfo(local).absolutePath());
    // Climbs from the parent of LOCAL to the nearest entry that exists. For "out/a/b" with "out"
    // alone present it goes from "out/a" to "out" and accepts it if it is a folder. A link stops
    // the climb even when its target is gone, since exists() is false for it; isDir() then refuses
    // it. The root stops it in the end.
    while (!way.exists() && !way.isSymLink() && !way.isRoot())
        way.setFile(way.absolutePath());
    if (!way.isDir())
        usage(QStringLiteral("%1 is not a folder.").arg(QDir::toNativeSeparators(way.filePath())));
    // Room for ".part" after the name, in the 255 bytes of a local file name.
    const QByteArray name = QFile::encodeName(QFileInfo(local).fileName());
    // Counts encoded bytes, not characters, so a name with accents can be too long with fewer than
    // 250 letters. 250 bytes plus 5 for ".part" make 255 and pass; 251 are refused. A LOCAL ending
    // in "/" has an empty file name and passes here.
    if (name.size() + 5 > 255)
        usage(QStringLiteral("the local name %1 is longer than a file name can be (%2 bytes; at most 250 here).")
                  .arg(QFileInfo(local).fileName().left(40) + QStringLiteral("..."))
                  .arg(name.size()));
    // Several consoles' files would meet in one local folder.
    if (options.all || !options.consoles.isEmpty())
        usage(QStringLiteral("get takes one console; give --console NAME."));
}

PutCommand::PutCommand()
    : Command({ QStringLiteral("put"),
                QStringLiteral("[-r] [-c] [--existing CHOICE] [--skip-unfit] [--limit-rate DOWN:UP] [--notify] LOCAL... REMOTE"),
                withTransferOptions(QStringLiteral("Uploads files (folders with -r) into the console's folder REMOTE, made when missing. "
                               "Names over 42 bytes and files of 4 GiB or more do not fit on the console's drives: "
                               "they are listed and nothing is sent (exit 4), or with --skip-unfit they are left out. "
                               "-c goes on from what an earlier upload left on the console. --existing overwrite|newer|skip|resume "
                               "says what becomes of a file already there (newer: replaced when its size differs or "
                               "this copy is newer; resume: only onto bytes that match). Without --existing, -c means "
                               "resume; without either a file in the way is asked about on a terminal and left alone "
                               "otherwise, and what an earlier upload left under its temporary name is sent again. Names "
                               "outside printable ASCII and uploads into X:, Y: or Z: (game caches the console may "
                               "clear) are sent with a note. The run ends with a summary "
                               "on stderr: the files and bytes moved, the time, the files already the same and the "
                               "failed.")),
                2,
                -1,
                { QStringLiteral("recursive"), QStringLiteral("continue"), QStringLiteral("skip-unfit"), QStringLiteral("existing"),
                  QStringLiteral("limit-rate"), QStringLiteral("notify") } })
{
}

// Takes one or more entries; run() handles them one after the other.
RemoveCommand::RemoveCommand()
    : Command({ QStringLiteral("rm"),
                QStringLiteral("[-r] REMOTE..."),
                QStringLiteral("Deletes files; with -r folders too, with everything in them, without a question."),
                1,
                -1,
                { QStringLiteral("recursive") } })
{
}

MakeFolderCommand::MakeFolderCommand()
    : Command({ QStringLiteral("mkdir"), QStringLiteral("REMOTE"), QStringLiteral("Creates a folder."), 1, 1, {} })
{
}

MoveCommand::MoveCommand()
    : Command({ QStringLiteral("mv"),
                QStringLiteral("FROM TO"),
                QStringLiteral("Renames or moves a file or folder."),
                2,
                2,
                {} })
{
}

// Enters PATH first and then lists the current folder, so PATH must be a folder the server lets
// the connection enter. Without PATH the log-in folder is listed.
QCoro::Task<int> ListCommand::run(CommandRun* run) const
{
    if (!run->options().arguments.isEmpty())
        co_await run->client().changeDir(run->options().arguments.first());
    const QByteArray listing = co_await run->client().list();
    QJsonArray entries;
    // The list that split() returns lives until the loop ends, so the views on its pieces stay
    // valid. The carriage return of a CRLF line end is cut below, and the empty piece after the
    // last line break is skipped.
    for (QByteArrayView line : QByteArray(listing).split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        const QString text = ftp::decodeServerText(line);
        // Plain output passes each line on without parsing it, so lines that parseListingItem()
        // cannot read still show up here, though not with --json.
        if (!run->options().json) {
            run->result(ansi::readableServerText(text));
            continue;
        }
        const ListingItem item = parseListingItem(text);
        if (!item.valid || item.name == QLatin1String(".") || item.name == QLatin1String(".."))
            continue;
        QJsonObject entry;
        entry.insert(QStringLiteral("name"), ansi::readableServerText(item.name));
        // A negative size stands for an unknown one and becomes null, so it cannot be mistaken for
        // an empty file. JSON numbers are doubles, which hold whole numbers exactly up to 2^53.
        entry.insert(QStringLiteral("size"), item.size >= 0 ? QJsonValue(double(item.size)) : QJsonValue());
        entry.insert(QStringLiteral("folder"), item.type == ListingItem::Type::Directory);
        // A date that could not be read becomes null, so the key is present in each object.
        entry.insert(QStringLiteral("date"),
                     item.modified.isValid() ? QJsonValue(item.modified.toString(Qt::ISODate)) : QJsonValue());
        entries.append(entry);
    }
    // The array is printed once, after the loop, so an empty folder still gives a valid empty
    // array.
    if (run->options().json)
        run->resultText(QString::fromUtf8(QJsonDocument(entries).toJson(QJsonDocument::Indented)));
    co_return exitcode::Done;
}

// Looks each source up on the command's own connection, queues what it finds in the engine and
// then lets the engine move it all. Lookups have to be finished before runTransfers(), which
// closes that connection.
QCoro::Task<int> GetCommand::run(CommandRun* run) const
{
    QStringList sources = run->options().arguments;
    // The constructor asks for at least two arguments, so one source or more remains after LOCAL
    // is taken off.
    const QString local = sources.takeLast();
    // Into the folder LOCAL, or as LOCAL itself: as cp decides.
    const bool intoFolder = sources.size() > 1 || local.endsWith(QLatin1Char('/')) || QFileInfo(local).isDir();
    // Stops before the first lookup: several entries cannot share one existing file as their
    // target.
    if (sources.size() > 1 && QFileInfo::exists(local) && !QFileInfo(local).isDir())
        fail(exitcode::Usage, QStringLiteral("get: %1 is not a folder, and several entries go into it.").arg(local));
    TransferEngine& queue = run->engine();
    // Listings are kept by parent folder: "/E/a" and "/E/b" cost one listing of "/E".
    QHash<QString, QList<ListingItem>> listings;
    for (const QString& source : sources) {
        const QString path = co_await run->absolute(source);
        // The root has no parent to be listed in, so it is taken as a folder without a lookup. The
        // size of -1 means unknown.
        bool folder = path == QLatin1String("/");
        qint64 size = -1;
        if (!folder) {
            const QString parent = remote::parentOf(path);
            if (!listings.contains(parent)) {
                try {
                    listings.insert(parent, co_await remote::listFolder(run->client(), parent));
                } catch (const QrError& e) {
                    // After an interrupt the error is a consequence of it, so it goes on to the
                    // caller and is not counted against this source.
                    if (run->interrupts().interrupted())
                        throw;
                    run->itemFailed(source, e.text());
                    // A failed listing is not kept, so a later source in the same folder asks the
                    // server again.
                    continue;
                }
            }
            const QString name = remote::baseName(path);
            // value() returns a copy; binding it to the reference keeps it alive while found
            // points into it.
            const QList<ListingItem>& items = listings.value(parent);
            // The name must match in case too: "Game.xbe" is not found as "game.xbe".
            const auto found
                = std::find_if(items.begin(), items.end(), [&name](const ListingItem& i) { return i.name == name; });
            if (found == items.end()) {
                run->itemFailed(source, QStringLiteral("No such file or folder."));
                continue;
            }
            folder = found->type == ListingItem::Type::Directory;
            size = found->size;
        }
        // The folder counts as failed, and the other sources are still downloaded.
        if (folder && !run->options().recursive) {
            run->itemFailed(source, QStringLiteral("is a folder; -r downloads folders."));
            continue;
        }
        // The root has no name of its own, so "get -r / out" with an existing folder "out" puts
        // its copy into "out/root".
        const QString name = path == QLatin1String("/") ? QStringLiteral("root") : remote::baseName(path);
        // With LOCAL "out" as a folder, "/E/a.bin" goes to "out/a.bin"; otherwise the file itself
        // is named "out".
        QString target = intoFolder ? QDir(local).filePath(name) : local;
        // The run that made LOCAL as the folder's copy and was cut: the same command with -c
        // goes on in it, not in a copy inside it.
        if (folder && run->options().resume && sources.size() == 1 && !local.endsWith(QLatin1Char('/'))
            && QFileInfo(local).isDir() && !QFileInfo::exists(target)) {
            // Example: "get -r /E/Games Games" made the folder Games and was cut. Run again with
            // -c, Games now exists, so the target would be "Games/Games". The console folder's own
            // entries are listed here to tell whether Games is that unfinished copy. A trailing
            // "/" or an existing "Games/Games" settles it for the copy inside, without this test.
            QList<ListingItem> entries;
            try {
                entries = co_await remote::listFolder(run->client(), path);
            } catch (const QrError& e) {
                if (run->interrupts().interrupted())
                    throw;
                run->itemFailed(source, e.text());
                continue;
            }
            if (leftByEarlierRun(local, entries)) {
                run->note(QStringLiteral("Going on in %1, which an earlier get of %2 left.")
                              .arg(QDir::toNativeSeparators(local), path));
                // The engine then meets the earlier run's files under their own paths and can go
                // on from them.
                target = local;
            }
        }
        // mkpath() also succeeds when the folder is there already. When it fails the loop ends,
        // because the remaining sources would need the same folder.
        if (intoFolder && !QDir().mkpath(local)) {
            run->itemFailed(local, QStringLiteral("Cannot create the folder."));
            break;
        }
        // This hands the entry to the engine; its files move in runTransfers() below.
        queue.addDownload(path, folder, size, target);
    }
    // Reached even when some sources failed, so the queued ones still arrive; the failures were
    // recorded by itemFailed().
    co_return co_await run->runTransfers();
}

// Checks and queues the local entries first, then makes the target folder, then moves the files. A
// put refused for its names or sizes thus ends before it makes folders on the console.
QCoro::Task<int> PutCommand::run(CommandRun* run) const
{
    QStringList sources = run->options().arguments;
    const QString last = sources.takeLast();
    // The folder loop below and the engine's own connections need a path that does not depend on
    // this connection's current folder.
    const QString target = co_await run->absolute(last);
    // A refused local entry is recorded as failed and left out; the others stay in the list.
    const QStringList paths
        = localSources(sources, run->options().recursive,
                       [run](const QString& what, const QString& why) { run->itemFailed(what, why); });
    TransferEngine& queue = run->engine();
    if (!paths.isEmpty()) {
        const int added = co_await queue.addUploads(paths, target);
        // Zero added alone is not a refusal: the engine must also have named entries that do not
        // fit.
        if (added == 0 && !queue.lastUnfit().isEmpty()) {
            refuseUnfit(run->output(), queue.lastUnfit(), queue.limits().maxNameBytes);
            co_return exitcode::Refused;
        }
    }
    // The folder the entries go into is made when missing, with the folders above it.
    QString folder;
    // Goes down the path one part at a time: "/E/Games/New" tries "/E", "/E/Games" and
    // "/E/Games/New". For the root there are no parts, and nothing is made.
    for (const QString& name : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        folder += QLatin1Char('/') + name;
        bool exists = true;
        try {
            // Entering the folder is the test for its existence. The path is absolute, so it does
            // not matter where the previous round left the connection.
            co_await run->client().changeDir(folder);
        } catch (const FtpReplyError&) {
            // C++ does not allow co_await inside a catch handler, so the refusal is noted here and
            // makeDir() is called after it. Errors other than a server reply are not taken for a
            // missing folder and leave the coroutine.
            exists = false;
        }
        if (exists)
            continue;
        try {
            co_await run->client().makeDir(folder);
        } catch (const FtpReplyError& e) {
            // Without this folder neither the ones below it nor the uploads have a place, so the
            // run ends before the engine starts.
            run->itemFailed(folder, e.text());
            co_return run->endCode();
        }
    }
    co_return co_await run->runTransfers();
}

// Handles the sources one by one: a failure is recorded and the next one is still tried.
QCoro::Task<int> RemoveCommand::run(CommandRun* run) const
{
    for (const QString& source : run->options().arguments) {
        try {
            if (run->options().recursive) {
                // The test below changes the connection's current folder, so a relative name has
                // to be made absolute before it; otherwise a later source would be sought in the
                // wrong place.
                const QString path = co_await run->absolute(source);
                bool folder = true;
                try {
                    // Tells a folder from a file by trying to enter it. A name that does not exist
                    // is refused as well and goes to deleteFile(), whose error then reports it.
                    co_await run->client().changeDir(path);
                } catch (const FtpReplyError&) {
                    folder = false;
                }
                if (folder) {
                    const QString parent = remote::parentOf(path);
                    // The test left the connection inside the folder that is to be deleted, so it
                    // steps out to the parent first.
                    co_await run->client().changeDir(parent);
                    // Holds no function, so rm gets no message per deleted path.
                    const std::function<void(QString)> quietly;
                    co_await remote::deleteTree(run->client(), path, quietly);
                } else {
                    co_await run->client().deleteFile(path);
                }
            } else {
                // Without -r the name goes out as given, with no test for a folder, and the
                // current folder stays the one of the log-in.
                co_await run->client().deleteFile(source);
            }
        } catch (const QrError& e) {
            // An interrupt ends the whole command; without this the loop would go on to the next
            // source.
            if (run->interrupts().interrupted())
                throw;
            run->itemFailed(source, e.text());
        }
    }
    co_return run->endCode();
}

// Makes one folder with a single request; unlike put, it does not go through the folders above it.
QCoro::Task<int> MakeFolderCommand::run(CommandRun* run) const
{
    try {
        co_await run->client().makeDir(run->options().arguments.first());
    } catch (const FtpReplyError& e) {
        // A refusal by the server is a failed item; other errors, such as a lost connection, go to
        // the caller.
        run->itemFailed(run->options().arguments.first(), e.text());
    }
    co_return run->endCode();
}

// Both paths go to the server as given, and a failure is reported under FROM. The constructor
// fixes the count at two, so both indexes are valid.
QCoro::Task<int> MoveCommand::run(CommandRun* run) const
{
    try {
        co_await run->client().rename(run->options().arguments.at(0), run->options().arguments.at(1));
    } catch (const FtpReplyError& e) {
        run->itemFailed(run->options().arguments.at(0), e.text());
    }
    co_return run->endCode();
}
