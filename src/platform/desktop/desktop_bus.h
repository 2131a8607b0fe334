#pragma once

#include <QDBusConnection>
#include <QString>
#include <optional>

// The user's session bus and the system bus, reached the first time something asks (never at
// start-up) and only where a bus is there: a missing bus costs nothing and starts none (no
// autolaunch). Each object has connections of its own, closed with it.
class DesktopBus
{
public:
    DesktopBus();
    ~DesktopBus();
    DesktopBus(const DesktopBus&) = delete;
    DesktopBus& operator=(const DesktopBus&) = delete;

    // nullopt: no such bus, or it did not take the connection.
    std::optional<QDBusConnection> session();
    std::optional<QDBusConnection> system();

    // Where the buses are: DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus when it exists;
    // DBUS_SYSTEM_BUS_ADDRESS, else the standard socket when it exists. Empty: none.
    static QString sessionAddress();
    static QString systemAddress();

private:
    struct Bus
    {
        bool tried = false;
        QString name;
        std::optional<QDBusConnection> connection;
    };
    std::optional<QDBusConnection> reach(Bus& bus, const QString& address);

    Bus m_session;
    Bus m_system;
};
