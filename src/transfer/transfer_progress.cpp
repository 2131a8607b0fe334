/*
 * Works out the speed, percentage and bar position that a transfer display shows; setMaximum()
 * picks the shift that barMaximum() and barValue() then share.
 */
#include "transfer/transfer_progress.h"

#include <limits>

double AverageSpeed(qint64 bytes, qint64 elapsedMs)
{
    return double(bytes) / 1024.0 / (double(elapsedMs) / 1000.0);
}

QString SpeedText(double kbPerSecond, const QLocale& locale)
{
    QString text = QString::number(kbPerSecond, 'f', 2);
    const QString point = locale.decimalPoint();
    if (point != QLatin1String("."))
        text.replace(QLatin1Char('.'), point);
    return text + QLatin1String(" KB/s");
}

int ProgressPercent(qint64 position, qint64 maximum)
{
    if (maximum <= 0 || position <= 0)
        return 0;
    if (position >= maximum)
        return 100;
    // position < maximum, so the quotient is below 100 and 128-bit arithmetic cannot overflow.
    return int((__int128(position) * 100) / maximum);
}

void ProgressScale::setMaximum(qint64 maximum)
{
    m_maximum = maximum;
    m_shift = 0;
    // Halves the range until it fits an int: 2147483648 is one too many, so the shift becomes 1
    // and the bar runs to 1073741824. A position shifted alike keeps its place in the range.
    while ((m_maximum >> m_shift) > std::numeric_limits<int>::max())
        ++m_shift;
}

int ProgressScale::barMaximum() const
{
    return m_maximum <= 0 ? 1 : int(m_maximum >> m_shift);
}

int ProgressScale::barValue(qint64 position) const
{
    if (m_maximum <= 0 || position <= 0)
        return 0;
    if (position >= m_maximum)
        return barMaximum();
    return int(position >> m_shift);
}
