// Host call orders that are odd but happen: the plug-in survives them and afterwards still plays
// as it should.
#include "HostFixture.h"
#include "StateBlocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <random>

using veyrant::host::MidiEvent;
using veyrant::host::Plugin;
using namespace veyrant::test;

namespace
{
// After a host has been odd, a note still comes out shifted by the parameter and its note-off
// still ends it.
::testing::AssertionResult playsANote (Plugin& plugin, int channel = 0, int key = 60, int transpose = 12)
{
    // Velocity and position are unusual values, so an event made up by the plug-in would not
    // match. Comparing the whole list also catches stray events, such as the end of a note left
    // over from earlier calls. With the defaults, key 60 must come out as 72.
    const auto played = plugin.process (64, { noteOn (channel, key, 99, 5) });
    if (played != std::vector { noteOn (channel, key + transpose, 99, 5) })
        return ::testing::AssertionFailure() << "the note-on came out as " << played.size() << " event(s)";

    // Sample 63 is the last one of the block, and the release velocity of 1 must come through
    // unchanged.
    const auto released = plugin.process (64, { noteOff (channel, key, 1, 63) });
    if (released != std::vector { noteOff (channel, key + transpose, 1, 63) })
        return ::testing::AssertionFailure() << "the note-off came out as " << released.size() << " event(s)";

    return ::testing::AssertionSuccess();
}
} // namespace

