#pragma once

#include <QString>

// Seals passwords for the settings file under a per-user key that never leaves the user's
// configuration folder. Values that are not sealed (older files) are taken as they are.
class SecretStore
{
public:
    // keyDir: the folder that holds the key file; created 0700 with the key 0600 on first need.
    explicit SecretStore(QString keyDir);
    static QString defaultKeyDir();

    QString seal(const QString& plain) const;
    // The password for a stored value: the opened secret, or the value itself when it is not
    // in sealed form or cannot be opened.
    QString open(const QString& stored) const;
    static bool looksSealed(const QString& stored);

private:
    QString m_keyDir;
};
