#include "cli/interrupts.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

int g_pipe[2] = {-1, -1};
std::atomic<int> g_count{0};

void onSignal(int)
{
    // Only what is safe in a signal handler: a second signal ends at once, the first wakes the loop.
    if (g_count.fetch_add(1) >= 1)
        _exit(Interrupts::ExitCode);
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
}

} // namespace

Interrupts::Interrupts()
{
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &Interrupts::received);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}

Interrupts::~Interrupts()
{
    signal(SIGINT, SIG_DFL);
    if (g_pipe[0] >= 0) {
        delete m_notifier;
        ::close(g_pipe[0]);
        ::close(g_pipe[1]);
        g_pipe[0] = g_pipe[1] = -1;
    }
}

void Interrupts::received()
{
    char bytes[16];
    while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
    }
    if (m_interrupted)
        return;
    m_interrupted = true;
    // A handler may change the list (its own or another's): each is called from a copy.
    const auto handlers = m_handlers;
    for (const auto& [owner, handler] : handlers)
        handler();
}

bool Interrupts::waitReadable(int fd)
{
    for (;;) {
        if (m_interrupted)
            return false;
        pollfd fds[2] = {{fd, POLLIN, 0}, {g_pipe[0], POLLIN, 0}};
        const int ready = ::poll(fds, g_pipe[0] >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR)
            continue; // the signal's byte is in the pipe: the next poll sees it
        if (ready < 0)
            return true; // the read that follows tells what is wrong
        if (g_pipe[0] >= 0 && (fds[1].revents & POLLIN) != 0) {
            received();
            return false;
        }
        if (fds[0].revents != 0)
            return true;
    }
}

void Interrupts::setHandler(const void* owner, std::function<void()> handler)
{
    m_handlers.removeIf([owner](const auto& entry) { return entry.first == owner; });
    if (handler)
        m_handlers.append({owner, std::move(handler)});
}
