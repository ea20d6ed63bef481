// Notes played through IAudioProcessor::process of the built bundle, with the parameter changes,
// emulated MIDI controllers, bypass and activation calls that hosts make.
#include "HostFixture.h"

#include <map>
#include <random>
#include <set>

using namespace Steinberg;
using namespace Steinberg::Vst;
using veyrant::host::MidiEvent;
using veyrant::host::ParamPoint;
using veyrant::host::Plugin;
using veyrant::test::controller;
using veyrant::test::HostTest;
using veyrant::test::noteOff;
using veyrant::test::noteOn;

namespace
{
ParamPoint midiController (int channel, int number, double value, int at = 0)
{
    return { 0x6D636D00u + (ParamID) (130 * channel + number), at, value };
}

ParamPoint bypass (bool on)
{
    return { Plugin::bypassId, 0, on ? 1.0 : 0.0 };
}
} // namespace

TEST_F (HostTest, TheRoadOfOneNote)
{
    EXPECT_EQ (play ({ noteOn (0, 60, 100, 17) }), (std::vector { noteOn (0, 72, 100, 17) }));
    ASSERT_EQ (plugin->lastOutputEvents().size(), 1u);
    EXPECT_EQ (plugin->lastOutputEvents()[0].type, Event::kNoteOnEvent);

    EXPECT_EQ (play ({ noteOff (0, 60, 20, 300) }), (std::vector { noteOff (0, 72, 20, 300) }));
}

TEST_F (HostTest, AParameterChangeDeliveredWithABlockGovernsTheWholeBlock)
{
    EXPECT_EQ (play ({ noteOn (0, 60, 100, 0), noteOn (0, 62, 100, 400) }, { transposeTo (-7, 200) }),
               (std::vector { noteOn (0, 53, 100, 0), noteOn (0, 55, 100, 400) }));
    EXPECT_NEAR (plugin->parameter (Plugin::transposeId), Plugin::normalisedTranspose (-7), 1e-6);

    // Only the last point of a block counts.
    EXPECT_EQ (play ({ noteOn (1, 60, 100, 0) }, { transposeTo (5, 0), transposeTo (2, 100) }),
               (std::vector { noteOn (1, 62, 100, 0) }));
}

TEST_F (HostTest, AVelocityZeroNoteOnReachesTheHostAsANoteOff)
{
    play ({ noteOn (2, 60, 100) });
    EXPECT_EQ (play ({ noteOn (2, 60, 0, 9) }), (std::vector { noteOff (2, 72, 0, 9) }));
    ASSERT_EQ (plugin->lastOutputEvents().size(), 1u);
    EXPECT_EQ (plugin->lastOutputEvents()[0].type, Event::kNoteOffEvent);
}

TEST_F (HostTest, EmulatedControllersComeAheadOfTheHostsEventsAndClearChannels)
{
    // Controller 7 at 0.5 becomes value 64, and goes before the host's own event at that position.
    EXPECT_EQ (play ({ { 5, { 0xe0, 0x00, 0x40 } } }, { midiController (0, 7, 0.5, 5) }),
               (std::vector<MidiEvent> { { 5, { 0xb0, 7, 64 } }, { 5, { 0xe0, 0x00, 0x40 } } }));

    // Channel pressure (128) and pitch bend (129) by their own value rules; values are limited.
    EXPECT_EQ (play ({}, { midiController (3, 128, 1.0, 1), midiController (3, 129, 0.25, 2) }),
               (std::vector<MidiEvent> { { 1, { 0xd3, 127 } }, { 2, { 0xe3, 0x00, 0x20 } } }));

    // Controller 123 sent as a parameter change clears the channel before the note-off is read.
    play ({ noteOn (4, 60, 100), noteOn (5, 60, 100) });
    EXPECT_EQ (play ({ noteOff (4, 60, 64, 10), noteOff (5, 60, 64, 10) }, { midiController (4, 123, 0.0, 10) }),
               (std::vector { controller (4, 123, 0, 10), noteOff (5, 72, 64, 10) }));
}

