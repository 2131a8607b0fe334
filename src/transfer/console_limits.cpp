/*
 * Measures an entry against the limits its caller passes, counting the name in the server's
 * encoding rather than in QString characters, and tests names for printable ASCII.
 */
#include "transfer/console_limits.h"

#include "platform/ftp/ftp_protocol.h"

#include <QStringList>

bool printableAsciiName(const QString& name)
{
    for (QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    }
    return true;
}

QString limitsBroken(const FileSystemLimits& limits, const QString& name, qint64 size, bool folder)
{
    const qsizetype nameBytes = ftp::encodeServerText(name).size();
    QStringList why;
    if (nameBytes > limits.maxNameBytes)
        why << QStringLiteral("name of %1 bytes, at most %2").arg(nameBytes).arg(limits.maxNameBytes);
    // A folder skips the size test, and an unknown size of -1 passes it.
    if (!folder && size > limits.maxFileSize)
        why << QStringLiteral("%1 bytes, at most %2").arg(size).arg(limits.maxFileSize);
    return why.join(QStringLiteral("; "));
}
