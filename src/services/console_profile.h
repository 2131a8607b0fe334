#pragma once

#include "platform/ftp/ftp_client.h"

#include <QObject>
#include <QString>

class SettingsFile;

// How to reach one of the console's dashboards: the one place that answers it. Read from its
// section of the settings file at start; the options window that shows these values keeps them
// as the user types, so a connection made now uses what the fields read now.
class ConsoleProfile : public QObject
{
    Q_OBJECT
public:
    struct Values
    {
        QString address;    // "XBOX IP" as typed: a name or address, optionally ":port"
        QString user;
        QString password;
        QString directory;  // where the dashboard keeps its text file, ending with its own "/"
        QString computerIp; // "Computers IP"
        bool operator==(const Values&) const = default;
    };

    // section: "nex" or "evo"; directoryKey: "xboxxml" or "xboxini".
    ConsoleProfile(QString section, QString directoryKey, QObject* parent = nullptr);

    const QString& section() const { return m_section; }
    const QString& directoryKey() const { return m_directoryKey; }
    // The FTP port used when the address names none.
    static constexpr quint16 DefaultFtpPort = 21;

    void load(const SettingsFile& settings);
    // The stored text of a sealed password that could not be opened at load; empty otherwise.
    const QString& unopenedPassword() const { return m_unopenedPassword; }

    const Values& values() const { return m_values; }
    // How an FTP connection reaches this dashboard now: its address, user and password, active
    // mode and no trace (the caller sets what its own connection does differently).
    FtpEndpoint endpoint() const;
    void setValues(const Values& values);
    void setAddress(const QString& text);
    void setUser(const QString& text);
    void setPassword(const QString& text);
    void setDirectory(const QString& text);
    void setComputerIp(const QString& text);

signals:
    void changed();

private:
    void setField(QString Values::*field, const QString& text);

    QString m_section;
    QString m_directoryKey;
    Values m_values;
    QString m_unopenedPassword;
};
