/*
 * Turns raw control-connection bytes into replies, reads ports, sizes and directories out of them,
 * and converts text both ways between server bytes and QString. Received bytes enter
 * ReplyFramer::feed(), which cuts lines and hands each to takeLine(); finished replies wait in a
 * queue until takeReply() removes them. The first error sticks and stops further input until
 * reset(), while replies queued before it can still be taken. The remaining functions keep no
 * state and report unusable input through their result: -1, an empty optional, an empty string or
 * ok == false.
 */
#include "platform/ftp/ftp_protocol.h"

#include <QStringList>

namespace ftp {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A line that can start a reply: three digits, the first 1..5, then blank, hyphen or nothing.
int replyCode(const QByteArray& line)
{
    // The size is tested first so that the three index reads stay in bounds. 0 can mean "no code"
    // because accepted codes run from 100 to 599.
    if (line.size() < 3 || !isDigit(line[0]) || !isDigit(line[1]) || !isDigit(line[2]))
        return 0;
    if (line[0] < '1' || line[0] > '5')
        return 0;
    if (line.size() > 3 && line[3] != ' ' && line[3] != '-')
        return 0;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

} // namespace

QString Reply::lastLine() const
{
    return lines.isEmpty() ? QString() : decodeServerText(lines.last());
}

QString Reply::text() const
{
    QStringList all;
    for (const QByteArray& l : lines)
        all << decodeServerText(l);
    return all.join(QLatin1Char('\n'));
}

void ReplyFramer::feed(QByteArrayView bytes)
{
    if (m_error != Error::None)
        return;
    // The whole block is checked before any line is cut, so a reply standing ahead of the NUL in
    // the same block is not queued either.
    if (bytes.contains('\0')) {
        fail(Error::NulByte);
        return;
    }
    qsizetype start = 0;
    while (start < bytes.size() && m_error == Error::None) {
        const qsizetype lf = bytes.indexOf('\n', start);
        if (lf < 0) {
            // An unfinished line waits here for the next block. The limit is checked at once, so a
            // server that never sends LF cannot make the buffer grow without end.
            m_partial.append(bytes.sliced(start));
            if (m_partial.size() > MaxReplyLine + 1) // room for the CR of CR LF
                fail(Error::LineTooLong);
            return;
        }
        m_partial.append(bytes.sliced(start, lf - start));
        start = lf + 1;
        // The partial buffer is emptied before takeLine() runs, so the next line starts from
        // nothing.
        QByteArray line = std::move(m_partial);
        m_partial = QByteArray();
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.size() > MaxReplyLine) {
            fail(Error::LineTooLong);
            return;
        }
        takeLine(std::move(line));
    }
}

void ReplyFramer::takeLine(QByteArray line)
{
    // Each line counts two extra bytes for its line end, even if only LF came. takeReply() uses
    // the same sum, and the two must stay equal or m_queuedSize drifts.
    m_currentSize += line.size() + 2;
    if (m_currentSize > MaxReplySize) {
        fail(Error::ReplyTooLong);
        return;
    }
    if (!m_inMultiLine) {
        const int code = replyCode(line);
        if (code == 0) {
            fail(Error::Malformed);
            return;
        }
        m_current.code = code;
        m_current.lines.append(std::move(line));
        // The hyphen is read from the stored line because the local one has just been moved from.
        // "220-Hello" opens a multi-line reply, while "220 Hello" is complete at once.
        if (m_current.lines.last().size() > 3 && m_current.lines.last()[3] == '-') {
            m_inMultiLine = true;
            return;
        }
    } else {
        // Only the same code followed by a blank (or nothing) ends it; other codes are text.
        const bool ends = replyCode(line) == m_current.code && (line.size() == 3 || line[3] == ' ');
        m_current.lines.append(std::move(line));
        if (!ends)
            return;
        m_inMultiLine = false;
    }
    // This second limit covers all replies still waiting, so many short replies that nobody takes
    // also end in ReplyTooLong.
    m_queuedSize += m_currentSize;
    if (m_queuedSize > MaxReplySize) {
        fail(Error::ReplyTooLong);
        return;
    }
    m_replies.push_back(std::move(m_current));
    m_current = Reply();
    m_currentSize = 0;
}

// Call only when hasReply() is true, since front() on an empty deque is undefined. The reply's
// bytes are given back to the queue budget here.
Reply ReplyFramer::takeReply()
{
    Reply r = std::move(m_replies.front());
    m_replies.pop_front();
    qsizetype size = 0;
    for (const QByteArray& l : r.lines)
        size += l.size() + 2;
    m_queuedSize -= size;
    return r;
}

// Drops the unfinished line but leaves m_replies alone, so complete replies received before the
// error remain available.
void ReplyFramer::fail(Error e)
{
    m_error = e;
    m_partial.clear();
}

