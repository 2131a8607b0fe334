/*
 * Carries one command through a console session: set up the services, log in, do the work, and
 * turn the outcome into an exit code. Core builds the services from the options and finds or adds
 * the console, and a CommandRun then logs in over its own FTP client and hands over to the
 * command. For transfers that client is closed, the console's engine runs the queue, and
 * OptionPolicy answers the engine's questions from the options or at the terminal. Failures are
 * counted along the way, and an interrupt outranks them in the exit code. The interrupt handler is
 * swapped at each stage, so it must name only what is alive at that stage.
 */
#include "cli/command_run.h"

#include "cli/command_output.h"
#include "cli/interrupts.h"
#include "platform/ftp/ftp_client.h"
#include "platform/secret/secret_store.h"
#include "services/console_list.h"
#include "services/console_profile.h"
#include "services/console_transfers.h"
#include "services/desktop_reports.h"
#include "services/core_services.h"
#include "services/dashboard_session.h"
#include "transfer/remote_tree.h"
#include "transfer/transfer_engine.h"
#include "transfer/transfer_summary.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <unistd.h>

namespace {

// ---- Progress on stderr: one line, rewritten ----

QString sizeText(double bytes)
{
    static const char* const units[] = { "B", "KiB", "MiB", "GiB", "TiB" };
    int unit = 0;
    // Stops at index 4, the last unit, so huge sizes stay in TiB. 1536 is divided once and shows
    // as "1.5 KiB"; 1023 is not divided and shows as "1023 B".
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    return unit == 0 ? QStringLiteral("%1 B").arg(qint64(bytes))
                     : QStringLiteral("%1 %2").arg(bytes, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

QString timeText(qint64 seconds)
{
    // A negative time means that no estimate is known.
    if (seconds < 0)
        return QStringLiteral("--:--");
    // Hours appear only when needed: 3725 gives "1:02:05", while 65 gives "1:05" below.
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// Redraws one stderr line from the engine's progress while a run lasts. It keeps references to the
// engine and the output, so both must outlive it.
class ProgressLine
{
public:
    ProgressLine(TransferEngine& engine, CommandOutput& output)
        : m_engine(engine)
        , m_output(output)
    {
        m_timer.setInterval(250);
        // The lambda holds this, and the connection ends with m_timer, which is a member; the
        // object must therefore stay at one address.
        QObject::connect(&m_timer, &QTimer::timeout, [this] { show(); });
    }
    void start() { m_timer.start(); }
    void finish()
    {
        // Without start() nothing was drawn, so no stray line is written either.
        if (!m_timer.isActive())
            return;
        m_timer.stop();
        // One last draw, since up to 250 ms of progress may have passed since the last tick; the
        // newline then leaves the line standing for the messages that follow.
        show();
        m_output.errBytes("\n");
    }

private:
    void show()
    {
        TransferEngine::Progress p = m_engine.progress();
        // A file started over (its server could not resume it) takes no bytes off the line.
        m_shownDone = qMax(m_shownDone, p.queueDone);
        // The shown count never passes the total, unless the engine's own count does. With 700
        // shown and a restart that takes the engine back to 0, the line stays at 700; should the
        // total shrink to 500, it shows 500.
        p.queueDone = qMin(m_shownDone, qMax(p.queueTotal, p.queueDone));
        // An empty queue, or one of empty files only, has a total of 0 and must not be divided by.
        const int percent = p.queueTotal > 0 ? int(100 * p.queueDone / p.queueTotal) : 0;
        const QString line = QStringLiteral("%1/%2 files  %3 of %4 (%5%)  %6/s  %7 left")
                                 .arg(p.filesDone)
                                 .arg(p.files)
                                 .arg(sizeText(double(p.queueDone)), sizeText(double(p.queueTotal)))
                                 .arg(percent)
                                 .arg(sizeText(p.bytesPerSecond), timeText(p.queueSecondsLeft));
        // The carriage return goes back to the line's start, and the padding blanks out what a
        // longer line before it left: after 50 characters, a line of 46 gets 4 spaces.
        m_output.errBytes(("\r" + line.leftJustified(m_width)).toUtf8());
        m_width = int(line.size());
    }

    TransferEngine& m_engine;
    CommandOutput& m_output;
    QTimer m_timer;
    // Length of the last line drawn, without its padding.
    int m_width = 0;
    // Highest byte count seen so far; it only grows.
    qint64 m_shownDone = 0;
};

} // namespace

// ---- The questions of a transfer, answered from the options ----

QCoro::Task<TransferAnswer> OptionPolicy::ask(TransferQuestion question)
{
    using Choice = TransferAnswer::Choice;
    TransferAnswer answer;
    switch (question.kind) {
    case TransferQuestion::Kind::UnfitNames:
        // The console's limits: leave the unfit out only when told to. What may only arrive
        // garbled (or onto a cache drive) is sent, and said: a guess refuses nothing.
        if (!question.unfit.isEmpty() && !m_options.skipUnfit) {
            // Names that do not fit end the whole upload here, before the doubtful ones are even
            // mentioned.
            answer.choice = Choice::Cancel;
            break;
        }
        // Reached when nothing is unfit or --skip-unfit was given. Any doubtful name makes the
        // answer GoOn, so that those files are still sent.
        answer.choice = question.doubtful.isEmpty() ? Choice::Skip : Choice::GoOn;
        if (m_output && !m_options.quiet && !answer.remembered) {
            for (const QString& doubt : std::as_const(question.doubtful))
                m_output->errLine(QStringLiteral("Note: %1").arg(m_output->forErr(doubt)));
        }
        break;
    case TransferQuestion::Kind::CannotResume:
        // A server that cannot go on from the middle: the whole file again, as asked.
        answer.choice = Choice::Overwrite;
        break;
    case TransferQuestion::Kind::AlreadyExists:
        // A file in the way: --existing says what becomes of it; without it -c goes on from what
        // is there (and leaves a whole one alone), else it is replaced, as curl -C - and curl do.
        if (m_options.existing.isEmpty() && !m_options.resume) {
            // Without a word on it: asked on a terminal; in a script a file in the way is left
            // alone, since replacing it might lose what only it holds, and what an earlier run
            // left half done is started over (-c goes on from it).
            if (m_output && m_output->inputTerminal() >= 0 && m_output->errIsTerminal())
                co_return co_await askOnTerminal(question);
            // Only a file marked partial is replaced without a word from the user; any other is
            // kept.
            answer.choice = question.partial ? Choice::Overwrite : Choice::Skip;
        } else if (!m_options.existing.isEmpty()) {
            // --existing is one decision for the whole queue, so it is marked for the rest. Any
            // value other than the three named below counts as skip.
            answer.forRest = true;
            if (m_options.existing == QLatin1String("overwrite"))
                answer.choice = Choice::Overwrite;
            else if (m_options.existing == QLatin1String("newer"))
                answer.choice = Choice::OverwriteIfDifferent;
            else if (m_options.existing == QLatin1String("resume"))
                answer.choice = question.canResume ? Choice::Resume : Choice::Skip;
            else
                answer.choice = Choice::Skip;
        } else {
            // Only -c was given: a file that cannot be continued is left as it is, not replaced.
            // The answer is not marked for the rest, so it holds for this file alone.
            answer.choice = question.canResume ? Choice::Resume : Choice::Skip;
        }
        break;
    case TransferQuestion::Kind::DropRest:
        answer.choice = Choice::Drop;
        break;
    case TransferQuestion::Kind::NoRoom:
        // Downloads that do not fit on this PC's disk: left out only when told to.
        answer.choice = m_options.skipUnfit ? Choice::Skip : Choice::Cancel;
        break;
    }
    co_return answer;
}

namespace {

// Resumes after the notifier's next activation, on the loop's next turn. (QCoro's awaiter of a
// signal hands a signal's private tag on as a reference to nothing, which the sanitizer refuses.)
struct Activation
{
    QSocketNotifier* notifier;
    QMetaObject::Connection connection;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h)
    {
        // The awaiter lives in the suspended coroutine's frame, so this stays valid until h
        // resumes.
        connection = QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this, h] {
            // One activation resumes the coroutine once; a second resume of the same handle would
            // be undefined behaviour.
            QObject::disconnect(connection);
            // Queued, so that the coroutine does not go on inside the notifier's own signal, where
            // it could destroy the notifier. With the notifier as context, the call is dropped if
            // the notifier goes first.
            QMetaObject::invokeMethod(notifier, [h] { h.resume(); }, Qt::QueuedConnection);
        });
    }
    void await_resume() const noexcept {}
};

} // namespace

