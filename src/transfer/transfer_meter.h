#pragma once

#include <QString>
#include <QtGlobal>
#include <deque>
#include <functional>
#include <utility>

// The one speed and time-left meter: the browser's status panel, the queue's summary and the
// command line read it. Time spent paused (a question on screen) counts neither for the speed
// nor for the time left.
class TransferMeter
{
public:
    using Clock = std::function<qint64()>; // milliseconds on a monotonic clock

    explicit TransferMeter(Clock clock = {});
    // The clock it uses unless told otherwise.
    static qint64 monotonicMs();
    void setClock(Clock clock);

    // Starts measuring anew at 0 bytes.
    void restart();
    void pause();
    void resume();
    bool isPaused() const { return m_pausedAt >= 0; }

    // Bytes moved since restart(), as often as they are known.
    void sample(qint64 done);
    // Milliseconds measured since restart(), pauses left out.
    qint64 elapsedMs() const;
    // Over the last few seconds; 0 until two samples are apart.
    double bytesPerSecond() const;
    // For `remaining` bytes at the current speed; -1 while the speed is not known.
    qint64 secondsLeft(qint64 remaining) const;

private:
    qint64 now() const;

    Clock m_clock;
    qint64 m_start = 0;
    qint64 m_pausedTotal = 0;
    qint64 m_pausedAt = -1;
    std::deque<std::pair<qint64, qint64>> m_samples; // (active ms, bytes)
};

// "1.5 MB", "200 KB", "12 bytes" (1 KB = 1024 bytes).
QString byteText(qint64 bytes);
// "0:07", "12:30", "1:02:03"; "--:--" when unknown (negative).
QString timeLeftText(qint64 seconds);
