// Veyrant.clap's editor as a CLAP host opens it, through the gui extension in an X11 window of the
// host's, with the host's main thread running the plug-in's descriptors and timers: its size, its
// picture against the reference, automation shown, the user's drag told to the host, and the calls
// a host may make in any order.
#include "ClapFixture.h"
#include "ReferencePicture.h"

#include <juce_graphics/juce_graphics.h>

#include <tuple>

using namespace veyrant::test;
using veyrant::host::ClapEditorWindow;
using veyrant::host::ClapEvent;

namespace
{
constexpr std::uint32_t accent = 0xff87edc4;

juce::Image toImage (const std::vector<std::uint32_t>& pixels, int width, int height)
{
    juce::Image image (juce::Image::ARGB, std::max (1, width), std::max (1, height), false);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt (x, y, juce::Colour (pixels[(size_t) (y * width + x)]));
    return image;
}

// Accent pixels in the slider's row: its track's filled part.
int accentInSlider (const ClapEditorWindow& window)
{
    int width = 0, height = 0;
    const auto pixels = window.capture (width, height);
    int count = 0;
    for (int y = 79; y < std::min (height, 111); ++y)
        for (int x = 18; x < std::min (width, 268); ++x)
        {
            const auto p = pixels[(size_t) (y * width + x)];
            const auto near = [&] (int shift)
            { return std::abs ((int) ((p >> shift) & 0xff) - (int) ((accent >> shift) & 0xff)) <= 16; };
            count += near (0) && near (8) && near (16) ? 1 : 0;
        }
    return count;
}

bool runUntilPainted (ClapEditorWindow& window)
{
    for (int waited = 0; waited < 10000; waited += 100)
    {
        window.runFor (100);
        if (accentInSlider (window) > 0)
            return true;
    }
    return false;
}

class ClapEditorTest : public ClapTest
{
protected:
    static void SetUpTestSuite()
    {
        if (const auto fonts = useOnlyTheDejaVuFonts(); ! fonts)
            FAIL() << fonts.message();
    }

    std::unique_ptr<ClapEditorWindow> open()
    {
        std::string error;
        auto window = ClapEditorWindow::open (*plugin, error);
        EXPECT_NE (window, nullptr) << error;
        return window;
    }
};
} // namespace

TEST_F (ClapEditorTest, IsAFixed344By148EditorThatPaintsThePanel)
{
    const auto window = open();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->width(), 344u);
    EXPECT_EQ (window->height(), 148u);

    const auto* gui = plugin->extension<clap_plugin_gui> (CLAP_EXT_GUI);
    const auto* p = &plugin->plugin();
    EXPECT_FALSE (gui->can_resize (p));
    std::uint32_t w = 600, h = 400;
    EXPECT_FALSE (gui->adjust_size (p, &w, &h));
    EXPECT_FALSE (gui->set_size (p, 600, 400));
    EXPECT_TRUE (gui->set_size (p, 344, 148));
    EXPECT_FALSE (gui->is_api_supported (p, CLAP_WINDOW_API_X11, true)) << "no floating window";
    EXPECT_FALSE (gui->is_api_supported (p, CLAP_WINDOW_API_WAYLAND, false));

    ASSERT_TRUE (runUntilPainted (*window));
    window->runFor (1500);
    int width = 0, height = 0;
    const auto pixels = window->capture (width, height);
    EXPECT_TRUE (matchesTheReference (toImage (pixels, width, height), "clap-editor"));
}

TEST_F (ClapEditorTest, FollowsAutomationWhileOpen)
{
    const auto window = open();
    ASSERT_NE (window, nullptr);
    ASSERT_TRUE (runUntilPainted (*window));
    window->runFor (800);
    const auto before = accentInSlider (*window);

    play ({ transposeEvent (-24) });
    window->runFor (800);
    const auto after = accentInSlider (*window);
    EXPECT_LT (after * 4, before) << before << " accent pixels before, " << after << " after";
}

