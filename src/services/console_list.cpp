#include "services/console_list.h"

#include "platform/profile/ini_file.h"
#include "services/console_profile.h"
#include "services/dashboard_session.h"
#include "services/settings_file.h"
#include "services/web_commands.h"

#include <QHostAddress>
#include <QPointer>

#include <algorithm>

// ---- Console ----

Console::Console(int id, QString name, QObject* parent)
    : QObject(parent)
    , m_id(id)
    , m_name(std::move(name))
    , m_timeoutSeconds(DashboardSession::DefaultTimeoutSeconds)
    , m_nex(std::make_unique<ConsoleProfile>(sectionOf(Settings::nex, id), Settings::xboxxml))
    , m_evo(std::make_unique<ConsoleProfile>(sectionOf(Settings::evo, id), Settings::xboxini))
{
    setObjectName(QStringLiteral("console.%1").arg(id));
    // Both profiles report through the console's own changed(), which make() in turn connects to
    // the list's listChanged().
    connect(m_nex.get(), &ConsoleProfile::changed, this, &Console::changed);
    connect(m_evo.get(), &ConsoleProfile::changed, this, &Console::changed);
}

Console::~Console()
{
    // The session and the web commands refer to the profiles: they go first.
    m_transfers.reset();
    m_web.reset();
    m_session.reset();
}

QString Console::sectionOf(const QString& base, int id)
{
    return id == 1 ? base : QStringLiteral("%1.%2").arg(base).arg(id);
}

DashboardSession& Console::session()
{
    if (!m_session) {
        m_session = std::make_unique<DashboardSession>(*m_evo, *m_nex);
        m_session->setTimeoutSeconds(m_timeoutSeconds);
        connect(m_session.get(), &DashboardSession::greeted, this,
                [this](DashboardSession::Dashboard, const QString& line) { noteFtp(line); });
    }
    return *m_session;
}

WebCommands& Console::web()
{
    if (!m_web) {
        m_web = std::make_unique<WebCommands>(*m_nex);
        connect(m_web.get(), &WebCommands::answered, this,
                [this](WebCommands::Page, const QString& failure, int status) { noteWeb(status, failure); });
    }
    return *m_web;
}

TransferEngine& Console::transfers()
{
    if (!m_transfers) {
        m_transfers = std::make_unique<TransferEngine>();
        m_transfers->setObjectName(QStringLiteral("Queue"));
        m_transfers->setSettings(m_transferSettings);
        if (m_engineSetup)
            m_engineSetup(*this, *m_transfers);
    }
    return *m_transfers;
}

void Console::noteFtp(const QString& greeting, const QString& failure)
{
    m_seen.ftpAt = QDateTime::currentDateTime();
    m_seen.ftpFailure = failure;
    if (failure.isEmpty())
        m_seen.ftpGreeting = greeting;
    emit seenChanged();
}

void Console::noteWeb(int status, const QString& failure)
{
    m_seen.webAt = QDateTime::currentDateTime();
    m_seen.webStatus = status;
    m_seen.webFailure = failure;
    emit seenChanged();
}

bool Console::isAt(const QHostAddress& address) const
{
    QString host = m_evo->values().address.trimmed();
    // "address:port"; an IPv6 address in brackets keeps its colons.
    if (host.startsWith(QLatin1Char('['))) {
        host = host.mid(1, host.indexOf(QLatin1Char(']')) - 1);
    } else if (host.count(QLatin1Char(':')) == 1) {
        host = host.section(QLatin1Char(':'), 0, 0);
    }
    const QHostAddress own(host);
    return !own.isNull() && own.isEqual(address, QHostAddress::ConvertV4MappedToIPv4);
}

bool Console::hasQueuedJobs() const
{
    return m_transfers && (m_transfers->isBusy());
}

void Console::closeConnections()
{
    emit connectionsClosing();
    if (m_session)
        m_session->disconnectBoth();
    if (m_transfers) {
        m_transfers->stopAsking();
        m_transfers->disconnectAll();
    }
}

// ---- ConsoleList ----

