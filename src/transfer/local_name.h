#pragma once

#include <QString>
#include <optional>

// A name the server listed, made into one local file or folder name inside the folder it lands
// in. Bytes outside UTF-8 read as the console's ANSI text; "/", "\", ":" (drive letters) and
// control characters become "_". Empty, "." and ".." are refused (std::nullopt): they would
// name the folder itself or its parent. `changed` tells whether the name had to be altered.
std::optional<QString> safeLocalName(const QString& serverName, bool* changed = nullptr);
