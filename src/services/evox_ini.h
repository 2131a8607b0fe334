#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <optional>

class FtpClient;

// One key of the EvolutionX dashboard's evox.ini, read or changed in the file's own bytes. The file
// is Windows-1252 text as the INI editor reads it; a change touches the value's bytes alone, and
// every other byte (line ends, blanks around "=", comments, other keys, a last line without a
// line end) stays as it was. Names compare as Windows compares INI names: blanks around them
// dropped, case ignored. Lines starting with ";" are comments; the first key of a name in the
// first section of a name counts.
namespace evoxini {

// The value with the blanks around it dropped; nullopt when the section or key is missing.
std::optional<QString> readValue(const QByteArray& file, const QString& section, const QString& key);

// The file with the key's value replaced (the blanks around the old value kept), or the key
// added at the end of its section as "key = value", or the section added at the end of the file;
// an added line ends as the file's first line does (CR LF when none does). Throws QrError, with
// nothing changed, for a section or key that cannot stand in an INI line and for a value that
// holds a line break or a character Windows-1252 cannot hold.
QByteArray withValue(const QByteArray& file, const QString& section, const QString& key, const QString& value);

// The file at path fetched whole into memory over an open connection: SIZE, then RETR. A file
// larger than a dashboard's text file may be (DashboardSession::MaxTextFileSize) is refused
// unread (FileError); an aborted transfer throws AbortedError, so that half a file is never taken
// for the whole. A refused RETR throws its FtpReplyError.
QCoro::Task<QByteArray> fetch(FtpClient& client, QString path);
// The bytes stored whole under path.
QCoro::Task<> putBack(FtpClient& client, QString path, QByteArray bytes);

} // namespace evoxini
