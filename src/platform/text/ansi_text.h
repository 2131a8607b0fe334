#pragma once

#include <QByteArrayView>
#include <QChar>
#include <QString>

// Windows-1252, the ANSI code page of the console's files and of Windows INI files. The five
// bytes it leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the control characters of
// the same number, as MultiByteToWideChar leaves them, so every byte has a character and back.
namespace ansi {

QChar windows1252Char(uchar byte);
// The byte for c, or -1 when Windows-1252 has none for it.
int windows1252Byte(QChar c);
QString fromWindows1252(QByteArrayView bytes);
// Text written here is UTF-8, text written by Windows programs is in the ANSI code page: UTF-8
// when the bytes are valid UTF-8, else Windows-1252.
QString fromUtf8OrWindows1252(QByteArrayView bytes);
// Server text as the user reads it: the bytes that came in outside UTF-8 (kept as the lone
// surrogates U+DC80..U+DCFF, see ftp::decodeServerText) shown as the Windows-1252 characters
// the console meant.
QString readableServerText(QString text);
// Text from a stranger shown as text: every control character (C0, DEL, C1; an escape sequence's
// start among them) as "?", but line breaks and tabs where keepLayout says so.
enum class Layout { Drop, Keep };
QString withoutControls(QString text, Layout keepLayout = Layout::Drop);

} // namespace ansi
