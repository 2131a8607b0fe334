#include "transfer/local_name.h"

#include "platform/text/ansi_text.h"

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
    if (changed)
        *changed = altered;
    return local;
}