// Writes the question to stderr and waits for a line through the event loop, so transfers and
// timers go on meanwhile. Anything that is not a valid choice brings the question up again.
QCoro::Task<TransferAnswer> OptionPolicy::askOnTerminal(TransferQuestion question)
{
    const ChoiceQuestion shown = questionText(question);
    QStringList choices;
    // Choices are numbered from 1 for the reader, while button indexes start at 0.
    for (int i = 0; i < shown.buttons.size(); ++i)
        choices << QStringLiteral("%1) %2").arg(i + 1).arg(shown.buttons.at(i));
    const int fd = m_output->inputTerminal();
    QSocketNotifier readable(fd, QSocketNotifier::Read);
    for (;;) {
        m_output->errBytes((QStringLiteral("\n") + m_output->forErr(shown.text) + QStringLiteral("\n  ")
                            + choices.join(QStringLiteral("  "))
                            + QStringLiteral("\nAnswer 1-%1 (with \"a\" after it for the rest of the queue; Enter: %2): ")
                                  .arg(shown.buttons.size())
                                  .arg(shown.buttons.value(shown.defaultButton)))
                               .toUtf8());
        QByteArray line;
        bool ended = false;
        // A read may bring only part of a line, so pieces are gathered until a newline or the end
        // of input.
        while (!line.contains('\n') && !ended) {
            co_await Activation{&readable, {}};
            char piece[256];
            // Called only after the notifier has fired, so that it does not hold up the event loop
            // waiting for a key.
            const ssize_t got = ::read(fd, piece, sizeof piece);
            if (got > 0)
                line.append(piece, got);
            else if (got == 0 || (errno != EINTR && errno != EAGAIN))
                ended = true;
        }
        ChoiceAnswer picked;
        const QString typed = QString::fromUtf8(line).trimmed().toLower();
        // Text typed before the end of input is still taken as an answer; only an empty end
        // cancels.
        if (ended && typed.isEmpty()) {
            picked.button = shown.cancelIndex(); // the terminal closed: as Escape
        } else if (typed.isEmpty()) {
            picked.button = shown.defaultButton;
        } else {
            QString number = typed;
            // "2a" becomes button 1 with checked set. A lone "a" leaves no number and is asked
            // again.
            picked.checked = number.endsWith(QLatin1Char('a'));
            if (picked.checked)
                number.chop(1);
            bool ok = false;
            picked.button = number.trimmed().toInt(&ok) - 1;
            // "0" gives -1 and is refused here, like a number past the last button.
            if (!ok || picked.button < 0 || picked.button >= shown.buttons.size())
                continue; // asked again
        }
        co_return answerOf(question, picked);
    }
}