// Replacing the whole object clears the sticky error together with queued replies and half-read
// lines; a new connection must not inherit any of them.
void ReplyFramer::reset()
{
    *this = ReplyFramer();
}

QString ReplyFramer::errorText() const
{
    switch (m_error) {
    case Error::None:
        return {};
    case Error::LineTooLong:
        return QStringLiteral("The FTP server sent a reply line longer than %1 bytes.").arg(MaxReplyLine);
    case Error::ReplyTooLong:
        return QStringLiteral("The FTP server sent more than %1 bytes of reply text.").arg(MaxReplySize);
    case Error::NulByte:
        return QStringLiteral("The FTP server sent a NUL byte in a reply.");
    case Error::Malformed:
        return QStringLiteral("The FTP server sent a reply without a valid reply code.");
    }
    return {};
}

std::optional<quint16> parsePasvPort(QByteArrayView text)
{
    // Skip the reply code, then look for the first run of six comma-separated numbers.
    qsizetype i = text.size() > 3 ? 3 : text.size();
    // A run may start only at the first digit of a number. Otherwise "1234,5,6,7,8,9", refused at
    // 1234 for its length, would be accepted from 234.
    for (; i < text.size(); ++i) {
        if (!isDigit(text[i]) || (i > 0 && isDigit(text[i - 1])))
            continue;
        qsizetype p = i;
        int fields[6];
        int n = 0;
        bool valid = true;
        while (n < 6) {
            if (p >= text.size() || !isDigit(text[p])) {
                valid = false;
                break;
            }
            int value = 0;
            int digits = 0;
            while (p < text.size() && isDigit(text[p])) {
                // Three digits at most keep value below 1000, so it cannot overflow however long
                // the digit run is.
                if (++digits > 3) {
                    valid = false;
                    break;
                }
                value = value * 10 + (text[p] - '0');
                ++p;
            }
            if (!valid)
                break;
            fields[n++] = value;
            if (n < 6) {
                if (p >= text.size() || text[p] != ',') {
                    valid = false;
                    break;
                }
                ++p;
            }
        }
        if (!valid || n < 6)
            continue;
        // Six well-formed numbers settle the matter: a field above 255 ends the search instead of
        // moving on to a later run.
        for (int f : fields) {
            if (f > 255)
                return std::nullopt;
        }
        // The last two fields are the high and low byte of the port: "(192,168,0,5,4,1)" gives 4 *
        // 256 + 1 = 1025. With fields capped at 255 the result is at most 65535 and fits quint16.
        const int port = fields[4] * 256 + fields[5];
        if (port == 0)
            return std::nullopt;
        return static_cast<quint16>(port);
    }
    return std::nullopt;
}

// Every early return leaves ok false, and host or port may already be filled in by then, so
// callers must test ok first.
HostPort splitHostPort(const QString& text, quint16 defaultPort)
{
    HostPort r;
    QString host = text;
    QString portText;
    // Brackets separate an IPv6 address from its port: "[::1]:2121" gives "::1" and 2121. Without
    // brackets, only a single colon marks a port, so "::1" stays whole and gets defaultPort.
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return r;
        host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':')))
                return r;
            portText = rest.mid(1);
            if (portText.isEmpty())
                return r;
        }
    } else if (text.count(QLatin1Char(':')) == 1) {
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        host = text.left(colon);
        portText = text.mid(colon + 1);
        if (portText.isEmpty())
            return r;
    }
    r.host = host;
    r.port = defaultPort;
    if (!portText.isEmpty()) {
        // Only ASCII digits pass, so a sign or a blank is refused before toUInt() sees it;
        // toUInt() then reports numbers too large for uint.
        for (QChar c : portText) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return r;
        }
        bool ok = false;
        const uint port = portText.toUInt(&ok);
        if (!ok || port == 0 || port > 65535)
            return r;
        r.port = static_cast<quint16>(port);
    }
    r.ok = !host.isEmpty();
    return r;
}

QString traceText(QByteArrayView block)
{
    QString s = QString::fromUtf8(block);
    s.replace(QLatin1String("\r\n"), QLatin1String("<EOL>"));
    return s;
}

QString sentTraceText(QByteArrayView block)
{
    // Servers split the command word at any blank, tabs included: so does the mask.
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; };
    qsizetype i = 0;
    while (i < block.size() && isBlank(block[i]))
        ++i;
    const QByteArrayView word = block.sliced(i, qMin<qsizetype>(4, block.size() - i));
    const bool wordEnds = i + 4 == block.size() || (i + 4 < block.size() && isBlank(block[i + 4]));
    // The comparison ignores case and needs the word to end after four characters: "pass x" is
    // masked, "PASSX" is not. A blockful of fewer than four characters never matches.
    if (word.size() == 4 && wordEnds && QByteArray(word.data(), 4).toUpper() == "PASS") {
        // Fixed run of asterisks: not even the password's length reaches the trace.
        QByteArray masked = block.first(i + 4).toByteArray() + " ***";
        if (block.endsWith("\r\n"))
            masked += "\r\n";
        return traceText(masked);
    }
    return traceText(block);
}

