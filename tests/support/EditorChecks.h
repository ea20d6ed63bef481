// What the editor tests look for in the editor as a host opens it, on Linux and under Wine alike:
// its colours, and the checks both platforms make of the view.
#pragma once

#include "EditorWindow.h"
#include "HostParameters.h"
#include "MidiEvents.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace veyrant::test
{
namespace editorColours
{
constexpr std::uint32_t background = 0xff142321, accent = 0xff87edc4, bright = 0xffecfff5, muted = 0xffa8c6bb;
}

// Runs the view's events until its slider shows, for at most `milliseconds`: a busy machine (a
// sanitized build beside other tests) may take seconds over a view's first paint. True once it has.
inline bool runUntilPainted (host::EditorWindow& window, int milliseconds)
{
    for (int waited = 0; waited < milliseconds; waited += 100)
    {
        window.runFor (100);
        if (window.capture().countNear (18, 79, 250, 32, editorColours::accent, 16) > 0)
            return true;
    }
    return false;
}

// The slider follows "Transpose" moved by the host while the view is open: from +12 to -24 the
// filled part of its track, accent pixels (within `tolerance` per channel) in the slider row,
// shrinks to nearly nothing.
inline ::testing::AssertionResult followsAutomation (host::Plugin& plugin, host::EditorWindow& window, int tolerance)
{
    runUntilPainted (window, 10000);
    window.runFor (800);
    const auto atPlus12 = window.capture();

    plugin.process (256, {}, { transposeTo (-24) });
    window.runFor (800);
    const auto atMinus24 = window.capture();

    const auto before = atPlus12.countNear (18, 79, 250, 32, editorColours::accent, tolerance);
    const auto after = atMinus24.countNear (18, 79, 250, 32, editorColours::accent, tolerance);
    if (after * 4 < before)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << before << " accent pixels before, " << after << " after";
}

// Opens the view `times` times, each for `millisecondsOpen`, while an audio thread plays notes:
// afterwards the plug-in has played throughout and still plays as it should.
inline void openAndCloseWhilePlaying (host::Plugin& plugin, int times, int millisecondsOpen)
{
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread audio (
        [&]
        {
            const std::vector notes { noteOn (0, 60, 100), noteOff (0, 60, 0, 10) };
            while (running)
            {
                plugin.process (64, notes);
                ++blocks;
            }
        });

    for (int i = 0; i < times; ++i)
    {
        std::string error;
        auto window = host::EditorWindow::open (*plugin.controller(), error);
        if (window == nullptr)
        {
            ADD_FAILURE() << error;
            break;
        }
        window->runFor (millisecondsOpen);
    }

    running = false;
    audio.join();
    EXPECT_GT (blocks.load(), 0);
    EXPECT_EQ (plugin.process (64, { noteOn (0, 60, 100) }), (std::vector { noteOn (0, 72, 100) }));
}
} // namespace veyrant::test
