#include "services/web_commands.h"

#include "services/console_address.h"
#include "services/console_profile.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

QString pagePath(WebCommands::Page page)
{
    switch (page) {
    case WebCommands::Page::TrayOpen:
        return QStringLiteral("/trayeject.html");
    case WebCommands::Page::TrayClose:
        return QStringLiteral("/trayclose.html");
    case WebCommands::Page::PowerOff:
        return QStringLiteral("/poweroff.html");
    case WebCommands::Page::Reboot:
        return QStringLiteral("/reboot.html");
    }
    return {};
}

} // namespace

WebCommands::WebCommands(ConsoleProfile& nexProfile, QObject* parent)
    : QObject(parent)
    , HTTP(new QNetworkAccessManager(this))
    , m_profile(nexProfile)
{
    HTTP->setObjectName(QStringLiteral("HTTP"));
}

QUrl WebCommands::address(Page page) const
{
    return consolePageAddress(m_profile.values().address, pagePath(page));
}

QUrl WebCommands::logAddress() const
{
    return consolePageAddress(m_profile.values().address, QStringLiteral("/log.html"));
}

void WebCommands::request(Page page)
{
    QNetworkRequest request(address(page));
    // A console that never answers must not keep requests open for ever, hence the time-out.
    request.setTransferTimeout(timeoutMs);
    // Nothing is done with the answer, so a redirect is not followed either.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = HTTP->get(request);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply] { reply->skip(reply->bytesAvailable()); });
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}