namespace {

const QString OrderKey = QStringLiteral("order");
const QString CurrentKey = QStringLiteral("current");
// Pieces of the order read at most: more than the ids there can be.
constexpr int MaxOrderPieces = 1000;

QString nameKey(int id)
{
    return QStringLiteral("name.%1").arg(id);
}

// "order", "order.2", "order.3", ...
QString orderKey(int piece)
{
    return piece == 1 ? OrderKey : QStringLiteral("order.%1").arg(piece);
}

// The id in a name made of prefix and digits ("nex.12" with "nex."), in any letter case; 0 when
// it is no such name or the id is out of range.
int idIn(const QString& name, const QString& prefix)
{
    const QString text = name.trimmed();
    if (text.size() <= prefix.size() || !text.startsWith(prefix, Qt::CaseInsensitive))
        return 0;
    int id = 0;
    for (qsizetype i = prefix.size(); i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9') || id > ConsoleList::MaxId)
            return 0;
        id = id * 10 + (c.unicode() - '0');
    }
    return id >= 1 && id <= ConsoleList::MaxId ? id : 0;
}

// The ids the file has a name or a profile section for, ascending.
QList<int> idsInFile(const SettingsFile& settings)
{
    QSet<int> found;
    for (const QString& section : settings.sections()) {
        const int id = std::max(idIn(section, Settings::nex + QLatin1Char('.')),
                                idIn(section, Settings::evo + QLatin1Char('.')));
        if (id > 0)
            found.insert(id);
        else if (section.trimmed().compare(Settings::nex, Qt::CaseInsensitive) == 0
                 || section.trimmed().compare(Settings::evo, Qt::CaseInsensitive) == 0)
            found.insert(1);
    }
    for (const QString& key : settings.keys(ConsoleList::Section)) {
        if (const int id = idIn(key, QStringLiteral("name.")); id > 0)
            found.insert(id);
    }
    QList<int> ids(found.begin(), found.end());
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The ids of an order, in order: positive whole numbers, each once; anything else is left out.
QList<int> idsOf(const QString& text)
{
    QList<int> ids;
    QSet<int> seen;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int id = part.trimmed().toInt(&ok);
        if (ok && id > 0 && id <= ConsoleList::MaxId && !seen.contains(id)) {
            ids << id;
            seen.insert(id);
        }
    }
    return ids;
}

// The consoles the file lists, in order: the pieces of the order one after the other. An order
// that an earlier version wrote in one value too long to be read whole goes on with the
// consoles the file names or has sections for, by id (that is how such a list was made); its
// last id read may be cut short and is left to them. Empty when the file lists none.
QList<int> listedIds(const SettingsFile& settings)
{
    const QString first = settings.read(ConsoleList::Section, OrderKey);
    QString text = first;
    bool pieces = false;
    for (int n = 2; n <= MaxOrderPieces; ++n) {
        const QString piece = settings.read(ConsoleList::Section, orderKey(n));
        if (piece.isEmpty())
            break;
        text += QLatin1Char(',') + piece;
        pieces = true;
    }
    // An earlier version wrote the order of a long list in one value, which reads back cut.
    const bool cut = !pieces && first.size() >= IniFile::MaxValueLength;
    if (!cut)
        return idsOf(text);
    if (!text.endsWith(QLatin1Char(',')))
        text.truncate(text.lastIndexOf(QLatin1Char(',')) + 1);
    QList<int> ids = idsOf(text);
    const QSet<int> read(ids.begin(), ids.end());
    for (const int id : idsInFile(settings)) {
        if (!read.contains(id))
            ids << id;
    }
    return ids;
}

// The order in pieces of whole ids, each at most OrderPieceLength characters.
QStringList orderPieces(const QList<int>& ids)
{
    QStringList pieces;
    QString piece;
    for (const int id : ids) {
        const QString text = QString::number(id);
        if (!piece.isEmpty() && piece.size() + 1 + text.size() > ConsoleList::OrderPieceLength) {
            pieces << piece;
            piece.clear();
        }
        if (!piece.isEmpty())
            piece += QLatin1Char(',');
        piece += text;
    }
    if (!piece.isEmpty())
        pieces << piece;
    return pieces;
}

// A name as the list keeps it: without blanks around it, and short enough to be read back whole.
QString keptName(const QString& name, qsizetype maxLength = ConsoleList::MaxNameLength)
{
    QString text = name.trimmed();
    if (text.size() > maxLength) {
        qsizetype cut = maxLength;
        if (text.at(cut - 1).isHighSurrogate())
            --cut;
        text = text.left(cut).trimmed();
    }
    return text;
}

// One key written only when the file holds something else, so that an unchanged value keeps its bytes.
void writeIfChanged(SettingsFile& settings, const QString& section, const QString& key, const QString& value)
{
    if (settings.read(section, key) != value)
        settings.write(section, key, value);
}

void saveProfile(SettingsFile& settings, const ConsoleProfile& profile)
{
    const ConsoleProfile::Values& v = profile.values();
    const QString& section = profile.section();
    writeIfChanged(settings, section, Settings::xboxip, v.address);
    writeIfChanged(settings, section, Settings::xboxuser, v.user);
    // A password sealed with another key stays as it is stored until one is typed; one that
    // opens to the same text keeps its seal.
    if (!profile.unopenedPassword().isEmpty() && v.password.isEmpty()) {
        writeIfChanged(settings, section, Settings::xboxpass, profile.unopenedPassword());
    } else if (!settings.unopenedPassword(section, Settings::xboxpass).isEmpty()
               || settings.readPassword(section, Settings::xboxpass) != v.password) {
        if (v.password.isEmpty())
            settings.write(section, Settings::xboxpass, QString());
        else
            settings.writePassword(section, Settings::xboxpass, v.password);
    }
    writeIfChanged(settings, section, profile.directoryKey(), v.directory);
    writeIfChanged(settings, section, Settings::compsip, v.computerIp);
}

} // namespace

