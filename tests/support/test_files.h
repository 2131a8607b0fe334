#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <sys/stat.h>

// The same bytes for the same size and seed on every run, none of them long runs of one value.
inline QByteArray patternData(qint64 size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 x = seed;
    for (qint64 i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        data[i] = char(x >> 24);
    }
    return data;
}

// Replaces the file with data, making its folder first; false unless all of data was written.
inline bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// Sets the file's modification time; false when the system refuses.
inline bool setModified(const QString& path, const QDateTime& at)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(at, QFileDevice::FileModificationTime);
}

// A file that cannot be read reads as "<missing>", which no empty or expected content equals.
inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

// Spoils the password key "secret.key" in keyDir the way fault names: "0644" or "0640" (others
// may read it), "fifo" (a FIFO in its place), "file" (a file where the key's folder should be).
// False when the fault could not be made or is none of these.
inline bool spoilKey(const QString& keyDir, const QString& fault)
{
    const QString keyFile = keyDir + QStringLiteral("/secret.key");
    const QByteArray keyName = QFile::encodeName(keyFile);
    if (fault == QLatin1String("0644") || fault == QLatin1String("0640"))
        return ::chmod(keyName.constData(), fault == QLatin1String("0644") ? 0644 : 0640) == 0;
    if (fault == QLatin1String("fifo"))
        return QFile::remove(keyFile) && ::mkfifo(keyName.constData(), 0600) == 0;
    if (fault == QLatin1String("file"))
        return QDir(keyDir).removeRecursively() && writeFile(keyDir, "not a folder");
    return false;
}
