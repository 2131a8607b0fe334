#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include "transfer/transfer_engine.h"

#include <functional>
#include <memory>

class ConsoleProfile;
class QHostAddress;
class DashboardSession;
class SettingsFile;
class WebCommands;

// What was last heard of a console in this session: its FTP server's greeting and its neXgen
// web pages, each with when. Kept in memory only.
struct ConsoleSeen
{
    QString ftpGreeting;  // the greeting's first line of the last FTP server that greeted
    QDateTime ftpAt;      // when the FTP port was last tried; invalid: never
    QString ftpFailure;   // why that try failed; empty when it greeted
    int webStatus = 0;    // the last web answer's HTTP status; 0 when none came
    QDateTime webAt;      // when the web pages were last tried; invalid: never
    QString webFailure;   // why they did not answer; empty when they did
    bool ftpAnswered() const { return ftpAt.isValid() && ftpFailure.isEmpty(); }
    bool webAnswered() const { return webAt.isValid() && webFailure.isEmpty(); }
};

// One console: its name, how to reach its two dashboards, and its own dashboard session, web
// commands and transfer queue, made the first time something asks for them.
//
// The id is stable for the console's life and names its sections in the settings file: console
// 1 keeps "nex" and "evo", as the settings file of a single console always had them; console n
// uses "nex.n" and "evo.n" with the same keys.
class Console : public QObject
{
    Q_OBJECT
public:
    Console(int id, QString name, QObject* parent = nullptr);
    ~Console() override;

    int id() const { return m_id; }
    const QString& name() const { return m_name; }
    ConsoleProfile& nexProfile() { return *m_nex; }
    ConsoleProfile& evoProfile() { return *m_evo; }
    const ConsoleProfile& nexProfile() const { return *m_nex; }
    const ConsoleProfile& evoProfile() const { return *m_evo; }
    // Made on first use, with the answer time limit the list gives its consoles.
    DashboardSession& session();
    WebCommands& web();
    // Its own queue, moved by its own workers within the list's transfer settings (maxtransfers
    // per console), so that several consoles' files move side by side and a console that drops
    // fails and retries only its own items. The caller gives it its endpoint.
    TransferEngine& transfers();
    bool hasSession() const { return m_session != nullptr; }
    bool hasTransfers() const { return m_transfers != nullptr; }
    // Jobs for it are waiting, moving, or being walked to be queued.
    bool hasQueuedJobs() const;
    // Closes both dashboard connections and every transfer worker's; the queue asks nobody any more.
    void closeConnections();

    // "nex" or "evo" for console 1, "nex.<id>" or "evo.<id>" for the others.
    static QString sectionOf(const QString& base, int id);

    // What was last heard of it. Its dashboard session and web commands tell their answers here
    // on their own; a scan or another connection tells through noteFtp() and noteWeb().
    const ConsoleSeen& seen() const { return m_seen; }
    // greeting: the greeting's first line; failure: why no greeting came (empty when one did).
    void noteFtp(const QString& greeting, const QString& failure = QString());
    // status: the HTTP status (0: none); failure: why the pages did not answer (empty when they did).
    void noteWeb(int status, const QString& failure = QString());
    // Whether address (with or without a port) is where this console's EvolutionX FTP server is.
    bool isAt(const QHostAddress& address) const;

signals:
    // The name or a profile value changed.
    void changed();
    // Something new was heard of it (seen()).
    void seenChanged();
    // closeConnections() runs: a connection made for it outside its session and queue (a
    // dashboard action's, console_actions.h) closes too, so that no wait outlives the console.
    void connectionsClosing();

private:
    friend class ConsoleList;
    int m_id;
    QString m_name;
    int m_timeoutSeconds;
    TransferSettings m_transferSettings;
    ConsoleSeen m_seen;
    std::unique_ptr<ConsoleProfile> m_nex;
    std::unique_ptr<ConsoleProfile> m_evo;
    std::unique_ptr<DashboardSession> m_session;
    std::unique_ptr<WebCommands> m_web;
    std::unique_ptr<TransferEngine> m_transfers;
    // Called on the engine when it is made (ConsoleTransfers binds it there); set by the list.
    std::function<void(Console&, TransferEngine&)> m_engineSetup;
};