ConsoleList::ConsoleList(QObject* parent)
    : QObject(parent)
    , m_timeoutSeconds(DashboardSession::DefaultTimeoutSeconds)
{
    // Console 1 exists from the start, so m_current points to a console even when load() is never
    // called.
    m_current = make(1, defaultName(1));
    m_consoles << m_current;
}

ConsoleList::~ConsoleList()
{
    // The consoles are children; they are deleted with the list (those removed and not yet
    // deleted too).
}

QString ConsoleList::defaultName(int id)
{
    return QStringLiteral("Console %1").arg(id);
}

Console* ConsoleList::make(int id, const QString& name)
{
    auto* console = new Console(id, name, this);
    console->m_timeoutSeconds = m_timeoutSeconds;
    console->m_transferSettings = m_transferSettings;
    console->m_engineSetup = m_engineSetup;
    connect(console, &Console::changed, this, &ConsoleList::listChanged);
    m_nextId = std::max(m_nextId, id + 1);
    m_usedIds.insert(id);
    return console;
}

int ConsoleList::freeId() const
{
    if (m_nextId <= MaxId)
        return m_nextId;
    // Past the last id: the lowest one nothing has had.
    for (int id = 2; id <= MaxId; ++id) {
        if (!m_usedIds.contains(id))
            return id;
    }
    return MaxId; // not reached: a list never holds that many
}

void ConsoleList::load(const SettingsFile& settings)
{
    QList<int> ids = listedIds(settings);
    if (ids.isEmpty())
        ids << 1;
    m_usedIds.clear();
    // A new console's sections must not land on what the file keeps of a console it does not
    // list (an earlier version's save of a list it could not read whole left such).
    for (const int id : idsInFile(settings)) {
        m_usedIds.insert(id);
        m_nextId = std::max(m_nextId, id + 1);
    }
    QList<Console*> loaded;
    QSet<QString> names; // case-folded
    for (const int id : std::as_const(ids)) {
        QString name = keptName(settings.read(Section, nameKey(id)));
        if (name.isEmpty() || names.contains(name.toCaseFolded()))
            name = defaultName(id);
        // A default name may clash with a name given to another console: then the id alone tells them apart.
        while (names.contains(name.toCaseFolded()))
            name += QLatin1Char('\'');
        names.insert(name.toCaseFolded());
        Console* console = make(id, name);
        console->nexProfile().load(settings);
        console->evoProfile().load(settings);
        loaded << console;
    }
    Console* current = nullptr;
    bool ok = false;
    const int currentId = settings.read(Section, CurrentKey).trimmed().toInt(&ok);
    for (Console* console : std::as_const(loaded)) {
        if (ok && console->id() == currentId)
            current = console;
    }
    if (!current)
        current = loaded.first();

    const QList<Console*> old = m_consoles;
    m_consoles = loaded;
    m_removedIds.clear();
    const bool currentMoved = current != m_current;
    m_current = current;
    for (Console* console : old) {
        console->closeConnections();
        console->deleteLater();
    }
    if (currentMoved)
        emit currentChanged(m_current);
    emit listChanged();
}

