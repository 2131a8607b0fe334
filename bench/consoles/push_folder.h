#pragma once

// What both push benchmarks move and how they check it: a folder of 40 files in 4 folders, 55
// MiB in all, to consoles whose data connections move at most 11 MB/s (a console's 100 Mbit card).

#include "platform/errors.h"
#include "test_files.h"

#include <QDir>
#include <QDirIterator>
#include <QList>
#include <QMap>

#include <algorithm>

namespace pushbench {

constexpr qint64 ConsoleRate = 11 * 1000 * 1000;
constexpr int Files = 40;
constexpr qint64 Bytes = 55 * 1024 * 1024;

inline double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// Relative path -> content of every file below root.
inline QMap<QString, QByteArray> treeOf(const QString& root)
{
    QMap<QString, QByteArray> all;
    QDirIterator it(root, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        all.insert(QDir(root).relativeFilePath(path), readFile(path));
    }
    return all;
}

// Writes the folder at path: sizes from half the average to one and a half times it, the last
// file taking what is left.
inline void writeFolder(const QString& path)
{
    qint64 left = Bytes;
    for (int i = 0; i < Files; ++i) {
        constexpr qint64 average = Bytes / Files;
        const qint64 size = i == Files - 1 ? left : average / 2 + i * average / (Files - 1);
        left -= size;
        if (!writeFile(QStringLiteral("%1/part%2/file%3.bin").arg(path).arg(i % 4).arg(i), patternData(size, quint32(i))))
            throw QrError(QStringLiteral("cannot write the folder to push"));
    }
}

} // namespace pushbench
