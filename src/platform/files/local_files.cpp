#include "platform/files/local_files.h"

#include "platform/errors.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// O_NONBLOCK makes opening a FIFO return at once instead of waiting for its other end; the
// descriptor is checked to be a regular file before anything reads or writes it.
std::unique_ptr<QFile> openRegular(const QString& path, int flags, const QString& what)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), flags | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        throw FileError(QStringLiteral("%1 %2: %3").arg(what, native(path), qt_error_string(errno)));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw FileError(QStringLiteral("%1 %2: it is not a regular file.").arg(what, native(path)));
    }
    // Back to blocking reads and writes: a regular file never waits long, and QFile expects it.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    auto file = std::make_unique<QFile>();
    const QIODevice::OpenMode mode = (flags & O_ACCMODE) == O_RDONLY ? QIODevice::ReadOnly : QIODevice::WriteOnly;
    if (!file->open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw FileError(QStringLiteral("%1 %2").arg(what, native(path)));
    }
    return file;
}

} // namespace

std::unique_ptr<QFile> openLocalForReading(const QString& path)
{
    return openRegular(path, O_RDONLY, QStringLiteral("Cannot open file"));
}

PartFile::PartFile(QString target)
    : m_target(std::move(target))
    , m_partial(partialPathOf(m_target))
{
}

QFile& PartFile::open(qint64 offset)
{
    m_file.reset();
    if (QFileInfo(m_target).isDir())
        throw FileError(QStringLiteral("%1 is a folder.").arg(native(m_target)));
    m_madeHere = !QFileInfo::exists(m_partial);
    m_file = openRegular(m_partial, O_WRONLY | O_CREAT, QStringLiteral("Cannot create file"));
    // What comes after the offset is written again; a partial file longer than that is cut.
    if (!m_file->resize(qMax<qint64>(0, offset)) || !m_file->seek(qMax<qint64>(0, offset))) {
        const QString reason = m_file->errorString();
        m_file.reset();
        throw FileError(QStringLiteral("Cannot create file %1: %2").arg(native(m_partial), reason));
    }
    return *m_file;
}

void PartFile::close()
{
    if (!m_file)
        return;
    const bool flushed = m_file->flush();
    const QString reason = m_file->errorString();
    m_file->close();
    m_file.reset();
    if (!flushed)
        throw FileError(QStringLiteral("Cannot write the received data: %1").arg(reason));
}

void PartFile::commit()
{
    close();
    commitPartialFile(m_partial, m_target);
}

void PartFile::dropIfEmptyAndNew()
{
    if (m_file) {
        m_file->close();
        m_file.reset();
    }
    if (m_madeHere && QFileInfo(m_partial).size() == 0)
        QFile::remove(m_partial);
}

void commitPartialFile(const QString& partial, const QString& target)
{
    // rename() replaces the target in one step: it is never missing or half written.
    if (::rename(QFile::encodeName(partial).constData(), QFile::encodeName(target).constData()) != 0)
        throw FileError(QStringLiteral("Cannot move the downloaded file into place as %1: %2")
                            .arg(target, qt_error_string(errno)));
}

FreeSpace freeSpaceAt(const QString& path)
{
    QFileInfo at(path);
    // The nearest part of the path that exists tells the file system.
    for (int up = 0; !at.exists() && up < 64; ++up) {
        const QString parent = at.absolutePath();
        if (parent == at.absoluteFilePath())
            break;
        at = QFileInfo(parent);
    }
    const QByteArray name = QFile::encodeName(at.absoluteFilePath());
    struct stat st;
    struct statvfs fs;
    if (::stat(name.constData(), &st) != 0 || ::statvfs(name.constData(), &fs) != 0)
        return {};
    return {quint64(st.st_dev), qint64(fs.f_bavail) * qint64(fs.f_frsize)};
}
