#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

// Access to one INI file in the form the Windows profile functions read and write.
// Every call sees the file as it is at the moment of the call, whoever changed it. A parse is
// reused, by every IniFile of the path, only while the file is unchanged; nothing is buffered.
class IniFile
{
public:
    explicit IniFile(QString path);
    const QString& path() const { return m_path; }

    // The longest value a read returns.
    static constexpr qsizetype MaxValueLength = 2047;

    // The stored value, or defaultValue when the file, section or key is missing.
    // Values longer than MaxValueLength characters are cut to it.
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
    // Takes every section of this name out and writes it anew at the end of the file with these
    // keys (of distinct names) in this order, in one save: the bytes that removeSection and one
    // writeString per key would leave, without a save for each. Throws as writeString does.
    void writeSection(const QString& section, const QList<std::pair<QString, QString>>& keys);

    // The sections of the file, each name once as the file first spells it, in file order; only
    // those a read can reach.
    QStringList sectionNames() const;
    // The key names in the section a read of it looks in, as the file spells them, in file order.
    QStringList keyNames(const QString& section) const;

private:
    QString m_path;
};