TEST_F (HostTest, BypassPassesEventsUntransposedButEveryNoteStillEnds)
{
    EXPECT_EQ (play ({ noteOn (0, 60, 100), noteOn (2, 40, 100) }),
               (std::vector { noteOn (0, 72, 100), noteOn (2, 52, 100) }));

    // Released during the bypass, the note ends on the pitch it went out on; a note pressed during
    // the bypass goes out as it came.
    EXPECT_EQ (play ({ noteOff (0, 60, 64, 3), noteOn (0, 50, 90, 4) }, { bypass (true) }),
               (std::vector { noteOff (0, 72, 64, 3), noteOn (0, 50, 90, 4) }));
    EXPECT_EQ (play ({ noteOn (0, 127, 90), noteOff (0, 127) }),
               (std::vector { noteOn (0, 127, 90), noteOff (0, 127) }))
        << "nothing leaves the range while bypassed";
    EXPECT_EQ (play ({ noteOff (1, 30, 5) }), (std::vector { noteOff (1, 30, 5) })) << "an unknown note-off passes";
    EXPECT_EQ (play ({ controller (2, 123, 0) }), (std::vector { controller (2, 123, 0) }));

    EXPECT_EQ (play ({ noteOn (0, 60, 100) }, { bypass (false), transposeTo (7) }),
               (std::vector { noteOn (0, 67, 100) }));
    EXPECT_EQ (play ({ noteOff (0, 60) }), (std::vector { noteOff (0, 67) }));
    EXPECT_EQ (play ({ noteOff (0, 50) }), (std::vector { noteOff (0, 50) }))
        << "started in the bypass, ended after it";
    EXPECT_TRUE (play ({ noteOff (0, 50) }).empty());
    EXPECT_TRUE (play ({ noteOff (2, 40) }).empty()) << "forgotten by the clearing controller sent in the bypass";
}

TEST_F (HostTest, BypassTogglesWhileKeysAreHeldLeaveNothingSounding)
{
    // A chord held across many toggles of bypass and changes of Transpose, with keys released and
    // struck again in between: every pitch that went out is ended by the time every key is up.
    std::map<std::pair<int, int>, int> sounding;
    const auto count = [&] (const std::vector<MidiEvent>& out)
    {
        for (const auto& e : out)
        {
            const auto type = e.bytes[0] & 0xf0;
            const auto key = std::pair { e.bytes[0] & 0x0f, (int) e.bytes[1] };
            if (type == 0x90 && e.bytes[2] != 0)
                ++sounding[key];
            else if (type == 0x80 || type == 0x90)
                --sounding[key];
        }
    };

    std::mt19937 random (7);
    std::set<std::pair<int, int>> down;
    const int chord[] { 48, 55, 60, 64, 67, 72, 119 };
    for (int block = 0; block < 400; ++block)
    {
        std::vector<ParamPoint> changes;
        if (random() % 3 == 0)
            changes.push_back (bypass (random() % 2 == 0));
        if (random() % 4 == 0)
            changes.push_back (transposeTo ((int) (random() % 49) - 24));

        std::vector<MidiEvent> in;
        const auto key = std::pair { (int) (random() % 2), chord[random() % std::size (chord)] };
        if (down.contains (key))
        {
            in.push_back (noteOff (key.first, key.second, 64, (int) (random() % 512)));
            down.erase (key);
        }
        else
        {
            in.push_back (noteOn (key.first, key.second, 100, (int) (random() % 512)));
            down.insert (key);
        }
        count (play (in, changes));
    }

    std::vector<MidiEvent> release;
    for (const auto& [channel, key] : down)
        release.push_back (noteOff (channel, key));
    count (play (release, { bypass (random() % 2 == 0) }));

    for (const auto& [key, notes] : sounding)
        EXPECT_EQ (notes, 0) << "channel " << key.first << ", pitch " << key.second;
}

