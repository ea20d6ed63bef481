#include "MessageLoop.h"

#include "Instance.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if JUCE_LINUX || JUCE_BSD
#include <juce_events/native/juce_EventLoopInternal_linux.h>

#include <poll.h>
#endif

namespace veyrant::clap
{
#if JUCE_LINUX || JUCE_BSD
struct MessageLoop::Impl final : private juce::LinuxEventLoopInternal::Listener
{
    // The instance through whose host the loop runs, and what it watches there.
    Instance* carrier = nullptr;
    std::vector<Instance*> instances;
    std::vector<int> watched;
    clap_id timer = CLAP_INVALID_ID;
    bool listening = false;

    // A host that watches descriptors wakes the loop when one is ready; one with timers alone has
    // it look every few milliseconds.
    static constexpr std::uint32_t timerMilliseconds = 10;

    static bool canCarry (const Instance& i)
    {
        return (i.hostFds != nullptr && i.hostFds->register_fd != nullptr && i.hostFds->unregister_fd != nullptr) ||
               (i.hostTimers != nullptr && i.hostTimers->register_timer != nullptr &&
                i.hostTimers->unregister_timer != nullptr);
    }

    static bool watchesDescriptors (const Instance& i)
    {
        return i.hostFds != nullptr && i.hostFds->register_fd != nullptr && i.hostFds->unregister_fd != nullptr;
    }

    void attach (Instance& i)
    {
        if (! listening)
        {
            juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
            listening = true;
        }

        instances.push_back (&i);
        if (carrier == nullptr && canCarry (i))
            carryBy (&i);
    }

    void detach (Instance& i)
    {
        std::erase (instances, &i);
        if (carrier == &i)
        {
            carryBy (nullptr);
            for (auto* other : instances)
            {
                if (canCarry (*other))
                {
                    carryBy (other);
                    break;
                }
            }
        }

        // The framework goes with its last instance, and its loop with it.
        if (instances.empty() && listening)
        {
            juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);
            listening = false;
        }
    }

    void carryBy (Instance* next)
    {
        if (carrier != nullptr)
        {
            unwatchAll();
            if (timer != CLAP_INVALID_ID)
                carrier->hostTimers->unregister_timer (&carrier->host, timer);
            timer = CLAP_INVALID_ID;
        }

        carrier = next;
        if (carrier == nullptr)
            return;

        if (watchesDescriptors (*carrier))
            fdCallbacksChanged();
        else if (! carrier->hostTimers->register_timer (&carrier->host, timerMilliseconds, &timer))
            timer = CLAP_INVALID_ID;
    }

    void unwatchAll()
    {
        if (carrier != nullptr && watchesDescriptors (*carrier))
            for (const auto fd : watched)
                carrier->hostFds->unregister_fd (&carrier->host, fd);
        watched.clear();
    }

    // The framework added or removed a descriptor (its X display opens with the first window):
    // the host watches those it has now.
    void fdCallbacksChanged() override
    {
        if (carrier == nullptr || ! watchesDescriptors (*carrier))
            return;

        const auto now = juce::LinuxEventLoopInternal::getRegisteredFds();
        for (const auto fd : watched)
            if (std::find (now.begin(), now.end(), fd) == now.end())
                carrier->hostFds->unregister_fd (&carrier->host, fd);

        std::vector<int> kept;
        for (const auto fd : now)
        {
            const auto wasWatched = std::find (watched.begin(), watched.end(), fd) != watched.end();
            if (wasWatched || carrier->hostFds->register_fd (&carrier->host, fd, CLAP_POSIX_FD_READ))
                kept.push_back (fd);
        }
        watched = std::move (kept);
    }

    void onFd (int fd) { juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd); }

    // A host with timers alone: each descriptor that is ready now.
    void onTimer()
    {
        auto fds = juce::LinuxEventLoopInternal::getRegisteredFds();
        std::vector<pollfd> polled;
        for (const auto fd : fds)
            polled.push_back ({ fd, POLLIN, 0 });

        if (::poll (polled.data(), (nfds_t) polled.size(), 0) <= 0)
            return;

        for (const auto& p : polled)
            if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                onFd (p.fd);
    }
};

namespace
{
void onFd (const clap_plugin*, int fd, clap_posix_fd_flags_t)
{
    MessageLoop::get().onFd (fd);
}

void onTimer (const clap_plugin*, clap_id)
{
    MessageLoop::get().onTimer();
}

constexpr clap_plugin_posix_fd_support fdSupport { onFd };
constexpr clap_plugin_timer_support timerSupport { onTimer };
} // namespace

const void* MessageLoop::extension (const char* id)
{
    if (std::strcmp (id, CLAP_EXT_POSIX_FD_SUPPORT) == 0)
        return &fdSupport;
    if (std::strcmp (id, CLAP_EXT_TIMER_SUPPORT) == 0)
        return &timerSupport;
    return nullptr;
}

void MessageLoop::attach (Instance& instance)
{
    impl->attach (instance);
}

void MessageLoop::detach (Instance& instance)
{
    impl->detach (instance);
}

// A host whose timer could not be had does not run it.
bool MessageLoop::runs() const
{
    return impl->carrier != nullptr && (Impl::watchesDescriptors (*impl->carrier) || impl->timer != CLAP_INVALID_ID);
}

void MessageLoop::onFd (int fd)
{
    impl->onFd (fd);
}

void MessageLoop::onTimer()
{
    impl->onTimer();
}
#else
struct MessageLoop::Impl
{
};

const void* MessageLoop::extension (const char*)
{
    return nullptr;
}

void MessageLoop::attach (Instance&) {}
void MessageLoop::detach (Instance&) {}

bool MessageLoop::runs() const
{
    return true;
}

void MessageLoop::onFd (int) {}
void MessageLoop::onTimer() {}
#endif

MessageLoop::MessageLoop() : impl (std::make_unique<Impl>()) {}
MessageLoop::~MessageLoop() = default;

// One for the module, alive as long as it is loaded.
MessageLoop& MessageLoop::get()
{
    static MessageLoop loop;
    return loop;
}
} // namespace veyrant::clap
