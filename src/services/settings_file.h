#pragma once

#include "platform/profile/ini_file.h"
#include "platform/secret/secret_store.h"

// settings.ini as the windows use it: plain values and the sealed dashboard passwords.
class SettingsFile
{
public:
    SettingsFile(const QString& path, const QString& secretKeyDir);

    QString read(const QString& section, const QString& key) const;
    void write(const QString& section, const QString& key, const QString& value);
    // The section with all its keys taken out of the file.
    void removeSection(const QString& section);
    // The section written anew, at the end of the file, with these keys in this order, in one save.
    void writeSection(const QString& section, const QList<std::pair<QString, QString>>& keys);
    // The file's sections and one section's keys, as the file spells them (IniFile).
    QStringList sections() const;
    QStringList keys(const QString& section) const;
    QString readPassword(const QString& section, const QString& key) const;
    void writePassword(const QString& section, const QString& key, const QString& password);
    // The form writePassword() stores, for a writer that seals before it writes anything: throws
    // when the key cannot be used.
    QString sealPassword(const QString& password) const;
    // The stored text of a sealed password that does not open with this user's key; empty when
    // the value opens or was never sealed.
    QString unopenedPassword(const QString& section, const QString& key) const;
    const QString& path() const { return m_file.path(); }

private:
    IniFile m_file;
    SecretStore m_secrets;
};

// The sections and keys of settings.ini.
namespace Settings {
inline const QString nex = QStringLiteral("nex");
inline const QString evo = QStringLiteral("evo");
inline const QString theme = QStringLiteral("theme");
inline const QString message = QStringLiteral("message");
inline const QString news = QStringLiteral("news");
inline const QString ftp = QStringLiteral("ftp");
inline const QString xboxip = QStringLiteral("xboxip");
inline const QString xboxuser = QStringLiteral("xboxuser");
inline const QString xboxpass = QStringLiteral("xboxpass");
inline const QString xboxxml = QStringLiteral("xboxxml");
inline const QString xboxini = QStringLiteral("xboxini");
inline const QString compsip = QStringLiteral("compsip");
inline const QString currtheme = QStringLiteral("currtheme");
inline const QString showmessage = QStringLiteral("showmessage");
// The news account in section news; the user never sees these keys in a window.
inline const QString newsHost = QStringLiteral("host"); // a name or address, optionally "host:port"
inline const QString newsUser = QStringLiteral("user");
inline const QString newsPassword = QStringLiteral("password"); // sealed like the dashboard passwords
// In section ftp, edited by hand: how many seconds the console may take to answer (1 to 3600, else 30).
inline const QString timeout = QStringLiteral("timeout");
} // namespace Settings