// ---- What put and get share, on one console or several ----

QString oneLine(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Blank lines vanish here, and lines of spaces only after the trimming below: "a\r\n\r\n b \n"
    // becomes "a; b".
    QStringList parts = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString& part : parts)
        part = part.trimmed();
    parts.removeAll(QString());
    return parts.join(QStringLiteral("; "));
}

// Sorts out what can be uploaded: each source that cannot goes to refuse with a reason, and the
// others go on. The result may be empty.
QStringList localSources(const QStringList& sources, bool recursive,
                         const std::function<void(const QString&, const QString&)>& refuse)
{
    QStringList paths;
    for (const QString& source : sources) {
        const QFileInfo info(source);
        // exists() follows links, so a link whose target is gone reads as missing; the second test
        // lets such a link through to the list.
        if (!info.exists() && !info.isSymLink())
            refuse(source, QStringLiteral("No such file or folder."));
        else if (info.isDir() && !recursive)
            refuse(source, QStringLiteral("is a folder; -r uploads folders."));
        else
            paths << info.absoluteFilePath();
    }
    return paths;
}

// Only reports; ending the command is left to the caller. The names follow as indented lines of
// their own, without the program's name in front.
void refuseUnfit(CommandOutput& output, const QStringList& unfit, int maxNameBytes)
{
    output.errLine(QStringLiteral("Refused: %1 of the entries do not fit on the console's drives (names of at most %2 "
                                  "bytes, files under 4 GiB); nothing was sent. --skip-unfit leaves them out:")
                       .arg(unfit.size())
                       .arg(maxNameBytes));
    for (const QString& name : unfit)
        output.errBytes((QStringLiteral("  ") + output.forErr(name) + QLatin1Char('\n')).toUtf8());
}

