#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <utility>

class SettingsFile;

// Values of settings.ini as they were when the program started. A window that shows a setting
// it reads once shows this value, however late in the session the window is first opened.
class SettingsAtStart
{
public:
    // Reads the value of every key named, now.
    void take(const SettingsFile& settings, const QList<std::pair<QString, QString>>& keys);
    // Reads the value of a key that names a folder, now: kept when it names an existing folder,
    // taken as empty otherwise.
    void takeFolder(const SettingsFile& settings, const QString& section, const QString& key);
    // Reads the value of a key that holds a whole number, now: kept when it is a decimal number
    // from min to max, taken as fallback otherwise (missing, empty, text, out of range).
    void takeNumber(const SettingsFile& settings, const QString& section, const QString& key, int fallback, int min,
                    int max);
    // The value taken for section and key; only keys named to a take...() call have one.
    QString read(const QString& section, const QString& key) const;
    // The number taken for section and key; only keys named to takeNumber() have one.
    int readNumber(const QString& section, const QString& key) const;

private:
    QHash<std::pair<QString, QString>, QString> m_values;
};
