/*
 * Asks the system for this computer's name and IPv4 address, and decides from a name's text alone
 * whether its address needs a lookup.
 */
#include "platform/net/host_lookup.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QPointer>
#include <QRegularExpression>

QString SystemHostLookup::localHostName()
{
    return QHostInfo::localHostName().left(255);
}

void SystemHostLookup::lookupIPv4(const QString& name, QObject* context, std::function<void(const QString&)> done)
{
    QHostInfo::lookupHost(name, context, [done = std::move(done)](const QHostInfo& info) {
        for (const QHostAddress& address : info.addresses()) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol) {
                done(address.toString());
                return;
            }
        }
        // A failed lookup has no addresses and ends here too, as does a name with only IPv6 ones.
        done(QString());
    });
}

OwnAddress ownAddressForHostName(const QString& hostName)
{
    if (hostName.isEmpty())
        return {false, QStringLiteral("0.0.0.0")};
    if (hostName.front() >= QLatin1Char('0') && hostName.front() <= QLatin1Char('9')) {
        static const QRegularExpression dotted(QStringLiteral(R"(^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$)"));
        const QRegularExpressionMatch match = dotted.match(hostName);
        if (!match.hasMatch())
            return {false, QString()};
        for (int i = 1; i <= 4; ++i) {
            if (match.captured(i).toInt() > 255)
                return {false, QString()};
        }
        return {false, hostName};
    }
    return {true, QString()};
}