void ConsoleList::save(SettingsFile& settings) const
{
    save(settings, Profiles::All);
}

void ConsoleList::saveList(SettingsFile& settings) const
{
    save(settings, Profiles::Unlisted);
}

void ConsoleList::save(SettingsFile& settings, Profiles profiles) const
{
    // The consoles the file lists (console 1 alone when it lists none).
    QList<int> listed = listedIds(settings);
    if (listed.isEmpty())
        listed << 1;
    const QSet<int> listedSet(listed.begin(), listed.end());
    QSet<int> here;
    for (const Console* console : m_consoles)
        here.insert(console->id());
    // Only the sections of consoles this list held go: those of a console it never loaded are
    // another copy's, or were left by an earlier version, and stay.
    for (const int id : m_removedIds) {
        if (here.contains(id))
            continue;
        settings.removeSection(Console::sectionOf(Settings::nex, id));
        settings.removeSection(Console::sectionOf(Settings::evo, id));
    }
    for (const Console* console : m_consoles) {
        if (profiles == Profiles::Unlisted && listedSet.contains(console->id()))
            continue;
        saveProfile(settings, console->nexProfile());
        saveProfile(settings, console->evoProfile());
    }
    // Consoles the file lists that this list never held: another copy of the program added
    // them since the load. They stay in the list after this list's own, with their names.
    QList<int> others;
    for (const int id : std::as_const(listed)) {
        if (!here.contains(id) && !m_removedIds.contains(id))
            others << id;
    }
    const bool single = m_consoles.size() == 1 && m_consoles.first()->id() == 1
                        && m_consoles.first()->name() == defaultName(1) && others.isEmpty();
    if (single) {
        settings.removeSection(Section);
        return;
    }
    QList<int> order;
    for (const Console* console : m_consoles)
        order << console->id();
    order += others;
    const QStringList pieces = orderPieces(order);
    QList<std::pair<QString, QString>> keys;
    for (qsizetype i = 0; i < pieces.size(); ++i)
        keys.append({orderKey(int(i) + 1), pieces.at(i)});
    keys.append({CurrentKey, QString::number(m_current->id())});
    for (const Console* console : m_consoles)
        keys.append({nameKey(console->id()), console->name()});
    for (const int id : std::as_const(others)) {
        const QString name = settings.read(Section, nameKey(id));
        if (!name.isEmpty())
            keys.append({nameKey(id), name});
    }
    // The section is written anew only when it says something else, and then whole, so that
    // the names of removed consoles and order pieces no longer needed go with them.
    bool same = settings.read(Section, orderKey(int(pieces.size()) + 1)).isEmpty();
    for (const auto& [key, value] : keys)
        same = same && settings.read(Section, key) == value;
    for (const int id : m_removedIds)
        same = same && settings.read(Section, nameKey(id)).isEmpty();
    if (same)
        return;
    settings.writeSection(Section, keys);
}

Console* ConsoleList::byId(int id) const
{
    for (Console* console : m_consoles) {
        if (console->id() == id)
            return console;
    }
    return nullptr;
}

Console* ConsoleList::byName(const QString& name) const
{
    // Only the wanted name needs trimming: load(), add() and rename() store names already trimmed.
    const QString wanted = name.trimmed();
    for (Console* console : m_consoles) {
        if (console->name().compare(wanted, Qt::CaseInsensitive) == 0)
            return console;
    }
    return nullptr;
}

void ConsoleList::setCurrent(Console* console)
{
    // The membership test turns away a console that was removed but not yet deleted, so m_current
    // stays one of m_consoles.
    if (!console || console == m_current || !m_consoles.contains(console))
        return;
    m_current = console;
    emit currentChanged(m_current);
}

// The exception lets rename() change just the letter case of a console's own name.
bool ConsoleList::isTaken(const QString& name, const Console* except) const
{
    const Console* found = byName(name);
    return found && found != except;
}

