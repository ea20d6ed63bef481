// Veyrant.lv2's editor as an LV2 host opens it: the UI from the bundle's own library, in an X11
// window of the test's, with instance access to a plug-in run through the project's lilv host
// layer. Transpose is a port the host owns, so the editor tells the host of every change it sees
// on the UI thread through the UI's write function, and never writes from the audio thread.
#include "Lv2Host.h"
#include "MidiEvents.h"
#include "VeyrantFacts.h"

#include <gtest/gtest.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstring>
#include <thread>
#include <vector>

using veyrant::host::Lv2Plugin;
using veyrant::host::StateProperty;

namespace
{
struct PortWrite
{
    std::uint32_t port, protocol;
    std::vector<std::uint8_t> bytes;
};

// The editor of a running instance, open in a window, with every port write it makes.
class OpenEditor
{
public:
    explicit OpenEditor (Lv2Plugin& pluginIn) : plugin (pluginIn)
    {
        library = dlopen (VEYRANT_LV2_BUNDLE "/libVeyrant.so", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;
        const auto entry = reinterpret_cast<LV2UI_DescriptorFunction> (dlsym (library, "lv2ui_descriptor"));
        descriptor = entry != nullptr ? entry (0) : nullptr;

        // Xlib's default handler ends the process on any protocol error, and without a window
        // manager some atoms the editor asks for do not exist; hosts install a handler that
        // carries on.
        XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
        display = XOpenDisplay (nullptr);
        if (descriptor == nullptr || display == nullptr)
            return;
        window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 400, 200, 0, 0, 0);
        XMapWindow (display, window);
        XFlush (display);

        const LV2_Feature map { LV2_URID__map, const_cast<LV2_URID_Map*> (&plugin.uridMap()) };
        const LV2_Feature parent { LV2_UI__parent, reinterpret_cast<void*> (window) };
        const LV2_Feature instance { LV2_INSTANCE_ACCESS_URI, plugin.instanceHandle() };
        const LV2_Feature idleFeature { LV2_UI__idleInterface, nullptr };
        const LV2_Feature* features[] { &map, &parent, &instance, &idleFeature, nullptr };

        LV2UI_Widget widget = nullptr;
        ui = descriptor->instantiate (
            descriptor,
            veyrant::facts::lv2Uri,
            VEYRANT_LV2_BUNDLE,
            [] (LV2UI_Controller self,
                std::uint32_t port,
                std::uint32_t size,
                std::uint32_t protocol,
                const void* buffer)
            {
                const auto* bytes = static_cast<const std::uint8_t*> (buffer);
                static_cast<OpenEditor*> (self)->writes.push_back ({ port, protocol, { bytes, bytes + size } });
            },
            this,
            &widget,
            features);
        idle = static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));
    }

    ~OpenEditor()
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

    bool isOpen() const { return ui != nullptr && idle != nullptr; }

    // The host's idle calls, which run the editor's events on this, the UI thread.
    void runFor (int calls)
    {
        for (int i = 0; i < calls; ++i)
            idle->idle (ui);
    }

    std::vector<PortWrite> writes;

private:
    Lv2Plugin& plugin;
    void* library = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    Display* display = nullptr;
    Window window = 0;
    LV2UI_Handle ui = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
};
} // namespace

TEST (Lv2Editor, TellsTheHostThroughThePortOfAChangeOnTheUiThreadAndNeverWritesFromTheAudioThread)
{
    std::string error;
    const auto plugin = Lv2Plugin::create (veyrant::facts::lv2Uri, VEYRANT_LV2_BUNDLE, {}, error);
    ASSERT_NE (plugin, nullptr) << error;
    const auto port = plugin->portIndex (veyrant::facts::lv2TransposePort);

    // A state saved at -7, to restore while the editor is open.
    std::vector<StateProperty> saved;
    {
        const auto source = Lv2Plugin::create (
            veyrant::facts::lv2Uri, VEYRANT_LV2_BUNDLE, { { veyrant::facts::lv2TransposePort, -7.0f } }, error);
        ASSERT_NE (source, nullptr) << error;
        source->process (16, {});
        int status = -1;
        saved = source->saveState (status);
        ASSERT_EQ (status, LV2_STATE_SUCCESS);
    }

    OpenEditor editor (*plugin);
    ASSERT_TRUE (editor.isOpen());
    editor.runFor (10);

    // The port moved by the host is read on the audio thread: the editor shows it, writes nothing.
    ASSERT_TRUE (plugin->setControl (veyrant::facts::lv2TransposePort, 3.0f));
    std::vector<veyrant::host::MidiEvent> played;
    std::thread audio ([&] { played = plugin->process (16, { veyrant::test::noteOn (0, 60, 100) }); });
    audio.join();
    EXPECT_EQ (played, (std::vector { veyrant::test::noteOn (0, 63, 100) }));
    editor.runFor (10);
    EXPECT_TRUE (editor.writes.empty());

    // A state restored on the UI thread changes Transpose there: the host's port learns the value.
    ASSERT_EQ (plugin->restoreState (saved), LV2_STATE_SUCCESS);
    editor.runFor (10);
    ASSERT_EQ (editor.writes.size(), 1u);
    EXPECT_EQ (editor.writes[0].port, port);
    EXPECT_EQ (editor.writes[0].protocol, 0u) << "a float, as a control port takes it";
    float value = 0.0f;
    ASSERT_EQ (editor.writes[0].bytes.size(), sizeof (value));
    std::memcpy (&value, editor.writes[0].bytes.data(), sizeof (value));
    EXPECT_EQ (value, -7.0f);
}
