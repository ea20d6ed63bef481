// Long random performances through the built bundle and the project's VST 3 host layer, checked
// block by block against the model of the note memory that the LV2 soak uses as well.
//
// VEYRANT_SOAK_SEED replays a run (the seed is printed); VEYRANT_SOAK_EVENTS sets its length.
#include "HostFixture.h"
#include "NotePerformance.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <utility>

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

    std::vector<MidiEvent> process (int numSamples,
                                    const std::vector<MidiEvent>& input,
                                    const std::vector<Player::Move>& moves,
                                    bool bypassed,
                                    veyrant::host::AudioBlock* audio = nullptr)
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

        return audio != nullptr ? plugin.process (numSamples, input, points, *audio)
                                : plugin.process (numSamples, input, points);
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
    // stretches between points one by one. Hosts put events before the block too.
    static constexpr bool movesAtTheirSample = true;
    static constexpr bool takesNegativeOffsets = true;

    // The framework's client hands a host maxEventsPerBlock events of a block; where it runs the
    // block in stretches, a stretch's room in front keeps one for each event still to come.
    static int roomInFront (const std::vector<MidiEvent>& own, int eventsToCome)
    {
        return std::max (0, maxEventsPerBlock - (int) own.size() - eventsToCome);
    }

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

// The same performance through Veyrant and the companion with audio buses, which gets random stereo
// audio beside it: the companion's MIDI must be Veyrant's, event for event, and its audio must leave
// as it came, sample for sample; the model then checks the companion's MIDI.
class TwinPerformer
{
public:
    TwinPerformer (Plugin& veyrant, Plugin& thru) : veyrantPerformer (veyrant), thruPerformer (thru) {}

    std::vector<MidiEvent>
    process (int numSamples, const std::vector<MidiEvent>& input, const std::vector<Player::Move>& moves, bool bypassed)
    {
        veyrant::host::AudioBlock audio;
        audio.in.assign (2, std::vector<float> ((size_t) numSamples));
        for (auto& channel : audio.in)
            for (auto& sample : channel)
                sample = std::uniform_real_distribution<float> (-1.0f, 1.0f) (rng);
        audio.inPlace = std::uniform_int_distribution<int> (0, 1) (rng) == 1;
        const auto sent = audio.in;

        const auto expected = veyrantPerformer.process (numSamples, input, moves, bypassed);
        auto output = thruPerformer.process (numSamples, input, moves, bypassed, &audio);

        if (output != expected)
            mismatch = "its MIDI differs from Veyrant's";
        else if (audio.out.size() != sent.size() ||
                 ! std::equal (sent.begin(),
                               sent.end(),
                               audio.out.begin(),
                               [] (const auto& a, const auto& b)
                               { return std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0; }))
            mismatch = "its audio did not pass through untouched";
        return output;
    }

    ::testing::AssertionResult lastCallSucceeded()
    {
        if (auto veyrantSucceeded = veyrantPerformer.lastCallSucceeded(); ! veyrantSucceeded)
            return veyrantSucceeded << " (Veyrant)";
        if (auto succeeded = thruPerformer.lastCallSucceeded(); ! succeeded)
            return succeeded;
        if (! mismatch.empty())
            return ::testing::AssertionFailure() << "the companion: " << std::exchange (mismatch, {});
        return ::testing::AssertionSuccess();
    }

    void restart()
    {
        veyrantPerformer.restart();
        thruPerformer.restart();
    }

    static constexpr bool movesAtTheirSample = Vst3Performer::movesAtTheirSample;
    static constexpr bool takesNegativeOffsets = Vst3Performer::takesNegativeOffsets;

    static int roomInFront (const std::vector<MidiEvent>& own, int eventsToCome)
    {
        return Vst3Performer::roomInFront (own, eventsToCome);
    }

    static std::vector<MidiEvent> asHostReadsIt (std::vector<MidiEvent> events)
    {
        return Vst3Performer::asHostReadsIt (std::move (events));
    }

private:
    Vst3Performer veyrantPerformer, thruPerformer;
    std::mt19937 rng { 7 };
    std::string mismatch;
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

TEST (Soak, TheCompanionWithAudioBusesPlaysAsVeyrantAndPassesItsAudioThrough)
{
    const auto veyrant = newInstance (false);
    const auto thru = newAudioThruInstance (false);
    ASSERT_TRUE (veyrant && thru);
    ASSERT_TRUE (veyrant->start (48000.0, veyrant::test::maxBlockSize));
    ASSERT_TRUE (thru->start (48000.0, veyrant::test::maxBlockSize));

    TwinPerformer performer (*veyrant, *thru);
    veyrant::test::soak (performer, 1'000'000);
}
