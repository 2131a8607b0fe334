#include "transfer/file_jobs.h"

#include "platform/errors.h"
#include "platform/files/local_files.h"
#include "platform/ftp/ftp_client.h"
#include "platform/ftp/ftp_protocol.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QIODevice>
#include <QScopeGuard>
#include <optional>

qint64 partialBytesOf(const QString& target)
{
    const QFileInfo partial(PartFile::partialPathOf(target));
    return partial.isFile() ? partial.size() : 0;
}

QString partialPathOf(const QString& target)
{
    return PartFile::partialPathOf(target);
}

QCoro::Task<bool> downloadToPart(FtpClient& client, DownloadJob job)
{
    PartFile part(job.target);
    QFile& file = part.open(job.resumeFrom);
    // With a size the client stops the data at it; without one only the server would, so the
    // free space of the disk does: looked at again before what came since could reach the floor.
    bool noRoom = false;
    QMetaObject::Connection watch;
    if (job.expectedSize < 0) {
        qint64 lookAgainAt = 0;
        watch = QObject::connect(&client, &FtpClient::work, &client, [&](FtpClient::WorkMode, qint64 done) {
            if (noRoom || done < lookAgainAt)
                return;
            const qint64 room = freeBytesAt(part.partialPath()) - DiskFloorBytes;
            if (room < DiskFloorMargin) {
                noRoom = true;
                client.abort();
                return;
            }
            lookAgainAt = done + room / 2;
        });
    }
    const auto unwatch = qScopeGuard([&watch] { QObject::disconnect(watch); });
    try {
        co_await client.retrieve(job.remote, &file, job.expectedSize, job.resumeFrom);
    } catch (...) {
        part.dropIfEmptyAndNew();
        throw;
    }
    if (noRoom) {
        part.close();
        throw FileError(QStringLiteral("The download was stopped before the PC's disk fell under %1 MiB free: the "
                                       "console gave no size for %2. What came is kept in %3.")
                            .arg(DiskFloorBytes / (1024 * 1024))
                            .arg(job.remote, QDir::toNativeSeparators(part.partialPath())));
    }
    if (client.lastTransferAborted()) {
        part.close();
        co_return false;
    }
    part.commit();
    co_return true;
}

// With a limit of 42, a 40-byte name plus ".part" makes 45, so it is cut to 30 bytes to leave room
// for the 7-byte tag and the 5-byte suffix.
QString temporaryUploadName(const QString& name, int maxBytes)
{
    const QString suffix = QStringLiteral(".part");
    if (ftp::encodeServerText(name + suffix).size() <= maxBytes)
        return name + suffix;
    // Cut the name to fit, and tell cut names apart by a short hash of the whole one.
    const QString tag = QLatin1Char('~')
                        + QString::fromLatin1(QCryptographicHash::hash(ftp::encodeServerText(name), QCryptographicHash::Sha1)
                                                  .toHex()
                                                  .left(6));
    QString cut = name;
    // Drops whole characters: a surrogate pair goes as two units, never split.
    while (!cut.isEmpty() && ftp::encodeServerText(cut + tag + suffix).size() > maxBytes)
        cut.chop(cut.size() >= 2 && cut.at(cut.size() - 1).isLowSurrogate() ? 2 : 1);
    return cut + tag + suffix;
}

namespace {

QCoro::Task<> renameOnce(FtpClient& client, QString from, QString to, RenameSequence sequence)
{
    // (One co_await per branch: GCC 12 mishandles a conditional operator over two tasks.)
    if (sequence == RenameSequence::Together)
        co_await client.renameTogether(from, to);
    else
        co_await client.rename(from, to);
}

} // namespace

QCoro::Task<std::optional<FtpReplyError>> renameIntoPlace(FtpClient& client, QString temporary, QString target,
                                                          std::function<QCoro::Task<bool>()> removeOld,
                                                          RenameSequence sequence)
{
    std::optional<FtpReplyError> refused;
    try {
        co_await renameOnce(client, temporary, target, sequence);
    } catch (const FtpReplyError& e) {
        if (e.code() == 421)
            throw;
        refused = e;
    }
    if (!refused)
        co_return std::nullopt;
    if (refused->code() == 500 || refused->code() == 502)
        co_return refused;
    if (!co_await removeOld())
        throw *refused;
    co_await renameOnce(client, temporary, target, sequence);
    co_return std::nullopt;
}

namespace {

// Takes away the file under the real name; false when the server has none to remove.
QCoro::Task<bool> removeIfThere(FtpClient* client, QString name)
{
    try {
        co_await client->deleteFile(name);
    } catch (const FtpReplyError& e) {
        if (e.code() == 421)
            throw;
        co_return false;
    }
    co_return true;
}

} // namespace

// leftOver names the temporary file from before the first byte until success, so after an
// exception the caller knows what may remain on the server. source must be seekable for the second
// store.
QCoro::Task<> storeUnderTemporaryName(FtpClient& client, QIODevice* source, QString remote, int maxNameBytes,
                                      QString* leftOver)
{
    const QString temporary = temporaryUploadName(remote, maxNameBytes);
    *leftOver = temporary;
    co_await client.store(source, temporary);
    const std::function<QCoro::Task<bool>()> removeOld = [&client, remote] { return removeIfThere(&client, remote); };
    if (co_await renameIntoPlace(client, temporary, remote, removeOld)) {
        // No rename on this server: the file goes under its real name after all.
        source->seek(0);
        co_await client.store(source, remote);
        co_await client.deleteFile(temporary);
    }
    leftOver->clear();
}
