#include "transfer/local_name.h"

#include "platform/text/ansi_text.h"

#include <QFile>

namespace {

// A file is received as "<name>.part" beside its final name, so the name leaves room for that.
constexpr qsizetype kNameMaxBytes = 255;
constexpr qsizetype kPartSuffixBytes = 5;
constexpr qsizetype kExtensionMaxChars = 16;

qsizetype localBytes(const QString& name)
{
    return QFile::encodeName(name).size();
}

// Cuts the name to fit, keeping a short extension; never splits a character.
QString cutToFit(const QString& name, qsizetype maxBytes)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    QString extension;
    if (dot > 0 && name.size() - dot <= kExtensionMaxChars)
        extension = name.mid(dot);
    QString stem = extension.isEmpty() ? name : name.left(dot);
    const qsizetype room = maxBytes - localBytes(extension);
    while (!stem.isEmpty() && localBytes(stem) > room) {
        stem.chop(1);
        if (!stem.isEmpty() && stem.back().isHighSurrogate())
            stem.chop(1);
    }
    return stem + extension;
}

} // namespace

std::optional<QString> safeLocalName(const QString& serverName, bool* changed)
{
    QString local = ansi::readableServerText(serverName);
    bool altered = false;
    for (QChar& c : local) {
        const char16_t u = c.unicode();
        if (u == u'/' || u == u'\\' || u == u':' || u < 0x20 || (u >= 0x7F && u <= 0x9F)) {
            c = QLatin1Char('_');
            altered = true;
        }
    }
    if (local.isEmpty() || local == QLatin1String(".") || local == QLatin1String(".."))
        return std::nullopt;
    // A file dialog reads "~name" as that account's home folder and "~" as the user's own.
    if (local.startsWith(QLatin1Char('~'))) {
        local[0] = QLatin1Char('_');
        altered = true;
    }
    const qsizetype maxBytes = kNameMaxBytes - kPartSuffixBytes;
    if (localBytes(local) > maxBytes) {
        local = cutToFit(local, maxBytes);
        altered = true;
    }
    if (changed)
        *changed = altered;
    return local;
}
