/*
 * Builds and splits slash-separated console paths, and lists or deletes remote folders over one
 * FTP connection. deleteTree relies on listFolder leaving out "." and "..": following either would
 * lead the recursion back into the same folder or out of it.
 */
#include "transfer/remote_tree.h"

#include "platform/ftp/ftp_client.h"
#include "platform/ftp/ftp_protocol.h"

#include <QDateTime>

namespace remote {

QString join(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString parentOf(const QString& path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    // A slash at index 0, or none at all, gives the root: "/E/" is trimmed to "/E" and yields "/",
    // while "/E/games" yields "/E".
    return slash <= 0 ? QStringLiteral("/") : p.left(slash);
}

QString baseName(const QString& path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p.section(QLatin1Char('/'), -1);
}

QCoro::Task<QList<ListingItem>> listFolder(FtpClient& client, QString folder)
{
    const QByteArray raw = co_await client.listIn(folder);
    const QDateTime now = QDateTime::currentDateTime();
    QList<ListingItem> entries;
    for (const QString& line : ftp::splitListing(raw)) {
        ListingItem entry = parseListingItem(line, now);
        if (entry.valid && entry.name != QLatin1String(".") && entry.name != QLatin1String(".."))
            entries << std::move(entry);
    }
    co_return entries;
}

QCoro::Task<> deleteTree(FtpClient& client, QString path, std::function<void(QString)> log)
{
    const QList<ListingItem> entries = co_await listFolder(client, path);
    QStringList folders;
    for (const ListingItem& entry : entries) {
        const QString child = join(path, entry.name);
        if (entry.type == ListingItem::Type::Directory)
            folders << child;
        else
            co_await client.deleteFile(child);
    }
    // Subfolders wait until this folder's own files are gone. An exception from a delete ends the
    // whole walk, so the folders above it stay in place.
    for (const QString& folder : folders)
        co_await deleteTree(client, folder, log);
    if (log)
        log(QStringLiteral("Deleting %1").arg(path));
    co_await client.removeDir(path);
}

} // namespace remote
