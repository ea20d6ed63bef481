// On Linux the framework's window system, which lets go of the display (its own clients reach it
// so too).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "Editor.h"

#include "Instance.h"
#include "MessageLoop.h"

#include <juce_audio_plugin_client/detail/juce_PluginUtilities.h>

#include <cstring>

namespace veyrant::clap
{
namespace
{
#if JUCE_WINDOWS
constexpr auto windowApi = CLAP_WINDOW_API_WIN32;
#else
constexpr auto windowApi = CLAP_WINDOW_API_X11;
#endif

// The editor embeds in the window system's own windows. It also needs the framework's message loop,
// which on Linux the host's main thread runs through the host's timers or file descriptors: a host
// that offers neither cannot create it (a scanner that asks no more than which windows it takes
// learns that it has one).
bool isSupported (Instance& instance, const char* api, bool isFloating)
{
    return api != nullptr && ! isFloating && std::strcmp (api, windowApi) == 0 && instance.processor().hasEditor();
}
} // namespace

struct Editor::Callbacks
{
    static Editor* of (const clap_plugin* p) { return Instance::of (p).editor.get(); }

    static bool isApiSupported (const clap_plugin* p, const char* api, bool isFloating)
    {
        return isSupported (Instance::of (p), api, isFloating);
    }

    static bool getPreferredApi (const clap_plugin*, const char** api, bool* isFloating)
    {
        if (api == nullptr || isFloating == nullptr)
            return false;
        *api = windowApi;
        *isFloating = false;
        return true;
    }

    static bool create (const clap_plugin* p, const char* api, bool isFloating)
    {
        auto& instance = Instance::of (p);
        if (instance.editor != nullptr || ! isSupported (instance, api, isFloating) || ! MessageLoop::get().runs())
            return false;

        instance.editor = std::make_unique<Editor> (instance);
        if (! instance.editor->isOpen())
        {
            instance.editor = nullptr;
            return false;
        }
        return true;
    }

    static void destroy (const clap_plugin* p) { Instance::of (p).editor = nullptr; }

    static bool setScale (const clap_plugin* p, double scale)
    {
        auto* editor = of (p);
        if (editor == nullptr || ! (scale > 0.0))
            return false;
        editor->scale.setHostScale ((float) scale);
        return true;
    }

    // In the window system's pixels, as CLAP asks for X11 and Win32.
    static bool getSize (const clap_plugin* p, std::uint32_t* width, std::uint32_t* height)
    {
        auto* editor = of (p);
        if (editor == nullptr || width == nullptr || height == nullptr)
            return false;

        const auto size = editor->scale.convertToHostBounds (editor->view->getLocalBounds().toFloat());
        *width = (std::uint32_t) size.getWidth();
        *height = (std::uint32_t) size.getHeight();
        return true;
    }

    static bool canResize (const clap_plugin*) { return false; }

    static bool getResizeHints (const clap_plugin*, clap_gui_resize_hints* hints)
    {
        if (hints == nullptr)
            return false;
        *hints = {};
        return true;
    }

    static bool adjustSize (const clap_plugin*, std::uint32_t*, std::uint32_t*) { return false; }

    // Only the size it has.
    static bool setSize (const clap_plugin* p, std::uint32_t width, std::uint32_t height)
    {
        std::uint32_t w = 0, h = 0;
        return getSize (p, &w, &h) && w == width && h == height;
    }

    static bool setParent (const clap_plugin* p, const clap_window* window)
    {
        auto* editor = of (p);
        if (editor == nullptr || window == nullptr || window->api == nullptr ||
            std::strcmp (window->api, windowApi) != 0)
            return false;

#if JUCE_WINDOWS
        auto* parent = window->win32;
#else
        auto* parent = reinterpret_cast<void*> (window->x11);
#endif
        if (parent == nullptr)
            return false;

        auto& view = *editor->view;
        view.setOpaque (true);
        juce::detail::PluginUtilities::addToDesktop (view, parent);
        return view.getPeer() != nullptr;
    }

    static bool setTransient (const clap_plugin*, const clap_window*)
    {
        return false;
    }
    static void suggestTitle (const clap_plugin*, const char*) {}

    static bool show (const clap_plugin* p)
    {
        auto* editor = of (p);
        if (editor == nullptr)
            return false;
        editor->view->setVisible (true);
        return true;
    }

    static bool hide (const clap_plugin* p)
    {
        auto* editor = of (p);
        if (editor == nullptr)
            return false;
        editor->view->setVisible (false);
        return true;
    }
};

const clap_plugin_gui* Editor::extension()
{
    static constexpr clap_plugin_gui gui { Callbacks::isApiSupported,
                                           Callbacks::getPreferredApi,
                                           Callbacks::create,
                                           Callbacks::destroy,
                                           Callbacks::setScale,
                                           Callbacks::getSize,
                                           Callbacks::canResize,
                                           Callbacks::getResizeHints,
                                           Callbacks::adjustSize,
                                           Callbacks::setSize,
                                           Callbacks::setParent,
                                           Callbacks::setTransient,
                                           Callbacks::suggestTitle,
                                           Callbacks::show,
                                           Callbacks::hide };
    return &gui;
}

Editor::Editor (Instance& i)
    : instance (i), processor (instance.processor()), view (processor.createEditorAndMakeActive())
{
    if (view == nullptr)
        return;
    scale.addListener (*this);
    scale.startObserving (*view);
}

// The processor is told that its editor goes, as the framework's clients tell it; its window goes
// with it.
Editor::~Editor()
{
    if (view == nullptr)
        return;

    scale.stopObserving (*view);
    scale.removeListener (*this);
    processor.editorBeingDeleted (view.get());
    view = nullptr;

#if JUCE_LINUX || JUCE_BSD
    // An editor the host never gave a window may still have opened the display (the host asked its
    // size): the plug-in lets go of it with its last editor, as it does with its last window.
    if (juce::ComponentPeer::getNumPeers() == 0)
        juce::XWindowSystem::closeDisplayOfPlugIn();
#endif
}

void Editor::peerBoundsDidUpdate()
{
    const auto* hostGui = instance.hostGui;
    std::uint32_t width = 0, height = 0;
    if (hostGui != nullptr && hostGui->request_resize != nullptr &&
        Callbacks::getSize (instance.plugin(), &width, &height))
        hostGui->request_resize (&instance.host, width, height);
}
} // namespace veyrant::clap
