#include "ClapHost.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>

namespace veyrant::host
{
struct ClapEditorWindow::Impl
{
    ~Impl()
    {
        if (created)
        {
            if (shown)
                gui->hide (&plugin->plugin());
            gui->destroy (&plugin->plugin());
        }
        if (display != nullptr)
        {
            if (window != 0)
                XDestroyWindow (display, window);
            XCloseDisplay (display);
        }
    }

    ClapPlugin* plugin = nullptr;
    const clap_plugin_gui* gui = nullptr;
    Display* display = nullptr;
    Window window = 0;
    std::uint32_t width = 0, height = 0;
    bool created = false, shown = false;
};

ClapEditorWindow::ClapEditorWindow (std::unique_ptr<Impl> i) : impl (std::move (i)) {}
ClapEditorWindow::~ClapEditorWindow() = default;

std::unique_ptr<ClapEditorWindow> ClapEditorWindow::open (ClapPlugin& plugin, std::string& error, XErrors xErrors)
{
    auto impl = std::make_unique<Impl>();
    impl->plugin = &plugin;
    impl->gui = plugin.extension<clap_plugin_gui> (CLAP_EXT_GUI);
    const auto* p = &plugin.plugin();
    if (impl->gui == nullptr)
    {
        error = "the plug-in has no gui extension";
        return nullptr;
    }
    if (! impl->gui->is_api_supported (p, CLAP_WINDOW_API_X11, false))
    {
        error = "the plug-in embeds no editor in an X11 window";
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

    if (! impl->gui->create (p, CLAP_WINDOW_API_X11, false))
    {
        error = "the editor was not created";
        return nullptr;
    }
    impl->created = true;

    if (! impl->gui->get_size (p, &impl->width, &impl->height))
    {
        error = "the editor gave no size";
        return nullptr;
    }

    const auto screen = DefaultScreen (impl->display);
    impl->window = XCreateSimpleWindow (impl->display,
                                        RootWindow (impl->display, screen),
                                        0,
                                        0,
                                        std::max<std::uint32_t> (1, impl->width),
                                        std::max<std::uint32_t> (1, impl->height),
                                        0,
                                        BlackPixel (impl->display, screen),
                                        BlackPixel (impl->display, screen));
    XStoreName (impl->display, impl->window, "Veyrant");
    XMapWindow (impl->display, impl->window);
    XSync (impl->display, False);

    clap_window parent {};
    parent.api = CLAP_WINDOW_API_X11;
    parent.x11 = impl->window;
    if (! impl->gui->set_parent (p, &parent))
    {
        error = "the editor did not take the window";
        return nullptr;
    }
    if (! impl->gui->show (p))
    {
        error = "the editor did not show";
        return nullptr;
    }
    impl->shown = true;
    return std::unique_ptr<ClapEditorWindow> (new ClapEditorWindow (std::move (impl)));
}

std::uint32_t ClapEditorWindow::width() const
{
    return impl->width;
}

std::uint32_t ClapEditorWindow::height() const
{
    return impl->height;
}

void ClapEditorWindow::runFor (int milliseconds)
{
    impl->plugin->runMainThread (milliseconds);
    XSync (impl->display, False);
}

void ClapEditorWindow::drag (int fromX, int fromY, int toX, int toY)
{
    // The editor's own window, which the plug-in made inside the host's.
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    XQueryTree (impl->display, impl->window, &root, &parent, &children, &count);
    const auto target = count > 0 ? children[0] : impl->window;
    if (children != nullptr)
        XFree (children);

    const auto send = [&] (int type, int x, int y, unsigned int state)
    {
        XEvent e {};
        e.type = type;
        auto& b = e.xbutton;
        b.display = impl->display;
        b.window = target;
        b.root = root;
        b.subwindow = 0;
        b.time = CurrentTime;
        b.x = x;
        b.y = y;
        b.state = state;
        b.button = Button1;
        b.same_screen = True;
        if (type == MotionNotify)
        {
            e.xmotion.state = state;
            e.xmotion.is_hint = NotifyNormal;
        }
        XSendEvent (impl->display,
                    target,
                    True,
                    type == MotionNotify ? PointerMotionMask : ButtonPressMask | ButtonReleaseMask,
                    &e);
        XFlush (impl->display);
        runFor (60);
    };

    send (ButtonPress, fromX, fromY, 0);
    for (int step = 1; step <= 8; ++step)
        send (MotionNotify, fromX + (toX - fromX) * step / 8, fromY + (toY - fromY) * step / 8, Button1Mask);
    send (ButtonRelease, toX, toY, Button1Mask);
}

std::vector<std::uint32_t> ClapEditorWindow::capture (int& width, int& height) const
{
    XWindowAttributes attributes;
    XGetWindowAttributes (impl->display, impl->window, &attributes);
    std::vector<std::uint32_t> pixels;
    width = height = 0;

    auto* image = XGetImage (impl->display,
                             impl->window,
                             0,
                             0,
                             (unsigned) attributes.width,
                             (unsigned) attributes.height,
                             AllPlanes,
                             ZPixmap);
    if (image == nullptr)
        return pixels;

    width = attributes.width;
    height = attributes.height;
    pixels.resize ((size_t) (width * height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[(size_t) (y * width + x)] = 0xff000000u | (std::uint32_t) XGetPixel (image, x, y);
    XDestroyImage (image);
    return pixels;
}
} // namespace veyrant::host