// Catches what would make a login pointless before any connection is tried. profileFrom is the
// console whose stored values are in use, which for a newly added console is not the console
// itself.
void checkCanLogIn(const Console& console, const Console& profileFrom, const Options& options)
{
    if (console.evoProfile().values().address.isEmpty())
        fail(exitcode::Usage,
             QStringLiteral("No console: give --console ADDRESS or set \"XBOX IP\" in the Evolution-X options."));
    // A password given in the options replaces the stored one, so a stored one that cannot be
    // opened matters only without it.
    if (!options.password && !profileFrom.evoProfile().unopenedPassword().isEmpty())
        fail(exitcode::NoConnection,
             QStringLiteral("The password in %1 was sealed with another key and cannot be opened "
                            "here; give --password-file FILE or QR_PASSWORD.")
                 .arg(options.settingsFile));
}

// Changes only what the options name; the engine's other settings stand. The timeout is given in
// seconds and kept in milliseconds, so 30 becomes 30000.
void useTransferOptions(TransferEngine& engine, const Options& options)
{
    TransferSettings settings = engine.settings();
    if (options.parallel)
        settings.maxWorkers = *options.parallel;
    if (options.timeoutSeconds)
        settings.timeoutMs = *options.timeoutSeconds * 1000;
    engine.setSettings(settings);
}

// ---- What every run shares ----

Core::Core(const Options& options, bool needSettings, CommandOutput& output)
    : policy(options, &output)
    , output(output)
{
    services.paths.settingsFile = options.settingsFile;
    services.paths.secretKeyDir = SecretStore::defaultKeyDir();
    // A missing settings file is an error only when the command depends on it. This is checked
    // before the services are built from these paths.
    if (!QFileInfo::exists(options.settingsFile) && needSettings)
        fail(exitcode::Usage,
             QStringLiteral("No console: give --console ADDRESS, or a settings file (%1 is not there).")
                 .arg(options.settingsFile));
    core = std::make_unique<CoreServices>(services);
    // The transfers are given the address of this object's policy, so a Core must not be moved
    // once built.
    core->transfers().setPolicy(&policy);
    core->transfers().setPassive(options.passive);
    if (options.limitRate) {
        SpeedLimits limits = core->transfers().speedLimits();
        // The limits are switched on as well as set, since the saved settings may have them off.
        // The pair holds download first, then upload.
        limits.on = true;
        limits.consoleDownload = options.limitRate->first;
        limits.consoleUpload = options.limitRate->second;
        core->transfers().setSpeedLimits(limits);
    }
    // The computer stays awake while files move, as the settings say; the notification only when
    // asked for, since a script's user is not always away.
    DesktopReports::Options desktop = core->desktop().options();
    desktop.notify = options.notify;
    desktop.taskBar = false;
    core->desktop().setOptions(desktop);
}

Core::~Core()
{
    // A notification on its way reaches the server before the program ends.
    core->desktop().untilNotified(2000);
    // Whatever this posts is delivered by the next line, while the services still exist.
    core->endConnections();
    QCoreApplication::sendPostedEvents();
}

// Finds the console to work on; an empty target means the current one. A target that no console is
// named after is taken as an address. profileFrom receives the console whose stored values apply.
Console* Core::consoleFor(const QString& target, const Options& options, Console** profileFrom)
{
    ConsoleList& list = core->consoles();
    Console* console = target.isEmpty() ? list.current() : list.byName(target);
    *profileFrom = console ? console : list.current();
    if (!console) {
        console = list.add(target);
        // A new console starts with the current console's values, and only the address differs, so
        // its login and ports carry over in both profiles.
        ConsoleProfile::Values evo = list.current()->evoProfile().values();
        evo.address = target;
        console->evoProfile().setValues(evo);
        ConsoleProfile::Values nex = list.current()->nexProfile().values();
        nex.address = target;
        console->nexProfile().setValues(nex);
    }
    // Set last, so that the options win over stored and copied values alike.
    if (options.user)
        console->evoProfile().setUser(*options.user);
    if (options.password)
        console->evoProfile().setPassword(*options.password);
    return console;
}

