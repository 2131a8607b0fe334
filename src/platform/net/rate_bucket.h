#pragma once

#include <QElapsedTimer>
#include <QtGlobal>
#include <memory>

// A speed limit that any number of connections draw from at once: a token bucket refilled at
// rate() bytes a second, holding at most a tenth of a second's worth, so an idle pause never
// turns into a burst. A bucket may hang under another (a console's under the total of all
// consoles): bytes go only when every bucket up the chain has them, and are taken from each.
// A rate changed while connections draw from it holds from the next refill on.
class RateBucket
{
public:
    explicit RateBucket(std::shared_ptr<RateBucket> parent = nullptr);

    // Bytes a second; 0 lifts the limit.
    void setRate(qint64 bytesPerSecond);
    qint64 rate() const { return m_rate; }
    // This bucket or one above it limits.
    bool limits() const;

    // How many of `wanted` bytes may go now (0: wait msUntilAllowed() first). Small grants are
    // held back until a reasonable chunk has gathered, so a slow limit does not turn into a
    // stream of tiny packets.
    qint64 allowance(qint64 wanted);
    // The bytes that went (at most what allowance() gave).
    void take(qint64 bytes);
    // How long until allowance() gives something again, kept short enough that a rate changed
    // meanwhile is seen soon.
    int msUntilAllowed();

private:
    void refill();
    qint64 capacity() const;
    qint64 chunk() const;

    std::shared_ptr<RateBucket> m_parent;
    qint64 m_rate = 0;
    double m_tokens = 0;
    QElapsedTimer m_clock;
};
