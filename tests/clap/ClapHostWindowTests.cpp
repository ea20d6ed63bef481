// Veyrant.clap's editor as a CLAP host opens it where its pixels are not held to the reference
// picture: Windows, under Wine, whose renderer and fonts differ. The editor in a Win32 window of the
// host's own, what it draws, the parameter it follows, and closing and opening it again between
// blocks. The same colours and places are looked for as in the VST 3 editor's window.
#include "ClapFixture.h"
#include "EditorChecks.h"

using namespace veyrant::test;
using namespace veyrant::test::editorColours;
using veyrant::host::ClapEditorWindow;

namespace
{
veyrant::host::EditorWindow::Picture pictureOf (const ClapEditorWindow& window)
{
    veyrant::host::EditorWindow::Picture picture;
    picture.pixels = window.capture (picture.width, picture.height);
    return picture;
}

int accentInSlider (const ClapEditorWindow& window)
{
    return pictureOf (window).countNear (18, 79, 250, 32, accent, 8);
}

// A first paint may take seconds on a busy machine.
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

class ClapHostWindowTest : public ClapTest
{
protected:
    std::unique_ptr<ClapEditorWindow> open()
    {
        std::string error;
        auto window = ClapEditorWindow::open (*plugin, error);
        EXPECT_NE (window, nullptr) << error;
        return window;
    }
};
} // namespace

TEST_F (ClapHostWindowTest, IsAFixed344By148EditorThatDrawsItsPanelSliderAndText)
{
    const auto window = open();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->width(), 344u);
    EXPECT_EQ (window->height(), 148u);
    const auto* gui = plugin->extension<clap_plugin_gui> (CLAP_EXT_GUI);
    EXPECT_FALSE (gui->can_resize (&plugin->plugin()));

    ASSERT_TRUE (runUntilPainted (*window)) << "the slider never showed";
    window->runFor (500);
    const auto picture = pictureOf (*window);
    ASSERT_EQ (picture.width, 344);
    ASSERT_EQ (picture.height, 148);

    EXPECT_GT (picture.countNear (0, 0, 344, 148, background, 4), 344 * 148 / 2) << "the dark panel";
    EXPECT_GT (picture.countNear (18, 18, 4, 31, accent, 8), 4 * 31 / 2) << "the accent bar beside the title";
    EXPECT_GT (picture.countNear (18, 79, 250, 32, accent, 8), 200) << "the filled part of the slider's track";
    EXPECT_GT (picture.countNear (31, 15, 198, 34, bright, 40), 150) << "the title";
    EXPECT_GT (picture.countNear (18, 58, 308, 19, muted, 40), 100) << "the caption above the slider";
    EXPECT_GT (picture.countNear (18, 115, 308, 18, muted, 40), 100) << "the two range captions";
    EXPECT_GT (picture.countNear (268, 81, 58, 28, bright, 40), 8) << "the value in the text box";
}

// From +12 to -24 the filled part of the slider's track, accent pixels in its row, shrinks to
// nearly nothing.
TEST_F (ClapHostWindowTest, FollowsTheParameterTheHostMovesWhileOpen)
{
    const auto window = open();
    ASSERT_NE (window, nullptr);
    ASSERT_TRUE (runUntilPainted (*window)) << "the slider never showed";
    window->runFor (800);
    const auto before = accentInSlider (*window);

    play ({ transposeEvent (-24.0) });
    window->runFor (800);
    const auto after = accentInSlider (*window);
    EXPECT_LT (after * 4, before) << before << " accent pixels before, " << after << " after";
}

TEST_F (ClapHostWindowTest, ClosesAndOpensAgainBetweenBlocksAndKeepsPlaying)
{
    for (int round = 0; round < 5; ++round)
    {
        SCOPED_TRACE (round);
        {
            const auto window = open();
            ASSERT_NE (window, nullptr);
            window->runFor (50);
            EXPECT_EQ (play ({ veyrant::host::clapNoteOn (0, 0, 60, round) }),
                       (std::vector { veyrant::host::clapNoteOn (0, 0, 72, round) }));
        }
        EXPECT_EQ (play ({ veyrant::host::clapNoteOff (0, 0, 60, round) }),
                   (std::vector { veyrant::host::clapNoteOff (0, 0, 72, round) }));
    }
}

// A host that sets the scale of an open editor (Win32 counts physical pixels, and a host gives the
// monitor's scale so) gets its size at that scale, and is asked to make its window so.
TEST_F (ClapHostWindowTest, GrowsWithTheScaleTheHostSetsAndAsksTheHostToFollow)
{
    const auto window = open();
    ASSERT_NE (window, nullptr);
    ASSERT_TRUE (runUntilPainted (*window));
    expectTheSizeToFollowTheScale (*plugin, *window, 1.5, { 516u, 222u });
}
