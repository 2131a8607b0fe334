#pragma once

#include <QMetaObject>
#include <QObject>
#include <coroutine>
#include <vector>

// Coroutines waiting for something to change, resumed all together through the event loop (a
// posted call on context, at most one per turn), never inside the code that tells of the change.
// The context outlives the waits: a wait whose context is gone is never resumed.
class PostedWaiters
{
public:
    explicit PostedWaiters(QObject* context)
        : m_context(context)
    {
    }

    struct Wait
    {
        PostedWaiters* waiters;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) const { waiters->m_handles.push_back(h); }
        void await_resume() const noexcept {}
    };
    // co_await waiters.next(): until the next wakeAll().
    Wait next() { return Wait{this}; }

    bool empty() const { return m_handles.empty(); }

    void wakeAll()
    {
        if (m_handles.empty() || m_posted)
            return;
        m_posted = true;
        QMetaObject::invokeMethod(
            m_context,
            [this] {
                m_posted = false;
                std::vector<std::coroutine_handle<>> handles;
                handles.swap(m_handles);
                for (std::coroutine_handle<> h : handles)
                    h.resume();
            },
            Qt::QueuedConnection);
    }

private:
    QObject* m_context;
    std::vector<std::coroutine_handle<>> m_handles;
    bool m_posted = false;
};
