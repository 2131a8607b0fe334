#pragma once

#include <QString>

// Access to one INI file in the form the Windows profile functions read and write.
// Every call sees the file as it is at the moment of the call, whoever changed it. A parse is
// reused, by every IniFile of the path, only while the file is unchanged; nothing is buffered.
class IniFile
{
public:
    explicit IniFile(QString path);
    const QString& path() const { return m_path; }

    // The stored value, or defaultValue when the file, section or key is missing.
    // Values longer than 2047 characters are cut to 2047.
    QString readString(const QString& section, const QString& key, const QString& defaultValue = {}) const;
    // Replaces the value in place (or adds the key / section / file), keeping the file's mode
    // and owner. Saves of every running copy take turns through "<path>.lock". Throws
    // FileError("Unable to write to <path>...") when the system refuses, when the file has no
    // write bit (root included), or when another copy keeps the lock for more than a few seconds.
    void writeString(const QString& section, const QString& key, const QString& value);
    // Takes every section of this name out of the file, its header and all its lines up to the
    // next section; the rest of the file stays byte for byte. Nothing is written when there is
    // none. Throws as writeString does.
    void removeSection(const QString& section);

private:
    QString m_path;
};
