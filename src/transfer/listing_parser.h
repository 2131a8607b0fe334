#pragma once

#include <QString>

// One line of a directory listing as the browser reads it.
struct ListingEntry
{
    bool IsDirectory = false;
    QString Name;
};

// Reads a Unix ("drwxr-xr-x 1 root root 0 Jan 01 00:00 Games") or DOS ("12-31-02 10:15PM <DIR> Apps")
// listing line. The name is what remains after the leading fields, spaces inside and at its end
// included. Deliberately simple: a non-directory Unix line with a numeric owner reads as DOS.
ListingEntry ParseListingLine(const QString& Line);
