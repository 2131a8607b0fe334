/*
 * Meters bytes as tokens that passing time adds and take() removes. A sender asks allowance(),
 * moves at most that much and reports it through take(), since asking alone deducts nothing; on 0
 * it waits msUntilAllowed() and asks again.
 */
#include "platform/net/rate_bucket.h"

#include <algorithm>
#include <cmath>

namespace {
// Wake-ups of a paced connection stay this close together at most.
constexpr int MaxWaitMs = 50;
constexpr qint64 MaxChunk = 16 * 1024;
} // namespace

RateBucket::RateBucket(std::shared_ptr<RateBucket> parent)
    : m_parent(std::move(parent))
{
    m_clock.start();
}

void RateBucket::setRate(qint64 bytesPerSecond)
{
    refill();
    const qint64 rate = std::max<qint64>(0, bytesPerSecond);
    if (rate == m_rate)
        return;
    m_rate = rate;
    // A new limit starts from an empty bucket: what went before it is not owed.
    m_tokens = 0;
    m_clock.restart();
}

bool RateBucket::limits() const
{
    return m_rate > 0 || (m_parent && m_parent->limits());
}

qint64 RateBucket::capacity() const
{
    // The floor applies below 40,960 bytes a second; at 1,000,000 the bucket holds 100,000, of
    // which chunk() asks for 16,384.
    return std::max<qint64>(m_rate / 10, 4096);
}

qint64 RateBucket::chunk() const
{
    return std::min(capacity(), MaxChunk);
}

void RateBucket::refill()
{
    const qint64 ns = m_clock.nsecsElapsed();
    m_clock.restart();
    if (m_rate <= 0)
        return;
    m_tokens = std::min<double>(double(capacity()), m_tokens + double(m_rate) * double(ns) / 1e9);
}

qint64 RateBucket::allowance(qint64 wanted)
{
    qint64 allowed = wanted;
    if (m_rate > 0) {
        refill();
        const qint64 have = qint64(m_tokens);
        // A request smaller than a chunk needs only its own size, so the last few bytes are not
        // held up.
        if (have < std::min(wanted, chunk()))
            return 0;
        allowed = std::min(allowed, have);
    }
    if (m_parent && allowed > 0)
        allowed = m_parent->allowance(allowed);
    return allowed;
}

void RateBucket::take(qint64 bytes)
{
    if (m_rate > 0)
        m_tokens -= double(bytes);
    if (m_parent)
        m_parent->take(bytes);
}

int RateBucket::msUntilAllowed()
{
    int wait = 0;
    if (m_rate > 0) {
        refill();
        // At 20,000 bytes a second an empty bucket lacks 4096, which takes 205 ms; the clamp below
        // cuts that to 50.
        const double missing = double(chunk()) - m_tokens;
        if (missing > 0)
            wait = int(std::ceil(missing * 1000.0 / double(m_rate)));
    }
    if (m_parent)
        wait = std::max(wait, m_parent->msUntilAllowed());
    return std::clamp(wait, 1, MaxWaitMs);
}
