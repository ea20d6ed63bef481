// Notes played through IAudioProcessor::process of the built bundle, with the parameter changes,
// emulated MIDI controllers, bypass and activation calls that hosts make.
#include "HostFixture.h"
#include "KeyPressureCases.h"
#include "NotePerformance.h"

#include <functional>
#include <random>
#include <set>

using namespace Steinberg;
using namespace Steinberg::Vst;
using veyrant::host::MidiEvent;
using veyrant::host::ParamPoint;
using veyrant::host::Plugin;
using namespace veyrant::test;

namespace
{
ParamPoint midiController (int channel, int number, double value, int at = 0)
{
    return { 0x6D636D00u + (ParamID) (130 * channel + number), at, value };
}

// Every key of every channel at 0, and key 60 of channel 0 struck 31 times more: 2,079 notes
// sounding, more than a host takes of one block. Returns the note-offs a reset then owes, in the
// order they go out.
std::vector<MidiEvent> soundEveryKey (Plugin& plugin, Sounding& sounding)
{
    sounding.counted (plugin.process (512, {}, { transposeTo (0) }));
    for (int channel = 0; channel < 16; ++channel)
    {
        std::vector<MidiEvent> chord;
        for (int key = 0; key < 128; ++key)
            chord.push_back (noteOn (channel, key, 100));
        for (int again = 0; channel == 0 && again < 31; ++again)
            chord.push_back (noteOn (0, 60, 100));
        EXPECT_EQ (sounding.counted (plugin.process (512, chord)).size(), chord.size());
    }

    std::vector<MidiEvent> owed;
    for (int channel = 0; channel < 16; ++channel)
        for (int key = 0; key < 128; ++key)
            for (int i = 0; i < (channel == 0 && key == 60 ? 32 : 1); ++i)
                owed.push_back (noteOff (channel, key, 0));
    return owed;
}

// Keys 60 to 69 of channel 0 held at +12, sounding 72 to 81, then a reset. Returns the note-offs
// the reset owes, in the order they go out.
std::vector<MidiEvent> holdTenNotesThenReset (Plugin& plugin)
{
    std::vector<MidiEvent> chord, owed;
    for (int key = 60; key < 70; ++key)
    {
        chord.push_back (noteOn (0, key, 100));
        owed.push_back (noteOff (0, key + 12, 0));
    }
    plugin.process (512, chord);
    plugin.setProcessing (false);
    plugin.setProcessing (true);
    return owed;
}
} // namespace

TEST_F (HostTest, TheRoadOfOneNote)
{
    EXPECT_EQ (play ({ noteOn (0, 60, 100, 17) }), (std::vector { noteOn (0, 72, 100, 17) }));
    ASSERT_EQ (plugin->lastOutputEvents().size(), 1u);
    EXPECT_EQ (plugin->lastOutputEvents()[0].type, Event::kNoteOnEvent);

    EXPECT_EQ (play ({ noteOff (0, 60, 20, 300) }), (std::vector { noteOff (0, 72, 20, 300) }));
}

