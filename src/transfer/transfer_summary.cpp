/*
 * Turns what an engine run did into the one line that ends it. of() goes through the engine's
 * items once and puts each into a counter, and text() formats those counters without looking at
 * the engine again. Deletions are counted first and apart, folders otherwise do not count, and
 * waiting items count as failed, so of() is meant for a run that has ended.
 */
#include "transfer/transfer_summary.h"

#include "transfer/transfer_engine.h"

// Sizes in decimal units, as file managers and the summary of lftp give them.
QString decimalSize(qint64 bytes)
{
    if (bytes < 1000)
        return QStringLiteral("%1 B").arg(bytes);
    static const char* const units[] = {"kB", "MB", "GB", "TB"};
    double value = double(bytes) / 1000;
    int unit = 0;
    // The limit is 999.95 because one decimal is printed: 999,960 bytes are 999.96 kB, which would
    // round to "1000.0 kB", so they become "1.0 MB". Beyond TB there is no unit and the number
    // just grows.
    while (value >= 999.95 && unit < 3) {
        value /= 1000;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

QString filesText(int n)
{
    return n == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(n);
}

TransferSummary TransferSummary::of(const TransferEngine& engine, qint64 milliseconds,
                                    const QHash<quint64, qint64>& startedAt)
{
    TransferSummary s;
    s.milliseconds = milliseconds;
    for (int row = 0; row < engine.count(); ++row) {
        const TransferItem& item = engine.item(row);
        if (item.removal) {
            // A synchronize's deletion: a file or folder gone, nothing moved.
            if (item.state == TransferItem::State::Done)
                ++s.deleted;
            else if (item.state == TransferItem::State::Failed || item.state == TransferItem::State::Waiting)
                ++s.failed;
            continue;
        }
        if (item.folder)
            continue;
        s.download = item.direction == TransferItem::Direction::Download;
        switch (item.state) {
        case TransferItem::State::Done:
            ++s.moved;
            // A file of 100 bytes resumed at 40 adds 60. The lower bound of 0 keeps an unknown
            // size (negative) from lowering the total.
            s.bytes += qMax<qint64>(0, item.size - startedAt.value(item.id, 0));
            break;
        case TransferItem::State::Skipped:
            // The engine tells "already the same" from other skips by this error text alone.
            ++(item.error == QLatin1String("complete") ? s.same : s.skipped);
            break;
        case TransferItem::State::Failed:
        case TransferItem::State::Waiting:
            ++s.failed;
            break;
        case TransferItem::State::Running:
            break;
        }
    }
    return s;
}

QString TransferSummary::text() const
{
    QString line = QStringLiteral("%1 %2 (%3)%4 in %5 s; %6 already the same; ")
                       .arg(download ? QStringLiteral("Received") : QStringLiteral("Sent"), filesText(moved),
                            decimalSize(bytes),
                            deleted > 0 ? QStringLiteral(", deleted %1").arg(filesText(deleted)) : QString())
                       .arg(double(milliseconds) / 1000, 0, 'f', 1)
                       .arg(same);
    if (skipped > 0)
        line += QStringLiteral("%1 skipped; ").arg(skipped);
    return line + QStringLiteral("%1 failed.").arg(failed);
}