// Runs each odd order on an instance of its own, compares the output with the list written beside
// it, then starts the instance properly and plays a note. A case that moves the transposition must
// therefore end at 12 again, which playsANote expects by default.
TEST (OddHost, CallOrdersThatHostsGetWrongLeaveAPlugInThatPlays)
{
    // Each case returns everything its blocks sent back, which must be what the rules give for
    // those calls; afterwards a host's start makes the plug-in play as usual.
    using Steps = std::function<std::vector<MidiEvent> (Plugin&)>;
    using Call = std::function<std::vector<MidiEvent>()>;
    // Everything the calls sent back, made in the order written (a function's arguments have none).
    const auto inTurn = [] (std::initializer_list<Call> calls)
    {
        // The calls act on one plug-in and depend on what the earlier ones left held, so their
        // order is part of the case.
        std::vector<MidiEvent> all;
        for (const auto& call : calls)
            for (auto& e : call())
                all.push_back (std::move (e));
        return all;
    };
    // Both events are at sample 0 and must keep their order. The note is over when the block ends,
    // so nothing is held when the case finishes.
    const auto playsOneNote = [] (Plugin& p) { return p.process (64, { noteOn (0, 60), noteOff (0, 60) }); };

    struct Case
    {
        const char* name;
        Steps steps;
        std::vector<MidiEvent> out;
    };
    const std::vector<Case> cases {
        { "processing before activation",
          [&] (Plugin& p)
          {
              // The second block has no samples, yet its events must come out too: key 61 as 73.
              return inTurn ({ [&] {
                                  return p.process (64, { noteOn (0, 60), noteOff (0, 60, 0, 3) });
                              },
                               [&] {
                                   return p.process (0, { noteOn (1, 61), noteOff (1, 61) });
                               } });
          },
          { noteOn (0, 72), noteOff (0, 72, 0, 3), noteOn (1, 73), noteOff (1, 73) } },
        { "processing after setup, never activated",
          [&] (Plugin& p)
          {
              // The note starts at 60 - 3 = 57. The next block moves the transposition to 12
              // before the note-off, which must still go to 57, where the note was sent, and not
              // to 72.
              p.setupProcessing (44100.0, 512);
              return inTurn ({ [&] { return p.process (512, { noteOn (0, 60) }, { transposeTo (-3) }); },
                               [&] { return p.process (512, { noteOff (0, 60) }, { transposeTo (12) }); } });
          },
          { noteOn (0, 57), noteOff (0, 57) } },
        { "activating twice",
          [&] (Plugin& p)
          {
              // The second activation must be harmless: the same note still comes out once, on 72.
              p.setupProcessing (48000.0, 256);
              p.setActive (true);
              p.setActive (true);
              return playsOneNote (p);
          },
          { noteOn (0, 72), noteOff (0, 72) } },
        { "deactivating without activation",
          [&] (Plugin& p)
          {
              p.setActive (false);
              return playsOneNote (p);
          },
          { noteOn (0, 72), noteOff (0, 72) } },
        { "switching processing off that was never on",
          [&] (Plugin& p)
          {
              p.setProcessing (false);
              return playsOneNote (p);
          },
          { noteOn (0, 72), noteOff (0, 72) } },
        { "activating without setup",
          [&] (Plugin& p)
          {
              p.setActive (true);
              return playsOneNote (p);
          },
          { noteOn (0, 72), noteOff (0, 72) } },
        { "deactivating while a note is held ends it at the next block, and its key's note-off ends nothing",
          [&] (Plugin& p)
          {
              // The note sounds on 72 when the plug-in is deactivated. The next block must begin
              // with a note-off for 72 at velocity 0, which tells it from the host's own note-off
              // with velocity 64. That one finds nothing held and gives no output.
              p.start();
              return inTurn ({ [&] { return p.process (64, { noteOn (0, 60) }); },
                               [&]
                               {
                                   p.setActive (false);
                                   return p.process (64, { noteOff (0, 60) });
                               } });
          },
          { noteOn (0, 72), noteOff (0, 72, 0) } },
        { "state moved before activation",
          [&] (Plugin& p)
          {
              // A state saved before any activation must be restorable at once and leave the
              // transposition at 12.
              p.setState (p.getState());
              return playsOneNote (p);
          },
          { noteOn (0, 72), noteOff (0, 72) } },
        { "an empty state",
          [&] (Plugin& p)
          {
              // An empty state must not move the transposition from 12.
              p.setState ({});
              return playsOneNote (p);
          },
          { noteOn (0, 72), noteOff (0, 72) } },
        { "blocks of no samples",
          [&] (Plugin& p)
          {
              // A block without samples still has to apply parameter changes and pass notes. The
              // change to 5 sends key 60 to 65, and the note-off for 61 gives nothing because that
              // key is not held yet. Later 61 goes to 66, and both end where they were sent. The
              // last block puts the transposition back to 12 for the check that follows.
              p.start();
              return inTurn ({ [&] { return p.process (0, {}, { transposeTo (5) }); },
                               [&] {
                                   return p.process (0, { noteOn (0, 60), noteOff (0, 61) });
                               },
                               [&] { return p.process (64, { noteOn (0, 61) }); },
                               [&] {
                                   return p.process (0, { noteOff (0, 60), noteOff (0, 61) });
                               },
                               [&] { return p.process (0, {}, { transposeTo (12) }); } });
          },
          { noteOn (0, 65), noteOn (0, 66), noteOff (0, 65), noteOff (0, 66) } },
        { "setup changed while active",
          [&] (Plugin& p)
          {
              // The held note must survive a new sample rate and a block size raised from 64 to
              // 4096: it is neither ended early nor forgotten, so its note-off still goes to 72.
              p.start (48000.0, 64);
              return inTurn ({ [&] { return p.process (64, { noteOn (0, 60) }); },
                               [&]
                               {
                                   p.setupProcessing (96000.0, 4096);
                                   return p.process (4096, { noteOff (0, 60) });
                               } });
          },
          { noteOn (0, 72), noteOff (0, 72) } },
    };

    for (const auto& [name, steps, out] : cases)
    {
        SCOPED_TRACE (name);
        auto plugin = newInstance (false);
        ASSERT_NE (plugin, nullptr);

        // Not fatal, so that the recovery below is checked even if the output was wrong.
        EXPECT_EQ (steps (*plugin), out);

        ASSERT_TRUE (plugin->start());
        EXPECT_TRUE (playsANote (*plugin));
    }
}

