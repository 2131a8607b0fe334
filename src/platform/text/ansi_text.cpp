#include "platform/text/ansi_text.h"

#include <QStringDecoder>

namespace ansi {

namespace {

// Where Windows-1252 differs from Latin-1: the bytes 0x80..0x9F.
constexpr char16_t cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

} // namespace

QChar windows1252Char(uchar byte)
{
    // Byte 0x99 is entry 25, U+2122; outside the table's range the byte is the character's number.
    return (byte >= 0x80 && byte < 0xA0) ? QChar(cp1252High[byte - 0x80]) : QChar(byte);
}

int windows1252Byte(QChar c)
{
    const char16_t u = c.unicode();
    // U+0080..U+009F are left to the search: U+0081 is in the table, but U+0080 is not and ends in
    // -1.
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
        return u;
    for (int i = 0; i < 32; ++i) {
        if (cp1252High[i] == u)
            return 0x80 + i;
    }
    return -1;
}

QString fromWindows1252(QByteArrayView bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        text[i] = windows1252Char(static_cast<uchar>(bytes[i]));
    return text;
}

QString fromUtf8OrWindows1252(QByteArrayView bytes)
{
    // Stateless makes a sequence cut off at the end an error instead of a remainder kept for
    // another call.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    return fromWindows1252(bytes);
}

} // namespace ansi

QString ansi::readableServerText(QString text)
{
    for (QChar& c : text) {
        // U+DC93 carries byte 0x93 and becomes U+201C; the length stays the same.
        if (c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF)
            c = windows1252Char(uchar(c.unicode() - 0xDC00));
    }
    return text;
}

QString ansi::withoutControls(QString text, ansi::Layout keepLayout)
{
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        const bool layout = u == '\n' || u == '\t';
        if ((u < 0x20 && !(layout && keepLayout == ansi::Layout::Keep)) || (u >= 0x7F && u < 0xA0))
            c = QLatin1Char('?');
    }
    return text;
}