// What the user does in the editor the host learns of, as a change gesture, from the events of
// the next process() or flush(), which the plug-in asks the host for.
TEST_F (ClapEditorTest, TellsTheHostOfTheUsersDragAsAGestureOfChanges)
{
    const auto window = open();
    ASSERT_NE (window, nullptr);
    ASSERT_TRUE (runUntilPainted (*window));
    const auto requestsBefore = plugin->flushRequests();

    window->drag (210, 95, 5, 95);
    EXPECT_GT (plugin->flushRequests(), requestsBefore);
    EXPECT_EQ (plugin->parameter (veyrant::facts::transposeParamId), -24.0);

    const auto told = plugin->flush ({});
    ASSERT_GE (told.size(), 3u);
    EXPECT_EQ (told.front().type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
    EXPECT_EQ (told.back().type, CLAP_EVENT_PARAM_GESTURE_END);
    ClapEvent last;
    for (const auto& e : told)
    {
        EXPECT_EQ (e.parameter, veyrant::facts::transposeParamId);
        if (e.type == CLAP_EVENT_PARAM_VALUE)
            last = e;
    }
    EXPECT_EQ (last.type, CLAP_EVENT_PARAM_VALUE);
    EXPECT_EQ (last.value, -24.0);
    EXPECT_EQ (play ({ veyrant::host::clapNoteOn (0, 0, 60, 1) }),
               (std::vector { veyrant::host::clapNoteOn (0, 0, 36, 1) }));
    EXPECT_EQ (plugin->flush ({}), std::vector<ClapEvent> {}) << "told once";
}

TEST_F (ClapEditorTest, TakesTheCallsAHostMakesInAnyOrderWhilePlaying)
{
    const auto* gui = plugin->extension<clap_plugin_gui> (CLAP_EXT_GUI);
    const auto* p = &plugin->plugin();

    // Made and destroyed without a window; made twice; destroyed twice; shown and hidden with no
    // editor.
    EXPECT_TRUE (gui->create (p, CLAP_WINDOW_API_X11, false));
    EXPECT_FALSE (gui->create (p, CLAP_WINDOW_API_X11, false));
    gui->destroy (p);
    gui->destroy (p);
    EXPECT_FALSE (gui->show (p));
    EXPECT_FALSE (gui->hide (p));

    for (int i = 0; i < 40; ++i)
    {
        const auto window = open();
        ASSERT_NE (window, nullptr);
        play ({ veyrant::host::clapNoteOn (0, 0, 60, i), veyrant::host::clapNoteOff (8, 0, 60, i) });
        window->runFor (i % 4 == 0 ? 200 : 5);
        if (i % 3 == 0)
        {
            EXPECT_TRUE (gui->hide (p));
            EXPECT_TRUE (gui->show (p));
        }
    }
    EXPECT_EQ (play ({ veyrant::host::clapNoteOn (0, 0, 60, 99) }),
               (std::vector { veyrant::host::clapNoteOn (0, 0, 72, 99) }));
}

// On Linux the editor runs on the host's main thread through the host's descriptors or, failing
// those, its timers: a host with neither learns that the plug-in has an editor, but cannot make it.
TEST_F (ClapEditorTest, RunsThroughTheHostsDescriptorsOrItsTimersAndNeedsOneOfThem)
{
    for (const auto& [offers, watched, timers] :
         { std::tuple { veyrant::host::ClapHostOffers {}, true, false },
           { veyrant::host::ClapHostOffers { .descriptors = false }, false, true } })
    {
        startNewInstance (offers);
        const auto window = open();
        ASSERT_NE (window, nullptr);
        EXPECT_TRUE (runUntilPainted (*window));
        EXPECT_EQ (plugin->watchedDescriptors() > 0, watched);
        EXPECT_EQ (plugin->timers() > 0, timers);
    }

    startNewInstance ({ .descriptors = false, .timers = false });
    const auto* gui = plugin->extension<clap_plugin_gui> (CLAP_EXT_GUI);
    EXPECT_TRUE (gui->is_api_supported (&plugin->plugin(), CLAP_WINDOW_API_X11, false));
    EXPECT_FALSE (gui->create (&plugin->plugin(), CLAP_WINDOW_API_X11, false));
}

// A host that sets the scale of an open editor (X11 counts physical pixels) gets its size at that
// scale, and is asked to make its window so.
TEST_F (ClapEditorTest, GrowsWithTheScaleTheHostSetsAndAsksTheHostToFollow)
{
    const auto window = open();
    ASSERT_NE (window, nullptr);
    ASSERT_TRUE (runUntilPainted (*window));
    expectTheSizeToFollowTheScale (*plugin, *window, 2.0, { 688u, 296u });
}
