// The Windows flavour of ClapEditorWindow: the editor in a top-level window of the host's own, the
// host's message loop, the mouse as Windows hands it to the window under it, and a capture of what
// the window shows.
#include "ClapHost.h"

#include <windows.h>

#include <algorithm>

namespace veyrant::host
{
namespace
{
constexpr auto windowClassName = L"VeyrantClapHostWindow";

void registerWindowClass()
{
    static const auto registered = []
    {
        WNDCLASSEXW windowClass {};
        windowClass.cbSize = sizeof (windowClass);
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW (nullptr);
        windowClass.hCursor = LoadCursor (nullptr, IDC_ARROW);
        windowClass.lpszClassName = windowClassName;
        return RegisterClassExW (&windowClass) != 0;
    }();
    (void) registered;
}
} // namespace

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
        if (window != nullptr)
            DestroyWindow (window);
    }

    ClapPlugin* plugin = nullptr;
    const clap_plugin_gui* gui = nullptr;
    HWND window = nullptr;
    std::uint32_t width = 0, height = 0;
    bool created = false, shown = false;
};

ClapEditorWindow::ClapEditorWindow (std::unique_ptr<Impl> i) : impl (std::move (i)) {}
ClapEditorWindow::~ClapEditorWindow() = default;

std::unique_ptr<ClapEditorWindow> ClapEditorWindow::open (ClapPlugin& plugin, std::string& error, XErrors)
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
    if (! impl->gui->is_api_supported (p, CLAP_WINDOW_API_WIN32, false))
    {
        error = "the plug-in embeds no editor in a Win32 window";
        return nullptr;
    }
    if (! impl->gui->create (p, CLAP_WINDOW_API_WIN32, false))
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

    // A window whose client area is the editor's size, as hosts make them.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    RECT frame {
        0, 0, (LONG) std::max<std::uint32_t> (1, impl->width), (LONG) std::max<std::uint32_t> (1, impl->height)
    };
    AdjustWindowRect (&frame, style, FALSE);
    registerWindowClass();
    impl->window = CreateWindowExW (0,
                                    windowClassName,
                                    L"Veyrant",
                                    style,
                                    0,
                                    0,
                                    frame.right - frame.left,
                                    frame.bottom - frame.top,
                                    nullptr,
                                    nullptr,
                                    GetModuleHandleW (nullptr),
                                    nullptr);
    if (impl->window == nullptr)
    {
        error = "could not create a window";
        return nullptr;
    }
    ShowWindow (impl->window, SW_SHOWNORMAL);
    UpdateWindow (impl->window);

    clap_window parent {};
    parent.api = CLAP_WINDOW_API_WIN32;
    parent.win32 = impl->window;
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
}

void ClapEditorWindow::drag (int fromX, int fromY, int toX, int toY)
{
    // The editor's own window, which the plug-in made inside the host's, gets the mouse's messages.
    auto* target = GetWindow (impl->window, GW_CHILD);
    if (target == nullptr)
        target = impl->window;

    const auto send = [&] (UINT message, int x, int y, WPARAM buttons)
    {
        PostMessageW (target, message, buttons, MAKELPARAM (x, y));
        runFor (60);
    };

    send (WM_LBUTTONDOWN, fromX, fromY, MK_LBUTTON);
    for (int step = 1; step <= 8; ++step)
        send (WM_MOUSEMOVE, fromX + (toX - fromX) * step / 8, fromY + (toY - fromY) * step / 8, MK_LBUTTON);
    send (WM_LBUTTONUP, toX, toY, 0);
}

std::vector<std::uint32_t> ClapEditorWindow::capture (int& width, int& height) const
{
    // Wine's IDXGIOutput::WaitForVBlank is a stub, and the framework repaints a window on vertical
    // blanks: a window that shows a change must first be told to paint itself again, as an exposure
    // tells it on a desktop.
    RedrawWindow (impl->window, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    impl->plugin->runMainThread (100);

    RECT client {};
    GetClientRect (impl->window, &client);
    width = client.right - client.left;
    height = client.bottom - client.top;
    std::vector<std::uint32_t> pixels;
    if (width <= 0 || height <= 0)
    {
        width = height = 0;
        return pixels;
    }

    // The window's client area as the screen shows it: the editor paints into a child window, which
    // a copy from the screen includes.
    auto* screen = GetDC (nullptr);
    auto* memory = CreateCompatibleDC (screen);

    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof (info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;

    void* bits = nullptr;
    auto* bitmap = CreateDIBSection (screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    auto* previous = SelectObject (memory, bitmap);

    POINT origin {};
    ClientToScreen (impl->window, &origin);
    BitBlt (memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY);
    GdiFlush();

    pixels.resize ((size_t) (width * height));
    const auto* source = static_cast<const std::uint32_t*> (bits);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = 0xff000000u | (source[i] & 0x00ffffffu);

    SelectObject (memory, previous);
    DeleteObject (bitmap);
    DeleteDC (memory);
    ReleaseDC (nullptr, screen);
    return pixels;
}
} // namespace veyrant::host
