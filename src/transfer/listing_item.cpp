/*
 * Turns one line of a directory listing into a ListingItem. parseListingItem() hands a line that
 * starts with a digit to the DOS reader and the rest to the Unix reader. Both cut the line into
 * tokens that remember their positions, so the name is copied from the line itself with its blanks
 * intact. The fields before the name are checked first and valid is set last, so a line that fits
 * neither form comes back as not valid.
 */
#include "transfer/listing_item.h"

#include <QList>

namespace {

// A half-open range [begin, end) of the line. The positions matter as much as the text: the name's
// start is worked out from the end of the last field before it.
struct Token
{
    qsizetype begin;
    qsizetype end;
};

// The blank-separated fields of line with their positions, up to `limit` of them.
QList<Token> tokens(const QString& line, int limit)
{
    QList<Token> out;
    qsizetype i = 0;
    while (i < line.size() && out.size() < limit) {
        while (i < line.size() && line.at(i) == QLatin1Char(' '))
            ++i;
        // Blanks at the end of the line lead here, so they add no empty token. "a  bc " gives
        // {0,1} and {3,5}.
        if (i >= line.size())
            break;
        const qsizetype begin = i;
        while (i < line.size() && line.at(i) != QLatin1Char(' '))
            ++i;
        out.append({begin, i});
    }
    return out;
}

bool allDigits(QStringView text)
{
    // Empty text is no number, which makes "12:" fail as a time and an empty date part fail as a
    // date.
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

int monthNumber(QStringView text)
{
    static const char* const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    // 0 stands for "no month", so the caller can test the result like a bool.
    if (text.size() != 3)
        return 0;
    for (int m = 0; m < 12; ++m) {
        if (text.compare(QLatin1String(months[m]), Qt::CaseInsensitive) == 0)
            return m + 1;
    }
    return 0;
}

// "HH:MM" into a time; invalid otherwise.
QTime clockTime(QStringView text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    // A second colon fails the digit test: "10:15:30" leaves "15:30" after the first one. "25:00"
    // passes here, but gives an invalid QTime.
    if (colon < 1 || !allDigits(text.left(colon)) || !allDigits(text.mid(colon + 1)))
        return {};
    return QTime(text.left(colon).toInt(), text.mid(colon + 1).toInt());
}

// The line must not be empty, as its first character is read before the length is checked.
ListingItem parseUnix(const QString& line, const QDateTime& now)
{
    ListingItem item;
    const QChar kind = line.at(0);
    if (line.size() < 10 || QStringLiteral("-dlbcps").indexOf(kind) < 0)
        return item;
    // perms links owner [group] size month day time|year name: the date is found by its month,
    // so a missing group or an owner with digits does not shift the other fields.
    const QList<Token> t = tokens(line, 9);
    for (int m = 3; m + 2 < t.size(); ++m) {
        const QStringView month = QStringView(line).mid(t[m].begin, t[m].end - t[m].begin);
        const QStringView day = QStringView(line).mid(t[m + 1].begin, t[m + 1].end - t[m + 1].begin);
        const QStringView last = QStringView(line).mid(t[m + 2].begin, t[m + 2].end - t[m + 2].begin);
        const QStringView size = QStringView(line).mid(t[m - 1].begin, t[m - 1].end - t[m - 1].begin);
        const int monthNo = monthNumber(month);
        // The neighbours must fit as well, so a group called "may" is not taken for the month: the
        // field before it would have to be a number and the one after it a day.
        if (!monthNo || !allDigits(day) || day.size() > 2 || !allDigits(size))
            continue;
        QTime time(0, 0);
        int year = 0;
        if (allDigits(last) && last.size() == 4) {
            year = last.toInt();
        } else {
            time = clockTime(last);
            if (!time.isValid())
                continue;
            // A time instead of a year: within the last year, so this year unless that is ahead.
            year = now.date().year();
            // Read on 10 January, a December line compares 1 December with 10 February and falls
            // into last year. The 31 days leave room for a server clock that runs ahead.
            if (QDate(year, monthNo, 1) > now.date().addDays(31))
                --year;
        }
        // One blank separates the date from the name; further blanks belong to the name.
        const qsizetype nameBegin = t[m + 2].end + 1;
        if (nameBegin >= line.size())
            return item;
        item.name = line.mid(nameBegin);
        item.size = size.toLongLong();
        // An impossible day such as 31 February leaves the date invalid, but the entry still
        // counts.
        item.modified = QDateTime(QDate(year, monthNo, day.toInt()), time);
        if (kind == QLatin1Char('d')) {
            item.type = ListingItem::Type::Directory;
        } else if (kind == QLatin1Char('l')) {
            item.type = ListingItem::Type::Link;
            const qsizetype arrow = item.name.indexOf(QLatin1String(" -> "));
            if (arrow >= 0) {
                // The target is taken before the name is cut: "a -> /b" becomes "a" and "/b".
                item.linkTarget = item.name.mid(arrow + 4);
                item.name.truncate(arrow);
            }
        } else if (kind == QLatin1Char('-')) {
            item.type = ListingItem::Type::File;
        }
        item.valid = !item.name.isEmpty();
        return item;
    }
    return item;
}

ListingItem parseDos(const QString& line)
{
    ListingItem item;
    // MM-DD-YY[YY] HH:MM[AM|PM] <DIR>|size name
    const QList<Token> t = tokens(line, 3);
    if (t.size() < 3)
        return item;
    const QStringView date = QStringView(line).mid(t[0].begin, t[0].end - t[0].begin);
    const QStringView time = QStringView(line).mid(t[1].begin, t[1].end - t[1].begin);
    const QStringView third = QStringView(line).mid(t[2].begin, t[2].end - t[2].begin);
    const QList<QStringView> parts = date.split(QLatin1Char('-'));
    if (parts.size() != 3 || !allDigits(parts[0]) || !allDigits(parts[1]) || !allDigits(parts[2]))
        return item;
    int year = parts[2].toInt();
    // "02" reads as 2002, "69" as 2069 and "70" as 1970.
    if (parts[2].size() == 2)
        year += year < 70 ? 2000 : 1900;
    QStringView clock = time;
    bool pm = false;
    bool am = false;
    if (clock.endsWith(QLatin1String("PM"), Qt::CaseInsensitive)) {
        pm = true;
        clock.chop(2);
    } else if (clock.endsWith(QLatin1String("AM"), Qt::CaseInsensitive)) {
        am = true;
        clock.chop(2);
    }
    QTime at = clockTime(clock);
    if (!at.isValid())
        return item;
    if (am || pm) {
        // 12:05AM becomes 0:05, 12:05PM stays 12:05 and 10:15PM becomes 22:15.
        int hour = at.hour() % 12;
        if (pm)
            hour += 12;
        at = QTime(hour, at.minute());
    }
    if (third == QLatin1String("<DIR>")) {
        item.type = ListingItem::Type::Directory;
    } else if (allDigits(third.toString().remove(QLatin1Char(',')))) {
        item.type = ListingItem::Type::File;
        // Commas group the digits: "1,024" is 1024 bytes.
        item.size = third.toString().remove(QLatin1Char(',')).toLongLong();
    } else {
        return item;
    }
    // The name starts after the blanks that follow the size column.
    qsizetype nameBegin = t[2].end;
    while (nameBegin < line.size() && line.at(nameBegin) == QLatin1Char(' '))
        ++nameBegin;
    item.name = line.mid(nameBegin);
    item.modified = QDateTime(QDate(year, parts[0].toInt(), parts[1].toInt()), at);
    item.valid = !item.name.isEmpty();
    return item;
}

} // namespace

ListingItem parseListingItem(const QString& line, const QDateTime& now)
{
    if (line.isEmpty())
        return {};
    if (line.at(0) >= QLatin1Char('0') && line.at(0) <= QLatin1Char('9'))
        return parseDos(line);
    return parseUnix(line, now);
}
