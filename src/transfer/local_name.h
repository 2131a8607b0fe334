#pragma once

#include <QString>
#include <optional>

// A name the server listed, made into one local file or folder name inside the folder it lands
// in. Bytes outside UTF-8 read as the console's ANSI text; "/", "\", ":" (drive letters) and
// control characters become "_", and so does a leading "~", which a file dialog would read as a
// home folder. A name longer than the local file system takes (255 bytes, with room for ".part")
// is cut to fit, keeping its extension. Empty, "." and ".." are refused (std::nullopt): they
// would name the folder itself or its parent. `changed` tells whether the name had to be altered.
std::optional<QString> safeLocalName(const QString& serverName, bool* changed = nullptr);