TEST (OddHost, TerminatingWithoutDeactivatingAndCallsAfterTermination)
{
    // Covers termination with processing switched off first and with it still on; in both passes
    // the component is still active.
    for (const auto processing : { false, true })
    {
        auto plugin = newInstance (false);
        ASSERT_NE (plugin, nullptr);
        ASSERT_TRUE (plugin->start());
        ASSERT_TRUE (playsANote (*plugin));
        // Key 40 sounds on 52 and is deliberately left held for the termination below.
        plugin->process (64, { noteOn (3, 40) });

        if (! processing)
            plugin->setProcessing (false);

        // The component is terminated while active, so it lets go of the note it held: a block
        // that still comes ends that note first, its key's own note-off ends nothing, and it plays
        // as before. The host layer then deactivates and terminates it once more as it is destroyed.
        plugin->component()->terminate();
        // The one event expected is at sample 0 with velocity 0, so it is the plug-in's own ending
        // of the note and not the host's note-off from sample 9.
        EXPECT_EQ (plugin->process (64, { noteOff (3, 40, 64, 9) }), std::vector { noteOff (3, 52, 0) });
        EXPECT_TRUE (playsANote (*plugin, 3, 40));
        plugin.reset();
    }
}

TEST (OddHost, StateRestoredBetweenTwoBlocksMovesTheParameterButKeepsHeldNotes)
{
    auto source = newInstance (false);
    ASSERT_NE (source, nullptr);
    ASSERT_TRUE (source->start());
    // A block without notes carries the change to the processor, so the state saved next holds -5.
    source->process (16, {}, { transposeTo (-5) });
    const auto downFive = source->getState();
    ASSERT_FALSE (downFive.empty());

    auto plugin = newInstance (false);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->start());
    // Saved before any change, so this state holds the starting transposition of 12 and can bring
    // it back later.
    const auto asCreated = plugin->getState();

    EXPECT_EQ (plugin->process (32, { noteOn (2, 60, 90, 7) }), (std::vector { noteOn (2, 72, 90, 7) }));
    ASSERT_TRUE (plugin->setState (downFive));
    // The value passes through the normalised form, so a small rounding error is allowed.
    EXPECT_NEAR (shownTranspose (*plugin), -5, 1e-4);

    // The held note ends where it was sent; the next one follows the restored value.
    EXPECT_EQ (plugin->process (32, { noteOff (2, 60, 9, 3), noteOn (2, 60, 80, 4) }),
               (std::vector { noteOff (2, 72, 9, 3), noteOn (2, 55, 80, 4) }));

    ASSERT_TRUE (plugin->setState (asCreated));
    // The same rule in the other direction: the note sent to 60 - 5 = 55 ends there, although the
    // transposition is 12 again, and the next one goes to 72.
    EXPECT_EQ (plugin->process (32, { noteOff (2, 60, 9, 3), noteOn (2, 60, 80, 4) }),
               (std::vector { noteOff (2, 55, 9, 3), noteOn (2, 72, 80, 4) }));

    // A block the plug-in refuses leaves the value where it was.
    for (const auto& refused : { std::vector<std::uint8_t> { 1, 2, 3 }, std::vector<std::uint8_t> (4096, 0x3c) })
    {
        // The return value is left unchecked; what counts is that key 10 still goes to 22.
        plugin->setState (refused);
        EXPECT_EQ (plugin->process (32, { noteOn (5, 10, 80, 0) }), (std::vector { noteOn (5, 22, 80, 0) }));
        // Releases the key, so that the next refused block is tried with key 10 free again.
        EXPECT_EQ (plugin->process (32, { noteOff (5, 10, 80, 0) }), (std::vector { noteOff (5, 22, 80, 0) }));
    }
}

