#pragma once

// Pure pieces of the FTP protocol, kept apart from sockets so they can be tested and fuzzed alone.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>
#include <deque>
#include <optional>

namespace ftp {

// What a server may make the client hold before it counts as a protocol violation.
inline constexpr qsizetype MaxReplyLine = 8 * 1024;
inline constexpr qsizetype MaxReplySize = 64 * 1024;

struct Reply
{
    int code = 0;
    QList<QByteArray> lines; // without line ends

    bool isPreliminary() const { return code >= 100 && code < 200; }
    bool isPositive() const { return code >= 200 && code < 400; }
    QString lastLine() const;
    QString text() const; // all lines joined by LF
};

// Cuts the control connection's byte stream into RFC 959 replies. Lines end in LF (a CR before
// it is dropped); a multi-line reply "123-" ends at a line starting "123 " (or exactly "123").
class ReplyFramer
{
public:
    enum class Error { None, LineTooLong, ReplyTooLong, NulByte, Malformed };

    // Takes bytes as they arrive; stops at the first error and then ignores further input.
    void feed(QByteArrayView bytes);
    bool hasReply() const { return !m_replies.empty(); }
    Reply takeReply();
    Error error() const { return m_error; }
    QString errorText() const;
    void reset();

private:
    void takeLine(QByteArray line);
    void fail(Error e);

    QByteArray m_partial;
    Reply m_current;
    qsizetype m_currentSize = 0;
    bool m_inMultiLine = false;
    std::deque<Reply> m_replies;
    qsizetype m_queuedSize = 0;
    Error m_error = Error::None;
};

// The port of a 227 reply, with or without parentheses; nullopt when the six numbers are not
// there, a field exceeds 255 or the port is 0. The host part is parsed but deliberately not
// returned: data connections go to the control connection's peer.
std::optional<quint16> parsePasvPort(QByteArrayView replyText);

struct HostPort
{
    QString host;
    quint16 port = 0;
    bool ok = false;
};
// "name", "name:port", "1.2.3.4:port", "[::1]:port", "::1"; a port must be 1..65535.
HostPort splitHostPort(const QString& text, quint16 defaultPort);

// A block of bytes as the trace shows it: each CR LF becomes "<EOL>", lone CR or LF stay.
QString traceText(QByteArrayView block);
// The block as traced when sent: a PASS command keeps its word and loses its argument.
QString sentTraceText(QByteArrayView block);

// True when text could end a command line early (CR, LF) or cut it (NUL).
bool breaksCommandLine(const QString& text);

// Text between the first two double quotes, empty when there is no such pair.
QString quotedDirectory(const QString& line);

// SIZE answer: the number after the reply text's first space, -1 when missing or negative.
qint64 parseSizeReply(const Reply& reply);

// The size a transfer's 1xx reply announces as "(N bytes)" (vsftpd, many others); -1 when none.
qint64 parseAnnouncedSize(const Reply& reply);

// Server text (replies, listings) as shown, and names as sent back. Servers send names in
// whatever bytes their file system holds: UTF-8, or a single-byte code page such as the
// console's. Valid UTF-8 is decoded as such; every byte that is not part of a valid UTF-8
// sequence becomes the lone surrogate U+DC80..U+DCFF of its value (as Python's "surrogateescape").
// encodeServerText is the exact inverse, so a listed name goes back byte for byte; other text is
// sent as UTF-8. Valid UTF-8 never yields a lone surrogate, so no two byte strings read the same.
QString decodeServerText(QByteArrayView bytes);
QByteArray encodeServerText(QStringView text);

// Splits listing data into lines: CR LF, CR or LF each end a line; no empty item for a final end.
QStringList splitListing(QByteArrayView data);

} // namespace ftp