QString ConsoleList::freeName() const
{
    // Starts past the number of consoles and counts up. With "Console 1" and "Console 3" it tries
    // 3, finds it taken and gives "Console 4". The number is part of the name only and need not
    // equal the id.
    for (int n = int(m_consoles.size()) + 1;; ++n) {
        const QString name = defaultName(n);
        if (!isTaken(name, nullptr))
            return name;
    }
}

Console* ConsoleList::add(const QString& name)
{
    const QString wanted = keptName(name);
    Console* console = make(freeId(), wanted.isEmpty() || isTaken(wanted, nullptr) ? freeName() : wanted);
    m_consoles << console;
    emit listChanged();
    return console;
}

Console* ConsoleList::duplicate(Console* console)
{
    const int at = indexOf(console);
    if (at < 0)
        return nullptr;
    // Room for " copy 99999" within the longest name.
    const QString base = keptName(console->name(), MaxNameLength - 11);
    QString name = base + QStringLiteral(" copy");
    for (int n = 2; isTaken(name, nullptr); ++n)
        name = base + QStringLiteral(" copy %1").arg(n);
    Console* copy = make(freeId(), name);
    copy->nexProfile().setValues(console->nexProfile().values());
    copy->evoProfile().setValues(console->evoProfile().values());
    m_consoles.insert(at + 1, copy);
    emit listChanged();
    return copy;
}

bool ConsoleList::rename(Console* console, const QString& name)
{
    const QString wanted = keptName(name);
    if (!m_consoles.contains(console) || wanted.isEmpty() || isTaken(wanted, console))
        return false;
    if (console->m_name != wanted) {
        console->m_name = wanted;
        emit console->changed();
    }
    return true;
}

void ConsoleList::move(int from, int to)
{
    if (from < 0 || from >= count() || to < 0 || to >= count() || from == to)
        return;
    m_consoles.move(from, to);
    emit listChanged();
}

bool ConsoleList::remove(Console* console)
{
    const int at = indexOf(console);
    if (at < 0 || !refusalOf(console).isEmpty())
        return false;
    m_consoles.removeAt(at);
    m_removedIds << console->id();
    emit consoleRemoved(console);
    console->closeConnections();
    QObject::disconnect(console, nullptr, this, nullptr);
    console->deleteLater();
    if (console == m_current) {
        m_current = m_consoles.at(std::max(0, at - 1));
        emit currentChanged(m_current);
    }
    emit listChanged();
    return true;
}

QString ConsoleList::refusalOf(const Console* console) const
{
    if (m_consoles.size() == 1)
        return QStringLiteral("\"%1\" is the only console; the list keeps at least one").arg(console->name());
    if (console->hasTransfers() && console->m_transfers->isWalking())
        return QStringLiteral("\"%1\" is being sent files (they are still being read from this PC); it can be removed "
                              "once they are queued and done, or taken out of the queue")
            .arg(console->name());
    if (console->hasQueuedJobs())
        return QStringLiteral("\"%1\" has transfers queued; it can be removed once they are done or taken out of the "
                              "queue")
            .arg(console->name());
    return {};
}

void ConsoleList::setEngineSetup(std::function<void(Console&, TransferEngine&)> setup)
{
    m_engineSetup = std::move(setup);
    for (Console* console : std::as_const(m_consoles)) {
        console->m_engineSetup = m_engineSetup;
        if (console->hasTransfers() && m_engineSetup)
            m_engineSetup(*console, *console->m_transfers);
    }
}

void ConsoleList::setTimeoutSeconds(int seconds)
{
    m_timeoutSeconds = seconds;
    for (Console* console : std::as_const(m_consoles)) {
        // Kept in the console too, for a session made later. hasSession() is asked first because
        // session() would create one.
        console->m_timeoutSeconds = seconds;
        if (console->hasSession())
            console->session().setTimeoutSeconds(seconds);
    }
}

void ConsoleList::setTransferSettings(const TransferSettings& settings)
{
    m_transferSettings = settings;
    for (Console* console : std::as_const(m_consoles)) {
        console->m_transferSettings = settings;
        // Only an existing queue is told; transfers() would otherwise make one for every console.
        if (console->hasTransfers())
            console->transfers().setSettings(settings);
    }
}

void ConsoleList::disconnectAll()
{
    for (Console* console : std::as_const(m_consoles))
        console->closeConnections();
}
