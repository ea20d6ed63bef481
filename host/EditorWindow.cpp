#include "EditorWindow.h"

#include "pluginterfaces/base/funknownimpl.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <poll.h>

using namespace Steinberg;

// The SDK leaves the definition of the editor interfaces' IDs to the host.
namespace Steinberg
{
DEF_CLASS_IID (IPlugView)
DEF_CLASS_IID (IPlugFrame)
namespace Linux
{
DEF_CLASS_IID (IRunLoop)
DEF_CLASS_IID (IEventHandler)
DEF_CLASS_IID (ITimerHandler)
} // namespace Linux
} // namespace Steinberg

namespace veyrant::host
{
namespace
{
using Clock = std::chrono::steady_clock;

// One object answers for both interfaces, so a view can ask the frame it got from setFrame for its
// run loop. Reference counting does not delete it: it lives as a member of Impl. Handlers are kept
// as bare pointers, so each must stay alive until it is unregistered.
class Frame final : public U::ImplementsNonDestroyable<U::Directly<IPlugFrame, Linux::IRunLoop>>
{
public:
    tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* newSize) override
    {
        // The new size is granted at once by calling back into the view, whose answer becomes the
        // result.
        return view != nullptr && newSize != nullptr ? view->onSize (newSize) : kInvalidArgument;
    }

    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        handlers.push_back ({ handler, fd });
        return kResultOk;
    }

    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
    {
        // Removes each entry of this handler, whatever its descriptor; an unknown handler is no
        // error.
        std::erase_if (handlers, [handler] (const auto& h) { return h.handler == handler; });
        return kResultOk;
    }

    tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override
    {
        // An interval of 0 would leave the timer due again on each turn and the loop would never
        // sleep, hence at least 1 ms. The first call comes one interval after registration.
        const auto interval = std::chrono::milliseconds (std::max<Linux::TimerInterval> (1, milliseconds));
        timers.push_back ({ handler, interval, Clock::now() + interval });
        return kResultOk;
    }

    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override
    {
        std::erase_if (timers, [handler] (const auto& t) { return t.handler == handler; });
        return kResultOk;
    }

    // Serves handlers and timers until the time is up; 0 or less returns without serving any. Both
    // lists are read afresh on each turn, so what a handler registers during one turn is waited
    // for in the next.
    void runFor (int milliseconds)
    {
        const auto end = Clock::now() + std::chrono::milliseconds (milliseconds);

        for (auto now = Clock::now(); now < end; now = Clock::now())
        {
            // Sleeps until the earliest timer or the end, whichever is first: with 50 ms left and
            // timers due in 20 and 70 ms, poll waits at most 20 ms.
            auto wake = end;
            for (const auto& t : timers)
                wake = std::min (wake, t.due);

            std::vector<pollfd> fds;
            for (const auto& h : handlers)
                fds.push_back ({ h.fd, POLLIN, 0 });

            // A remainder below 1 ms truncates to 0, and an overdue timer gives a negative wait
            // that is raised to 0, because poll takes a negative timeout as "wait forever".
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds> (wake - now).count();
            if (poll (fds.data(), (nfds_t) fds.size(), (int) std::max<long long> (0, wait)) > 0)
            {
                // The inner loop walks a copy of the handlers, since a callback may register or
                // unregister and so invalidate iterators into the member.
                for (const auto& p : fds)
                    if ((p.revents & POLLIN) != 0)
                        for (const auto& h : std::vector (handlers))
                            if (h.fd == p.fd)
                                h.handler->onFDIsSet (p.fd);
            }

            now = Clock::now();
            // Also a copy, for the same reason; the new due time must therefore be written to the
            // live entry, found by its handler.
            for (auto& t : std::vector (timers))
            {
                if (t.due > now)
                    continue;
                // Rescheduled before the call, so that the callback may remove its own timer.
                // Counting from now drops missed ticks: a 20 ms timer due at 100 but reached at
                // 150 is next due at 170.
                for (auto& live : timers)
                    if (live.handler == t.handler)
                        live.due = now + live.interval;
                t.handler->onTimer();
            }
        }
    }

private:
    struct Handler
    {
        Linux::IEventHandler* handler;
        int fd;
    };
    struct Timer
    {
        Linux::ITimerHandler* handler;
        std::chrono::milliseconds interval;
        Clock::time_point due;
    };
    std::vector<Handler> handlers;
    std::vector<Timer> timers;
};
} // namespace