TEST_F (HostTest, CallsOfNoSamplesThatCarryNotesAreProcessed)
{
    // A call of no samples with events is a block like any other; without events it only brings
    // parameter changes.
    EXPECT_EQ (plugin->process (0, { noteOn (0, 60, 100) }), (std::vector { noteOn (0, 72, 100) }));
    EXPECT_EQ (play ({ noteOff (0, 60) }), (std::vector { noteOff (0, 72) }));

    EXPECT_EQ (play ({ noteOn (1, 40, 90) }), (std::vector { noteOn (1, 52, 90) }));
    EXPECT_TRUE (plugin->process (0, {}, { transposeTo (-3) }).empty());
    EXPECT_EQ (plugin->process (0, { noteOff (1, 40), noteOn (1, 40, 80) }),
               (std::vector { noteOff (1, 52), noteOn (1, 37, 80) }));
    EXPECT_EQ (play ({ noteOff (1, 40) }), (std::vector { noteOff (1, 37) }));

    EXPECT_TRUE (plugin->process (0, { noteOn (2, 1, 80) }).empty()) << "out of range";
    EXPECT_TRUE (play ({ noteOff (2, 1) }).empty());
}

TEST_F (HostTest, ActivationAndSwitchingProcessingOffForgetHeldNotes)
{
    play ({ noteOn (0, 60, 100) });
    plugin->setProcessing (false);
    plugin->setProcessing (true);
    EXPECT_TRUE (play ({ noteOff (0, 60) }).empty());

    play ({ noteOn (0, 61, 100) });
    plugin->setProcessing (false);
    ASSERT_TRUE (plugin->setActive (false));
    ASSERT_TRUE (plugin->setActive (true));
    plugin->setProcessing (true);
    EXPECT_TRUE (play ({ noteOff (0, 61) }).empty());
    EXPECT_EQ (play ({ noteOn (0, 61, 1) }), (std::vector { noteOn (0, 73, 1) }));
}

TEST_F (HostTest, OtherEventsPassThroughWithTheirPositions)
{
    const std::vector<MidiEvent> in { { 0, { 0xc1, 9 } },          { 1, { 0xd1, 33 } },
                                      { 2, { 0xe1, 0x10, 0x50 } }, { 3, { 0xa1, 60, 20 } },
                                      { 4, { 0xb1, 64, 127 } },    { 5, { 0xf0, 0x7d, 0x01, 0x02, 0x03, 0xf7 } } };
    EXPECT_EQ (play (in), in);
}

TEST_F (HostTest, AtMost2048EventsOfABlockReachTheHost)
{
    std::vector<MidiEvent> in;
    for (int i = 0; i < 3000; ++i)
        in.push_back (controller (i % 16, 1, i % 128, i % 512));

    const auto out = play (in);
    ASSERT_EQ (out.size(), 2048u);
}

TEST_F (HostTest, SysExOfAnySizeTheFrameworkCarriesPassesIntactBetweenNotes)
{
    // A MidiBuffer keeps an event's size in 16 bits: up to 65,535 bytes pass, whole; anything
    // longer cannot pass through the framework and is left out, and the events around it still
    // come through.
    for (const auto size : { 65'529, 65'530, 65'531, 65'533, 65'535, 65'536, 1 << 20 })
    {
        SCOPED_TRACE (size);
        std::vector<std::uint8_t> sysex (size, 0x11);
        sysex.front() = 0xf0;
        sysex.back() = 0xf7;

        const auto out = play ({ noteOn (0, 60, 100, 1), { 2, sysex }, noteOff (0, 60, 64, 3), noteOn (1, 62, 90, 3) });
        auto expected = std::vector {
            noteOn (0, 72, 100, 1), MidiEvent { 2, sysex }, noteOff (0, 72, 64, 3), noteOn (1, 74, 90, 3)
        };
        if (size > 65'535)
            expected.erase (expected.begin() + 1);

        ASSERT_EQ (out.size(), expected.size());
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_TRUE (out[i] == expected[i]) << "event " << i << " of " << out.size();
        EXPECT_EQ (play ({ noteOff (1, 62) }), (std::vector { noteOff (1, 74) }));
    }
}
