/*
 * Turns byte counts into a speed and a time left, on a clock that stands still while paused.
 * sample() stamps each count with the active time from elapsedMs() and keeps a short window of
 * them; bytesPerSecond() divides across the two ends of that window, and secondsLeft() builds on
 * its result. The two text functions at the end only format numbers and share no state with the
 * class.
 */
#include "transfer/transfer_meter.h"

#include <QElapsedTimer>
#include <QLocale>

namespace {

constexpr qint64 WindowMs = 5000;
constexpr qint64 SampleEveryMs = 200;

} // namespace

qint64 TransferMeter::monotonicMs()
{
    static const QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

TransferMeter::TransferMeter(Clock clock)
{
    setClock(std::move(clock));
    restart();
}

void TransferMeter::setClock(Clock clock)
{
    // An empty function would throw at the first now(), so the monotonic clock takes its place.
    // The start already taken is not converted to the new clock, so restart() has to follow, as in
    // the constructor.
    m_clock = clock ? std::move(clock) : Clock(monotonicMs);
}

qint64 TransferMeter::now() const
{
    return m_clock();
}

void TransferMeter::restart()
{
    m_start = now();
    m_pausedTotal = 0;
    m_pausedAt = -1;
    m_samples.clear();
}

void TransferMeter::pause()
{
    if (m_pausedAt < 0)
        m_pausedAt = now();
}

void TransferMeter::resume()
{
    if (m_pausedAt < 0)
        return;
    m_pausedTotal += now() - m_pausedAt;
    m_pausedAt = -1;
}

qint64 TransferMeter::elapsedMs() const
{
    const qint64 end = m_pausedAt >= 0 ? m_pausedAt : now();
    return qMax<qint64>(0, end - m_start - m_pausedTotal);
}

void TransferMeter::sample(qint64 done)
{
    const qint64 t = elapsedMs();
    if (!m_samples.empty() && done < m_samples.back().second)
        m_samples.clear(); // counted anew (an item went back to waiting)
    // A count that comes less than 200 ms after the newest sample replaces its bytes but keeps its
    // time, so frequent calls do not swell the window.
    if (m_samples.empty() || t - m_samples.back().first >= SampleEveryMs)
        m_samples.emplace_back(t, done);
    else
        m_samples.back().second = done;
    // The second sample is tested, not the first, so the window still spans about five seconds:
    // with samples 200 ms apart and t at 5400, the one at 0 goes and the one at 200 stays.
    while (m_samples.size() > 2 && t - m_samples[1].first > WindowMs)
        m_samples.pop_front();
}

double TransferMeter::bytesPerSecond() const
{
    if (m_samples.size() < 2)
        return 0;
    const auto& [t0, b0] = m_samples.front();
    const auto& [t1, b1] = m_samples.back();
    if (t1 <= t0 || b1 < b0)
        return 0;
    return double(b1 - b0) * 1000.0 / double(t1 - t0);
}

qint64 TransferMeter::secondsLeft(qint64 remaining) const
{
    const double speed = bytesPerSecond();
    if (speed <= 0)
        return -1;
    return qint64(double(qMax<qint64>(0, remaining)) / speed + 0.5);
}

QString byteText(qint64 bytes)
{
    const QLocale locale;
    if (bytes < 1024)
        return QStringLiteral("%1 bytes").arg(bytes);
    if (bytes < 1024 * 1024)
        return locale.toString(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    if (bytes < qint64(1024) * 1024 * 1024)
        return locale.toString(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
    return locale.toString(double(bytes) / (1024.0 * 1024.0 * 1024.0), 'f', 2) + QStringLiteral(" GB");
}

QString timeLeftText(qint64 seconds)
{
    if (seconds < 0)
        return QStringLiteral("--:--");
    const qint64 h = seconds / 3600;
    const qint64 m = (seconds / 60) % 60;
    const qint64 s = seconds % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}
