// Where the framework's message loop runs for the CLAP client: on the host's main thread. On Linux
// the framework waits on file descriptors (its message queue's, the X display's), and the host
// watches them for the plug-in (CLAP's posix-fd-support), or, for a host that watches none, its
// timer (timer-support) looks at them; the client starts no thread of its own for it. On Windows
// the host's own message loop runs the framework's windows, and nothing is needed.
#pragma once

#include <clap/clap.h>

#include <memory>

namespace veyrant::clap
{
class Instance;

class MessageLoop
{
public:
    static MessageLoop& get();

    // The plug-in's extensions that the host calls for the loop: on_fd, on_timer.
    static const void* extension (const char* id);

    // Each instance, from its init() to its destruction, on the main thread; the loop runs through
    // the first that has a host able to run it.
    void attach (Instance& instance);
    void detach (Instance& instance);

    // True when some attached instance's host runs the loop.
    bool runs() const;

    // What the host calls: a descriptor it watches is ready; its timer fired.
    void onFd (int fd);
    void onTimer();

    ~MessageLoop();

private:
    MessageLoop();
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace veyrant::clap
