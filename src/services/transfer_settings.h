#pragma once

#include "services/desktop_reports.h"
#include "services/speed_limits.h"
#include "transfer/transfer_engine.h"

class SettingsAtStart;
class SettingsFile;
struct AppPaths;

// The transfer keys of settings.ini, read once at start:
//   [browser] maxtransfers = 1-8 (2), retrywaits = seconds before each reconnect ("5,10,20"),
//             maxdepth = folder levels a download walks (32), lastlocalfolder = the folder used last,
//             queuecolumns = the queue's column widths in pixels ("80,420,110,300")
//   [ftp]     timeout = seconds without a reply or a data byte before a step fails (30)
//   [speedlimit] on = 1 or 0 (1); consoledown, consoleup = KiB/s each console's connections take
//             together, totaldown, totalup = KiB/s of all consoles (0: no limit, the default)
//   [desktop] notify = 1 or 0 (1): a notification when a long run ends while the program is not
//             in front; keepawake = 1 or 0 (1): no sleep while files move
namespace transfersettings {

void takeAtStart(SettingsAtStart& start, const SettingsFile& settings);
TransferSettings fromStart(const SettingsAtStart& start);
QString lastLocalFolder(const SettingsAtStart& start);
SpeedLimits speedLimitsFromStart(const SettingsAtStart& start);
DesktopReports::Options desktopOptionsFromStart(const SettingsAtStart& start);
// Keeps the limits, as the queue panel set them, for the next session.
void rememberSpeedLimits(const AppPaths& paths, const SpeedLimits& limits);
// Keeps the folder for the next session.
void rememberLastLocalFolder(const AppPaths& paths, const QString& folder);
// The widths the user gave the queue's columns; empty when none were kept (or they are unusable).
QList<int> queueColumns(const SettingsAtStart& start);
void rememberQueueColumns(const AppPaths& paths, const QList<int>& widths);

} // namespace transfersettings