// ---- One run of a command ----

CommandRun::CommandRun(Options options, Interrupts& interrupts, Core& core, Console* console, Console* profileFrom,
                       QString label)
    : m_options(std::move(options))
    , m_interrupts(interrupts)
    , m_core(core)
    , m_label(std::move(label))
    , m_console(console)
    , m_profileFrom(profileFrom)
{
    // What the engine leaves out is said (an upload's unfit names are left out while queued), and
    // why a file it was told to resume goes whole.
    QObject::connect(&engine(), &TransferEngine::logLine, &engine(), [this](const QString& line) {
        // Chosen by the wording of the engine's log lines: if that wording changes there, these
        // notes go silent.
        if (line.startsWith(QLatin1String("Skipped")) || line.contains(QLatin1String(" is not resumed: ")))
            note(line);
    });
}

CommandRun::~CommandRun()
{
    // The handlers name what goes now.
    m_interrupts.setHandler(this, {});
    // The engine itself was the connection's receiver, and it belongs to the console, so the
    // connection would outlast this run and call into a destroyed object.
    if (m_console)
        QObject::disconnect(&engine(), &TransferEngine::logLine, &engine(), nullptr);
    if (m_client)
        m_client->quit();
}

TransferEngine& CommandRun::engine() const
{
    return m_console->transfers();
}

// Without a label the line is printed at once. With one it is gathered in m_results, so that the
// output of several consoles does not mix.
void CommandRun::result(const QString& line)
{
    if (m_label.isEmpty())
        output().consoleLine(line);
    else
        m_results += line + QLatin1Char('\n');
}

// Like result(), but the text goes out exactly as given: no newline is added, and control
// characters stay even on a terminal.
void CommandRun::resultText(const QString& text)
{
    if (m_label.isEmpty())
        output().out(text);
    else
        m_results += text;
}

void CommandRun::err(const QString& text) const
{
    output().errLine(m_label.isEmpty() ? text : m_label + QStringLiteral(": ") + text);
}

int CommandRun::timeoutMs() const
{
    // The option wins over the console's own setting; both are in seconds.
    const int seconds = m_options.timeoutSeconds.value_or(m_console->session().timeoutSeconds());
    return seconds * 1000;
}

void CommandRun::note(const QString& text) const
{
    if (!m_options.quiet)
        err(text);
}

// Records a failure without ending the command. The count decides the exit code, and the message
// appears even with --quiet.
void CommandRun::itemFailed(const QString& what, const QString& why)
{
    ++m_failed;
    m_lastFailure = QStringLiteral("%1: %2").arg(what, why);
    err(m_lastFailure);
}

int CommandRun::endCode() const
{
    // Tested first: an interrupted run with failed items still ends as Interrupted.
    if (m_interrupts.interrupted())
        return exitcode::Interrupted;
    return m_failed > 0 ? exitcode::SomeFailed : exitcode::Done;
}

QCoro::Task<int> CommandRun::execute()
{
    const Command* command = m_options.command;
    if (command->logsIn())
        co_await login();
    co_return co_await command->run(this);
}

QCoro::Task<> CommandRun::login()
{
    // A copy, so that the passive option holds for this connection and leaves the stored profile
    // alone.
    FtpEndpoint e = m_console->evoProfile().endpoint();
    e.passive = m_options.passive;
    checkCanLogIn(*m_console, *m_profileFrom, m_options);
    if (m_options.command->movesFiles())
        useTransferOptions(engine(), m_options);
    m_client = std::make_unique<FtpClient>();
    m_client->configure(e);
    m_client->setReplyTimeout(timeoutMs());
    m_client->setInitialTransferType(FtpClient::TransferType::Image);
    FtpClient* client = m_client.get();
    // The handler holds a plain pointer to the client, so it must be replaced or cleared before
    // m_client goes; runTransfers() and the destructor both do so.
    m_interrupts.setHandler(this, [client] {
        client->abort();
        client->closeConnection();
    });
    try {
        co_await m_client->connectAndLogin();
    } catch (const QrError& error) {
        // The interrupt handler closes the connection under the login, so an error after an
        // interrupt is passed on unchanged and not reported as a failed login.
        if (m_interrupts.interrupted())
            throw;
        fail(exitcode::NoConnection, QStringLiteral("Cannot log in to %1: %2").arg(e.host, error.text()));
    }
}