// The notes an instance holds must belong to it alone. State shared between instances would show
// as a note-off answered by the wrong one, or as a note lost when its neighbours are destroyed.
TEST (OddHost, ManyInstancesCreatedAndDestroyedKeepTheirOwnNotes)
{
    // A fixed seed makes the choice of destroyed instances repeatable from run to run.
    std::mt19937 rng (7);

    for (int round = 0; round < 4; ++round)
    {
        std::vector<std::unique_ptr<Plugin>> plugins;
        // Instances 0, 3, 6 and so on up to 30 stay unstarted, which leaves 21 of the 32 started.
        for (int i = 0; i < 32; ++i)
        {
            plugins.push_back (newInstance (false));
            ASSERT_NE (plugins.back(), nullptr);
            if (i % 3 != 0) // some are never started
                ASSERT_TRUE (plugins.back()->start (48000.0, 128));
        }

        // Each instance holds a note of its own; another instance's note-off does not end it.
        for (size_t i = 0; i < plugins.size(); ++i)
            if (i % 3 != 0)
                ASSERT_EQ (plugins[i]->process (128, { noteOn (0, (int) i) }),
                           (std::vector { noteOn (0, (int) i + 12) }));

        // Sends key i to the next instance, with the last key going round to instance 0. The
        // receiver holds its own key or none at all, so nothing may come out. The unstarted
        // instances get a block here too.
        for (size_t i = 0; i < plugins.size(); ++i)
            ASSERT_TRUE (plugins[(i + 1) % plugins.size()]->process (128, { noteOff (0, (int) i) }).empty()) << i;

        // Each note-off now reaches the instance that holds the key, which shows that the foreign
        // ones took nothing away.
        for (size_t i = 0; i < plugins.size(); ++i)
            if (i % 3 != 0)
                ASSERT_EQ (plugins[i]->process (128, { noteOff (0, (int) i) }),
                           (std::vector { noteOff (0, (int) i + 12) }));

        // Destroys a random half, so that started and unstarted instances go in mixed order while
        // others live on.
        std::shuffle (plugins.begin(), plugins.end(), rng);
        while (plugins.size() > 16)
            plugins.pop_back();

        for (auto& plugin : plugins)
        {
            // The survivors include instances that are already running and ones never started;
            // start must work for both, here with a different sample rate and block size.
            ASSERT_TRUE (plugin->start (44100.0, 512));
            EXPECT_TRUE (playsANote (*plugin, 15, 100, 12));
        }
    }

    // Each instance is destroyed as soon as it has been checked, without ever being started.
    for (int i = 0; i < 100; ++i)
        ASSERT_NE (newInstance (false), nullptr);
}