TEST_F (HostTest, TransposeChangesTakeEffectAtTheirOwnSample)
{
    struct Case
    {
        const char* what;
        std::vector<MidiEvent> in;
        std::vector<ParamPoint> points;
        std::vector<MidiEvent> out;
        int after; // "Transpose" after the block
        int numSamples = 512;
    };

    const std::vector<Case> cases {
        { "a point before a note, and another after it",
          { noteOn (0, 60, 100, 300) },
          { transposeTo (-5, 200), transposeTo (3, 400) },
          { noteOn (0, 55, 100, 300) },
          3 },
        { "a point between two notes",
          { noteOn (0, 60, 100, 100), noteOn (0, 64, 100, 400) },
          { transposeTo (-5, 300) },
          { noteOn (0, 72, 100, 100), noteOn (0, 59, 100, 400) },
          -5 },
        { "a point at a note's own position, and one sample before it",
          { noteOn (0, 60, 100, 299), noteOn (0, 62, 100, 300) },
          { transposeTo (-5, 300) },
          { noteOn (0, 72, 100, 299), noteOn (0, 57, 100, 300) },
          -5 },
        { "a point after every note",
          { noteOn (0, 60, 100, 100) },
          { transposeTo (-5, 511) },
          { noteOn (0, 72, 100, 100) },
          -5 },
        { "a ramp from 12 to -5 in five steps, with notes between",
          { noteOn (0, 60, 100, 50),
            noteOn (1, 60, 100, 150),
            noteOn (2, 60, 100, 250),
            noteOn (3, 60, 100, 350),
            noteOn (4, 60, 100, 450),
            noteOn (5, 60, 100, 500) },
          { transposeTo (8, 100),
            transposeTo (4, 200),
            transposeTo (1, 300),
            transposeTo (-2, 400),
            transposeTo (-5, 500) },
          { noteOn (0, 72, 100, 50),
            noteOn (1, 68, 100, 150),
            noteOn (2, 64, 100, 250),
            noteOn (3, 61, 100, 350),
            noteOn (4, 58, 100, 450),
            noteOn (5, 55, 100, 500) },
          -5 },
        { "a note-off after a point ends its note where it began, and the key struck again moves",
          { noteOn (6, 60, 100, 10), noteOff (6, 60, 64, 400), noteOn (6, 60, 90, 450) },
          { transposeTo (-5, 200) },
          { noteOn (6, 72, 100, 10), noteOff (6, 72, 64, 400), noteOn (6, 55, 90, 450) },
          -5 },
        { "two points at one position: the later one counts",
          { noteOn (7, 60, 100, 199), noteOn (7, 61, 100, 200) },
          { transposeTo (7, 200), transposeTo (3, 200) },
          { noteOn (7, 72, 100, 199), noteOn (7, 64, 100, 200) },
          3 },
        { "controllers the host sends as parameters keep their places between the stretches",
          { noteOn (8, 60, 100, 100), noteOn (8, 61, 100, 300) },
          { transposeTo (0, 200), midiController (8, 7, 0.5, 100), midiController (8, 7, 0.25, 300) },
          { controller (8, 7, 64, 100),
            noteOn (8, 72, 100, 100),
            controller (8, 7, 32, 300),
            noteOn (8, 61, 100, 300) },
          0 },
        { "a call of no samples: its last point governs it, as it always did",
          { noteOn (9, 60, 100, 0) },
          { transposeTo (5, 0), transposeTo (2, 100) },
          { noteOn (9, 62, 100, 0) },
          2,
          0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        startNewInstance();
        EXPECT_EQ (plugin->process (c.numSamples, c.in, c.points), c.out);

        // The last point stays in force after the block, for the host as for the plug-in.
        EXPECT_NEAR (shownTranspose (*plugin), c.after, 1e-4);
        EXPECT_EQ (play ({ noteOn (15, 40, 1) }), (std::vector { noteOn (15, 40 + c.after, 1) }));
    }
}

TEST_F (HostTest, ABypassInsideABlockStartsAndEndsAtItsOwnSampleWhileAChordIsHeld)
{
    Sounding sounding;

    EXPECT_EQ (sounding.counted (play ({ noteOn (0, 60, 100), noteOn (0, 64, 100), noteOn (0, 67, 100) })),
               (std::vector { noteOn (0, 72, 100), noteOn (0, 76, 100), noteOn (0, 79, 100) }));

    // Bypassed from 200 to 400: a note-off of the chord ends its note where it began either way;
    // a note struck in the bypass goes out as it came, one after it moves again.
    EXPECT_EQ (sounding.counted (play ({ noteOff (0, 60, 64, 100),
                                         noteOff (0, 64, 64, 300),
                                         noteOn (0, 50, 90, 300),
                                         noteOn (0, 51, 90, 399),
                                         noteOn (0, 62, 90, 400) },
                                       { bypass (true, 200), bypass (false, 400) })),
               (std::vector { noteOff (0, 72, 64, 100),
                              noteOff (0, 76, 64, 300),
                              noteOn (0, 50, 90, 300),
                              noteOn (0, 51, 90, 399),
                              noteOn (0, 74, 90, 400) }));

    EXPECT_EQ (sounding.counted (play ({ noteOff (0, 67), noteOff (0, 50), noteOff (0, 51), noteOff (0, 62) })),
               (std::vector { noteOff (0, 79), noteOff (0, 50), noteOff (0, 51), noteOff (0, 74) }));
    EXPECT_TRUE (sounding.nothingStuck());
}

TEST_F (HostTest, AVelocityZeroNoteOnReachesTheHostAsANoteOff)
{
    play ({ noteOn (2, 60, 100) });
    EXPECT_EQ (play ({ noteOn (2, 60, 0, 9) }), (std::vector { noteOff (2, 72, 0, 9) }));
    ASSERT_EQ (plugin->lastOutputEvents().size(), 1u);
    EXPECT_EQ (plugin->lastOutputEvents()[0].type, Event::kNoteOffEvent);
}

TEST_F (HostTest, ANoteOnOfAnyVelocityAbove0SoundsAndItsNoteOffEndsIt)
{
    // Hosts with velocities finer than MIDI's send note-ons softer than half of its first step.
    const auto noteEvent = [] (Event::EventTypes type, float velocity, int at)
    {
        Event e {};
        e.type = (uint16) type;
        e.sampleOffset = at;
        if (type == Event::kNoteOnEvent)
            e.noteOn = { 0, 60, 0.0f, velocity, 0, 7 };
        else
            e.noteOff = { 0, 60, velocity, 7, 0.0f };
        return e;
    };

    for (const auto [velocity, midiVelocity] :
         { std::pair { 0.003f, 1 }, { 0.5f / 127.0f, 1 }, { 1.0f / 127.0f, 1 }, { 0.5f, 64 }, { 1.0f, 127 } })
    {
        SCOPED_TRACE (velocity);
        EXPECT_EQ (plugin->processEvents (512, { noteEvent (Event::kNoteOnEvent, velocity, 3) }),
                   (std::vector { noteOn (0, 72, midiVelocity, 3) }));
        EXPECT_EQ (plugin->processEvents (512, { noteEvent (Event::kNoteOffEvent, 0.0f, 5) }),
                   (std::vector { noteOff (0, 72, 0, 5) }));
    }

    // A note-on of velocity exactly 0 is what MIDI's is: a note-off, which ends the key's oldest note.
    play ({ noteOn (0, 60, 100), noteOn (0, 60, 100) }, { transposeTo (-5) });
    EXPECT_EQ (plugin->processEvents (512, { noteEvent (Event::kNoteOnEvent, 0.0f, 2) }),
               (std::vector { noteOff (0, 55, 0, 2) }));
    EXPECT_EQ (play ({ noteOff (0, 60) }), (std::vector { noteOff (0, 55) }));
    EXPECT_EQ (play ({ noteOff (0, 60) }), std::vector<MidiEvent> {});
    // On a key that holds nothing it is dropped.
    EXPECT_EQ (plugin->processEvents (512, { noteEvent (Event::kNoteOnEvent, 0.0f, 2) }), std::vector<MidiEvent> {});
}

TEST_F (HostTest, NoteOffsOwedWaitForACallWhoseOutputReachesTheHost)
{
    struct Case
    {
        const char* what;
        std::function<void (Plugin&, bool)> handBack; // whether the calls that follow hand back MIDI
    };
    const std::vector<Case> cases {
        { "no output event list", [] (Plugin& p, bool handBack) { p.setGivesOutputEvents (handBack); } },
        { "the event output bus inactive",
          [] (Plugin& p, bool handBack)
          {
              p.setProcessing (false);
              p.setActive (false);
              p.component()->activateBus (kEvent, kOutput, 0, handBack);
              p.setActive (true);
              p.setProcessing (true);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        startNewInstance();
        EXPECT_EQ (play ({ noteOn (0, 60, 100) }), (std::vector { noteOn (0, 72, 100) }));
        plugin->setProcessing (false);
        plugin->setProcessing (true);

        c.handBack (*plugin, false);
        EXPECT_EQ (play ({ controller (1, 7, 100) }), std::vector<MidiEvent> {});
        EXPECT_EQ (play ({}), std::vector<MidiEvent> {});
        c.handBack (*plugin, true);

        EXPECT_EQ (play ({ controller (1, 7, 90) }), (std::vector { noteOff (0, 72, 0), controller (1, 7, 90) }));
        EXPECT_EQ (play ({ noteOff (0, 60) }), std::vector<MidiEvent> {});
    }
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
    Sounding sounding;

    std::mt19937 random (7);
    std::set<std::pair<int, int>> down;
    const int chord[] { 48, 55, 60, 64, 67, 72, 119 };
    for (int block = 0; block < 400; ++block)
    {
        std::vector<ParamPoint> changes;
        if (random() % 3 == 0)
            changes.push_back (bypass (random() % 2 == 0));
        if (random() % 4 == 0)
            changes.push_back (
                transposeTo (veyrant::facts::minTranspose +
                             (int) (random() % (veyrant::facts::maxTranspose - veyrant::facts::minTranspose + 1))));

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
        EXPECT_TRUE (sounding.add (play (in, changes))) << "block " << block;
    }

    std::vector<MidiEvent> release;
    for (const auto& [channel, key] : down)
        release.push_back (noteOff (channel, key));
    EXPECT_TRUE (sounding.add (play (release, { bypass (random() % 2 == 0) })));
    EXPECT_TRUE (sounding.nothingStuck());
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

TEST_F (HostTest, AResetWhileChordsAreHeldEndsEveryNoteAtTheNextBlock)
{
    struct Case
    {
        const char* what;
        std::function<void (Plugin&)> reset;
        bool bypassedAfter = false;
    };

    const std::vector<Case> cases {
        { "processing switched off and on", [] (Plugin& p) { p.setProcessing (false), p.setProcessing (true); } },
        { "deactivated and activated again",
          [] (Plugin& p)
          {
              p.setProcessing (false);
              p.setActive (false);
              p.setActive (true);
              p.setProcessing (true);
          } },
        { "processing switched off and on, the next block bypassed",
          [] (Plugin& p) { p.setProcessing (false), p.setProcessing (true); },
          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        startNewInstance();
        Sounding sounding;

        // A chord on channel 0 at +12, and on channel 9 one at -5, whose 67 sounds twice: key 72
        // at -5 and key 55 at +12.
        sounding.counted (play ({ noteOn (0, 60, 100), noteOn (0, 64, 100), noteOn (9, 55, 100) }));
        sounding.counted (play ({ noteOn (9, 72, 100), noteOn (9, 38, 100) }, { transposeTo (-5) }));
        c.reset (*plugin);

        // The owed note-offs first, by channel and pitch, then the block's own events; then the
        // keys' own note-offs find nothing.
        EXPECT_EQ (sounding.counted (play ({ noteOn (0, 48, 90, 0) }, { bypass (c.bypassedAfter) })),
                   (std::vector { noteOff (0, 72, 0),
                                  noteOff (0, 76, 0),
                                  noteOff (9, 33, 0),
                                  noteOff (9, 67, 0),
                                  noteOff (9, 67, 0),
                                  noteOn (0, c.bypassedAfter ? 48 : 43, 90) }));
        EXPECT_EQ (sounding.counted (play ({ noteOff (0, 60),
                                             noteOff (0, 64),
                                             noteOff (9, 55),
                                             noteOff (9, 72),
                                             noteOff (9, 38),
                                             noteOff (0, 48) },
                                           { bypass (false) })),
                   (std::vector { noteOff (0, c.bypassedAfter ? 48 : 43) }));
        EXPECT_TRUE (sounding.nothingStuck());
    }
}

TEST_F (HostTest, NoteOffsOwedBeyondWhatAHostTakesOfABlockWaitForTheNextOneAndTheBlocksOwnEventsStay)
{
    Sounding sounding;
    const auto owed = soundEveryKey (*plugin, sounding);

    plugin->setProcessing (false);
    plugin->setProcessing (true);

    // The block's own controller and the owed note-offs that fit beside it; the key's own note-off
    // ends nothing. The rest of the note-offs come with the next block, ahead of its own events.
    const auto split = owed.begin() + (veyrant::facts::maxEventsPerBlock - 1);
    auto first = std::vector (owed.begin(), split);
    first.push_back (controller (3, 7, 90, 5));
    EXPECT_EQ (sounding.counted (play ({ controller (3, 7, 90, 5), noteOff (0, 61, 64, 10) })), first);

    auto second = std::vector (split, owed.end());
    second.push_back (noteOn (4, 30, 80, 2));
    EXPECT_EQ (sounding.counted (play ({ noteOn (4, 30, 80, 2) })), second);
    EXPECT_EQ (sounding.counted (play ({ noteOff (4, 30) })), (std::vector { noteOff (4, 30) }));
    EXPECT_TRUE (play ({}).empty());
    EXPECT_TRUE (sounding.nothingStuck());

    // A block whose own events fill what a host takes sends none of what is owed.
    plugin->process (64, { noteOn (5, 70, 100) });
    plugin->setProcessing (false);
    plugin->setProcessing (true);
    std::vector<MidiEvent> full;
    for (int i = 0; i < veyrant::facts::maxEventsPerBlock; ++i)
        full.push_back (controller (1, 1, i % 128, i / 4));
    EXPECT_EQ (play (full), full);
    EXPECT_EQ (play ({}), (std::vector { noteOff (5, 70, 0) }));
}

// A block that the client runs in stretches, at a point of "Transpose" inside it, sends what is
// owed since a reset at its start, in the room that the whole block's own events leave: neither
// beside its first stretch alone, which pushed the block's last events out, nor at a later
// stretch's start in the middle of the block.
TEST_F (HostTest, NoteOffsOwedInABlockSplitAtAPointTakeOnlyTheRoomTheWholeBlockLeaves)
{
    for (const auto value : { 12, -5 })
    {
        SCOPED_TRACE (value == 12 ? "a point that keeps the value" : "a point that changes it");
        startNewInstance();

        const auto owed = holdTenNotesThenReset (*plugin);

        // 2,040 events of the block's own, the last the note-off of a note-on at 200 (channel 2,
        // key 40): the block leaves room for 8 of the 10 note-offs owed.
        std::vector<MidiEvent> in, expected (owed.begin(), owed.begin() + 8);
        for (int i = 0; i < 2038; ++i)
        {
            in.push_back (controller (3, 1, i % 128, i / 4));
            if (i == 800)
                in.push_back (noteOn (1, 40, 90, 200));
        }
        in.push_back (noteOff (1, 40, 64, 511));
        expected.insert (expected.end(), in.begin(), in.end());
        expected[8 + 801] = noteOn (1, 40 + value, 90, 200);
        expected.back() = noteOff (1, 40 + value, 64, 511);

        EXPECT_EQ (play (in, { transposeTo (value, 50) }), expected);
        EXPECT_EQ (play ({}), (std::vector (owed.begin() + 8, owed.end())));
    }

    // More owed than one block takes: the first takes what its own events leave, the rest wait for
    // the next block's start rather than go out at the second stretch's.
    startNewInstance();
    Sounding sounding;
    const auto owed = soundEveryKey (*plugin, sounding);
    plugin->setProcessing (false);
    plugin->setProcessing (true);

    const auto split = owed.begin() + (veyrant::facts::maxEventsPerBlock - 2);
    auto first = std::vector (owed.begin(), split);
    first.push_back (controller (3, 7, 90, 5));
    first.push_back (noteOn (4, 30, 80, 300));
    EXPECT_EQ (
        sounding.counted (play ({ controller (3, 7, 90, 5), noteOn (4, 30, 80, 300) }, { transposeTo (0, 100) })),
        first);

    auto second = std::vector (split, owed.end());
    second.push_back (noteOff (4, 30, 64, 2));
    EXPECT_EQ (sounding.counted (play ({ noteOff (4, 30, 64, 2) }, { transposeTo (0, 100) })), second);
    EXPECT_TRUE (sounding.nothingStuck());
}

// In a later stretch, key pressure on a key that holds two pitches goes out twice. What is owed
// since a reset leaves room for both at the block's start, or the block's last events, note-offs
// among them, would be the ones the host cuts.
TEST_F (HostTest, NoteOffsOwedInASplitBlockLeaveRoomForKeyPressureALaterStretchSendsToSeveralPitches)
{
    const auto owed = holdTenNotesThenReset (*plugin);

    // Key 40 starts 52 before the point to 0 at sample 50 and 40 after it; five key pressures
    // then go to both. 2,040 events in, 2,045 of the block's own out: room for 3 of the 10 owed.
    std::vector<MidiEvent> in { noteOn (1, 40, 90, 0), noteOn (1, 40, 90, 60) };
    std::vector<MidiEvent> expected (owed.begin(), owed.begin() + 3);
    expected.push_back (noteOn (1, 52, 90, 0));
    expected.push_back (noteOn (1, 40, 90, 60));
    for (int i = 0; i < 5; ++i)
    {
        in.push_back (keyPressure (1, 40, 10 + i, 70 + i));
        expected.push_back (keyPressure (1, 52, 10 + i, 70 + i));
        expected.push_back (keyPressure (1, 40, 10 + i, 70 + i));
    }
    for (int i = 0; i < 2031; ++i)
    {
        in.push_back (controller (3, 1, i % 128, 80 + i / 8));
        expected.push_back (in.back());
    }
    in.push_back (noteOff (1, 40, 64, 510));
    in.push_back (noteOff (1, 40, 64, 511));
    expected.push_back (noteOff (1, 52, 64, 510));
    expected.push_back (noteOff (1, 40, 64, 511));
    ASSERT_EQ (in.size(), 2040u);
    ASSERT_EQ (expected.size(), (size_t) veyrant::facts::maxEventsPerBlock);

    EXPECT_EQ (play (in, { transposeTo (0, 50) }), expected);
    EXPECT_EQ (play ({}), (std::vector (owed.begin() + 3, owed.end())));
}

// A note-off owed since a reset that finds no room waits for a later block. If a key starts a
// note at its pitch meanwhile, it waits until the key lets go: sent before, it would end the new
// note; sent after, it ends what is left of the old one on an instrument that sounds a pitch twice.
TEST_F (HostTest, AnOwedNoteOffWaitsWhileAKeyHoldsItsPitchAgain)
{
    struct Case
    {
        const char* what;
        MidiEvent restart;
        std::vector<ParamPoint> points;
        MidiEvent release, released;
    };
    const Case cases[] {
        { "a whole block", noteOn (0, 60, 90, 150), {}, noteOff (0, 60), noteOff (0, 72) },
        { "a later stretch of a split block",
          noteOn (0, 72, 90, 150),
          { transposeTo (0, 100) },
          noteOff (0, 72),
          noteOff (0, 72) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        startNewInstance();

        // Key 60 sounds 72 and 64 sounds 76 at +12; a reset owes both a note-off. Counted as an
        // instrument that sounds a pitch once for each note-on counts them: nothing stays on.
        Sounding sounding;
        sounding.counted (play ({ noteOn (0, 60, 100), noteOn (0, 64, 100) }));
        plugin->setProcessing (false);
        plugin->setProcessing (true);

        // A block whose own events fill what the host takes, one of them a note-on at 72.
        std::vector<MidiEvent> full;
        for (int i = 0; i < veyrant::facts::maxEventsPerBlock - 1; ++i)
            full.push_back (controller (1, 1, i % 128, i / 8));
        full.insert (full.begin() + 1200, c.restart);
        auto expected = full;
        expected[1200] = noteOn (0, 72, 90, 150);

        EXPECT_EQ (sounding.counted (play (full, c.points)), expected);
        EXPECT_EQ (sounding.counted (play ({})), (std::vector { noteOff (0, 76, 0) }));
        EXPECT_EQ (sounding.counted (play ({ c.release })), (std::vector { c.released }));
        EXPECT_EQ (sounding.counted (play ({})), (std::vector { noteOff (0, 72, 0) }));
        EXPECT_TRUE (play ({}).empty());
        EXPECT_TRUE (sounding.nothingStuck());
    }
}

// Hosts send events at negative offsets. What is owed since a reset goes ahead of everything the
// block brings, at the block's first event where that lies before the block: a note-off behind a
// note-on of the same pitch would end the new note at once.
TEST_F (HostTest, NoteOffsOwedGoAheadOfEventsAtNegativeOffsets)
{
    for (const auto split : { false, true })
    {
        SCOPED_TRACE (split ? "a block split at a point" : "a whole block");
        startNewInstance();

        play ({ noteOn (0, 60, 90), noteOn (0, 64, 90) });
        plugin->setProcessing (false);
        plugin->setProcessing (true);

        std::vector<ParamPoint> points;
        if (split)
            points.push_back (transposeTo (12, 100));
        EXPECT_EQ (play ({ noteOn (0, 60, 90, -5), controller (0, 1, 3, -2), noteOn (0, 62, 90, 7) }, points),
                   (std::vector { noteOff (0, 72, 0, -5),
                                  noteOff (0, 76, 0, -5),
                                  noteOn (0, 72, 90, -5),
                                  controller (0, 1, 3, -2),
                                  noteOn (0, 74, 90, 7) }));
        EXPECT_EQ (play ({ noteOff (0, 60), noteOff (0, 62) }), (std::vector { noteOff (0, 72), noteOff (0, 74) }));
    }
}

TEST_F (HostTest, AfterTheMemoryForgetsAKeyItsNoteOffEndsNothingEvenWhileBypassed)
{
    // Key 60 at +12 sounds 72; the memory forgets it; key 48 then sounds 60. Bypassed, key 60's own
    // note-off must not cut key 48's note short: 60 ends once, when key 48 is released.
    struct Case
    {
        const char* what;
        std::function<std::vector<MidiEvent> (Plugin&)> forget;
    };
    const std::vector<Case> cases {
        { "a reset",
          [] (Plugin& p)
          {
              p.setProcessing (false);
              p.setProcessing (true);
              return p.process (512, {});
          } },
        { "all sound off", [] (Plugin& p) { return p.process (512, { controller (0, 120, 0) }); } },
        { "all notes off", [] (Plugin& p) { return p.process (512, { controller (0, 123, 0) }); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        startNewInstance();

        EXPECT_EQ (play ({ noteOn (0, 60, 100) }), (std::vector { noteOn (0, 72, 100) }));
        const auto forgotten = c.forget (*plugin);
        ASSERT_EQ (forgotten.size(), 1u);
        EXPECT_EQ (play ({ noteOn (0, 48, 90) }), (std::vector { noteOn (0, 60, 90) }));
        EXPECT_TRUE (play ({ noteOff (0, 60, 64, 7) }, { bypass (true) }).empty());
        EXPECT_EQ (play ({ noteOff (0, 48, 64, 9) }), (std::vector { noteOff (0, 60, 64, 9) }));

        // A note-off the memory knows nothing of, where nothing it sent sounds, still passes.
        EXPECT_EQ (play ({ noteOff (0, 60, 64, 11) }), (std::vector { noteOff (0, 60, 64, 11) }));
    }
}

TEST_F (HostTest, EveryPointOfABlockTakesEffectAtItsSampleHoweverManyTheHostSends)
{
    // An automation curve drawn sample by sample: 3,000 points in a block of 8,192 samples, one on
    // each sample alternating +5 and -5, then -7 at 6,000. Each note has the value of the host's
    // last point at or before it, and the parameter after the block the last point's.
    plugin = newInstance (false);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->start (48000.0, 8192));

    std::vector<ParamPoint> points;
    for (int i = 0; i < 3000; ++i)
        points.push_back (transposeTo (i % 2 == 0 ? 5 : -5, i));
    points.push_back (transposeTo (-7, 6000));

    struct Note
    {
        int at, transpose;
    };
    const Note notes[] { { 1, -5 },    { 2046, 5 },  { 2047, -5 }, { 2500, 5 }, { 2999, -5 },
                         { 4000, -5 }, { 5999, -5 }, { 6000, -7 }, { 7000, -7 } };

    std::vector<MidiEvent> in, expected;
    for (int channel = 0; channel < (int) std::size (notes); ++channel)
    {
        in.push_back (noteOn (channel, 60, 100, notes[channel].at));
        expected.push_back (noteOn (channel, 60 + notes[channel].transpose, 100, notes[channel].at));
    }

    EXPECT_EQ (plugin->process (8192, in, points), expected);
    EXPECT_NEAR (shownTranspose (*plugin), -7, 1e-4);

    for (auto& e : in)
        e = noteOff (e.bytes[0] & 0x0f, 60);
    for (auto& e : expected)
        e = noteOff (e.bytes[0] & 0x0f, e.bytes[1]);
    EXPECT_EQ (plugin->process (64, in), expected);
}

TEST_F (HostTest, KeyPressureReachesThePitchesItsKeySoundsAt)
{
    for (const auto& c : veyrant::test::keyPressureCases())
    {
        SCOPED_TRACE (c.what);
        startNewInstance();
        auto bypassed = false;

        for (size_t i = 0; i < c.blocks.size(); ++i)
        {
            const auto& block = c.blocks[i];
            std::vector<ParamPoint> points;
            if (block.transpose)
                points.push_back (transposeTo (*block.transpose));
            if (block.bypassed != bypassed)
                points.push_back (bypass (block.bypassed));
            bypassed = block.bypassed;

            EXPECT_EQ (play (block.in, points), block.out) << "block " << i + 1;
        }
    }
}

TEST_F (HostTest, OtherEventsPassThroughWithTheirPositions)
{
    const std::vector<MidiEvent> in { { 0, { 0xc1, 9 } },
                                      { 1, { 0xd1, 33 } },
                                      { 2, { 0xe1, 0x10, 0x50 } },
                                      { 4, { 0xb1, 64, 127 } },
                                      { 5, { 0xf0, 0x7d, 0x01, 0x02, 0x03, 0xf7 } } };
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
