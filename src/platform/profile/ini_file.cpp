#include "platform/profile/ini_file.h"

#include "platform/errors.h"
#include "platform/text/ansi_text.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QMutex>
#include <QSaveFile>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <functional>
#include <ctime>
#include <fcntl.h>
#include <list>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The parsing follows what GetPrivateProfileStringA accepts rather than any INI grammar:
// blanks around every name and value are dropped, names match in any letter case, the first
// matching section and the first matching key in it win, and a value in matching quotes is
// read without them. ";" lines are comments; "#" has no meaning to Windows, so a "#name=value"
// line is an ordinary key whose name simply never matches ours.

namespace {

// Long enough for another copy's save of a large file, short enough not to look hung.
constexpr int lockWaitMs = 5000;
constexpr unsigned long lockPollMs = 5;
// Files whose parse is kept; the program uses one.
constexpr size_t keptFiles = 4;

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

Line lineAt(const QByteArray& data, qsizetype begin)
{
    Line line;
    line.begin = begin;
    const qsizetype lf = data.indexOf('\n', begin);
    if (lf < 0) {
        line.contentEnd = line.end = data.size();
    } else {
        line.end = lf + 1;
        line.contentEnd = (lf > begin && data[lf - 1] == '\r') ? lf - 1 : lf;
    }
    return line;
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

// Names are looked up case-folded, as Qt::CaseInsensitive compares them, in UTF-8. A file may
// hold a great many names, nearly all ASCII: those are folded as they are, without decoding.
QByteArray storedName(QByteArrayView name)
{
    const QByteArrayView text = trimmed(name);
    QByteArray folded(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (uchar(c) >= 0x80)
            return decode(text).toCaseFolded().toUtf8();
        folded[i] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    return folded;
}

QByteArray wantedName(const QString& name)
{
    return name.trimmed().toCaseFolded().toUtf8();
}

// qHash(storedName(name)), without making the name when it is ASCII and short.
size_t nameHash(QByteArrayView name)
{
    const QByteArrayView text = trimmed(name);
    char folded[128];
    if (text.size() > qsizetype(sizeof folded))
        return qHash(storedName(text));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (uchar(c) >= 0x80)
            return qHash(storedName(text));
        folded[i] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    return qHash(QByteArrayView(folded, text.size()));
}

ParsedLine parseLine(const QByteArray& data, const Line& line)
{
    qsizetype begin = line.begin;
    if (begin == 0 && data.startsWith("\xEF\xBB\xBF"))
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

struct Value
{
    qsizetype begin = 0;
    qsizetype end = 0;
};

// Kept small: a section may hold millions of keys.
struct KeyLine
{
    qsizetype begin = 0;
    size_t nameHash = 0;
};

// The first section of a name: its lines up to the next section of any name.
struct Section
{
    qsizetype bodyBegin = 0;
    qsizetype bodyEnd = 0;
    // Found on the first look into the section. Its keys are only listed, and a name is
    // searched for once.
    bool scanned = false;
    std::vector<KeyLine> keys; // in file order
    QHash<QByteArray, std::optional<Value>> looked; // the first key of a wanted name
    Line lastLine; // the header or the section's last key line: where a new key goes
    qsizetype headerBegin = 0;
};

// What tells one state of the file from another without reading it. The change time moves on
// every change, including one that puts the modification time back.
struct Stamp
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified {};
    timespec changed {};

    Stamp() = default;
    explicit Stamp(const struct stat& st)
        : device(st.st_dev)
        , inode(st.st_ino)
        , size(st.st_size)
        , modified(st.st_mtim)
        , changed(st.st_ctim)
    {
    }
    bool operator==(const Stamp& other) const
    {
        return device == other.device && inode == other.inode && size == other.size
            && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec
            && changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

// One state of the file, parsed as far as reads have needed it.
struct Snapshot
{
    Snapshot(QByteArray bytes, const Stamp& fileStamp)
        : data(std::move(bytes))
        , stamp(fileStamp)
    {
    }

    const QByteArray data;
    Stamp stamp; // of the last state found to hold data
    // File times are coarse: a change within the same tick as the one that made this state can
    // leave the stamp as it was. Until that tick is surely past, a read compares the bytes too.
    bool settled = false;
    bool indexed = false;
    QHash<QByteArray, size_t> sectionIndex; // into sections; only the first section of a name
    std::vector<Section> sections;

    void index()
    {
        if (indexed)
            return;
        indexed = true;
        Section* open = nullptr; // the section whose lines are being passed
        const auto header = [&](const Line& line) {
            const ParsedLine parsed = parseLine(data, line);
            if (parsed.kind != LineKind::Section)
                return;
            // Any header ends the section before it; a later section of a name is never read.
            if (open)
                open->bodyEnd = line.begin;
            open = nullptr;
            const QByteArray name = storedName(parsed.name);
            if (sectionIndex.contains(name))
                return;
            sectionIndex.insert(name, sections.size());
            open = &sections.emplace_back();
            open->bodyBegin = line.end;
            open->headerBegin = line.begin;
            open->lastLine = line;
        };
        // The first line may start with a byte order mark. Any other header is a line whose
        // first non-blank is "[": those are looked for, not every line.
        qsizetype from = 0;
        if (!data.isEmpty()) {
            const Line first = lineAt(data, 0);
            header(first);
            from = first.end;
        }
        while (from < data.size()) {
            const qsizetype bracket = data.indexOf('[', from);
            if (bracket < 0)
                break;
            const qsizetype begin = data.lastIndexOf('\n', bracket) + 1;
            const Line line = lineAt(data, begin);
            qsizetype first = begin;
            while (first < bracket && isBlank(data[first]))
                ++first;
            if (first == bracket)
                header(line);
            from = line.end;
        }
        if (open)
            open->bodyEnd = data.size();
    }

    Section* section(const QString& name)
    {
        index();
        const auto found = sectionIndex.constFind(wantedName(name));
        if (found == sectionIndex.constEnd())
            return nullptr;
        Section& section = sections[*found];
        if (!section.scanned) {
            section.scanned = true;
            qsizetype begin = section.bodyBegin;
            while (begin < section.bodyEnd) {
                const Line line = lineAt(data, begin);
                begin = line.end;
                const ParsedLine parsed = parseLine(data, line);
                if (parsed.kind != LineKind::Key)
                    continue;
                section.lastLine = line;
                section.keys.push_back(KeyLine { line.begin, nameHash(parsed.name) });
            }
        }
        return &section;
    }

    std::optional<Value> value(const QString& sectionName, const QString& key)
    {
        Section* found = section(sectionName);
        if (!found)
            return std::nullopt;
        const QByteArray wanted = wantedName(key);
        const auto known = found->looked.constFind(wanted);
        if (known != found->looked.constEnd())
            return *known;
        const size_t hash = qHash(wanted);
        std::optional<Value> result;
        for (const KeyLine& key : found->keys) {
            if (key.nameHash != hash)
                continue;
            const ParsedLine parsed = parseLine(data, lineAt(data, key.begin));
            if (storedName(parsed.name) == wanted) {
                result = Value { parsed.valueBegin, parsed.valueEnd };
                break;
            }
        }
        found->looked.insert(wanted, result);
        return result;
    }
};

// Parses are shared by every IniFile of a path: the windows each hold their own.
struct Kept
{
    QMutex mutex;
    std::list<std::pair<QString, std::shared_ptr<Snapshot>>> files; // most recent first
};

Kept& kept()
{
    static Kept instance;
    return instance;
}

std::shared_ptr<Snapshot> keptSnapshot(const QString& path)
{
    auto& files = kept().files;
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (it->first == path) {
            files.splice(files.begin(), files, it);
            return files.front().second;
        }
    }
    return nullptr;
}

void keep(const QString& path, std::shared_ptr<Snapshot> snapshot)
{
    auto& files = kept().files;
    files.remove_if([&path](const auto& entry) { return entry.first == path; });
    if (snapshot)
        files.emplace_front(path, std::move(snapshot));
    if (files.size() > keptFiles)
        files.pop_back();
}

timespec realNow()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

// True when no change after `since` can get the same change time as the state stamped.
bool settledSince(const Stamp& stamp, const timespec& since)
{
    // A time without nanoseconds may come from a file system that counts in (two) seconds.
    const qint64 granularityNs = stamp.changed.tv_nsec != 0 ? 100'000'000 : 3'000'000'000;
    const qint64 age
        = (qint64(since.tv_sec) - stamp.changed.tv_sec) * 1'000'000'000 + (since.tv_nsec - stamp.changed.tv_nsec);
    return age > granularityNs;
}

std::optional<QByteArray> readAll(int fd, off_t sizeHint)
{
    // One byte more, so that the read that finds the end needs no room of its own.
    QByteArray data(qsizetype(sizeHint) + 1, Qt::Uninitialized);
    qsizetype got = 0;
    for (;;) {
        if (got == data.size())
            data.resize(got + 65536); // grown since it was looked at
        const ssize_t n = ::read(fd, data.data() + got, size_t(data.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        got += qsizetype(n);
    }
    data.truncate(got);
    return data;
}

// Whether the rest of the file holds these bytes; read in pieces, so that a large file that
// has not changed is not held twice.
bool sameBytes(int fd, const QByteArray& known)
{
    char piece[65536];
    qsizetype at = 0;
    for (;;) {
        const ssize_t n = ::read(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return at == known.size();
        if (at + n > known.size() || memcmp(known.constData() + at, piece, size_t(n)) != 0)
            return false;
        at += n;
    }
}

// The file as it is now, parsed once per state; nothing when it cannot be read (missing, not a
// regular file). Called with kept().mutex held.
std::shared_ptr<Snapshot> current(const QString& path)
{
    const timespec before = realNow();
    // Non-blocking: a FIFO in the file's place must not hang the program.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        keep(path, nullptr);
        return nullptr;
    }
    struct stat st
    {
    };
    std::shared_ptr<Snapshot> result;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const Stamp stamp(st);
        const std::shared_ptr<Snapshot> known = keptSnapshot(path);
        if (known && known->stamp == stamp && known->settled) {
            result = known;
        } else if (known && known->data.size() == st.st_size && sameBytes(fd, known->data)) {
            // Unchanged, or changed back, or only touched: what was parsed still holds.
            known->stamp = stamp;
            result = known;
        } else if (::lseek(fd, 0, SEEK_SET) == 0) {
            if (std::optional<QByteArray> data = readAll(fd, st.st_size)) {
                result = std::make_shared<Snapshot>(std::move(*data), stamp);
                keep(path, result);
            }
        }
        if (result)
            result->settled = settledSince(stamp, before);
    }
    ::close(fd);
    if (!result)
        keep(path, nullptr);
    return result;
}

// A value as a key line holds it. A line break in a value would start a line of its own, that is
// a key of its own.
QByteArray storedValue(const QString& value)
{
    QString flat = value;
    flat.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return flat.toUtf8();
}

// Takes every section of this name out of data (parsed: its parse); false when there is none.
bool removeSections(QByteArray& data, Snapshot& parsed, const QString& section)
{
    const Section* first = parsed.section(section);
    if (!first)
        return false;
    data.remove(first->headerBegin, first->bodyEnd - first->headerBegin);
    // Only the first section of a name is indexed: a later one shows once it is gone.
    for (;;) {
        Snapshot rest(data, Stamp());
        const Section* found = rest.section(section);
        if (!found)
            return true;
        data.remove(found->headerBegin, found->bodyEnd - found->headerBegin);
    }
}

[[noreturn]] void refuse(const QString& path)
{
    throw FileError(QStringLiteral("Unable to write to %1").arg(QFileInfo(path).absoluteFilePath()));
}

// Reads, changes and writes back the whole file under the lock. edit gets the bytes and their
// parse (empty when there is no file) and returns false when it left the bytes as they were.
void changeFile(const QString& path, const std::function<bool(QByteArray& data, Snapshot& file)>& edit)
{
    // The save itself still fails where the system refuses (no folder, a folder in the file's
    // place, a full disk); root passes the folder check below.
    const QFileInfo folder(QFileInfo(path).absolutePath());
    if (!folder.isDir() || !folder.isWritable())
        refuse(path);

    // Each save reads, changes and writes the whole file: one at a time across every running
    // copy, or one would write back what it read before another's save and undo it.
    // Asked for often rather than through tryLock(wait), whose sleeps start at 100 ms: a save
    // of a small file takes far less.
    const QString lockPath = path + QStringLiteral(".lock");
    QLockFile lock(lockPath);
    const QDeadlineTimer deadline(lockWaitMs);
    while (!lock.tryLock(0)) {
        if (lock.error() != QLockFile::LockFailedError)
            refuse(path);
        if (deadline.hasExpired())
            throw FileError(QStringLiteral("Unable to write to %1: another copy of the program is saving to it. "
                                           "If none is running, delete %2")
                                .arg(QFileInfo(path).absoluteFilePath(), QFileInfo(lockPath).absoluteFilePath()));
        QThread::msleep(lockPollMs);
    }

    QMutexLocker locker(&kept().mutex);
    const QByteArray name = QFile::encodeName(path);
    struct stat st
    {
    };
    const bool exists = ::stat(name.constData(), &st) == 0;
    QByteArray data;
    std::shared_ptr<Snapshot> file;
    if (exists) {
        // Replacing a read-only file by rename would succeed; Windows refuses, and so do we,
        // by the file's mode too, which root's access() would pass.
        if (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0 || ::access(name.constData(), W_OK) != 0)
            refuse(path);
        file = current(path);
        if (!file)
            refuse(path);
        data = file->data;
    } else {
        file = std::make_shared<Snapshot>(QByteArray(), Stamp());
    }

    const bool changed = edit(data, *file);
    file.reset();
    if (!changed)
        return;

    // QSaveFile writes beside and renames, so a failure leaves the old file whole. Qt 6.4's
    // commit() misses a failure of the last flush of its buffer (a full disk) and would rename
    // the cut file into place: flush first.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        refuse(path);
    if (exists) {
        // The new file is this process's, with the permissions as Qt sees them, which for root
        // include the owner's read and write: give it the old file's owner (only root can give
        // a file away; anyone else's is theirs already), then its mode, which a change of owner
        // may have cut.
        [[maybe_unused]] const int owned = ::fchown(out.handle(), st.st_uid, st.st_gid);
        if (::fchmod(out.handle(), st.st_mode & 07777) != 0) {
            out.cancelWriting();
            refuse(path);
        }
    }
    if (out.write(data) != data.size() || !out.flush()) {
        out.cancelWriting();
        refuse(path);
    }
    if (!out.commit())
        refuse(path);

    // What was just written is known: the next read only has to find it still there.
    struct stat written
    {
    };
    if (::stat(name.constData(), &written) == 0 && S_ISREG(written.st_mode))
        keep(path, std::make_shared<Snapshot>(std::move(data), Stamp(written)));
    else
        keep(path, nullptr);
}

} // namespace

IniFile::IniFile(QString path)
    : m_path(std::move(path))
{
}

QString IniFile::readString(const QString& section, const QString& key, const QString& defaultValue) const
{
    QMutexLocker locker(&kept().mutex);
    const std::shared_ptr<Snapshot> file = current(m_path);
    if (!file)
        return defaultValue;
    const std::optional<Value> found = file->value(section, key);
    if (!found)
        return defaultValue;

    QByteArrayView value = trimmed(QByteArrayView(file->data).sliced(found->begin, found->end - found->begin));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.sliced(1, value.size() - 2);
    QString text = decode(value);
    if (text.size() > IniFile::MaxValueLength) {
        qsizetype cut = IniFile::MaxValueLength;
        if (text.at(cut - 1).isHighSurrogate())
            --cut;
        text.truncate(cut);
    }
    return text;
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value)
{
    changeFile(m_path, [&](QByteArray& data, Snapshot& parsed) {
        Snapshot* const file = &parsed;
        const QByteArray newValue = storedValue(value);
        const QByteArray eol = lineEndOf(data);

        if (const std::optional<Value> found = file->value(section, key)) {
            data.replace(found->begin, found->end - found->begin, newValue);
        } else {
            QByteArray added;
            qsizetype at = data.size();
            if (const Section* existing = file->section(section)) {
                at = existing->lastLine.end;
                if (!existing->lastLine.hasLineEnd())
                    added += eol;
            } else {
                if (!data.isEmpty() && !data.endsWith('\n'))
                    added += eol;
                added += '[' + section.toUtf8() + ']' + eol;
            }
            added += key.toUtf8() + '=' + newValue + eol;
            data.insert(at, added);
        }
        return true;
    });
}

void IniFile::removeSection(const QString& section)
{
    // Nothing to take out is no save: not even the lock is taken.
    {
        QMutexLocker locker(&kept().mutex);
        const std::shared_ptr<Snapshot> file = current(m_path);
        if (!file || !file->section(section))
            return;
    }
    changeFile(m_path, [&](QByteArray& data, Snapshot& parsed) { return removeSections(data, parsed, section); });
}

void IniFile::writeSection(const QString& section, const QList<std::pair<QString, QString>>& keys)
{
    changeFile(m_path, [&](QByteArray& data, Snapshot& parsed) {
        removeSections(data, parsed, section);
        const QByteArray eol = lineEndOf(data);
        QByteArray added;
        if (!data.isEmpty() && !data.endsWith('\n'))
            added += eol;
        added += '[' + section.toUtf8() + ']' + eol;
        for (const auto& [key, value] : keys)
            added += key.toUtf8() + '=' + storedValue(value) + eol;
        data += added;
        return true;
    });
}

QStringList IniFile::sectionNames() const
{
    QMutexLocker locker(&kept().mutex);
    const std::shared_ptr<Snapshot> file = current(m_path);
    QStringList names;
    if (!file)
        return names;
    file->index();
    for (const Section& section : file->sections)
        names << decode(trimmed(parseLine(file->data, lineAt(file->data, section.headerBegin)).name));
    return names;
}

QStringList IniFile::keyNames(const QString& section) const
{
    QMutexLocker locker(&kept().mutex);
    const std::shared_ptr<Snapshot> file = current(m_path);
    QStringList names;
    const Section* found = file ? file->section(section) : nullptr;
    if (!found)
        return names;
    for (const KeyLine& key : found->keys)
        names << decode(trimmed(parseLine(file->data, lineAt(file->data, key.begin)).name));
    return names;
}

