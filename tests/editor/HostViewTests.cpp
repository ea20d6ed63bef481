// The editor as a host opens it: IEditController::createView("editor") attached to a real X11
// window, with the host's run loop, and a screenshot of what the window shows.
#include "EditorWindow.h"
#include "HostParameters.h"
#include "MidiEvents.h"
#include "ReferencePicture.h"
#include "VstHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Steinberg;
using veyrant::host::EditorWindow;
using veyrant::host::Module;
using veyrant::host::Plugin;
using namespace veyrant::test;

namespace
{
Module& builtModule()
{
    static const auto module = []
    {
        if (const auto fonts = veyrant::test::useOnlyTheDejaVuFonts(); ! fonts)
            throw std::runtime_error (fonts.message());

        std::string error;
        auto loaded = Module::load (veyrant::host::defaultBundlePath(), error);
        if (loaded == nullptr)
            throw std::runtime_error (error);
        return loaded;
    }();
    return *module;
}

std::unique_ptr<Plugin> startedInstance()
{
    std::string error;
    auto plugin = Plugin::create (builtModule(), error);
    if (plugin == nullptr || ! plugin->start())
        throw std::runtime_error ("could not start the plug-in: " + error);
    return plugin;
}

juce::Image toImage (const EditorWindow::Picture& picture)
{
    juce::Image image (juce::Image::ARGB, picture.width, picture.height, false);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            image.setPixelAt (x, y, juce::Colour (picture.at (x, y)));
    return image;
}

constexpr std::uint32_t accent = 0xff87edc4;
} // namespace

TEST (HostView, IsAFixed344By148ViewThatPaintsThePanel)
{
    const auto plugin = startedInstance();
    std::string error;
    const auto window = EditorWindow::open (*plugin->controller(), error);
    ASSERT_NE (window, nullptr) << error;

    const auto size = window->size();
    EXPECT_EQ (size.getWidth(), 344);
    EXPECT_EQ (size.getHeight(), 148);
    EXPECT_EQ (window->view().canResize(), kResultFalse);

    ViewRect bigger { 0, 0, 600, 400 };
    window->view().checkSizeConstraint (&bigger);
    EXPECT_EQ (bigger.getWidth(), 344);
    EXPECT_EQ (bigger.getHeight(), 148);

    window->runFor (1500);
    EXPECT_TRUE (veyrant::test::matchesTheReference (toImage (window->capture()), "editor-host-view"));
}

TEST (HostView, FollowsAutomationWhileOpen)
{
    const auto plugin = startedInstance();
    std::string error;
    const auto window = EditorWindow::open (*plugin->controller(), error);
    ASSERT_NE (window, nullptr) << error;
    window->runFor (800);
    const auto atPlus12 = window->capture();

    plugin->process (256, {}, { transposeTo (-24) });
    window->runFor (800);
    const auto atMinus24 = window->capture();

    // The filled part of the track shrinks to nothing: far fewer accent pixels in the slider row.
    const auto before = atPlus12.countNear (18, 79, 250, 32, accent, 6);
    const auto after = atMinus24.countNear (18, 79, 250, 32, accent, 6);
    EXPECT_LT (after * 4, before) << before << " accent pixels before, " << after << " after";
}

TEST (HostView, OpeningAndClosingAHundredTimesWhileProcessingIsHarmless)
{
    const auto plugin = startedInstance();
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };

    std::thread audio (
        [&]
        {
            const std::vector notes { noteOn (0, 60, 100), noteOff (0, 60, 0, 10) };
            while (running)
            {
                plugin->process (64, notes);
                ++blocks;
            }
        });

    for (int i = 0; i < 100; ++i)
    {
        std::string error;
        auto window = EditorWindow::open (*plugin->controller(), error);
        ASSERT_NE (window, nullptr) << error;
        window->runFor (5);
    }

    running = false;
    audio.join();
    EXPECT_GT (blocks.load(), 0);
    EXPECT_EQ (plugin->process (64, { noteOn (0, 60, 100) }), (std::vector { noteOn (0, 72, 100) }));
}
