#pragma once

#include "platform/errors.h"

#include <QCoroTask>
#include <QtGlobal>
#include <QString>
#include <functional>
#include <optional>

class FtpClient;
class QIODevice;

// The one "download into <target>.part, then move it into place" of the program: the queue's
// files, the browser's single Download and the editors' loads all end here.
struct DownloadJob
{
    QString remote;
    QString target;
    qint64 expectedSize = -1; // the whole file's size as the server gave it; -1 unknown
    qint64 resumeFrom = 0;    // > 0: the partial file holds this many bytes, the rest is fetched
};

// What an earlier, unfinished download into target left (its partial file's size); 0 when none.
qint64 partialBytesOf(const QString& target);
// Where that partial data lies, for the user to read.
QString partialPathOf(const QString& target);

// A download of unknown size stops (FileError, the partial file kept) before the free space of
// the PC's disk falls under DiskFloorBytes; DiskFloorMargin covers what arrives between looks.
inline constexpr qint64 DiskFloorBytes = 256LL * 1024 * 1024;
inline constexpr qint64 DiskFloorMargin = 4LL * 1024 * 1024;

// True when the whole file is in place; false when it was aborted (the partial file stays for a
// resume). A server that refuses the resume throws ResumeRefusedError with nothing changed; a
// file cut short throws, and the partial file keeps what came.
QCoro::Task<bool> downloadToPart(FtpClient& client, DownloadJob job);

// A temporary name beside `name` for an upload to land under before it is renamed into place:
// it fits in maxBytes of the server's encoding, and two long names never share one.
QString temporaryUploadName(const QString& name, int maxBytes);

// Renames an upload's temporary copy onto its real name. Some servers do not rename over an
// existing file: on such a refusal removeOld() takes the old file away (false when there was none,
// and the refusal is thrown) and the rename is sent again. A server without rename at all
// (500/502) changes nothing: its refusal is returned. Any other refusal is thrown.
// RenameSequence::Together sends RNFR and RNTO at once (FtpClient::renameTogether()), for a server
// that has shown it keeps them in order; the refusals are the same.
enum class RenameSequence { OneByOne, Together };
QCoro::Task<std::optional<FtpReplyError>> renameIntoPlace(FtpClient& client, QString temporary, QString target,
                                                          std::function<QCoro::Task<bool>()> removeOld,
                                                          RenameSequence sequence = RenameSequence::OneByOne);

// One upload under a temporary name beside `remote` (in the listed folder), renamed into place
// when the whole file is there; an existing file under the real name stays until then. A server
// without rename gets the file under its real name. Returns the temporary name that still holds
// data when the upload was cut or aborted (empty when none), through `leftOver`.
QCoro::Task<> storeUnderTemporaryName(FtpClient& client, QIODevice* source, QString remote, int maxNameBytes,
                                      QString* leftOver);
