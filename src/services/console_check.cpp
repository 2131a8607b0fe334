#include "services/console_check.h"

#include "platform/errors.h"
#include "platform/ftp/ftp_client.h"
#include "services/console_profile.h"
#include "services/settings_file.h"
#include "services/web_commands.h"
#include "transfer/remote_tree.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <exception>
#include <optional>

namespace {

QString textOf(const std::exception& e)
{
    if (const auto* own = dynamic_cast<const QrError*>(&e))
        return own->text();
    return QString::fromLocal8Bit(e.what());
}

QString withSlash(const QString& folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

bool holds(const QList<ListingItem>& items, const QString& file)
{
    for (const ListingItem& item : items) {
        // The console's drives do not tell letter cases apart; its server lists what the disk holds.
        if (item.type == ListingItem::Type::File && item.name.compare(file, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The listing of a folder, or nothing when the server refuses it (no such folder, an empty
// DVD drive). Anything else (a dropped or silent connection) ends the search: it throws.
QCoro::Task<std::optional<QList<ListingItem>>> listingOf(FtpClient& client, QString folder)
{
    try {
        co_return co_await remote::listFolder(client, folder);
    } catch (const FtpReplyError&) {
        co_return std::nullopt;
    }
}

} // namespace

QCoro::Task<ConsoleCheckResult> checkConsole(ConsoleCheckRequest request, std::stop_token stop)
{
    ConsoleCheckResult result;
    result.evox.file = QStringLiteral("evox.ini");
    result.evox.typedFolder = request.evoxFolder;
    result.nexgen.file = QStringLiteral("nexgen.xml");
    result.nexgen.typedFolder = request.nexgenFolder;

    // The neXgen page is asked while the FTP server is: both are under way at once.
    ConsoleProfile nexgen(Settings::nex, Settings::xboxxml);
    nexgen.setAddress(request.nexgenAddress);
    WebCommands web(nexgen);
    web.timeoutMs = request.replyTimeoutMs;
    std::optional<QCoro::Task<WebCommands::PageText>> page;
    if (!request.nexgenAddress.trimmed().isEmpty()) {
        result.webAsked = true;
        page.emplace(web.logPage());
    }

    FtpClient client;
    client.setObjectName(QStringLiteral("checkftp"));
    client.setPort(ConsoleProfile::DefaultFtpPort);
    // As the dashboard connections: the console connects back for listings.
    FtpEndpoint endpoint;
    endpoint.host = request.address;
    endpoint.user = request.user;
    endpoint.password = request.password;
    client.configure(endpoint);
    client.setInitialTransferType(FtpClient::TransferType::Image);
    client.setConnectTimeout(request.connectTimeoutMs);
    client.setReplyTimeout(request.replyTimeoutMs);

    // Both connections live in this frame; a stop closes them, which ends whatever step waits.
    const std::stop_callback onStop(stop, [&client, &web] {
        client.closeConnection();
        for (QNetworkReply* reply : web.HTTP->findChildren<QNetworkReply*>())
            reply->abort();
    });

    try {
        if (stop.stop_requested())
            throw ConnectionClosedError();
        co_await client.connectAndLogin();
        result.ftpAnswered = true;
        result.greeting = client.greeting();
        result.loggedIn = true;

        // The typed folders first; then every drive root the server lists.
        ConsoleCheckResult::Search* const searches[] = { &result.evox, &result.nexgen };
        QStringList listed;
        for (ConsoleCheckResult::Search* search : searches) {
            if (search->typedFolder.isEmpty())
                continue;
            const std::optional<QList<ListingItem>> items = co_await listingOf(client, search->typedFolder);
            search->typedListed = items.has_value();
            search->inTyped = items && holds(*items, search->file);
            if (items)
                listed << withSlash(search->typedFolder);
        }
        const QString slash = QStringLiteral("/");
        const std::optional<QList<ListingItem>> top = co_await listingOf(client, slash);
        for (const ListingItem& item : top.value_or(QList<ListingItem>())) {
            if (item.type == ListingItem::Type::Directory || item.type == ListingItem::Type::Link)
                result.roots << QLatin1Char('/') + item.name + QLatin1Char('/');
        }
        for (const QString& root : std::as_const(result.roots)) {
            if (stop.stop_requested())
                throw ConnectionClosedError();
            const std::optional<QList<ListingItem>> items = co_await listingOf(client, root);
            if (!items)
                continue;
            for (ConsoleCheckResult::Search* search : searches) {
                // A root already listed as the typed folder tells the same again.
                const bool typedHere = search->typedListed && withSlash(search->typedFolder) == root;
                if (holds(*items, search->file) && !typedHere)
                    search->foundIn << root;
            }
        }
    } catch (const std::exception& e) {
        if (!result.ftpAnswered && !client.greeting().isEmpty()) {
            result.ftpAnswered = true;
            result.greeting = client.greeting();
        }
        result.ftpFailure = textOf(e);
    }
    if (client.isOpen())
        client.quit();

    if (page) {
        const WebCommands::PageText answer = co_await std::move(*page);
        result.webStatus = answer.outcome.status;
        result.webAnswered = answer.outcome.succeeded();
        result.webFailure = answer.outcome.failure;
    }
    result.stopped = stop.stop_requested();
    co_return result;
}
