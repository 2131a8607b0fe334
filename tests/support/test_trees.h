#pragma once

// Trees of files for the transfer tests: written with raw byte names, read back as a map.

#include "test_files.h"

#include <QDirIterator>
#include <QList>
#include <QMap>

#include <fcntl.h>
#include <unistd.h>

// One file of a test tree: its path below the tree as the server stores it (raw bytes), and
// its content.
struct TreeFile
{
    QByteArray path;
    QByteArray content;
};

// Nested folders, an empty folder, a 0-byte file, blanks, and a name byte outside UTF-8 (0xE9,
// "é" in the console's ANSI code page).
inline QList<TreeFile> sampleTree()
{
    return {
        {"top.bin", patternData(70000, 1)},
        {"zero.bin", {}},
        {"with blank.txt", "blank\r\n"},
        {"caf\xE9.txt", "coffee"},
        {"Games/Halo/default.xbe", patternData(300000, 2)},
        {"Games/Halo/saves/slot 1.sav", patternData(1500, 3)},
        {"Games/readme.txt", "readme"},
        {"empty/", {}},
    };
}

// Writes the tree below root with raw byte names (a trailing "/" makes an empty folder).
inline bool writeRawTree(const QString& root, const QList<TreeFile>& tree)
{
    for (const TreeFile& f : tree) {
        const QByteArray path = QFile::encodeName(root) + '/' + f.path;
        if (f.path.endsWith('/')) {
            if (!QDir().mkpath(QString::fromUtf8(path)))
                return false;
            continue;
        }
        const QByteArray folder = path.left(path.lastIndexOf('/'));
        QDir().mkpath(QString::fromUtf8(folder));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return false;
        const bool ok = ::write(fd, f.content.constData(), size_t(f.content.size())) == f.content.size();
        ::close(fd);
        if (!ok)
            return false;
    }
    return true;
}

// Qt cannot name a file whose name is not UTF-8, so it cannot remove it either.
inline void removeRawNames(const QString& root, const QList<TreeFile>& tree)
{
    for (const TreeFile& f : tree) {
        if (!QString::fromUtf8(f.path).contains(QChar(QChar::ReplacementCharacter)))
            continue;
        ::unlink((QFile::encodeName(root) + '/' + f.path).constData());
    }
}

// Relative path -> content of every file below root, and "<folder>/" for every folder.
inline QMap<QString, QByteArray> readTree(const QString& root)
{
    QMap<QString, QByteArray> all;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    const QDir base(root);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = base.relativeFilePath(path);
        if (it.fileInfo().isDir())
            all.insert(relative + QLatin1Char('/'), {});
        else
            all.insert(relative, readFile(path));
    }
    return all;
}

// The tree as it reads on a local disk: byte names outside UTF-8 as Windows-1252 text; every
// folder on the way listed.
inline QMap<QString, QByteArray> expectedLocal(const QList<TreeFile>& tree)
{
    QMap<QString, QByteArray> all;
    for (const TreeFile& f : tree) {
        QString name;
        for (char c : f.path)
            name += uchar(c) < 0x80 ? QChar(QLatin1Char(c)) : QChar(char16_t(uchar(c) == 0xE9 ? 0xE9 : 0xFFFD));
        QStringList parts = name.split(QLatin1Char('/'));
        for (int i = 1; i < parts.size(); ++i)
            all.insert(parts.mid(0, i).join(QLatin1Char('/')) + QLatin1Char('/'), {});
        if (!name.endsWith(QLatin1Char('/')))
            all.insert(name, f.content);
    }
    return all;
}