bool breaksCommandLine(const QString& text)
{
    for (QChar c : text) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0))
            return true;
    }
    return false;
}

QString quotedDirectory(const QString& line)
{
    const qsizetype first = line.indexOf(QLatin1Char('"'));
    if (first < 0)
        return {};
    const qsizetype second = line.indexOf(QLatin1Char('"'), first + 1);
    if (second < 0)
        return {};
    return line.mid(first + 1, second - first - 1);
}

qint64 parseSizeReply(const Reply& reply)
{
    if (reply.code != 213)
        return -1;
    QString text = reply.text().trimmed();
    const qsizetype space = text.indexOf(QLatin1Char(' '));
    if (space < 0)
        return -1;
    text = text.mid(space + 1);
    if (text.isEmpty())
        return -1;
    // Digits alone are accepted, which turns away "-5" and, through its line feeds, a multi-line
    // reply. "213 1234" gives 1234; a number beyond qint64 fails in toLongLong() and gives -1.
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
    }
    bool ok = false;
    const qint64 size = text.toLongLong(&ok);
    return ok ? size : -1;
}

qint64 parseAnnouncedSize(const Reply& reply)
{
    if (!reply.isPreliminary() || reply.lines.isEmpty())
        return -1;
    // The file's name comes before the size and may hold anything: the last match counts.
    const QByteArray& line = reply.lines.constLast();
    const qsizetype end = line.lastIndexOf(" bytes)");
    if (end < 0)
        return -1;
    qsizetype start = end;
    while (start > 0 && line.at(start - 1) >= '0' && line.at(start - 1) <= '9')
        --start;
    // "(1234 bytes)" passes because an opening parenthesis stands right before the digits. The
    // start == 0 test protects the read at start - 1, and 18 digits always fit qint64, so the
    // conversion needs no check.
    if (start == end || start == 0 || line.at(start - 1) != '(' || end - start > 18)
        return -1;
    return line.mid(start, end - start).toLongLong();
}

QString decodeServerText(QByteArrayView bytes)
{
    QString text;
    text.reserve(bytes.size());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const auto lead = static_cast<uchar>(bytes[i]);
        if (lead < 0x80) {
            text += QChar(lead);
            ++i;
            continue;
        }
        // Sequence length and the range its second byte must fall in, which rules out overlong
        // forms, encoded surrogates and code points above U+10FFFF.
        int length = 0;
        uchar low = 0x80;
        uchar high = 0xBF;
        char32_t cp = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            cp = lead & 0x0F;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            cp = lead & 0x07;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        }
        // The length check comes first so that the loop never reads past the end; a sequence cut
        // off by the end of the data counts as invalid.
        bool valid = length > 0 && i + length <= n;
        for (int k = 1; valid && k < length; ++k) {
            const auto b = static_cast<uchar>(bytes[i + k]);
            valid = k == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the
            // euro sign.
            cp = (cp << 6) | (b & 0x3F);
        }
        if (!valid) {
            // Only the lead byte is consumed, so the bytes after it are examined afresh. A lone
            // 0xFC becomes U+DCFC, which encodeServerText() turns back into 0xFC.
            text += QChar(char16_t(0xDC00 + lead));
            ++i;
            continue;
        }
        const QChar units[2] = { QChar::highSurrogate(cp), QChar::lowSurrogate(cp) };
        if (QChar::requiresSurrogates(cp))
            text.append(units, 2);
        else
            text += QChar(char16_t(cp));
        i += length;
    }
    return text;
}

QByteArray encodeServerText(QStringView text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text[i].unicode();
        if (u < 0x80) {
            bytes += char(u);
        } else if (QChar::isHighSurrogate(u) && i + 1 < n && text[i + 1].isLowSurrogate()) {
            bytes += text.sliced(i, 2).toUtf8();
            ++i;
        } else if (u >= 0xDC80 && u <= 0xDCFF) {
            bytes += char(u - 0xDC00); // a byte that was not UTF-8 goes back as it came
        } else {
            bytes += text.sliced(i, 1).toUtf8();
        }
    }
    return bytes;
}

QStringList splitListing(QByteArrayView data)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < data.size(); ++i) {
        const char c = data[i];
        if (c != '\r' && c != '\n')
            continue;
        lines << decodeServerText(data.sliced(start, i - start));
        // The LF of a CR LF pair is skipped, or it would add an empty line. Blank lines in the
        // data are still kept as empty items.
        if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < data.size())
        lines << decodeServerText(data.sliced(start));
    return lines;
}

} // namespace ftp
