#include "services/console_profile.h"

#include "services/settings_file.h"

ConsoleProfile::ConsoleProfile(QString section, QString directoryKey, QObject* parent)
    : QObject(parent)
    , m_section(std::move(section))
    , m_directoryKey(std::move(directoryKey))
{
    setObjectName(m_section);
}

void ConsoleProfile::load(const SettingsFile& settings)
{
    Values v;
    v.address = settings.read(m_section, Settings::xboxip);
    v.user = settings.read(m_section, Settings::xboxuser);
    // A sealed password that does not open here (its key is gone) is kept as stored, not used.
    m_unopenedPassword = settings.unopenedPassword(m_section, Settings::xboxpass);
    if (m_unopenedPassword.isEmpty())
        v.password = settings.readPassword(m_section, Settings::xboxpass);
    v.directory = settings.read(m_section, m_directoryKey);
    v.computerIp = settings.read(m_section, Settings::compsip);
    setValues(v);
}

void ConsoleProfile::setValues(const Values& values)
{
    if (values == m_values)
        return;
    m_values = values;
    emit changed();
}

void ConsoleProfile::setAddress(const QString& text)
{
    Values v = m_values;
    v.address = text;
    setValues(v);
}

void ConsoleProfile::setUser(const QString& text)
{
    Values v = m_values;
    v.user = text;
    setValues(v);
}

void ConsoleProfile::setPassword(const QString& text)
{
    Values v = m_values;
    v.password = text;
    setValues(v);
}

void ConsoleProfile::setDirectory(const QString& text)
{
    Values v = m_values;
    v.directory = text;
    setValues(v);
}

void ConsoleProfile::setComputerIp(const QString& text)
{
    Values v = m_values;
    v.computerIp = text;
    setValues(v);
}
