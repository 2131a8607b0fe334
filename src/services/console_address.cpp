#include "services/console_address.h"

#include <QRegularExpression>

QUrl consolePageAddress(const QString& xboxIp, const QString& pagePath)
{
    // "host:port" must not read as a scheme, so a scheme only counts with its "//".
    static const QRegularExpression withScheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    const QString text = xboxIp + pagePath;
    if (withScheme.match(text).hasMatch())
        return QUrl(text);
    return QUrl(QStringLiteral("http://") + text);
}
