#include "transfer/listing_parser.h"

namespace {

// Drops the first field and the run of spaces after it; a line without a space stays as it is.
void dropField(QString& r)
{
    const qsizetype space = r.indexOf(QLatin1Char(' '));
    if (space < 0)
        return;
    qsizetype next = space + 1;
    while (next < r.size() && r.at(next) == QLatin1Char(' '))
        ++next;
    r.remove(0, next);
}

} // namespace

ListingEntry ParseListingLine(const QString& Line)
{
    ListingEntry entry;
    QString r = Line;
    entry.IsDirectory = r.startsWith(QLatin1Char('d'));
    bool stop = false;
    for (int i = 0; i < 8; ++i) {
        if (i == 2 && !entry.IsDirectory) {
            // By the third field a DOS line has shown its "<DIR>" or size; a Unix line its owner.
            const qsizetype space = r.indexOf(QLatin1Char(' '));
            const QString first = space < 0 ? QString() : r.left(space);
            if (first == QLatin1String("<DIR>")) {
                entry.IsDirectory = true;
                stop = true;
            } else {
                stop = !r.isEmpty() && r.at(0) >= QLatin1Char('0') && r.at(0) <= QLatin1Char('9');
            }
        }
        dropField(r);
        if (stop && i == 2)
            break;
    }
    entry.Name = r;
    return entry;
}