struct EditorWindow::Impl
{
    Display* display = nullptr;
    Window window = 0;
    IPtr<IPlugView> view;
    Frame frame;
    bool attached = false;
};

EditorWindow::EditorWindow (std::unique_ptr<Impl> i) : impl (std::move (i)) {}

// The order matters: the view must let go of the window while it still exists, and the frame must
// be taken back before Impl destroys it.
EditorWindow::~EditorWindow()
{
    if (impl->attached)
        impl->view->removed();
    if (impl->view)
        impl->view->setFrame (nullptr);
    impl->view = nullptr;
    if (impl->window != 0)
        XDestroyWindow (impl->display, impl->window);
    if (impl->display != nullptr)
        XCloseDisplay (impl->display);
}

std::unique_ptr<EditorWindow> EditorWindow::open (Vst::IEditController& controller, std::string& error, XErrors xErrors)
{
    auto impl = std::make_unique<Impl>();
    impl->view = owned (controller.createView (Vst::ViewType::kEditor));
    if (! impl->view)
    {
        error = "the controller offers no editor view";
        return nullptr;
    }
    if (impl->view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID) != kResultTrue)
    {
        error = "the view does not support X11 windows";
        return nullptr;
    }

    if (xErrors == XErrors::carryOn)
        XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

    impl->display = XOpenDisplay (nullptr);
    if (impl->display == nullptr)
    {
        error = "no X display to open the editor on";
        return nullptr;
    }

    ViewRect rect;
    impl->view->getSize (&rect);
    const auto screen = DefaultScreen (impl->display);
    impl->window = XCreateSimpleWindow (impl->display,
                                        RootWindow (impl->display, screen),
                                        0,
                                        0,
                                        (unsigned) std::max (1, rect.getWidth()),
                                        (unsigned) std::max (1, rect.getHeight()),
                                        0,
                                        BlackPixel (impl->display, screen),
                                        BlackPixel (impl->display, screen));
    XStoreName (impl->display, impl->window, "Veyrant");
    XMapWindow (impl->display, impl->window);
    XSync (impl->display, False);

    impl->view->setFrame (&impl->frame);
    if (impl->view->attached (reinterpret_cast<void*> (impl->window), kPlatformTypeX11EmbedWindowID) != kResultOk)
    {
        error = "the view refused to attach to the window";
        return nullptr;
    }
    impl->attached = true;
    return std::unique_ptr<EditorWindow> (new EditorWindow (std::move (impl)));
}

IPlugView& EditorWindow::view() const
{
    return *impl->view;
}

ViewRect EditorWindow::size() const
{
    ViewRect rect;
    impl->view->getSize (&rect);
    return rect;
}

void EditorWindow::runFor (int milliseconds)
{
    impl->frame.runFor (milliseconds);
    XSync (impl->display, False);
}

// Reads the window at its current size, asked from the server and not from the view. If no image
// can be had, the picture stays 0 x 0 without pixels.
EditorWindow::Picture EditorWindow::capture() const
{
    XWindowAttributes attributes;
    XGetWindowAttributes (impl->display, impl->window, &attributes);

    Picture picture;
    auto* image = XGetImage (impl->display,
                             impl->window,
                             0,
                             0,
                             (unsigned) attributes.width,
                             (unsigned) attributes.height,
                             AllPlanes,
                             ZPixmap);
    if (image == nullptr)
        return picture;

    picture.width = attributes.width;
    picture.height = attributes.height;
    picture.pixels.resize ((size_t) (picture.width * picture.height));
    // Row by row: in a picture 400 wide, x = 3, y = 2 lands at index 803. The alpha byte is forced
    // to full, so 0x00204060 becomes 0xff204060.
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            picture.pixels[(size_t) (y * picture.width + x)] = 0xff000000u | (std::uint32_t) XGetPixel (image, x, y);

    XDestroyImage (image);
    return picture;
}
} // namespace veyrant::host
