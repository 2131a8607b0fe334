#include "platform/profile/ini_file.h"

#include "platform/errors.h"
#include "platform/text/ansi_text.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QThread>

#include <optional>
#include <sys/stat.h>
#include <unistd.h>

// The parsing follows what GetPrivateProfileStringA accepts rather than any INI grammar:
// blanks around every name and value are dropped, names match in any letter case, the first
// matching section and the first matching key in it win, and a value in matching quotes is
// read without them. ";" lines are comments; "#" has no meaning to Windows, so a "#name=value"
// line is an ordinary key whose name simply never matches ours.

namespace {

constexpr qsizetype maxValueLength = 2047;
// Long enough for another copy's save of a large file, short enough not to look hung.
constexpr int lockWaitMs = 5000;
constexpr unsigned long lockPollMs = 5;

struct Line
{
    qsizetype begin = 0;
    qsizetype contentEnd = 0; // before the line's CR LF or LF
    qsizetype end = 0; // after it
    bool hasLineEnd() const { return end > contentEnd; }
};

enum class LineKind { Other, Comment, Section, Key };

struct ParsedLine
{
    LineKind kind = LineKind::Other;
    QByteArrayView name;
    qsizetype valueBegin = 0; // offsets into the file, value blanks excluded at the front only
    qsizetype valueEnd = 0;
};

// Where a section and key stand in the file's bytes.
struct Location
{
    std::optional<qsizetype> keyLine;
    std::optional<qsizetype> sectionLastLine; // the header or the section's last key line
    ParsedLine key;
};

bool isBlank(char c)
{
    // Windows also skips the Ctrl-Z that old editors left at the end of text files.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == '\x1a';
}

QByteArrayView trimmed(QByteArrayView bytes)
{
    qsizetype from = 0;
    qsizetype to = bytes.size();
    while (from < to && isBlank(bytes[from]))
        ++from;
    while (to > from && isBlank(bytes[to - 1]))
        --to;
    return bytes.sliced(from, to - from);
}

QList<Line> splitLines(const QByteArray& data)
{
    QList<Line> lines;
    qsizetype begin = 0;
    while (begin < data.size()) {
        const qsizetype lf = data.indexOf('\n', begin);
        Line line;
        line.begin = begin;
        if (lf < 0) {
            line.contentEnd = line.end = data.size();
        } else {
            line.end = lf + 1;
            line.contentEnd = (lf > begin && data[lf - 1] == '\r') ? lf - 1 : lf;
        }
        lines.append(line);
        begin = line.end;
    }
    return lines;
}

QByteArray lineEndOf(const QByteArray& data)
{
    const qsizetype lf = data.indexOf('\n');
    if (lf > 0 && data[lf - 1] == '\r')
        return QByteArrayLiteral("\r\n");
    if (lf >= 0)
        return QByteArrayLiteral("\n");
    return QByteArrayLiteral("\r\n");
}

// Told apart per text, since a file may hold both after an upgrade.
QString decode(QByteArrayView bytes)
{
    return ansi::fromUtf8OrWindows1252(bytes);
}

bool sameName(QByteArrayView stored, const QString& wanted)
{
    return decode(trimmed(stored)).compare(wanted.trimmed(), Qt::CaseInsensitive) == 0;
}

ParsedLine parseLine(const QByteArray& data, const Line& line, bool first)
{
    qsizetype begin = line.begin;
    if (first && data.startsWith("\xEF\xBB\xBF"))
        begin += 3;
    ParsedLine parsed;
    const QByteArrayView content = QByteArrayView(data).sliced(begin, line.contentEnd - begin);
    const QByteArrayView text = trimmed(content);
    if (text.isEmpty())
        return parsed;
    if (text.front() == ';') {
        parsed.kind = LineKind::Comment;
        return parsed;
    }
    if (text.front() == '[') {
        const qsizetype close = text.lastIndexOf(']');
        if (close > 0) {
            parsed.kind = LineKind::Section;
            parsed.name = text.sliced(1, close - 1);
            return parsed;
        }
    }
    const qsizetype equals = content.indexOf('=');
    if (equals < 0)
        return parsed; // Windows keeps such a line as a key without a value; no read of ours wants one
    parsed.kind = LineKind::Key;
    parsed.name = content.first(equals);
    parsed.valueBegin = begin + equals + 1;
    parsed.valueEnd = line.contentEnd;
    while (parsed.valueBegin < parsed.valueEnd && isBlank(data[parsed.valueBegin]))
        ++parsed.valueBegin;
    return parsed;
}

Location locate(const QByteArray& data, const QList<Line>& lines, const QString& section, const QString& key)
{
    Location where;
    bool inSection = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const ParsedLine parsed = parseLine(data, lines[i], i == 0);
        if (parsed.kind == LineKind::Section) {
            if (inSection)
                break; // only the first section of that name counts
            inSection = sameName(parsed.name, section);
            if (inSection)
                where.sectionLastLine = i;
        } else if (inSection && parsed.kind == LineKind::Key) {
            where.sectionLastLine = i;
            if (!where.keyLine && sameName(parsed.name, key)) {
                where.keyLine = i;
                where.key = parsed;
            }
        }
    }
    return where;
}

