#pragma once

#include <QDateTime>
#include <QString>

// One line of a directory listing read fully, for walking folders: what the browser's own
// ParseListingLine() leaves out (type, size, date, link target). Unix ("ls -l") and DOS (IIS,
// the console) lines; anything else ("total 12", garbage) reads as not valid.
struct ListingItem
{
    enum class Type { File, Directory, Link, Other };

    bool valid = false;
    Type type = Type::Other;
    QString name;       // as listed: blanks inside and at the end kept, bytes outside UTF-8 as the server text holds them
    qint64 size = -1;   // -1 when the line gives none (a DOS folder)
    QDateTime modified; // local time as listed; invalid when the line's date cannot be read
    QString linkTarget; // a Unix link's "-> target", else empty
};

// `now` decides the year of a Unix date given with a time instead of a year.
ListingItem parseListingItem(const QString& line, const QDateTime& now = QDateTime::currentDateTime());