// The consoles in the user's order and the current one, the one windows act on at the moment of
// use. There is always at least one console, and there may be any number.
//
// In the settings file, section "consoles" holds the order ("order=1,3,2"), the current console
// ("current=3") and the names ("name.3=Bedroom"); each console's profiles are in its own two
// sections (Console::sectionOf). A list of the one console 1 under its default name writes no
// "consoles" section, so a settings file of a single console stays as it was. No value of the
// section comes near the 2,047 characters a read of settings.ini returns: an order longer than
// OrderPieceLength goes on in "order.2", "order.3", ..., each piece whole ids, and a name is at
// most MaxNameLength characters.
class ConsoleList : public QObject
{
    Q_OBJECT
public:
    explicit ConsoleList(QObject* parent = nullptr);
    ~ConsoleList() override;

    // Replaces the list with the file's. Without a "consoles" section: console 1 alone. An order
    // that an earlier version wrote in one value longer than a read returns is completed from
    // the consoles the file has names or sections for, in the order of their ids.
    void load(const SettingsFile& settings);
    // Writes the list: the "consoles" section, each console's profile keys where they differ from
    // the file (a password is sealed anew only when it changed), and takes out the sections of
    // the consoles removed since the load. Every other section and line stays as it was: the
    // sections of a console this list never held are never touched, and one that the file lists
    // (another copy of the program added it since the load) stays listed, with its name.
    void save(SettingsFile& settings) const;
    // The same for a change of the list alone (a console added, duplicated, renamed, removed,
    // made current): the profiles of consoles the file already lists stay as the file has them,
    // so what is typed in an options window still reaches the file through its Save only. A
    // console the file does not list yet gets its profiles written.
    void saveList(SettingsFile& settings) const;

    int count() const { return int(m_consoles.size()); }
    Console* at(int index) const { return m_consoles.at(index); }
    int indexOf(const Console* console) const { return int(m_consoles.indexOf(const_cast<Console*>(console))); }
    Console* byId(int id) const;
    // By name, in any letter case; nullptr when none is called that.
    Console* byName(const QString& name) const;
    Console* current() const { return m_current; }
    void setCurrent(Console* console);

    // A new console at the end, with empty profiles; a name that is taken or empty gets a free
    // "Console <n>". Its id is one that no console of the list and no section or name of the
    // file at the load has.
    Console* add(const QString& name = QString());
    // A copy of a console's profiles under a new name, right after it.
    Console* duplicate(Console* console);
    // Renames; returns false (and leaves the name) when another console has that name or the
    // name is empty.
    bool rename(Console* console, const QString& name);
    void move(int from, int to);
    // Takes a console out: its connections are closed and it is deleted from the event loop, so
    // that whatever waits on them ends first. The last console, and one with queued jobs
    // (Console::hasQueuedJobs(), a walk of local folders included), is not removed (returns
    // false; refusalOf() says why).
    // When it was the current one, the console before it becomes current.
    bool remove(Console* console);
    // Why remove() refuses this console; empty when it would not.
    QString refusalOf(const Console* console) const;
    // Called for every console's engine when it is made, and now for those made already.
    void setEngineSetup(std::function<void(Console&, TransferEngine&)> setup);

    // The answer time limit of every console's dashboard session, made or to be made.
    void setTimeoutSeconds(int seconds);
    // How every console's queue moves files (settings.ini [browser]), made or to be made.
    void setTransferSettings(const TransferSettings& settings);
    // Closes every console's dashboard connections.
    void disconnectAll();

    static QString defaultName(int id);
    static inline const QString Section = QStringLiteral("consoles");
    // The longest piece of the order in one key; a list of up to 250 consoles needs one.
    static constexpr qsizetype OrderPieceLength = 1000;
    // Longer names are cut (add, rename).
    static constexpr qsizetype MaxNameLength = 200;
    // Ids run from 1 to MaxId.
    static constexpr int MaxId = 99999;

signals:
    void currentChanged(Console* console);
    // A console was taken out of the list; it is deleted when the event loop next runs.
    void consoleRemoved(Console* console);
    // A console was added, removed, moved or renamed, or a profile of one changed.
    void listChanged();

private:
    enum class Profiles { All, Unlisted };
    void save(SettingsFile& settings, Profiles profiles) const;
    Console* make(int id, const QString& name);
    int freeId() const;
    QString freeName() const;
    bool isTaken(const QString& name, const Console* except) const;

    QList<Console*> m_consoles; // children of the list
    Console* m_current = nullptr;
    QList<int> m_removedIds; // whose sections the next save takes out
    QSet<int> m_usedIds;     // every console's id since the load, and every id the file had a name or section for then
    int m_nextId = 2;        // ids are not used again, not even those of removed consoles
    int m_timeoutSeconds;
    TransferSettings m_transferSettings;
    std::function<void(Console&, TransferEngine&)> m_engineSetup;
};
