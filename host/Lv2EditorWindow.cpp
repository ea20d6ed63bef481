#include "Lv2EditorWindow.h"

#include "VeyrantFacts.h"

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <X11/Xlib.h>
#include <dlfcn.h>

namespace veyrant::host
{
struct Lv2EditorWindow::Impl
{
    ~Impl()
    {
        if (ui != nullptr)
            descriptor->cleanup (ui);
        if (display != nullptr)
        {
            if (window != 0)
                XDestroyWindow (display, window);
            XCloseDisplay (display);
        }
        if (library != nullptr)
            dlclose (library);
    }

    void* library = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    Display* display = nullptr;
    Window window = 0;
    LV2UI_Handle ui = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
};

Lv2EditorWindow::Lv2EditorWindow (std::unique_ptr<Impl> i) : impl (std::move (i)) {}
Lv2EditorWindow::~Lv2EditorWindow() = default;

std::unique_ptr<Lv2EditorWindow>
Lv2EditorWindow::open (Lv2Plugin& plugin, const std::string& bundle, std::string& error, XErrors xErrors)
{
    auto impl = std::make_unique<Impl>();
    const auto binary = bundle + "/libVeyrant.so";
    impl->library = dlopen (binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (impl->library == nullptr)
    {
        error = "could not load " + binary;
        return nullptr;
    }
    const auto entry = reinterpret_cast<LV2UI_DescriptorFunction> (dlsym (impl->library, "lv2ui_descriptor"));
    impl->descriptor = entry != nullptr ? entry (0) : nullptr;
    if (impl->descriptor == nullptr)
    {
        error = binary + " has no UI";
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
    impl->window = XCreateSimpleWindow (impl->display, DefaultRootWindow (impl->display), 0, 0, 400, 200, 0, 0, 0);
    XMapWindow (impl->display, impl->window);
    XFlush (impl->display);

    std::unique_ptr<Lv2EditorWindow> result (new Lv2EditorWindow (std::move (impl)));
    auto& self = *result->impl;

    const LV2_Feature map { LV2_URID__map, const_cast<LV2_URID_Map*> (&plugin.uridMap()) };
    const LV2_Feature parent { LV2_UI__parent, reinterpret_cast<void*> (self.window) };
    const LV2_Feature instance { LV2_INSTANCE_ACCESS_URI, plugin.instanceHandle() };
    const LV2_Feature idleFeature { LV2_UI__idleInterface, nullptr };
    const LV2_Feature* features[] { &map, &parent, &instance, &idleFeature, nullptr };

    LV2UI_Widget widget = nullptr;
    self.ui = self.descriptor->instantiate (
        self.descriptor,
        facts::lv2Uri,
        bundle.c_str(),
        [] (LV2UI_Controller owner, std::uint32_t port, std::uint32_t size, std::uint32_t protocol, const void* buffer)
        {
            const auto* bytes = static_cast<const std::uint8_t*> (buffer);
            static_cast<Lv2EditorWindow*> (owner)->writes.push_back ({ port, protocol, { bytes, bytes + size } });
        },
        result.get(),
        &widget,
        features);
    self.idle = static_cast<const LV2UI_Idle_Interface*> (self.descriptor->extension_data (LV2_UI__idleInterface));
    if (self.ui == nullptr || self.idle == nullptr)
    {
        error = "the UI did not open, or has no idle interface";
        return nullptr;
    }
    return result;
}

void Lv2EditorWindow::runFor (int calls)
{
    for (int i = 0; i < calls; ++i)
        impl->idle->idle (impl->ui);
}
} // namespace veyrant::host
