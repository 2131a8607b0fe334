#include "platform/desktop/launcher_entry.h"

#include "platform/desktop/desktop_bus.h"

#include <QDBusMessage>

LauncherEntry::LauncherEntry(DesktopBus& bus, const QString& desktopFile)
    : m_bus(bus)
    , m_uri(QStringLiteral("application://") + desktopFile)
{
}

void LauncherEntry::show(const State& state)
{
    if (m_sent && state == m_state)
        return;
    std::optional<QDBusConnection> bus = m_bus.session();
    if (!bus)
        return;
    m_state = state;
    m_sent = true;
    QVariantMap properties;
    properties.insert(QStringLiteral("progress-visible"), state.progressVisible);
    properties.insert(QStringLiteral("progress"), state.progress);
    properties.insert(QStringLiteral("count-visible"), state.countVisible);
    properties.insert(QStringLiteral("count"), state.count);
    properties.insert(QStringLiteral("urgent"), state.urgent);
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/com/quorvane/Remote"),
                                                     QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                     QStringLiteral("Update"));
    signal << m_uri << properties;
    bus->send(signal);
}
