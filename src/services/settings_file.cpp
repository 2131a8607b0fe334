#include "services/settings_file.h"

SettingsFile::SettingsFile(const QString& path, const QString& secretKeyDir)
    : m_file(path)
    , m_secrets(secretKeyDir)
{
}

QString SettingsFile::read(const QString& section, const QString& key) const
{
    return m_file.readString(section, key, QString());
}

void SettingsFile::write(const QString& section, const QString& key, const QString& value)
{
    m_file.writeString(section, key, value);
}

void SettingsFile::removeSection(const QString& section)
{
    m_file.removeSection(section);
}

void SettingsFile::writeSection(const QString& section, const QList<std::pair<QString, QString>>& keys)
{
    m_file.writeSection(section, keys);
}

QStringList SettingsFile::sections() const
{
    return m_file.sectionNames();
}

QStringList SettingsFile::keys(const QString& section) const
{
    return m_file.keyNames(section);
}

QString SettingsFile::readPassword(const QString& section, const QString& key) const
{
    return m_secrets.open(read(section, key));
}

void SettingsFile::writePassword(const QString& section, const QString& key, const QString& password)
{
    write(section, key, sealPassword(password));
}

QString SettingsFile::sealPassword(const QString& password) const
{
    return m_secrets.seal(password);
}

QString SettingsFile::unopenedPassword(const QString& section, const QString& key) const
{
    const QString stored = read(section, key);
    // A sealed text that open() hands back unchanged counts as not opened and is returned as
    // stored; a text that is not sealed, or that opens to something else, gives an empty string.
    if (!SecretStore::looksSealed(stored) || m_secrets.open(stored) != stored)
        return QString();
    return stored;
}
