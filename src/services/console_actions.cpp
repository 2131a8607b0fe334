#include "services/console_actions.h"

#include "platform/errors.h"
#include "platform/ftp/ftp_client.h"
#include "platform/text/ansi_text.h"
#include "services/console_list.h"
#include "services/console_profile.h"
#include "services/dashboard_session.h"
#include "services/evox_ini.h"

#include <QFileInfo>

#include <exception>
#include <utility>
#include <vector>

namespace {

// A reply fits one log line; the bytes the console sent outside UTF-8 read as it meant them.
QString replyLine(const QString& text)
{
    return ansi::readableServerText(text).trimmed().replace(QLatin1Char('\n'), QStringLiteral(" | "));
}

} // namespace

bool flashBiosRefused(int replyCode)
{
    return replyCode >= 400;
}

namespace {

struct StepsDone
{
    bool succeeded = false;
    QString text;
};

// What follows the log-in; a failing step throws.
QCoro::Task<StepsDone> performOn(FtpClient& client, ConsoleAction action, QString iniDirectory)
{
    switch (action.kind) {
    case ConsoleAction::Kind::FlashBios: {
        const QString line = QStringLiteral("FLASHBIOS ") + action.text;
        const FtpClient::RawReply reply = co_await client.sendRawWithReply(line);
        co_return StepsDone{!flashBiosRefused(reply.code), replyLine(reply.text)};
    }
    case ConsoleAction::Kind::RawLine: {
        const FtpClient::RawReply reply = co_await client.sendRawWithReply(action.text);
        co_return StepsDone{true, replyLine(reply.text)};
    }
    case ConsoleAction::Kind::EvoxIniKey:
        break;
    }
    // Joined as the INI editor joins them: the directory ends with its own "/".
    const QString path = iniDirectory + QStringLiteral("evox.ini");
    const QByteArray bytes = co_await evoxini::fetch(client, path);
    const QByteArray changed = evoxini::withValue(bytes, action.section, action.key, action.value);
    if (changed == bytes)
        co_return StepsDone{true, QStringLiteral("the key already holds that value; nothing was sent.")};
    co_await evoxini::putBack(client, path, changed);
    co_return StepsDone{true, QStringLiteral("done, %1 put back (%2 bytes).").arg(path).arg(changed.size())};
}

QString textOf(const std::exception& e)
{
    if (const auto* own = dynamic_cast<const QrError*>(&e))
        return own->text();
    return QString::fromLocal8Bit(e.what());
}

} // namespace

ConsoleAction ConsoleAction::flashBios(const QString& path)
{
    ConsoleAction a;
    a.kind = Kind::FlashBios;
    a.text = QFileInfo(path).fileName();
    return a;
}

ConsoleAction ConsoleAction::rawLine(const QString& line)
{
    ConsoleAction a;
    a.kind = Kind::RawLine;
    a.text = line;
    return a;
}

ConsoleAction ConsoleAction::evoxIniKey(const QString& section, const QString& key, const QString& value)
{
    ConsoleAction a;
    a.kind = Kind::EvoxIniKey;
    a.section = section;
    a.key = key;
    a.value = value;
    return a;
}

QString ConsoleAction::description() const
{
    switch (kind) {
    case Kind::FlashBios:
        return QStringLiteral("FLASHBIOS ") + text;
    case Kind::RawLine:
        return text;
    case Kind::EvoxIniKey:
        break;
    }
    return QStringLiteral("Set evox.ini [%1] %2=%3").arg(section, key, value);
}

QString ConsoleOutcome::logLine() const
{
    return QStringLiteral("%1: %2: %3%4").arg(console, action, succeeded ? QString() : QStringLiteral("failed: "), text);
}

QCoro::Task<ConsoleOutcome> runConsoleAction(QPointer<Console> console, ConsoleAction action)
{
    ConsoleOutcome outcome;
    outcome.action = action.description();
    if (!console) {
        outcome.text = QStringLiteral("the console is no longer in the list.");
        co_return outcome;
    }
    outcome.console = console->name();
    // Read once: a change typed meanwhile belongs to the next action.
    const ConsoleProfile::Values evo = console->evoProfile().values();
    if (evo.address.trimmed().isEmpty()) {
        outcome.text = QStringLiteral("no \"XBOX IP\" in its Evo-X options.");
        co_return outcome;
    }

    FtpClient client;
    client.setObjectName(QStringLiteral("actionftp"));
    client.setPort(ConsoleProfile::DefaultFtpPort);
    // As the dashboard session's connections: the console connects back to us.
    client.configure(console->evoProfile().endpoint());
    client.setInitialTransferType(FtpClient::TransferType::Image);
    client.setReplyTimeout(console->session().timeoutSeconds() * 1000);
    // The console's end is this connection's end too; both connections' context is the client,
    // which lives as long as this frame.
    bool closedWithConsole = false;
    QObject::connect(console, &Console::connectionsClosing, &client, [&client, &closedWithConsole] {
        closedWithConsole = true;
        client.closeConnection();
    });
    Console* const heard = console.data();
    QObject::connect(&client, &FtpClient::greeted, heard, [heard](const QString& line) { heard->noteFtp(line); });

    QString failure;
    bool loggedIn = false;
    try {
        co_await client.connectAndLogin();
        loggedIn = true;
        const StepsDone done = co_await performOn(client, action, evo.directory);
        outcome.succeeded = done.succeeded;
        outcome.text = done.text;
    } catch (const std::exception& e) {
        failure = textOf(e);
    } catch (...) {
        failure = QStringLiteral("an unknown failure.");
    }
    if (client.isOpen())
        client.quit();
    if (!failure.isEmpty()) {
        // A server that never greeted was not heard at all; one that refused the login was.
        if (!loggedIn && client.greeting().isEmpty() && console && !closedWithConsole)
            console->noteFtp(QString(), failure);
        outcome.text = closedWithConsole ? QStringLiteral("stopped: the console was removed, or the program is ending.")
                                         : failure;
    }
    co_return outcome;
}

QCoro::Task<QList<ConsoleOutcome>> runOnConsoles(QList<QPointer<Console>> consoles, ConsoleAction action)
{
    // Each task runs to its first wait as it is made: all are under way before the first is awaited.
    std::vector<QCoro::Task<ConsoleOutcome>> started;
    started.reserve(size_t(consoles.size()));
    for (const QPointer<Console>& console : std::as_const(consoles))
        started.push_back(runConsoleAction(console, action));
    QList<ConsoleOutcome> outcomes;
    for (QCoro::Task<ConsoleOutcome>& one : started)
        outcomes << co_await std::move(one);
    co_return outcomes;
}