// Makes a path full and tidy: "/a/../b" becomes "/b" with no word to the server. A relative path
// needs a logged-in client. The path is taken by value because the coroutine may outlive the
// caller's string.
QCoro::Task<QString> CommandRun::absolute(QString path)
{
    if (path.startsWith(QLatin1Char('/')))
        co_return QDir::cleanPath(path);
    // The server is asked once and the answer kept. If the answer is empty, the root stands in
    // below.
    if (m_workingDir.isEmpty())
        m_workingDir = co_await m_client->printWorkingDir();
    co_return QDir::cleanPath(remote::join(m_workingDir.isEmpty() ? QStringLiteral("/") : m_workingDir, path));
}

QCoro::Task<int> CommandRun::runTransfers()
{
    TransferEngine& engine = this->engine();
    // The command's own connection has done its part: the console keeps its connections for
    // the engine's workers.
    m_interrupts.setHandler(this, {});
    if (m_client)
        m_client->closeConnection();
    // Nothing to move, but entries may have failed before they were queued, so the code still
    // comes from the count.
    if (engine.waitingCount() == 0)
        co_return endCode();
    QString stopped;
    const QMetaObject::Connection hearStop = QObject::connect(&engine, &TransferEngine::runStopped,
                                                              [&stopped](const QString& reason) { stopped = reason; });
    // From here an interrupt stops the engine, and run() below can come to its end.
    m_interrupts.setHandler(this, [&engine] { engine.stop(); });
    ProgressLine progress(engine, output());
    if (m_options.progress)
        progress.start();
    // Where each file began, for the bytes this run moved.
    QHash<quint64, qint64> startedAt;
    const QMetaObject::Connection hearBegin
        = QObject::connect(&engine, &TransferEngine::transferBegun, [&engine, &startedAt](quint64 id, qint64) {
              const TransferItem* item = engine.find(id);
              // Only the first beginning counts: a file resumed at 600 of 1000 bytes stays
              // recorded at 600, even if it begins again later.
              if (item && !startedAt.contains(id))
                  startedAt.insert(id, item->done);
          });
    QElapsedTimer took;
    took.start();
    co_await engine.run();
    // Both handlers refer to locals of this coroutine, while the engine lives on, so they must go
    // before it returns.
    QObject::disconnect(hearStop);
    QObject::disconnect(hearBegin);
    progress.finish();
    // After an interrupt, neither the unfinished files nor a summary is reported.
    if (m_interrupts.interrupted())
        co_return exitcode::Interrupted;
    bool anyDone = false;
    for (int row = 0; row < engine.count(); ++row) {
        const TransferItem& item = engine.item(row);
        anyDone = anyDone || item.state == TransferItem::State::Done;
        // A failed item is named by its source: the console's path for a download, the local one
        // for an upload.
        if (item.state == TransferItem::State::Failed)
            itemFailed(item.direction == TransferItem::Direction::Download ? item.remotePath : item.localPath,
                       item.error);
        else if (item.state == TransferItem::State::Waiting)
            itemFailed(item.direction == TransferItem::Direction::Download ? item.remotePath : item.localPath,
                       QStringLiteral("not moved: %1").arg(stopped));
    }
    // A stop with nothing done is reported as a lost connection. With at least one file done, the
    // items counted above make it SomeFailed instead.
    if (!stopped.isEmpty() && !anyDone)
        fail(exitcode::NoConnection, stopped);
    TransferSummary summary = TransferSummary::of(engine, took.elapsed(), startedAt);
    summary.failed = m_failed; // with the entries that failed before they were queued
    note(summary.text());
    co_return endCode();
}
