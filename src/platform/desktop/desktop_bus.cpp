#include "platform/desktop/desktop_bus.h"

#include <QFileInfo>
#include <QtGlobal>
#include <atomic>

namespace {
std::atomic<int> serial{0};

QString socketAddress(const QString& path)
{
    return QFileInfo(path).exists() ? QStringLiteral("unix:path=") + path : QString();
}
} // namespace

DesktopBus::DesktopBus()
{
    const int n = ++serial;
    m_session.name = QStringLiteral("qr-session-%1").arg(n);
    m_system.name = QStringLiteral("qr-system-%1").arg(n);
}

DesktopBus::~DesktopBus()
{
    for (Bus* bus : {&m_session, &m_system}) {
        if (bus->connection) {
            bus->connection.reset();
            QDBusConnection::disconnectFromBus(bus->name);
        }
    }
}

QString DesktopBus::sessionAddress()
{
    const QString set = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!set.isEmpty())
        return set;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return runtime.isEmpty() ? QString() : socketAddress(runtime + QStringLiteral("/bus"));
}

QString DesktopBus::systemAddress()
{
    const QString set = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    return !set.isEmpty() ? set : socketAddress(QStringLiteral("/run/dbus/system_bus_socket"));
}

std::optional<QDBusConnection> DesktopBus::reach(Bus& bus, const QString& address)
{
    if (bus.tried)
        return bus.connection;
    bus.tried = true;
    if (address.isEmpty())
        return std::nullopt;
    QDBusConnection connection = QDBusConnection::connectToBus(address, bus.name);
    if (!connection.isConnected()) {
        QDBusConnection::disconnectFromBus(bus.name);
        return std::nullopt;
    }
    bus.connection = connection;
    return bus.connection;
}

std::optional<QDBusConnection> DesktopBus::session()
{
    return reach(m_session, sessionAddress());
}

std::optional<QDBusConnection> DesktopBus::system()
{
    return reach(m_system, systemAddress());
}
