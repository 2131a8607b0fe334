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
    // Collected whole and set once, so a load raises at most one changed().
    Values v;
    v.address = settings.read(m_section, Settings::xboxip);
    v.user = settings.read(m_section, Settings::xboxuser);
    // A sealed password that does not open here (its key is gone) is kept as stored, not used.
    m_unopenedPassword = settings.unopenedPassword(m_section, Settings::xboxpass);
    // When the stored password does not open, v.password stays empty and saveProfile() can tell
    // that none has been typed.
    if (m_unopenedPassword.isEmpty())
        v.password = settings.readPassword(m_section, Settings::xboxpass);
    v.directory = settings.read(m_section, m_directoryKey);
    v.computerIp = settings.read(m_section, Settings::compsip);
    setValues(v);
}

void ConsoleProfile::setValues(const Values& values)
{
    // Equal values raise no signal, so writing back what is already there does not set off another
    // round of updates.
    if (values == m_values)
        return;
    m_values = values;
    emit changed();
}

void ConsoleProfile::setField(QString Values::*field, const QString& text)
{
    // Works on a copy, because setValues() needs the old m_values to compare with.
    Values v = m_values;
    v.*field = text;
    setValues(v);
}

void ConsoleProfile::setAddress(const QString& text) { setField(&Values::address, text); }
void ConsoleProfile::setUser(const QString& text) { setField(&Values::user, text); }
void ConsoleProfile::setPassword(const QString& text) { setField(&Values::password, text); }
void ConsoleProfile::setDirectory(const QString& text) { setField(&Values::directory, text); }
void ConsoleProfile::setComputerIp(const QString& text) { setField(&Values::computerIp, text); }

FtpEndpoint ConsoleProfile::endpoint() const
{
    FtpEndpoint e;
    e.host = m_values.address;
    e.user = m_values.user;
    e.password = m_values.password;
    return e;
}
