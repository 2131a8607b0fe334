// LIST data as a server may send it: split into lines, and each line read as the browser does.
#include "platform/ftp/ftp_protocol.h"
#ifdef QR_HAVE_LISTING_PARSER
#include "transfer/listing_item.h"
#include "transfer/listing_parser.h"
#endif

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView listing(reinterpret_cast<const char*>(data), qsizetype(size));
    // Names go back to the server exactly as they came, whatever the bytes.
    if (ftp::encodeServerText(ftp::decodeServerText(listing)) != listing)
        abort();
    const QStringList lines = ftp::splitListing(listing);
    for (const QString& line : lines) {
        if (line.contains(QLatin1Char('\r')) || line.contains(QLatin1Char('\n')))
            abort();
#ifdef QR_HAVE_LISTING_PARSER
        const ListingEntry entry = ParseListingLine(line);
        if (entry.Name.size() > line.size())
            abort();
        // The fuller reading takes its name from the line itself, and a valid item has one.
        const ListingItem item = parseListingItem(line, QDateTime(QDate(2026, 6, 15), QTime(12, 0)));
        if (item.name.size() + item.linkTarget.size() > line.size() || (item.valid && item.name.isEmpty()))
            abort();
        if (item.valid && !line.contains(item.name))
            abort();
#endif
    }
    return 0;
}
