/*
 * Reads and changes one key of an INI file by byte positions, without parsing the file into a
 * model and writing it out again. find is the shared core: it walks the lines and returns where
 * the value lies, or where the section ends. readValue decodes that range, and withValue replaces
 * it or inserts a line there. fetch and putBack move the bytes over FTP, so a change runs fetch,
 * withValue, putBack, with the caller holding the bytes in between.
 */
#include "services/evox_ini.h"

#include "platform/errors.h"
#include "platform/ftp/ftp_client.h"
#include "platform/text/ansi_text.h"
#include "services/dashboard_session.h"

#include <QBuffer>
#include <QList>

namespace evoxini {
namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// One line of the file: [begin, contentEnd) without its line end, [contentEnd, end) the line end.
struct Line
{
    qsizetype begin = 0;
    qsizetype contentEnd = 0;
    qsizetype end = 0;
};

// CR LF, a lone LF and a lone CR each end a line, and a last line without an end is kept: "a\r\nb"
// gives {0, 1, 3} and {3, 4, 4}. The ranges join without gaps, so positions can be used on the
// file directly.
QList<Line> linesOf(const QByteArray& file)
{
    QList<Line> lines;
    qsizetype at = 0;
    while (at < file.size()) {
        Line line{at, at, at};
        qsizetype i = at;
        while (i < file.size() && file.at(i) != '\r' && file.at(i) != '\n')
            ++i;
        line.contentEnd = i;
        if (i < file.size()) {
            if (file.at(i) == '\r' && i + 1 < file.size() && file.at(i + 1) == '\n')
                i += 2;
            else
                ++i;
        }
        line.end = i;
        lines << line;
        at = i;
    }
    return lines;
}

// [from, to) with blanks dropped at both ends.
std::pair<qsizetype, qsizetype> trimmedRange(const QByteArray& file, qsizetype from, qsizetype to)
{
    while (from < to && isBlank(file.at(from)))
        ++from;
    while (to > from && isBlank(file.at(to - 1)))
        --to;
    return {from, to};
}

QString nameOf(const QByteArray& file, qsizetype from, qsizetype to)
{
    const auto [b, e] = trimmedRange(file, from, to);
    return ansi::fromWindows1252(QByteArrayView(file).sliced(b, e - b));
}

bool sameName(const QString& a, const QString& b)
{
    // Only the second name is trimmed here; the first comes from nameOf, which has dropped its
    // blanks already.
    return a.compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

// The section a line opens, if it does.
std::optional<QString> sectionOf(const QByteArray& file, const Line& line)
{
    const auto [b, e] = trimmedRange(file, line.begin, line.contentEnd);
    if (b == e || file.at(b) != '[')
        return std::nullopt;
    const qsizetype close = file.indexOf(']', b);
    // indexOf searches on to the end of the file, so a bracket found beyond this line does not
    // count. "[ Paths ] x" opens "Paths"; "[Paths" opens nothing and is read as an ordinary line.
    if (close < 0 || close >= e)
        return std::nullopt;
    return nameOf(file, b + 1, close);
}

struct Found
{
    bool section = false;
    qsizetype sectionEnd = 0; // after the section's last line that is not blank
    bool key = false;
    qsizetype valueBegin = 0; // the value's bytes, blanks around it left out
    qsizetype valueEnd = 0;
};

// In "[Paths]\r\nApp = x\r\n" the key App gives valueBegin 15, valueEnd 16 and sectionEnd 18. For
// an empty value both value positions are equal, and a replacement becomes an insertion.
Found find(const QByteArray& file, const QString& section, const QString& key)
{
    Found found;
    bool inSection = false;
    for (const Line& line : linesOf(file)) {
        if (const std::optional<QString> name = sectionOf(file, line)) {
            if (found.section && inSection)
                return found; // only the first section of the name counts
            inSection = sameName(*name, section);
            if (inSection) {
                found.section = true;
                found.sectionEnd = line.end;
            }
            continue;
        }
        if (!inSection)
            continue;
        const auto [b, e] = trimmedRange(file, line.begin, line.contentEnd);
        if (b == e)
            continue;
        // Comments and keys move the section's end, blank lines do not, so an added key lands
        // before the blank lines that part two sections. This must come before the test below, or
        // the end would stick at the key found.
        found.sectionEnd = line.end;
        if (found.key || file.at(b) == ';')
            continue;
        const qsizetype equals = file.indexOf('=', b);
        if (equals < 0 || equals >= e)
            continue;
        if (sameName(nameOf(file, b, equals), key)) {
            found.key = true;
            const auto [vb, ve] = trimmedRange(file, equals + 1, line.contentEnd);
            found.valueBegin = vb;
            found.valueEnd = ve;
        }
    }
    return found;
}

QByteArray lineEndOf(const QByteArray& file)
{
    const qsizetype lf = file.indexOf('\n');
    const qsizetype cr = file.indexOf('\r');
    // Whichever of the two bytes comes first decides; a CR with an LF right behind it is one line
    // end, not two.
    if (cr >= 0 && (lf < 0 || cr < lf))
        return cr + 1 < file.size() && file.at(cr + 1) == '\n' ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\r");
    if (lf >= 0)
        return QByteArrayLiteral("\n");
    return QByteArrayLiteral("\r\n");
}

QByteArray encoded(const QString& text, const QString& what)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0) || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator)
            throw QrError(QStringLiteral("The %1 holds a line break; nothing was changed.").arg(what));
        const int byte = ansi::windows1252Byte(c);
        if (byte < 0)
            throw QrError(QStringLiteral("The %1 holds \"%2\", which Windows-1252 cannot hold; nothing was changed.")
                              .arg(what, QString(c)));
        bytes += char(byte);
    }
    return bytes;
}

} // namespace

