// The editor as a host opens it: IEditController::createView("editor") attached to a real X11
// window, with the host's run loop, and a screenshot of what the window shows.
#include "EditorChecks.h"
#include "ReferencePicture.h"
#include "VstHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

using namespace Steinberg;
using veyrant::host::EditorWindow;
using veyrant::host::Module;
using veyrant::host::Plugin;
using namespace veyrant::test;

namespace
{
// Loads the bundle on the first call and shares it between the tests. The fonts are set first, so
// that the variable is in the environment before any plug-in code draws text. If either step
// throws, the static stays uninitialised and the next call tries again.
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

// Throws instead of returning null, so the tests use the instance without checking it.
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
    // Left uncleared, because the loops write every pixel.
    juce::Image image (juce::Image::ARGB, picture.width, picture.height, false);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            image.setPixelAt (x, y, juce::Colour (picture.at (x, y)));
    return image;
}
} // namespace

TEST (HostView, IsAFixed344By148ViewThatPaintsThePanel)
{
    // Declared before the window, so it is destroyed after it: the view comes from this instance's
    // controller.
    const auto plugin = startedInstance();
    std::string error;
    const auto window = EditorWindow::open (*plugin->controller(), error);
    ASSERT_NE (window, nullptr) << error;

    const auto size = window->size();
    EXPECT_EQ (size.getWidth(), 344);
    EXPECT_EQ (size.getHeight(), 148);
    EXPECT_EQ (window->view().canResize(), kResultFalse);

    // The host offers 600 by 400, and the view must write its own fixed size back into the
    // rectangle.
    ViewRect bigger { 0, 0, 600, 400 };
    window->view().checkSizeConstraint (&bigger);
    EXPECT_EQ (bigger.getWidth(), 344);
    EXPECT_EQ (bigger.getHeight(), 148);

    EXPECT_TRUE (runUntilPainted (*window, 10000));
    // Keeps the run loop going after the first paint, so that later repaints are in the capture
    // too.
    window->runFor (1500);
    // The suffix keeps these artefacts from overwriting those of the in-process editor test, which
    // uses the bare name.
    EXPECT_TRUE (veyrant::test::matchesTheReference (
        toImage (window->capture()), veyrant::test::referencePicture().getFileNameWithoutExtension() + "-host-view"));
}

TEST (HostView, FollowsAutomationWhileOpen)
{
    const auto plugin = startedInstance();
    std::string error;
    const auto window = EditorWindow::open (*plugin->controller(), error);
    ASSERT_NE (window, nullptr) << error;
    EXPECT_TRUE (followsAutomation (*plugin, *window, 6));
}

TEST (HostView, OpeningAndClosingAHundredTimesWhileProcessingIsHarmless)
{
    const auto plugin = startedInstance();
    // The windows are opened and closed inside the helper, all on this one instance.
    openAndCloseWhilePlaying (*plugin, 100, 5);
}
