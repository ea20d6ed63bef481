// The Windows flavour of EditorWindow: the view attached to a top-level window of the host's own, the
// host's message loop, and a capture of what the window shows.
#include "EditorWindow.h"

#include "pluginterfaces/base/funknownimpl.h"

#include <windows.h>

#include <algorithm>
#include <chrono>

using namespace Steinberg;

// The SDK leaves the definition of the editor interfaces' IDs to the host.
namespace Steinberg
{
DEF_CLASS_IID (IPlugView)
DEF_CLASS_IID (IPlugFrame)
} // namespace Steinberg

namespace veyrant::host
{
namespace
{
class Frame final : public U::ImplementsNonDestroyable<U::Directly<IPlugFrame>>
{
public:
    tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* newSize) override
    {
        return view != nullptr && newSize != nullptr ? view->onSize (newSize) : kInvalidArgument;
    }
};

constexpr auto windowClassName = L"VeyrantHostWindow";

void registerWindowClass()
{
    static const auto registered = []
    {
        WNDCLASSEXW windowClass {};
        windowClass.cbSize = sizeof (windowClass);
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW (nullptr);
        windowClass.hCursor = LoadCursorW (nullptr, IDC_ARROW);
        windowClass.lpszClassName = windowClassName;
        return RegisterClassExW (&windowClass) != 0;
    }();
    (void) registered;
}
} // namespace

struct EditorWindow::Impl
{
    HWND window = nullptr;
    IPtr<IPlugView> view;
    Frame frame;
    bool attached = false;
};

EditorWindow::EditorWindow (std::unique_ptr<Impl> i) : impl (std::move (i)) {}

EditorWindow::~EditorWindow()
{
    if (impl->attached)
        impl->view->removed();
    if (impl->view)
        impl->view->setFrame (nullptr);
    impl->view = nullptr;
    if (impl->window != nullptr)
        DestroyWindow (impl->window);
}

std::unique_ptr<EditorWindow> EditorWindow::open (Vst::IEditController& controller, std::string& error, XErrors)
{
    auto impl = std::make_unique<Impl>();
    impl->view = owned (controller.createView (Vst::ViewType::kEditor));
    if (! impl->view)
    {
        error = "the controller offers no editor view";
        return nullptr;
    }
    if (impl->view->isPlatformTypeSupported (kPlatformTypeHWND) != kResultTrue)
    {
        error = "the view does not support Windows windows";
        return nullptr;
    }

    ViewRect rect;
    impl->view->getSize (&rect);

    // A window whose client area is the view's size, as hosts make them.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    RECT frameRect { 0, 0, std::max (1, rect.getWidth()), std::max (1, rect.getHeight()) };
    AdjustWindowRect (&frameRect, style, FALSE);

    registerWindowClass();
    impl->window = CreateWindowExW (0,
                                    windowClassName,
                                    L"Veyrant",
                                    style,
                                    0,
                                    0,
                                    frameRect.right - frameRect.left,
                                    frameRect.bottom - frameRect.top,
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

    impl->view->setFrame (&impl->frame);
    if (impl->view->attached (impl->window, kPlatformTypeHWND) != kResultOk)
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
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds (milliseconds);

    for (auto now = Clock::now(); now < end; now = Clock::now())
    {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds> (end - now).count();
        MsgWaitForMultipleObjects (0, nullptr, FALSE, (DWORD) std::max<long long> (1, wait), QS_ALLINPUT);

        for (MSG message; PeekMessageW (&message, nullptr, 0, 0, PM_REMOVE);)
        {
            TranslateMessage (&message);
            DispatchMessageW (&message);
        }
    }
}

EditorWindow::Picture EditorWindow::capture() const
{
    // Wine's IDXGIOutput::WaitForVBlank is a stub, and the framework repaints a window on vertical
    // blanks: a window that shows a change must first be told to paint itself again, as an exposure
    // tells it on a desktop.
    RedrawWindow (impl->window, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    const_cast<EditorWindow*> (this)->runFor (100);

    RECT client {};
    GetClientRect (impl->window, &client);

    Picture picture;
    picture.width = client.right - client.left;
    picture.height = client.bottom - client.top;
    if (picture.width <= 0 || picture.height <= 0)
        return {};

    // The window's client area as the screen shows it: the view paints into a child window, which a
    // copy from the screen includes.
    auto* screen = GetDC (nullptr);
    auto* memory = CreateCompatibleDC (screen);

    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof (info.bmiHeader);
    info.bmiHeader.biWidth = picture.width;
    info.bmiHeader.biHeight = -picture.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;

    void* bits = nullptr;
    auto* bitmap = CreateDIBSection (screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    auto* previous = SelectObject (memory, bitmap);

    POINT origin {};
    ClientToScreen (impl->window, &origin);
    BitBlt (memory, 0, 0, picture.width, picture.height, screen, origin.x, origin.y, SRCCOPY);
    GdiFlush();

    picture.pixels.resize ((size_t) (picture.width * picture.height));
    const auto* source = static_cast<const std::uint32_t*> (bits);
    for (size_t i = 0; i < picture.pixels.size(); ++i)
        picture.pixels[i] = 0xff000000u | (source[i] & 0x00ffffffu);

    SelectObject (memory, previous);
    DeleteObject (bitmap);
    DeleteDC (memory);
    ReleaseDC (nullptr, screen);
    return picture;
}
} // namespace veyrant::host