std::optional<QString> readValue(const QByteArray& file, const QString& section, const QString& key)
{
    const Found found = find(file, section, key);
    if (!found.key)
        return std::nullopt;
    return ansi::fromWindows1252(QByteArrayView(file).sliced(found.valueBegin, found.valueEnd - found.valueBegin));
}

QByteArray withValue(const QByteArray& file, const QString& section, const QString& key, const QString& value)
{
    const QString sectionName = section.trimmed();
    const QString keyName = key.trimmed();
    // sectionOf ends a name at its first "]", so a name holding one could never be found again.
    // The key's test below follows find in the same way: "=" would cut the name short, and a
    // leading ";" or "[" would make it a comment or a section.
    if (sectionName.isEmpty() || sectionName.contains(QLatin1Char(']')))
        throw QrError(QStringLiteral("\"%1\" cannot name a section; nothing was changed.").arg(section));
    if (keyName.isEmpty() || keyName.contains(QLatin1Char('=')) || keyName.startsWith(QLatin1Char(';'))
        || keyName.startsWith(QLatin1Char('[')))
        throw QrError(QStringLiteral("\"%1\" cannot name a key; nothing was changed.").arg(key));
    // All three texts are encoded before the file's copy is touched, so an exception leaves no
    // half-made change, even when only the value would be replaced.
    const QByteArray sectionBytes = encoded(sectionName, QStringLiteral("section name"));
    const QByteArray keyBytes = encoded(keyName, QStringLiteral("key name"));
    const QByteArray valueBytes = encoded(value, QStringLiteral("value"));

    const Found found = find(file, section, key);
    QByteArray out = file;
    if (found.key)
        return out.replace(found.valueBegin, found.valueEnd - found.valueBegin, valueBytes);
    const QByteArray eol = lineEndOf(file);
    const QByteArray keyLine = keyBytes + " = " + valueBytes + eol;
    if (found.section) {
        // After the section's last line; that line may be the file's last, without a line end.
        QByteArray insert = keyLine;
        const qsizetype at = found.sectionEnd;
        // With "[A]\nx=1" and y = 2, sectionEnd is 7, the end of the file, and a line end goes in
        // first: "[A]\nx=1\ny = 2\n". Without it the new key would run on from "x=1".
        if (at > 0 && file.at(at - 1) != '\n' && file.at(at - 1) != '\r')
            insert.prepend(eol);
        return out.insert(at, insert);
    }
    if (!out.isEmpty() && !out.endsWith('\n') && !out.endsWith('\r'))
        out += eol;
    return out + '[' + sectionBytes + ']' + eol + keyLine;
}

QCoro::Task<QByteArray> fetch(FtpClient& client, QString path)
{
    const qint64 size = co_await client.size(path);
    if (size > DashboardSession::MaxTextFileSize)
        throw FileError(QStringLiteral("%1: larger than %2 MiB; it was not read.")
                          .arg(path)
                          .arg(DashboardSession::MaxTextFileSize / (1024 * 1024)));
    QBuffer original;
    original.open(QIODevice::WriteOnly);
    co_await client.retrieve(path, &original, size);
    if (client.lastTransferAborted())
        throw AbortedError();
    co_return original.data();
}

QCoro::Task<> putBack(FtpClient& client, QString path, QByteArray bytes)
{
    // The buffer reads from bytes without owning them. As a parameter taken by value, bytes lives
    // in the coroutine's frame until the store is over.
    QBuffer upload(&bytes);
    upload.open(QIODevice::ReadOnly);
    co_await client.store(&upload, path);
}

} // namespace evoxini
