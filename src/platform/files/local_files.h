#pragma once

#include <QFile>
#include <QString>
#include <memory>

// Local files that transfers read and write. Both open without blocking: a pipe or a device put
// where a file was expected is refused, never waited on, so the event loop cannot hang on it.

// A regular file opened for reading; throws FileError with the reason otherwise.
std::unique_ptr<QFile> openLocalForReading(const QString& path);

// A download is received as "<target>.part" beside its target, which is replaced only when the
// whole file is in: whatever was there stays whole until then. After an abort or a failure the
// partial file stays, so a later run can go on from it.
class PartFile
{
public:
    explicit PartFile(QString target);

    static QString partialPathOf(const QString& target) { return target + QStringLiteral(".part"); }
    const QString& target() const { return m_target; }
    const QString& partialPath() const { return m_partial; }

    // Opens the partial file: from `offset` on (the bytes before it are kept; 0 starts it empty).
    // Throws FileError when it cannot, or when something other than a regular file is in the way.
    QFile& open(qint64 offset);
    QFile* file() const { return m_file.get(); }
    // Flushes and closes; throws FileError when the data cannot be written out.
    void close();
    // The whole file is in: the partial file replaces the target at once.
    void commit();
    // A partial file this object made and that stayed empty is no partial data: it goes.
    void dropIfEmptyAndNew();

private:
    QString m_target;
    QString m_partial;
    std::unique_ptr<QFile> m_file;
    bool m_madeHere = false;
};

// Puts a finished download in place: `partial` replaces `target` in one step, whether target
// exists or not. Throws FileError when it cannot.
void commitPartialFile(const QString& partial, const QString& target);

// The file system that holds `path` (or, when it does not exist yet, its nearest existing folder
// above) and the bytes an unprivileged writer may still put on it; bytes -1 when that cannot be told.
struct FreeSpace
{
    quint64 fileSystem = 0;
    qint64 bytes = -1;
};
FreeSpace freeSpaceAt(const QString& path);
inline qint64 freeBytesAt(const QString& path) { return freeSpaceAt(path).bytes; }
