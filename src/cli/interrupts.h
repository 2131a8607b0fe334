#pragma once

#include <QList>
#include <QObject>
#include <functional>

class QSocketNotifier;

// Ctrl-C for a command that waits on the event loop: the first SIGINT calls the
// handler set now, on the event loop, so it can abort what runs; a second one ends the process
// at once with the interrupted exit code.
class Interrupts : public QObject
{
    Q_OBJECT
public:
    static constexpr int ExitCode = 130;

    Interrupts();
    ~Interrupts() override;

    void setHandler(std::function<void()> handler) { setHandler(nullptr, std::move(handler)); }
    // One handler per owner: a command run on several consoles at once aborts them all. An
    // empty handler takes the owner's out.
    void setHandler(const void* owner, std::function<void()> handler);
    bool interrupted() const { return m_interrupted; }
    // For a read before the event loop runs (a password from a FIFO or a terminal): waits until
    // fd has something to read or its writer has gone, or until Ctrl-C, whichever comes first.
    // False on Ctrl-C, which then counts as the first (interrupted() is true).
    bool waitReadable(int fd);

private:
    void received();

    QSocketNotifier* m_notifier = nullptr;
    QList<std::pair<const void*, std::function<void()>>> m_handlers;
    bool m_interrupted = false;
};
