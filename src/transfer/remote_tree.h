#pragma once

#include "transfer/listing_item.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <functional>

class FtpClient;

// Paths on the console as its server spells them: "/" separated, absolute.
namespace remote {

QString join(const QString& folder, const QString& name);
QString parentOf(const QString& path);
QString baseName(const QString& path);

// What a remote folder holds, read fully: CWD into it, then LIST; "." and ".." left out.
QCoro::Task<QList<ListingItem>> listFolder(FtpClient& client, QString folder);

// A folder with everything in it: files first, then each subfolder the same way, then the
// folder itself. `log` hears one line per folder removed.
QCoro::Task<> deleteTree(FtpClient& client, QString path, std::function<void(QString)> log = {});

} // namespace remote
