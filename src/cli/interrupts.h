#pragma once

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

    void setHandler(std::function<void()> handler) { m_handler = std::move(handler); }
    bool interrupted() const { return m_interrupted; }

private:
    void received();

    QSocketNotifier* m_notifier = nullptr;
    std::function<void()> m_handler;
    bool m_interrupted = false;
};
