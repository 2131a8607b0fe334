#pragma once

// How fast files may move, in KiB a second (0: no limit): for each console by itself, across
// every connection it has, and for all consoles together; downloads and uploads apart. `on`
// switches them all at once and keeps the figures.
struct SpeedLimits
{
    bool on = true;
    int consoleDownload = 0;
    int consoleUpload = 0;
    int totalDownload = 0;
    int totalUpload = 0;

    static constexpr int MaxKiB = 10 * 1024 * 1024; // 10 GiB/s: beyond any network the console has
    // Any figure set.
    bool any() const { return consoleDownload > 0 || consoleUpload > 0 || totalDownload > 0 || totalUpload > 0; }
    bool operator==(const SpeedLimits&) const = default;
};