TEST (OddHost, CraftedProjectFilesNeverCrashTheHost)
{
    // The root and the PARAM element add two to the levels, so deep (254) has 256 elements and
    // deep (255) has 257. The value 3 differs from the starting 12, which shows whether the state
    // was taken.
    const auto deep = [] (int levels)
    {
        std::string xml = "<VeyrantState>";
        for (int i = 0; i < levels; ++i)
            xml += "<a>";
        for (int i = 0; i < levels; ++i)
            xml += "</a>";
        return xml + R"(<PARAM id="transpose" value="3"/></VeyrantState>)";
    };

    // Whatever each does to the parameter (where the rules say, `after`), the host survives and the
    // plug-in plays with the value it shows.
    struct Crafted
    {
        const char* name;
        std::vector<std::uint8_t> state;
        // The semitones expected after loading, or empty where any value will do as long as the
        // plug-in plays with it.
        std::optional<int> after;
    };
    // An expected 12 means that the state was refused whole. The element limit lies between 256,
    // which loads, and 257, which does not. A trailer that declares more bytes than can be there
    // spoils even the valid block before it, so -7 is not applied. Where the declared size fits
    // and just the tree inside is broken, the block still counts and -7 is applied.
    const Crafted crafted[] {
        { "nested a hundred thousand deep", stateBlock (deep (100000)), 12 },
        { "257 elements", stateBlock (deep (255)), 12 },
        { "256 elements", stateBlock (deep (254)), 3 },
        { "an entity that refers to itself",
          stateBlock (
              R"(<!DOCTYPE VeyrantState [<!ENTITY x "&.x;">]><VeyrantState><PARAM id="transpose" value="&x;"/></VeyrantState>)"),
          std::nullopt },
        { "two entities that refer to each other",
          stateBlock (
              R"(<!DOCTYPE VeyrantState [<!ENTITY a "&.b;"><!ENTITY b "&.a;">]><VeyrantState><PARAM id="transpose" value="&a;"/></VeyrantState>)"),
          std::nullopt },
        { "an entity that doubles ten times",
          stateBlock (
              R"(<!DOCTYPE VeyrantState [<!ENTITY a "&.b;&.b;"><!ENTITY b "&.c;&.c;"><!ENTITY c "&.d;&.d;"><!ENTITY d "&.e;&.e;"><!ENTITY e "&.f;&.f;"><!ENTITY f "&.g;&.g;"><!ENTITY g "&.h;&.h;"><!ENTITY h "&.i;&.i;"><!ENTITY i "&.j;&.j;"><!ENTITY j "3">]><VeyrantState><PARAM id="transpose" value="&a;"/></VeyrantState>)"),
          std::nullopt },
        { "a trailer alone declaring 2^31 - 1 bytes", withPrivateData ({}, 0x7fffffff), 12 },
        { "a trailer alone declaring 2^32 - 1000 bytes", withPrivateData ({}, 0xfffffc18), 12 },
        { "a valid block behind which 2^40 bytes are declared",
          withPrivateData (stateBlock (R"(<VeyrantState><PARAM id="transpose" value="-7"/></VeyrantState>)"),
                           1ull << 40),
          12 },
        // The private data is a framework tree: its type "P", no properties, and a child count of
        // 2^31 - 1 (a compressed int: its size, then little-endian bytes) with no child behind it.
        { "private data whose tree declares 2^31 - 1 children",
          withPrivateData (stateBlock (R"(<VeyrantState><PARAM id="transpose" value="-7"/></VeyrantState>)"),
                           8,
                           { 'P', 0, 0, 4, 0xff, 0xff, 0xff, 0x7f }),
          -7 },
        { "private data whose tree declares 2^31 - 1 properties",
          withPrivateData (stateBlock (R"(<VeyrantState><PARAM id="transpose" value="-7"/></VeyrantState>)"),
                           7,
                           { 'P', 0, 4, 0xff, 0xff, 0xff, 0x7f }),
          -7 },
        // A property "x" whose value (6 bytes, marked 7 for an array) declares 2^31 - 1 items.
        { "private data whose tree holds an array declaring 2^31 - 1 items",
          withPrivateData (stateBlock (R"(<VeyrantState><PARAM id="transpose" value="-7"/></VeyrantState>)"),
                           14,
                           { 'P', 0, 1, 1, 'x', 0, 1, 6, 7, 4, 0xff, 0xff, 0xff, 0x7f }),
          -7 },
    };

    auto plugin = newInstance (false);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->start());
    const auto asCreated = plugin->getState();

    // One instance takes all the states in turn, so damage that one of them leaves behind would
    // show in the cases after it.
    for (const auto& [name, state, after] : crafted)
    {
        SCOPED_TRACE (name);
        // The result is not checked, since a crafted state may be taken or refused.
        plugin->setState (state);

        const auto shown = shownTranspose (*plugin);
        // The note check needs whole semitones, and the next line makes sure that rounding hid no
        // fraction.
        const auto semitones = (int) std::lround (shown);
        EXPECT_NEAR (shown, semitones, 1e-4);
        if (after.has_value())
            EXPECT_EQ (semitones, *after);
        // Ties the sound to the shown value: if -7 is shown, key 60 must come out as 53.
        EXPECT_TRUE (playsANote (*plugin, 0, 60, semitones));

        // Back to 12, so that a refused state in the next case is measured from the starting value
        // and not from what this one left.
        plugin->setState (asCreated);
    }
}
