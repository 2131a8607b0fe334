#include "services/transfer_settings.h"

#include "services/app_services.h"
#include "services/dashboard_session.h"
#include "services/settings_at_start.h"
#include "services/settings_file.h"

namespace {

const QString kBrowser = QStringLiteral("browser");
const QString kMaxTransfers = QStringLiteral("maxtransfers");
const QString kRetryWaits = QStringLiteral("retrywaits");
const QString kMaxDepth = QStringLiteral("maxdepth");
const QString kLastLocalFolder = QStringLiteral("lastlocalfolder");
const QString kSpeedLimit = QStringLiteral("speedlimit");
const QString kLimitOn = QStringLiteral("on");
const QString kConsoleDown = QStringLiteral("consoledown");
const QString kConsoleUp = QStringLiteral("consoleup");
const QString kTotalDown = QStringLiteral("totaldown");
const QString kTotalUp = QStringLiteral("totalup");
const QString kDesktop = QStringLiteral("desktop");
const QString kNotify = QStringLiteral("notify");
const QString kKeepAwake = QStringLiteral("keepawake");
const QString kQueueColumns = QStringLiteral("queuecolumns");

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
    const TransferSettings defaults;
    start.takeNumber(settings, kBrowser, kMaxTransfers, defaults.maxWorkers, 1, 8);
    start.takeNumber(settings, kBrowser, kMaxDepth, defaults.maxDepth, 1, 1000);
    // The same limit as the dashboard connections'.
    start.takeNumber(settings, Settings::ftp, Settings::timeout, DashboardSession::DefaultTimeoutSeconds,
                     DashboardSession::MinTimeoutSeconds, DashboardSession::MaxTimeoutSeconds);
    start.take(settings, {{kBrowser, kRetryWaits}, {kBrowser, kQueueColumns}});
    start.takeFolder(settings, kBrowser, kLastLocalFolder);
    start.takeNumber(settings, kSpeedLimit, kLimitOn, 1, 0, 1);
    for (const QString& key : {kConsoleDown, kConsoleUp, kTotalDown, kTotalUp})
        start.takeNumber(settings, kSpeedLimit, key, 0, 0, SpeedLimits::MaxKiB);
    start.takeNumber(settings, kDesktop, kNotify, 1, 0, 1);
    start.takeNumber(settings, kDesktop, kKeepAwake, 1, 0, 1);
}

DesktopReports::Options desktopOptionsFromStart(const SettingsAtStart& start)
{
    DesktopReports::Options options;
    options.notify = start.readNumber(kDesktop, kNotify) != 0;
    options.keepAwake = start.readNumber(kDesktop, kKeepAwake) != 0;
    return options;
}

TransferSettings fromStart(const SettingsAtStart& start)
{
    TransferSettings s;
    s.maxWorkers = start.readNumber(kBrowser, kMaxTransfers);
    s.maxDepth = start.readNumber(kBrowser, kMaxDepth);
    s.timeoutMs = start.readNumber(Settings::ftp, Settings::timeout) * 1000;
    const QString waits = start.read(kBrowser, kRetryWaits).trimmed();
    if (!waits.isEmpty()) {
        QList<int> parsed;
        for (const QString& part : waits.split(QLatin1Char(','))) {
            // The fallback -1 lies outside 0 to 3600 and so marks a bad part, while 0 stays a
            // valid wait. "5, 10,20" gives 5000, 10000 and 20000 ms; "5,,20" has an empty part, so
            // the whole list is dropped and the default waits stay.
            const int seconds = boundedNumber(part, 0, 3600, -1);
            if (seconds < 0) {
                parsed.clear();
                break;
            }
            parsed << seconds * 1000;
        }
        // A list of more than 20 waits is ignored as a whole, not cut short.
        if (!parsed.isEmpty() && parsed.size() <= 20)
            s.retryWaitsMs = parsed;
    }
    return s;
}

QString lastLocalFolder(const SettingsAtStart& start)
{
    return start.read(kBrowser, kLastLocalFolder);
}

SpeedLimits speedLimitsFromStart(const SettingsAtStart& start)
{
    SpeedLimits limits;
    limits.on = start.readNumber(kSpeedLimit, kLimitOn) != 0;
    limits.consoleDownload = start.readNumber(kSpeedLimit, kConsoleDown);
    limits.consoleUpload = start.readNumber(kSpeedLimit, kConsoleUp);
    limits.totalDownload = start.readNumber(kSpeedLimit, kTotalDown);
    limits.totalUpload = start.readNumber(kSpeedLimit, kTotalUp);
    return limits;
}

void rememberSpeedLimits(const AppPaths& paths, const SpeedLimits& limits)
{
    // One save for the section: the panel's boxes call this at every step of an arrow.
    SettingsFile settings(paths.settingsFile, paths.secretKeyDir);
    settings.writeSection(kSpeedLimit, {{kLimitOn, limits.on ? QStringLiteral("1") : QStringLiteral("0")},
                                        {kConsoleDown, QString::number(limits.consoleDownload)},
                                        {kConsoleUp, QString::number(limits.consoleUpload)},
                                        {kTotalDown, QString::number(limits.totalDownload)},
                                        {kTotalUp, QString::number(limits.totalUpload)}});
}

QList<int> queueColumns(const SettingsAtStart& start)
{
    QList<int> widths;
    for (const QString& part : start.read(kBrowser, kQueueColumns).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const int width = boundedNumber(part, 10, 10000, -1);
        if (width < 0)
            return {};
        widths << width;
    }
    return widths;
}

void rememberQueueColumns(const AppPaths& paths, const QList<int>& widths)
{
    QStringList parts;
    for (int width : widths)
        parts << QString::number(width);
    SettingsFile settings(paths.settingsFile, paths.secretKeyDir);
    settings.write(kBrowser, kQueueColumns, parts.join(QLatin1Char(',')));
}

void rememberLastLocalFolder(const AppPaths& paths, const QString& folder)
{
    SettingsFile settings(paths.settingsFile, paths.secretKeyDir);
    settings.write(kBrowser, kLastLocalFolder, folder);
}

} // namespace transfersettings