[[noreturn]] void refuse(const QString& path)
{
    throw FileError(QStringLiteral("Unable to write to %1").arg(QFileInfo(path).absoluteFilePath()));
}

} // namespace

IniFile::IniFile(QString path)
    : m_path(std::move(path))
{
}

QString IniFile::readString(const QString& section, const QString& key, const QString& defaultValue) const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return defaultValue;
    const QByteArray data = file.readAll();
    const Location where = locate(data, splitLines(data), section, key);
    if (!where.keyLine)
        return defaultValue;

    QByteArrayView value
        = trimmed(QByteArrayView(data).sliced(where.key.valueBegin, where.key.valueEnd - where.key.valueBegin));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.sliced(1, value.size() - 2);
    QString text = decode(value);
    if (text.size() > maxValueLength) {
        qsizetype cut = maxValueLength;
        if (text.at(cut - 1).isHighSurrogate())
            --cut;
        text.truncate(cut);
    }
    return text;
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value)
{
    // The save itself still fails where the system refuses (no folder, a folder in the file's
    // place, a full disk); root passes the folder check below.
    const QFileInfo folder(QFileInfo(m_path).absolutePath());
    if (!folder.isDir() || !folder.isWritable())
        refuse(m_path);

    // Each save reads, changes and writes the whole file: one at a time across every running
    // copy, or one would write back what it read before another's save and undo it.
    // Asked for often rather than through tryLock(wait), whose sleeps start at 100 ms: a save
    // of a small file takes far less.
    const QString lockPath = m_path + QStringLiteral(".lock");
    QLockFile lock(lockPath);
    const QDeadlineTimer deadline(lockWaitMs);
    while (!lock.tryLock(0)) {
        if (lock.error() != QLockFile::LockFailedError)
            refuse(m_path);
        if (deadline.hasExpired())
            throw FileError(QStringLiteral("Unable to write to %1: another copy of the program is saving to it. "
                                           "If none is running, delete %2")
                                .arg(QFileInfo(m_path).absoluteFilePath(), QFileInfo(lockPath).absoluteFilePath()));
        QThread::msleep(lockPollMs);
    }

    const QByteArray name = QFile::encodeName(m_path);
    struct stat st
    {
    };
    const bool exists = ::stat(name.constData(), &st) == 0;
    QByteArray data;
    if (exists) {
        // Replacing a read-only file by rename would succeed; Windows refuses, and so do we,
        // by the file's mode too, which root's access() would pass.
        if (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0 || ::access(name.constData(), W_OK) != 0)
            refuse(m_path);
        QFile current(m_path);
        if (!current.open(QIODevice::ReadOnly))
            refuse(m_path);
        data = current.readAll();
        if (current.error() != QFileDevice::NoError)
            refuse(m_path);
    }

    // A line break in a value would start a line of its own, that is a key of its own.
    QString flat = value;
    flat.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray newValue = flat.toUtf8();
    const QByteArray eol = lineEndOf(data);
    const QList<Line> lines = splitLines(data);
    const Location where = locate(data, lines, section, key);

    if (where.keyLine) {
        data.replace(where.key.valueBegin, where.key.valueEnd - where.key.valueBegin, newValue);
    } else {
        QByteArray added;
        qsizetype at = data.size();
        if (where.sectionLastLine) {
            const Line& after = lines[*where.sectionLastLine];
            at = after.end;
            if (!after.hasLineEnd())
                added += eol;
        } else {
            if (!data.isEmpty() && !data.endsWith('\n'))
                added += eol;
            added += '[' + section.toUtf8() + ']' + eol;
        }
        added += key.toUtf8() + '=' + newValue + eol;
        data.insert(at, added);
    }

    // QSaveFile writes beside and renames, so a failure leaves the old file whole. Qt 6.4's
    // commit() misses a failure of the last flush of its buffer (a full disk) and would rename
    // the cut file into place: flush first.
    QSaveFile out(m_path);
    if (!out.open(QIODevice::WriteOnly))
        refuse(m_path);
    if (exists) {
        // The new file is this process's, with the permissions as Qt sees them, which for root
        // include the owner's read and write: give it the old file's owner (only root can give
        // a file away; anyone else's is theirs already), then its mode, which a change of owner
        // may have cut.
        [[maybe_unused]] const int owned = ::fchown(out.handle(), st.st_uid, st.st_gid);
        if (::fchmod(out.handle(), st.st_mode & 07777) != 0) {
            out.cancelWriting();
            refuse(m_path);
        }
    }
    if (out.write(data) != data.size() || !out.flush()) {
        out.cancelWriting();
        refuse(m_path);
    }
    if (!out.commit())
        refuse(m_path);
}
