#include "services/transfer_settings.h"

#include "services/app_services.h"
#include "services/settings_at_start.h"
#include "services/settings_file.h"

namespace {

const QString kBrowser = QStringLiteral("browser");
const QString kFtp = QStringLiteral("ftp");
const QString kMaxTransfers = QStringLiteral("maxtransfers");
const QString kRetryWaits = QStringLiteral("retrywaits");
const QString kMaxDepth = QStringLiteral("maxdepth");
const QString kTimeout = QStringLiteral("timeout");
const QString kLastLocalFolder = QStringLiteral("lastlocalfolder");

// A whole number within the bounds, else the default: a typo never turns a limit off.
int boundedNumber(const QString& text, int low, int high, int fallback)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok && value >= low && value <= high ? value : fallback;
}

} // namespace

namespace transfersettings {

void takeAtStart(SettingsAtStart& start, const SettingsFile& settings)
{
    start.take(settings, {{kBrowser, kMaxTransfers}, {kBrowser, kRetryWaits}, {kBrowser, kMaxDepth}, {kFtp, kTimeout}});
    start.takeFolder(settings, kBrowser, kLastLocalFolder);
}

TransferSettings fromStart(const SettingsAtStart& start)
{
    TransferSettings s;
    s.maxWorkers = boundedNumber(start.read(kBrowser, kMaxTransfers), 1, 8, s.maxWorkers);
    s.maxDepth = boundedNumber(start.read(kBrowser, kMaxDepth), 1, 1000, s.maxDepth);
    s.timeoutMs = boundedNumber(start.read(kFtp, kTimeout), 1, 3600, s.timeoutMs / 1000) * 1000;
    const QString waits = start.read(kBrowser, kRetryWaits).trimmed();
    if (!waits.isEmpty()) {
        QList<int> parsed;
        for (const QString& part : waits.split(QLatin1Char(','))) {
            const int seconds = boundedNumber(part, 0, 3600, -1);
            if (seconds < 0) {
                parsed.clear();
                break;
            }
            parsed << seconds * 1000;
        }
        if (!parsed.isEmpty() && parsed.size() <= 20)
            s.retryWaitsMs = parsed;
    }
    return s;
}

QString lastLocalFolder(const SettingsAtStart& start)
{
    return start.read(kBrowser, kLastLocalFolder);
}

void rememberLastLocalFolder(const AppPaths& paths, const QString& folder)
{
    SettingsFile settings(paths.settingsFile, paths.secretKeyDir);
    settings.write(kBrowser, kLastLocalFolder, folder);
}

} // namespace transfersettings
