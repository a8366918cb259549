#include "platform/termination.h"

#include "platform/descriptor.h"
#include "platform/thread.h"

#include <semaphore.h>
#include <signal.h>

#include <cassert>
#include <utility>

namespace platform {
namespace {

/// Posting to a POSIX semaphore is one of the few things that a signal handler may do. It is never destroyed,
/// because a handler may still be running on another thread when the watcher goes.
sem_t g_requests;
std::atomic<bool> g_watching{false};

void PostRequest(int /*signal*/)
{
    const int interrupted_errno{errno};
    sem_post(&g_requests);
    errno = interrupted_errno;
}

void HandleTerminationSignals(void (*handler)(int))
{
    struct sigaction action {
    };
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int number : {SIGINT, SIGTERM})
        sigaction(number, &action, nullptr);
}

} // namespace

TerminationWatcher::TerminationWatcher(std::function<void()> on_termination_request)
{
    const bool another_watcher{g_watching.exchange(true)};
    assert(!another_watcher);

    sem_init(&g_requests, /*pshared=*/0, /*value=*/0);
    m_thread = std::thread{[this, on_request = std::move(on_termination_request)] {
        SetThreadName("q-signals");
        while (RetryIfInterrupted([] { return sem_wait(&g_requests); }) == 0 && !m_stopping)
            on_request();
    }};
    HandleTerminationSignals(PostRequest);
}

TerminationWatcher::~TerminationWatcher()
{
    HandleTerminationSignals(SIG_DFL);
    m_stopping = true;
    sem_post(&g_requests);
    m_thread.join();
    g_watching = false;
}

} // namespace platform
