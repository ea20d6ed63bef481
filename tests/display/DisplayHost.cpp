// A host process that has loaded the plug-in when the X server it was started under goes away. Xlib
// ends a process whose connection to its X server breaks, and this host, like many, keeps Xlib's
// default handlers for that and for protocol errors. It loads the built plug-in of one format,
// plays a note, opens the plug-in's editor and closes it again when asked, says "ready", and waits
// for a line on its input: the test then has killed the server. It goes on playing for a while, as
// a host's audio thread does, runs the messages the plug-in posts, and says "survived". With
// --probe it makes the VST 3 or CLAP editor, asks its size and lets it go without giving it a
// window, as a host does that sizes a window before making it.
//   veyrant_display_host vst3|lv2|clap [--editor|--probe]
#include "ClapHost.h"
#include "EditorWindow.h"
#include "Lv2EditorWindow.h"
#include "Lv2Host.h"
#include "MidiEvents.h"
#include "VstHost.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

using namespace veyrant;
using test::noteOff;
using test::noteOn;

namespace
{
int fail (const std::string& why)
{
    std::cerr << "veyrant_display_host: " << why << std::endl;
    return 1;
}

// Plays blocks for about `milliseconds`, as an audio thread does, and `idle` between them, as a
// host's UI thread does.
void playFor (int milliseconds, const std::function<void()>& block, const std::function<void()>& idle)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
    while (std::chrono::steady_clock::now() < end)
    {
        block();
        idle();
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}
} // namespace

int main (int argc, char** argv)
{
    const std::string format = argc > 1 ? argv[1] : "";
    const std::string mode = argc > 2 ? argv[2] : "";
    const auto withEditor = mode == "--editor";
    const auto probe = mode == "--probe";
    if ((format != "vst3" && format != "lv2" && format != "clap") || (probe && format == "lv2"))
        return fail ("usage: veyrant_display_host vst3|lv2|clap [--editor|--probe] (lv2 without --probe)");

    std::string error;
    std::unique_ptr<host::Module> module;
    std::unique_ptr<host::Plugin> vst3;
    std::unique_ptr<host::Lv2Plugin> lv2;
    std::unique_ptr<host::ClapModule> clapModule;
    std::unique_ptr<host::ClapPlugin> clap;
    std::function<std::vector<host::MidiEvent> (const std::vector<host::MidiEvent>&)> play;

    if (format == "vst3")
    {
        module = host::Module::load (host::defaultBundlePath(), error);
        if (module != nullptr)
            vst3 = host::Plugin::create (*module, error);
        if (vst3 == nullptr || ! vst3->start())
            return fail ("the VST 3 bundle did not start: " + error);
        play = [&] (const std::vector<host::MidiEvent>& in) { return vst3->process (256, in); };
    }
    else if (format == "lv2")
    {
        lv2 = host::Lv2Plugin::create (facts::lv2Uri, VEYRANT_LV2_BUNDLE, {}, error);
        if (lv2 == nullptr)
            return fail ("the LV2 bundle did not start: " + error);
        play = [&] (const std::vector<host::MidiEvent>& in) { return lv2->process (256, in); };
    }
    else
    {
        clapModule = host::ClapModule::load (host::defaultClapPath(), error);
        if (clapModule != nullptr)
            clap = host::ClapPlugin::create (*clapModule, error, facts::clapId);
        if (clap == nullptr || ! clap->start())
            return fail ("the CLAP module did not start: " + error);

        // MIDI in and out, as this host reads its notes.
        play = [&] (const std::vector<host::MidiEvent>& in)
        {
            std::vector<host::ClapEvent> events;
            for (const auto& e : in)
                events.push_back (host::clapMidi ((std::uint32_t) e.sampleOffset, e.bytes));
            std::vector<host::MidiEvent> out;
            for (const auto& e : clap->process (256, events))
                out.push_back ({ (int) e.time, e.midi });
            return out;
        };
    }

    if (play ({ noteOn (0, 60, 100) }) != std::vector { noteOn (0, 72, 100) })
        return fail ("key 60 did not go out as 72");

    // A CLAP host runs its main thread throughout, watching the descriptors the plug-in gave it.
    const auto nothing = [&]
    {
        if (clap != nullptr)
            clap->runMainThread (1);
    };
    const auto silence = [&] { play ({}); };

    if (withEditor)
    {
        if (vst3 != nullptr)
        {
            auto window = host::EditorWindow::open (*vst3->controller(), error, host::XErrors::endProcess);
            if (window == nullptr)
                return fail ("the editor did not open: " + error);
            playFor (500, silence, [&] { window->runFor (10); });
        }
        else if (lv2 != nullptr)
        {
            auto window = host::Lv2EditorWindow::open (*lv2, VEYRANT_LV2_BUNDLE, error, host::XErrors::endProcess);
            if (window == nullptr)
                return fail ("the editor did not open: " + error);
            playFor (500, silence, [&] { window->runFor (1); });
        }
        else
        {
            auto window = host::ClapEditorWindow::open (*clap, error, host::XErrors::endProcess);
            if (window == nullptr)
                return fail ("the editor did not open: " + error);
            playFor (500, silence, [&] { window->runFor (10); });
        }
    }

    if (probe && vst3 != nullptr)
    {
        auto* view = vst3->controller()->createView (Steinberg::Vst::ViewType::kEditor);
        if (view == nullptr)
            return fail ("the controller made no view");
        Steinberg::ViewRect size;
        const auto sized = view->getSize (&size) == Steinberg::kResultOk && size.getWidth() == 344;
        view->release();
        if (! sized)
            return fail ("the view did not give its size");
    }
    else if (probe)
    {
        const auto* gui = clap->extension<clap_plugin_gui> (CLAP_EXT_GUI);
        std::uint32_t width = 0, height = 0;
        if (gui == nullptr || ! gui->create (&clap->plugin(), CLAP_WINDOW_API_X11, false))
            return fail ("the editor was not made");
        const auto sized = gui->get_size (&clap->plugin(), &width, &height) && width == 344;
        gui->destroy (&clap->plugin());
        if (! sized)
            return fail ("the editor did not give its size");
    }

    // What the plug-in does once its editor has gone, it does on its own message thread.
    playFor (500, silence, nothing);
    std::cout << "ready" << std::endl;

    std::string line;
    std::getline (std::cin, line);

    playFor (1500, silence, nothing);
    if (play ({ noteOff (0, 60, 0) }) != std::vector { noteOff (0, 72, 0) })
        return fail ("key 60's note-off did not go out for 72");
    if (play ({ noteOn (0, 64, 100) }) != std::vector { noteOn (0, 76, 100) })
        return fail ("key 64 did not go out as 76");

    std::cout << "survived" << std::endl;
    return 0;
}
