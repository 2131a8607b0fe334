#pragma once

#include <QLocale>
#include <QString>

// Average speed in KB/s (1 KB = 1024 bytes) of `bytes` moved in `elapsedMs` (> 0; with no time
// passed the caller keeps the speed it had).
double AverageSpeed(qint64 bytes, qint64 elapsedMs);

// "0.00 KB/s": at least one integer digit, two decimals, no grouping, the locale's decimal separator.
QString SpeedText(double kbPerSecond, const QLocale& locale = QLocale());

// Whole percent of position within 0..maximum, rounded toward zero; 0 for a maximum of 0 or
// less, 100 for a position beyond the maximum.
int ProgressPercent(qint64 position, qint64 maximum);

// A 64-bit progress range mapped onto the int range a progress bar holds.
class ProgressScale
{
public:
    void setMaximum(qint64 maximum);
    qint64 maximum() const { return m_maximum; }
    int barMaximum() const;           // at least 1, so the bar never turns into a busy indicator
    int barValue(qint64 position) const; // clamped to 0..barMaximum()

private:
    qint64 m_maximum = 0;
    int m_shift = 0;
};
