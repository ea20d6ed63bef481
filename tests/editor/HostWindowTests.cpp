// The editor as a host opens it where its pixels are not held to a reference picture: the Windows
// bundle under Wine, and the Linux release bundle on each system it must load on. The controller's
// view attached to a window of the host's own, what it draws, and closing it, which must never hang
// the host.
//
// The editor's text is in the framework's default sans-serif face on Windows, Verdana, which Wine
// does not have; the tests' Wine prefix maps Verdana to DejaVu Sans (cmake/windows/wine-prefix.sh).
#include "EditorChecks.h"
#include "HostFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace Steinberg;
using veyrant::host::EditorWindow;
using namespace veyrant::test;

namespace
{
using namespace veyrant::test::editorColours;

// A host that hangs while closing a view is a failure here, not a test that never ends.
class Watchdog
{
public:
    explicit Watchdog (int seconds)
        : thread (
              [this, seconds]
              {
                  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (seconds);
                  while (! done && std::chrono::steady_clock::now() < end)
                      std::this_thread::sleep_for (std::chrono::milliseconds (50));
                  if (! done)
                  {
                      std::fprintf (stderr, "the editor did not close within %d s\n", seconds);
                      std::_Exit (3);
                  }
              })
    {
    }

    ~Watchdog()
    {
        done = true;
        thread.join();
    }

private:
    std::atomic<bool> done { false };
    std::thread thread;
};
} // namespace

TEST_F (HostTest, TheEditorIsAFixed344By148ViewThatDrawsItsPanelSliderAndText)
{
    std::string error;
    auto window = EditorWindow::open (*plugin->controller(), error);
    ASSERT_NE (window, nullptr) << error;

    EXPECT_EQ (window->size().getWidth(), 344);
    EXPECT_EQ (window->size().getHeight(), 148);
    EXPECT_EQ (window->view().canResize(), kResultFalse);

    window->runFor (1500);
    const auto picture = window->capture();
    ASSERT_EQ (picture.width, 344);
    ASSERT_EQ (picture.height, 148);

    EXPECT_GT (picture.countNear (0, 0, 344, 148, background, 4), 344 * 148 / 2) << "the dark panel";
    EXPECT_GT (picture.countNear (18, 18, 4, 31, accent, 8), 4 * 31 / 2) << "the accent bar beside the title";
    EXPECT_GT (picture.countNear (18, 79, 250, 32, accent, 8), 200) << "the filled part of the slider's track";
    EXPECT_GT (picture.countNear (31, 15, 198, 34, bright, 40), 150) << "the title";
    EXPECT_GT (picture.countNear (18, 58, 308, 19, muted, 40), 100) << "the caption above the slider";
    EXPECT_GT (picture.countNear (18, 115, 308, 18, muted, 40), 100) << "the two range captions";
    EXPECT_GT (picture.countNear (268, 81, 58, 28, bright, 40), 8) << "the value in the text box";

    const Watchdog watchdog (60);
    window.reset();
}

TEST_F (HostTest, TheEditorFollowsAutomationWhileOpen)
{
    std::string error;
    auto window = EditorWindow::open (*plugin->controller(), error);
    ASSERT_NE (window, nullptr) << error;
    EXPECT_TRUE (followsAutomation (*plugin, *window, 8));

    const Watchdog watchdog (60);
    window.reset();
}

TEST_F (HostTest, TheEditorClosesAndOpensAgainWhileTheAudioThreadPlays)
{
    const Watchdog watchdog (300);
    openAndCloseWhilePlaying (*plugin, 5, 50);
}
