#pragma once

#include <QtGlobal>

// What the console's drives hold: names of at most 42 bytes and files under 4 GiB. Uploads are
// checked against these before anything is sent; this is the one place that knows them.
struct FileSystemLimits
{
    int maxNameBytes = 42;
    qint64 maxFileSize = (qint64(4) << 30) - 1;
};
