#pragma once

#include <QString>
#include <QVariantMap>

class DesktopBus;

// The program's entry on the task bar or dock (com.canonical.Unity.LauncherEntry, read by
// Plasma, Ubuntu Dock, Dash to Dock and Plank): progress, a count and the urgent mark. Each
// change is one signal on the session bus; nothing is sent while nothing changed.
class LauncherEntry
{
public:
    // desktopFile: "quorvane-remote.desktop".
    LauncherEntry(DesktopBus& bus, const QString& desktopFile);

    struct State
    {
        bool progressVisible = false;
        double progress = 0; // 0 to 1
        bool countVisible = false;
        qint64 count = 0;
        bool urgent = false;
        bool operator==(const State&) const = default;
    };
    void show(const State& state);
    const State& state() const { return m_state; }

private:
    DesktopBus& m_bus;
    QString m_uri;
    State m_state;
    bool m_sent = false;
};
