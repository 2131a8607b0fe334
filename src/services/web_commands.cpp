#include "services/web_commands.h"

#include "services/console_address.h"
#include "services/console_profile.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>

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
    // Whatever the console sends after its status is never looked at: held in a small buffer,
    // dropped as it comes, and cut off once the status is known.
    reply->setReadBufferSize(64 * 1024);
    auto reported = std::make_shared<bool>(false);
    auto report = [this, page, reply, reported](const QString& failure) {
        if (std::exchange(*reported, true))
            return;
        emit answered(page, failure);
    };
    connect(reply, &QNetworkReply::readyRead, reply, [reply] { reply->skip(reply->bytesAvailable()); });
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, report] {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return;
        const int code = status.toInt();
        report(code < 400 ? QString()
                          : QStringLiteral("%1 %2").arg(code).arg(
                                reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
        reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, report] {
        reply->deleteLater();
        report(failureText(reply));
    });
}

QString WebCommands::failureText(QNetworkReply* reply) const
{
    switch (reply->error()) {
    case QNetworkReply::NoError:
        return {};
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("Connection refused");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("Host not found");
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TimeoutError:
        // The transfer time-out cancels the request.
        return QStringLiteral("No answer within %1 seconds").arg(timeoutMs / 1000.0);
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("The console closed the connection without an answer");
    default:
        return reply->errorString();
    }
}
