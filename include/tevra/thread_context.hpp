// Per-connection thread state, allocated by rcConnect() and freed by
// rcDisconnect().
#ifndef TEVRA_THREAD_CONTEXT_HPP
#define TEVRA_THREAD_CONTEXT_HPP

#include <mutex>

// Held only around a switch of connection (cliSwitchConnect), because a
// reconnection would replace the socket under the exchange in progress.
struct thread_context {
    std::mutex lock;
};

#endif
