/*
 * Copies chosen values out of the settings file into one hash and answers later reads from that
 * hash, so a key has to go through a take call before it is read.
 */
#include "services/settings_at_start.h"

#include "services/settings_file.h"

#include <QFileInfo>

void SettingsAtStart::take(const SettingsFile& settings, const QList<std::pair<QString, QString>>& keys)
{
    for (const auto& [section, key] : keys)
        m_values.insert({section, key}, settings.read(section, key));
}

void SettingsAtStart::takeFolder(const SettingsFile& settings, const QString& section, const QString& key)
{
    const QString folder = settings.read(section, key);
    m_values.insert({section, key}, !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString());
}

void SettingsAtStart::takeNumber(const SettingsFile& settings, const QString& section, const QString& key, int fallback,
                                 int min, int max)
{
    bool ok = false;
    const int number = settings.read(section, key).toInt(&ok, 10);
    // Stored as text so that read() and readNumber() share the hash. With fallback 2 and bounds 1
    // to 8, "12" parses but is out of range, and "2" is stored.
    m_values.insert({section, key}, QString::number(ok && number >= min && number <= max ? number : fallback));
}

QString SettingsAtStart::read(const QString& section, const QString& key) const
{
    const auto found = m_values.constFind({section, key});
    // A debug build stops here; otherwise an empty string comes back, which readNumber() turns
    // into 0.
    Q_ASSERT_X(found != m_values.cend(), "SettingsAtStart::read", "a key that was not taken at start");
    return found != m_values.cend() ? *found : QString();
}

int SettingsAtStart::readNumber(const QString& section, const QString& key) const
{
    return read(section, key).toInt();
}
