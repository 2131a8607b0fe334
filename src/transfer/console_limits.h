#pragma once

#include <QString>
#include <QtGlobal>

// What the console's drives hold: names of at most 42 bytes and files under 4 GiB. Uploads are
// checked against these before anything is sent; this is the one place that knows them.
struct FileSystemLimits
{
    int maxNameBytes = 42;
    qint64 maxFileSize = (qint64(4) << 30) - 1;
};

// Why an entry named `name` (the last part of its path) cannot go onto the console: "name of 48
// bytes, at most 42", "5000000000 bytes, at most …", both joined by "; "; empty when it fits.
QString limitsBroken(const FileSystemLimits& limits, const QString& name, qint64 size, bool folder);
// Whether a name is printable ASCII only: the console's one-byte names show anything else garbled,
// or refuse it.
bool printableAsciiName(const QString& name);
