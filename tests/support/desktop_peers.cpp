/*
 * Runs a private dbus-daemon for a test and puts recording objects on it where the program expects
 * the desktop's services. PrivateBus::start() writes the bus configuration, launches the daemon,
 * reads the address it prints and opens a named connection; recorders are registered on that
 * connection, so start() has to succeed first. Calls from the bus arrive as slot calls, which
 * store their arguments in public lists and answer with ids, cookies or descriptors. Qt delivers
 * them through the event loop of the recorder's thread, so a test has to keep that loop turning
 * while it waits.
 */
#include "desktop_peers.h"

#include <QDBusConnectionInterface>
#include <QFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {
// Gives each bus its own connection name: Qt hands back the existing connection for a name it
// already knows, so a repeated name could lead to another bus.
int connectionSerial = 0;
}

PrivateBus::PrivateBus() = default;

PrivateBus::~PrivateBus()
{
    stop();
}

// A failure leaves its reason in m_error. A daemon launched before the failure keeps running until
// stop() or the destructor.
bool PrivateBus::start()
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) {
        m_error = QStringLiteral("dbus-daemon is not installed (Debian package dbus-daemon)");
        return false;
    }
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = file.errorString();
        return false;
    }
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig>\n"
                              "  <type>session</type>\n"
                              "  <listen>unix:dir=%1</listen>\n"
                              "  <auth>EXTERNAL</auth>\n"
                              "  <policy context=\"default\">\n"
                              "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                              "    <allow eavesdrop=\"true\"/>\n"
                              "    <allow own=\"*\"/>\n"
                              "  </policy>\n"
                              "</busconfig>\n")
                   .arg(m_dir.path())
                   .toUtf8());
    // Closing flushes the text, which must be on disk before the daemon reads it.
    file.close();
    // Without --nofork the daemon would leave this process, and stop() could not end it.
    m_daemon.start(daemon, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                            QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(5000)) {
        m_error = m_daemon.errorString();
        return false;
    }
    QByteArray line;
    // The address may come in pieces, so reading goes on to the newline. The 5 seconds apply to
    // each wait, not to the whole loop.
    while (!line.contains('\n') && m_daemon.waitForReadyRead(5000))
        line += m_daemon.readAllStandardOutput();
    m_address = QString::fromUtf8(line).trimmed();
    if (m_address.isEmpty()) {
        m_error = QStringLiteral("dbus-daemon gave no address: ") + QString::fromUtf8(m_daemon.readAllStandardError());
        return false;
    }
    m_connectionName = QStringLiteral("test-recorders-%1").arg(++connectionSerial);
    if (!connection().isConnected()) {
        m_error = QStringLiteral("cannot connect to the private bus at ") + m_address;
        return false;
    }
    return true;
}

// Does nothing for a bus that was not started or is already stopped. The connection is dropped
// while the daemon still runs.
void PrivateBus::stop()
{
    if (!m_connectionName.isEmpty()) {
        QDBusConnection::disconnectFromBus(m_connectionName);
        m_connectionName.clear();
    }
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(3000))
            m_daemon.kill();
        m_daemon.waitForFinished(3000);
    }
}

// The first call, made in start(), opens the connection; later ones get the same one by its name.
QDBusConnection PrivateBus::connection() const
{
    return QDBusConnection::connectToBus(m_address, m_connectionName);
}

// The object goes on the bus before the name is claimed, so a client that sees the service appear
// finds the object in place. Slot names become the D-Bus method names.
static bool exportAs(QDBusConnection connection, QObject* object, const QString& service, const QString& path)
{
    return connection.registerObject(path, object, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
        && connection.registerService(service);
}

bool NotificationsRecorder::registerOn(QDBusConnection connection)
{
    return exportAs(connection, this, QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"));
}

// A call that replaces a notification still gets a new id: the first call returns 1, the second 2.
uint NotificationsRecorder::Notify(const QString& application, uint, const QString& icon, const QString& summary,
                                   const QString& body, const QStringList& actions, const QVariantMap& hints, int)
{
    calls.append({application, icon, summary, body, actions, hints, m_next});
    return m_next++;
}

QStringList NotificationsRecorder::GetCapabilities()
{
    return {QStringLiteral("actions"), QStringLiteral("body")};
}

// Reason 3 means closed by this call in the notification specification.
void NotificationsRecorder::CloseNotification(uint id)
{
    emit NotificationClosed(id, 3);
}

void NotificationsRecorder::click(uint id, const QString& action)
{
    emit ActionInvoked(id, action);
}

// Looks up each cookie in the released list, so a repeated or unknown release changes nothing:
// with 100 and 101 taken and 100 released twice, the result is 1.
int CookieInhibitRecorder::held() const
{
    int n = 0;
    for (const Call& c : inhibits)
        n += released.contains(c.cookie) ? 0 : 1;
    return n;
}

uint CookieInhibitRecorder::take(const QString& application, const QString& reason, uint flags)
{
    inhibits.append({application, reason, flags, m_next});
    return m_next++;
}

bool GnomeSessionRecorder::registerOn(QDBusConnection connection)
{
    return exportAs(connection, this, QStringLiteral("org.gnome.SessionManager"), QStringLiteral("/org/gnome/SessionManager"));
}

uint GnomeSessionRecorder::Inhibit(const QString& application, uint, const QString& reason, uint flags)
{
    return take(application, reason, flags);
}

void GnomeSessionRecorder::Uninhibit(uint cookie)
{
    give(cookie);
}

bool PowerManagementRecorder::registerOn(QDBusConnection connection)
{
    return exportAs(connection, this, QStringLiteral("org.freedesktop.PowerManagement"),
                    QStringLiteral("/org/freedesktop/PowerManagement/Inhibit"));
}

// This interface has no flags, so 0 is recorded.
uint PowerManagementRecorder::Inhibit(const QString& application, const QString& reason)
{
    return take(application, reason, 0);
}

void PowerManagementRecorder::UnInhibit(uint cookie)
{
    give(cookie);
}

LogindRecorder::~LogindRecorder()
{
    for (int fd : m_readEnds)
        ::close(fd);
}

bool LogindRecorder::registerOn(QDBusConnection connection)
{
    return exportAs(connection, this, QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"));
}

// The call is recorded even when no pipe can be made; held() does not count it then. O_CLOEXEC
// keeps programs the test starts from inheriting an end and so holding the lock open.
QDBusUnixFileDescriptor LogindRecorder::Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode)
{
    inhibits.append({what, who, why, mode});
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return {};
    m_readEnds << ends[0];
    // The reply carries a copy; ours is closed at once, so only the program holds the lock.
    QDBusUnixFileDescriptor lock(ends[1]);
    ::close(ends[1]);
    return lock;
}

// Polls without waiting. A read end reports POLLHUP once no write end is open: of three locks with
// one closed, 2 are held.
int LogindRecorder::held() const
{
    int n = 0;
    for (int fd : m_readEnds) {
        pollfd p{fd, POLLIN, 0};
        const bool hungUp = ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
        n += hungUp ? 0 : 1;
    }
    return n;
}

// The empty service and path match any sender and any object, so the program's bus name need not
// be known.
bool LauncherEntryRecorder::listenOn(QDBusConnection connection)
{
    return connection.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"),
                              this, SLOT(Update(QString, QVariantMap)));
}

void LauncherEntryRecorder::Update(const QString& uri, const QVariantMap& properties)
{
    updates.append({uri, properties});
}
