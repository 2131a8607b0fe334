#pragma once

// A private D-Bus bus of the test's own (Debian's dbus-daemon) and small recorders on it for the
// desktop's interfaces that the program talks to: notifications, the GNOME session manager's and
// logind's sleep locks, the older PowerManagement one, and the task-bar entries' signal.
//
//   PrivateBus bus;
//   QVERIFY2(bus.start(), qPrintable(bus.errorString()));
//   qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
//   NotificationsRecorder notifications;
//   QVERIFY(notifications.registerOn(bus.connection()));

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>
#include <memory>

class PrivateBus
{
public:
    PrivateBus();
    ~PrivateBus();
    bool start();
    void stop();
    QString address() const { return m_address; }
    QString errorString() const { return m_error; }
    // The recorders' own connection to the bus.
    QDBusConnection connection() const;

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QString m_error;
    QString m_connectionName;
};

class NotificationsRecorder : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call
    {
        QString application;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        uint id = 0;
    };
    bool registerOn(QDBusConnection connection);
    QList<Call> calls;
    // Sends ActionInvoked for a notification, as a click on it does.
    void click(uint id, const QString& action = QStringLiteral("default"));

public slots:
    uint Notify(const QString& application, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout);
    QStringList GetCapabilities();
    void CloseNotification(uint id);

signals:
    void ActionInvoked(uint id, const QString& action);
    void NotificationClosed(uint id, uint reason);

private:
    uint m_next = 1;
};

// org.gnome.SessionManager and org.freedesktop.PowerManagement.Inhibit: cookies.
class CookieInhibitRecorder : public QObject
{
    Q_OBJECT
public:
    struct Call
    {
        QString application;
        QString reason;
        uint flags = 0;
        uint cookie = 0;
    };
    QList<Call> inhibits;
    QList<uint> released;
    // Held now: inhibited and not released.
    int held() const;

protected:
    uint take(const QString& application, const QString& reason, uint flags);
    void give(uint cookie) { released << cookie; }

private:
    uint m_next = 100;
};

class GnomeSessionRecorder : public CookieInhibitRecorder
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.SessionManager")
public:
    bool registerOn(QDBusConnection connection);
public slots:
    uint Inhibit(const QString& application, uint toplevel, const QString& reason, uint flags);
    void Uninhibit(uint cookie);
};

class PowerManagementRecorder : public CookieInhibitRecorder
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.PowerManagement.Inhibit")
public:
    bool registerOn(QDBusConnection connection);
public slots:
    uint Inhibit(const QString& application, const QString& reason);
    void UnInhibit(uint cookie);
};

// logind's Inhibit: the lock is a descriptor, released when every copy of it is closed (by the
// program, or by its end).
class LogindRecorder : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    ~LogindRecorder() override;
    bool registerOn(QDBusConnection connection);
    struct Call
    {
        QString what;
        QString who;
        QString why;
        QString mode;
    };
    QList<Call> inhibits;
    // Locks given out whose descriptor is still open somewhere.
    int held() const;

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode);

private:
    QList<int> m_readEnds; // each lock's other end: it sees the hang-up when the lock is closed
};

// com.canonical.Unity.LauncherEntry's Update signals, as a dock receives them.
class LauncherEntryRecorder : public QObject
{
    Q_OBJECT
public:
    bool listenOn(QDBusConnection connection);
    struct Received
    {
        QString uri;
        QVariantMap properties;
    };
    QList<Received> updates;

public slots:
    void Update(const QString& uri, const QVariantMap& properties);
};
