// Long random performances through the built bundle and the project's VST 3 host layer, checked
// block by block against the model of the note memory that the LV2 soak uses as well.
//
// VEYRANT_SOAK_SEED replays a run (the seed is printed); VEYRANT_SOAK_EVENTS sets its length.
#include "HostFixture.h"
#include "NotePerformance.h"

#include <gtest/gtest.h>

using veyrant::host::MidiEvent;
using veyrant::host::ParamPoint;
using veyrant::host::Plugin;
using namespace veyrant::test;

namespace
{
class Vst3Performer
{
public:
    explicit Vst3Performer (Plugin& p) : plugin (p) {}

    std::vector<MidiEvent>
    process (int numSamples, const std::vector<MidiEvent>& input, const std::vector<Player::Move>& moves, bool bypassed)
    {
        std::vector<ParamPoint> points;
        if (bypassed != wasBypassed)
            points.push_back (bypass (bypassed));
        wasBypassed = bypassed;

        for (const auto& move : moves)
        {
            auto point = transposeTo (move.semitones + move.offStep, move.sampleOffset);
            point.value = std::clamp (point.value, 0.0, 1.0);
            points.push_back (point);
        }

        return plugin.process (numSamples, input, points);
    }

    ::testing::AssertionResult lastCallSucceeded() const
    {
        if (plugin.lastProcessResult() != Steinberg::kResultOk)
            return ::testing::AssertionFailure() << "process() answered " << plugin.lastProcessResult();
        return ::testing::AssertionSuccess();
    }

    void restart()
    {
        ASSERT_TRUE (plugin.setProcessing (false));
        ASSERT_TRUE (plugin.setActive (false));
        ASSERT_TRUE (plugin.setActive (true));
        ASSERT_TRUE (plugin.setProcessing (true));
    }

    // A VST 3 host hands each point with its sample offset, and the framework's client runs the
    // stretches between points one by one.
    static constexpr bool movesAtTheirSample = true;

    // A VST 3 host sees every note-off as a note-off event, read back as 0x8n even when the
    // plug-in wrote a note-on with velocity 0.
    static std::vector<MidiEvent> asHostReadsIt (std::vector<MidiEvent> events)
    {
        for (auto& e : events)
            if (e.bytes.size() == 3 && (e.bytes[0] & 0xf0) == 0x90 && e.bytes[2] == 0)
                e.bytes[0] = (std::uint8_t) (0x80 | (e.bytes[0] & 0x0f));
        return events;
    }

private:
    Plugin& plugin;
    bool wasBypassed = false;
};
} // namespace

TEST (Soak, RandomPerformancesMatchTheModelBlockByBlockAndLeaveNoNoteStuck)
{
    const auto plugin = newInstance (false);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->start (48000.0, veyrant::test::maxBlockSize));

    Vst3Performer performer (*plugin);
    veyrant::test::soak (performer, 1'000'000);
}
