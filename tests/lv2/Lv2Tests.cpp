// Veyrant.lv2 as LV2 hosts see it: its description read by lilv, and the built bundle run through
// the project's lilv host layer, held to the same note-memory model as the VST 3 flavour.
#include "KeyPressureCases.h"
#include "Lv2Host.h"
#include "MidiEvents.h"
#include "NotePerformance.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <string>

using veyrant::host::Lv2Plugin;
using veyrant::host::MidiEvent;
using veyrant::host::StateProperty;
using namespace veyrant::test;

namespace
{
using veyrant::facts::lv2StateKey;
using veyrant::facts::lv2TransposePort;
using veyrant::facts::lv2Uri;

std::unique_ptr<Lv2Plugin> load (const std::map<std::string, float>& controls = {})
{
    std::string error;
    auto plugin = Lv2Plugin::create (lv2Uri, VEYRANT_LV2_BUNDLE, controls, error);
    // load() returns a value, so the fatal ASSERT macros cannot be used in it: a failure is
    // recorded with the host layer's error text, and null goes back to the caller. Each test
    // therefore asserts on the pointer before it dereferences it.
    EXPECT_NE (plugin, nullptr) << error;
    return plugin;
}

// What an LV2 host's output buffer of `bufferBytes` holds, as the LV2 standard lays out a sequence:
// its header, the framework's notice that the state changed, for which the client keeps room, and
// each event's time, header and bytes padded to eight. Returns how many more short messages fit in
// front of `own`.
int shortMessagesThatFit (std::size_t bufferBytes, const std::vector<MidiEvent>& own)
{
    const auto eventBytes = [] (std::size_t numBytes) { return 16 + (numBytes + 7) / 8 * 8; };
    const auto capacity = bufferBytes - 8; // the host gives the plug-in the body of its atom
    auto used = (std::size_t) 16 + 24;
    for (const auto& e : own)
        used += eventBytes (e.bytes.size());
    return used >= capacity ? 0 : (int) ((capacity - used) / eventBytes (3));
}

// Sets Transpose as a host does, through its port; it takes effect at the next block.
void setTranspose (Lv2Plugin& plugin, float semitones)
{
    ASSERT_TRUE (plugin.setControl (lv2TransposePort, semitones));
}

//==============================================================================
struct NodeDeleter
{
    // unique_ptr calls its deleter only for a non-null pointer, so a Node may hold the null that
    // lilv gives for a value it does not find, and tests compare it with nullptr.
    void operator() (LilvNode* node) const { lilv_node_free (node); }
};
using Node = std::unique_ptr<LilvNode, NodeDeleter>;

struct NodesDeleter
{
    void operator() (LilvNodes* nodes) const { lilv_nodes_free (nodes); }
};
using Nodes = std::unique_ptr<LilvNodes, NodesDeleter>;

// Gives each test a lilv world of its own with the bundle loaded, and plugin as a view into that
// world. SetUp() prepares both before the test body, and TearDown() frees the world after the
// body's local nodes are gone, the order lilv needs, since a node belongs to its world.
class Lv2Description : public ::testing::Test
{
protected:
    void SetUp() override
    {
        veyrant::host::loadBundleWithTheStandard (world, VEYRANT_LV2_BUNDLE);
        // The URI node is a temporary that lives until the end of this statement, long enough for
        // the lookup. The plug-in returned belongs to the world and is not freed on its own.
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri (lv2Uri).get());
        // A fatal failure here makes GoogleTest skip the test body, so the tests can use plugin
        // without a check; TearDown() still runs.
        ASSERT_NE (plugin, nullptr);
        // lilv reads a plug-in's own data file when first asked about it.
        Node (lilv_plugin_get_name (plugin));
    }

    void TearDown() override { lilv_world_free (world); }

    Node uri (const char* text) const { return Node { lilv_new_uri (world, text) }; }

    Node get (const LilvNode* subject, const char* predicate) const
    {
        return Node { lilv_world_get (world, subject, uri (predicate).get(), nullptr) };
    }

    LilvWorld* world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;
};
} // namespace

TEST_F (Lv2Description, IsAMidiPluginWithOneAtomMidiInputAndOutputAndNoAudio)
{
    EXPECT_STREQ (lilv_node_as_uri (lilv_plugin_class_get_uri (lilv_plugin_get_class (plugin))),
                  LV2_CORE_PREFIX "MIDIPlugin");
    EXPECT_STREQ (lilv_node_as_string (Node (lilv_plugin_get_name (plugin)).get()), "Veyrant");

    // Counts the ports that belong to both classes given. It reads exactly the first two entries,
    // so each list must hold two; the vector keeps the nodes alive for the call, and the closing
    // nullptr ends lilv's variable argument list.
    const auto count = [&] (std::initializer_list<const char*> classes)
    {
        std::vector<Node> nodes;
        for (const auto* c : classes)
            nodes.push_back (uri (c));
        return lilv_plugin_get_num_ports_of_class (plugin, nodes[0].get(), nodes[1].get(), nullptr);
    };
    EXPECT_EQ (count ({ LV2_CORE__InputPort, LV2_ATOM__AtomPort }), 1u);
    EXPECT_EQ (count ({ LV2_CORE__OutputPort, LV2_ATOM__AtomPort }), 1u);
    EXPECT_EQ (count ({ LV2_CORE__InputPort, LV2_CORE__AudioPort }), 0u);
    EXPECT_EQ (count ({ LV2_CORE__OutputPort, LV2_CORE__AudioPort }), 0u);

    // Being an atom port says nothing about what its events are; a port must also declare the MIDI
    // event type for a host to know that it takes MIDI. Other ports, such as Transpose, are passed
    // over.
    for (std::uint32_t i = 0; i < lilv_plugin_get_num_ports (plugin); ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, i);
        if (lilv_port_is_a (plugin, port, uri (LV2_ATOM__AtomPort).get()))
            EXPECT_TRUE (lilv_port_supports_event (plugin, port, uri ("http://lv2plug.in/ns/ext/midi#MidiEvent").get()))
                << "port " << i;
    }
}

TEST_F (Lv2Description, OffersTransposeAsOneIntegerControlPortFromMinus24To24DefaultingTo12InSemitones)
{
    const Node symbol { lilv_new_string (world, lv2TransposePort) };
    const auto* port = lilv_plugin_get_port_by_symbol (plugin, symbol.get());
    ASSERT_NE (port, nullptr);
    EXPECT_TRUE (lilv_port_is_a (plugin, port, uri (LV2_CORE__InputPort).get()));
    EXPECT_TRUE (lilv_port_is_a (plugin, port, uri (LV2_CORE__ControlPort).get()));
    EXPECT_TRUE (lilv_port_has_property (plugin, port, uri (LV2_CORE__integer).get()));
    EXPECT_STREQ (lilv_node_as_string (Node (lilv_port_get_name (plugin, port)).get()), "Transpose");

    LilvNode *defaultValue = nullptr, *minimum = nullptr, *maximum = nullptr;
    lilv_port_get_range (plugin, port, &defaultValue, &minimum, &maximum);
    // lilv_port_get_range() hands over new nodes, so they go into owners before the assertion,
    // whose early return would otherwise leak them.
    const Node d { defaultValue }, lo { minimum }, hi { maximum };
    ASSERT_TRUE (d != nullptr && lo != nullptr && hi != nullptr);
    EXPECT_EQ (lilv_node_as_float (lo.get()), (float) veyrant::facts::minTranspose);
    EXPECT_EQ (lilv_node_as_float (hi.get()), (float) veyrant::facts::maxTranspose);
    EXPECT_EQ (lilv_node_as_float (d.get()), (float) veyrant::facts::defaultTranspose);

    const Nodes units { lilv_port_get_value (plugin, port, uri ("http://lv2plug.in/ns/extensions/units#unit").get()) };
    ASSERT_EQ (lilv_nodes_size (units.get()), 1u);
    EXPECT_STREQ (lilv_node_as_uri (lilv_nodes_get_first (units.get())),
                  "http://lv2plug.in/ns/extensions/units#semitone12TET");

    // One Transpose for a host to show: no parameter beside the port.
    EXPECT_EQ (Node (lilv_world_get (world, lilv_plugin_get_uri (plugin), uri (LV2_PATCH__writable).get(), nullptr)),
               nullptr);
    const Node inputControl[] { uri (LV2_CORE__InputPort), uri (LV2_CORE__ControlPort) };
    EXPECT_EQ (lilv_plugin_get_num_ports_of_class (plugin, inputControl[0].get(), inputControl[1].get(), nullptr), 3u)
        << "Transpose, and the framework's enabled and free-wheeling ports";
}

TEST_F (Lv2Description, NamesNoWebsiteOrEmailThatTheProjectDoesNotHave)
{
    EXPECT_STREQ (lilv_node_as_string (Node (lilv_plugin_get_author_name (plugin)).get()), "Tolvane");
    EXPECT_EQ (Node (lilv_plugin_get_author_email (plugin)), nullptr);
    EXPECT_EQ (Node (lilv_plugin_get_author_homepage (plugin)), nullptr);
}

TEST_F (Lv2Description, RequiresOnlyTheUridMapAndOptionsAndTakesTheBoundedBlockLengthAndLogIfGiven)
{
    const auto uris = [] (LilvNodes* nodes)
    {
        std::set<std::string> result;
        LILV_FOREACH (nodes, i, nodes)
        result.insert (lilv_node_as_uri (lilv_nodes_get (nodes, i)));
        lilv_nodes_free (nodes);
        return result;
    };
    EXPECT_EQ (uris (lilv_plugin_get_required_features (plugin)),
               (std::set<std::string> { LV2_URID__map, LV2_OPTIONS__options }));
    EXPECT_EQ (uris (lilv_plugin_get_optional_features (plugin)),
               (std::set<std::string> { LV2_CORE__hardRTCapable, LV2_BUF_SIZE__boundedBlockLength, LV2_LOG__log }));
}

//==============================================================================
TEST (Lv2Host, StartsAndPlaysWhereTheHostGivesTheLongestBlockWithoutSayingThatItBoundsThem)
{
    // As Ardour before 7.0: the longest and the usual block as options, and no bounded-block-length
    // feature.
    std::string error;
    const auto plugin = Lv2Plugin::create (
        lv2Uri, VEYRANT_LV2_BUNDLE, {}, error, 48000.0, 1024, { .boundedFeature = false, .nominalOption = true });
    ASSERT_NE (plugin, nullptr) << error;
    EXPECT_EQ (plugin->process (1024, { noteOn (0, 60, 100, 1000) }), (std::vector { noteOn (0, 72, 100, 1000) }));
    EXPECT_EQ (plugin->process (256, { noteOff (0, 60, 0, 3) }), (std::vector { noteOff (0, 72, 0, 3) }));
}

TEST (Lv2Host, RefusesOnlyAHostThatGivesNoLongestBlockAndSaysWhyInItsLog)
{
    for (const auto boundedFeature : { true, false })
    {
        SCOPED_TRACE (boundedFeature ? "with the bounded-block-length feature" : "without it");
        std::string error;
        EXPECT_EQ (Lv2Plugin::create (lv2Uri,
                                      VEYRANT_LV2_BUNDLE,
                                      {},
                                      error,
                                      48000.0,
                                      1024,
                                      { .boundedFeature = boundedFeature, .maxOption = false, .nominalOption = true }),
                   nullptr);
        EXPECT_NE (error.find ("the host gives no maximum block length"), std::string::npos) << error;
    }
}

//==============================================================================
TEST (Lv2Playing, NotesMoveNoteOffsFollowTheirNoteOnsAndEverythingElsePasses)
{
    // One instance plays all the steps, so each step starts with the notes and the port value that
    // the earlier ones left. Reordering or removing a step changes what the later ones must
    // expect.
    const auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    const std::vector<MidiEvent> others { { 1, { 0xe3, 0x00, 0x40 } }, // pitch bend
                                          { 1, { 0xc3, 0x05 } },       // program change
                                          { 2, { 0xb3, 0x07, 0x64 } }, // volume
                                          { 2, { 0xf0, 0x7e, 0x7f, 0x09, 0x01, 0xf7 } },
                                          { 3, { 0xf8 } } };

    struct Step
    {
        const char* what;
        std::vector<MidiEvent> input;
        // Empty leaves the port where an earlier step put it, so the last two steps still run at
        // +24 and key 40 goes out as 64.
        std::optional<float> transpose;
        std::vector<MidiEvent> expected;
    };
    // Key 60 shows the pairing: it is sent as 72 in the first step and as 55 in the second, whose
    // note-off ends the older 72; the third step's velocity-0 note-on then ends the 55. At +24,
    // key 120 would be 144 and is dropped, while key 2 goes out as 26.
    const Step steps[] {
        { "the default is +12", { noteOn (0, 60, 100) }, {}, { noteOn (0, 72, 100) } },
        { "the port moves the next note; the held one ends where it began",
          { noteOn (0, 60, 90, 1), noteOff (0, 60, 64, 2) },
          -5.0f,
          { noteOn (0, 55, 90, 1), noteOff (0, 72, 64, 2) } },
        { "a velocity-0 note-on ends a note as a note-off does",
          { { 0, { 0x90, 60, 0 } } },
          {},
          { { 0, { 0x90, 55, 0 } } } },
        { "out of range: the note and its note-off are dropped",
          { noteOn (1, 120, 100), noteOn (1, 2, 100), noteOff (1, 120, 0, 5), noteOff (1, 2, 0, 5) },
          24.0f,
          { noteOn (1, 26, 100), noteOff (1, 26, 0, 5) } },
        { "everything else passes untouched", others, {}, others },
        { "all notes off forgets the channel's held notes",
          { noteOn (2, 40, 80), { 1, { 0xb2, 123, 0 } }, noteOff (2, 40, 0, 2), noteOn (3, 40, 80, 3) },
          {},
          { noteOn (2, 64, 80), { 1, { 0xb2, 123, 0 } }, noteOn (3, 64, 80, 3) } },
    };

    for (const auto& step : steps)
    {
        if (step.transpose)
            setTranspose (*plugin, *step.transpose);
        EXPECT_EQ (plugin->process (64, step.input), step.expected) << step.what;
    }
}

TEST (Lv2Playing, EventsOutOfTimeOrderComeOutAsTheFrameworkOrdersThem)
{
    const auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    // A sequence that a host should keep in time order but does not, with runs at one time.
    std::mt19937 rng (7);
    std::vector<MidiEvent> input;
    for (int i = 0; i < 2048; ++i)
    {
        // 2048 controllers fall on 64 positions, about 32 to each, so the order within one
        // position is tested as well as the order between positions.
        const auto offset = (int) (rng() % 64);
        // The controller number stays below 120: from 120 on, some controllers clear held notes.
        // Number and value together repeat only after 1920 events, so a swap of neighbours shows
        // in the comparison.
        input.push_back ({ offset, { 0xb0, (std::uint8_t) (i % 120), (std::uint8_t) (i % 128) } });
        if (i % 97 == 0)
            input.push_back ({ offset, { 0xf0, (std::uint8_t) (i % 128), 0x01, 0xf7 } });
    }

    auto expected = input;
    // The sort must be stable: events at one offset keep the order they were given in, and an
    // unstable sort would leave the expected order of those open.
    std::stable_sort (expected.begin(),
                      expected.end(),
                      [] (const MidiEvent& a, const MidiEvent& b) { return a.sampleOffset < b.sampleOffset; });

    EXPECT_EQ (plugin->process (64, input), expected);
}

TEST (Lv2Playing, DisablingThePluginPassesNotesYetEveryNoteEnds)
{
    const auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    EXPECT_EQ (plugin->process (64, { noteOn (0, 60, 100) }), (std::vector { noteOn (0, 72, 100) }));

    // Released while the host has the plug-in disabled, the note ends on the pitch it went out on;
    // a note pressed then goes out as it came and ends so once the plug-in is enabled again.
    ASSERT_TRUE (plugin->setControl ("enabled", 0.0f));
    // Key 60 still ends at 72, although new notes are not moved while disabled. The note-off for
    // key 10 has no note waiting and passes as it came, where the enabled plug-in would drop it.
    EXPECT_EQ (plugin->process (64, { noteOff (0, 60, 64, 3), noteOn (0, 50, 90, 4), noteOff (5, 10, 0, 6) }),
               (std::vector { noteOff (0, 72, 64, 3), noteOn (0, 50, 90, 4), noteOff (5, 10, 0, 6) }));

    ASSERT_TRUE (plugin->setControl ("enabled", 1.0f));
    // The pitch sent decides again: key 50 went out unmoved and ends at 50, and only the new press
    // is moved, to 62.
    EXPECT_EQ (plugin->process (64, { noteOff (0, 50, 0), noteOn (0, 50, 90, 1) }),
               (std::vector { noteOff (0, 50, 0), noteOn (0, 62, 90, 1) }));
}

TEST (Lv2Playing, DeactivatingAndActivatingWhileChordsAreHeldEndsEveryNoteAtTheNextBlock)
{
    const auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    Sounding sounding;

    // A chord on channel 0 at +12, and on channel 9 one at -5, whose 67 sounds twice.
    sounding.counted (plugin->process (64, { noteOn (0, 60, 100), noteOn (0, 64, 100), noteOn (9, 55, 100) }));
    setTranspose (*plugin, -5.0f);
    sounding.counted (plugin->process (64, { noteOn (9, 72, 100), noteOn (9, 38, 100) }));
    plugin->deactivate();
    plugin->activate();

    // The note-offs come at offset 0, by channel and then by pitch, with velocity 0, ahead of the
    // new note at 3. Two are needed for the 67 that sounds twice. 48 - 5 = 43 shows that the
    // port's value outlives the restart.
    EXPECT_EQ (sounding.counted (plugin->process (64, { noteOn (0, 48, 90, 3) })),
               (std::vector { noteOff (0, 72, 0),
                              noteOff (0, 76, 0),
                              noteOff (9, 33, 0),
                              noteOff (9, 67, 0),
                              noteOff (9, 67, 0),
                              noteOn (0, 43, 90, 3) }));
    // The first five keys were ended by the restart, so their own note-offs find nothing and are
    // dropped; only key 48, pressed after it, still has a note to end.
    EXPECT_EQ (
        sounding.counted (plugin->process (
            64,
            { noteOff (0, 60), noteOff (0, 64), noteOff (9, 55), noteOff (9, 72), noteOff (9, 38), noteOff (0, 48) })),
        (std::vector { noteOff (0, 43) }));
    EXPECT_TRUE (sounding.nothingStuck());
}

// An LV2 host's output buffer holds what the host made it hold, here the 8,264 bytes the bundle's
// description asks for: 342 short messages beside the sequence's header and the notices. After a
// reset with ten notes sounding, a cycle of 340 events of its own keeps them all and takes two of
// the note-offs owed; the rest come at the start of the next cycles, in the room each leaves.
TEST (Lv2Playing, NoteOffsOwedAfterAResetTakeOnlyTheRoomTheHostsBufferLeaves)
{
    constexpr std::size_t minimumSize = 8264;
    const auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    plugin->setOutputCapacity (minimumSize);

    std::vector<MidiEvent> chord, owed;
    for (int key = 60; key < 70; ++key)
    {
        chord.push_back (noteOn (0, key, 100));
        owed.push_back (noteOff (0, key + 12, 0));
    }
    plugin->process (64, chord);
    plugin->deactivate();
    plugin->activate();

    std::vector<MidiEvent> own;
    for (int i = 0; i < 340; ++i)
        own.push_back (controller (2, 1, i % 128, i / 8));
    ASSERT_EQ (shortMessagesThatFit (minimumSize, own), 2);

    auto expected = std::vector (owed.begin(), owed.begin() + 2);
    expected.insert (expected.end(), own.begin(), own.end());
    EXPECT_EQ (plugin->process (64, own), expected);

    // A SysEx takes the room of several short messages: beside 336 and one of 60 bytes, three fit.
    own.resize (336);
    MidiEvent sysEx { own.back().sampleOffset, std::vector<std::uint8_t> (60, 0x11) };
    sysEx.bytes.front() = 0xf0;
    sysEx.bytes.back() = 0xf7;
    own.push_back (sysEx);
    ASSERT_EQ (shortMessagesThatFit (minimumSize, own), 3);
    expected = std::vector (owed.begin() + 2, owed.begin() + 5);
    expected.insert (expected.end(), own.begin(), own.end());
    EXPECT_EQ (plugin->process (64, own), expected);

    EXPECT_EQ (plugin->process (64, {}), (std::vector (owed.begin() + 5, owed.end())));
}

TEST (Lv2Playing, ACycleWhoseOutputOutgrowsTheHostsBufferEndsWithItsLastWholeEvent)
{
    // Key 60 holds 72 and 60, so each key pressure of it goes out twice: 600 events, of which a
    // buffer of 8,248 bytes holds 342 and a few bytes, one of 8,264 bytes 343 and a few.
    for (const auto [bufferBytes, whole] : { std::pair { std::size_t (8248), 342 }, { std::size_t (8264), 343 } })
    {
        SCOPED_TRACE (bufferBytes);
        const auto plugin = load();
        ASSERT_NE (plugin, nullptr);

        // A host that reuses its buffer: what lies beyond the room of the cycle below is a
        // note-on sent, and ended, before.
        std::vector<MidiEvent> notes, ends;
        for (int i = 0; i < 400; ++i)
        {
            notes.push_back (noteOn (i % 16, 24 + i / 16, 100));
            ends.push_back (noteOff (i % 16, 24 + i / 16, 0));
        }
        ASSERT_EQ (plugin->process (64, notes).size(), notes.size());
        ASSERT_EQ (plugin->process (64, ends).size(), ends.size());

        plugin->setOutputCapacity (bufferBytes);
        EXPECT_EQ (plugin->process (64, { noteOn (0, 60, 100) }), (std::vector { noteOn (0, 72, 100) }));
        setTranspose (*plugin, 0);
        EXPECT_EQ (plugin->process (64, { noteOn (0, 60, 100) }), (std::vector { noteOn (0, 60, 100) }));

        std::vector<MidiEvent> pressure, expected;
        for (int i = 0; i < 300; ++i)
        {
            pressure.push_back (keyPressure (0, 60, i % 128, i / 2));
            for (const auto pitch : { 72, 60 })
                expected.push_back (keyPressure (0, pitch, i % 128, i / 2));
        }
        expected.resize ((std::size_t) whole);
        EXPECT_EQ (plugin->process (256, pressure), expected);

        // Both notes still end.
        plugin->setOutputCapacity (1 << 20);
        EXPECT_EQ (plugin->process (64, { noteOff (0, 60, 0), noteOff (0, 60, 0) }),
                   (std::vector { noteOff (0, 72, 0), noteOff (0, 60, 0) }));
    }
}

TEST (Lv2Playing, KeyPressureReachesThePitchesItsKeySoundsAt)
{
    for (const auto& c : veyrant::test::keyPressureCases())
    {
        SCOPED_TRACE (c.what);
        const auto plugin = load();
        ASSERT_NE (plugin, nullptr);

        for (size_t i = 0; i < c.blocks.size(); ++i)
        {
            const auto& block = c.blocks[i];
            if (block.transpose)
                setTranspose (*plugin, (float) *block.transpose);
            plugin->setControl ("enabled", block.bypassed ? 0.0f : 1.0f);

            EXPECT_EQ (plugin->process (64, block.in), block.out) << "block " << i + 1;
        }
    }
}

//==============================================================================
namespace
{
class Lv2Performer
{
public:
    // The host's output buffer: room for a full block of the player's longest messages, so that a
    // block's own output always fits and what a reset owes has only what it leaves.
    static constexpr std::size_t bufferBytes = maxEventsPerBlock * 32 + 40;

    explicit Lv2Performer (Lv2Plugin& p) : plugin (p) { plugin.setOutputCapacity (bufferBytes); }

    std::vector<MidiEvent>
    process (int numSamples, const std::vector<MidiEvent>& input, const std::vector<Player::Move>& moves, bool bypassed)
    {
        plugin.setControl ("enabled", bypassed ? 0.0f : 1.0f);
        // The port is set once per block, so of several moves only the last counts, and it holds
        // from the block's first sample. With no moves the port keeps its value.
        if (! moves.empty())
            plugin.setControl (lv2TransposePort, (float) (moves.back().semitones + moves.back().offStep));

        return plugin.process (numSamples, input);
    }

    static ::testing::AssertionResult lastCallSucceeded() { return ::testing::AssertionSuccess(); }

    void restart()
    {
        plugin.deactivate();
        plugin.activate();
    }

    // A control port holds one value for a whole run(): a host that moves it inside a cycle runs
    // the cycle in parts, or gives the part its last value, as here. Cycles hold no events before
    // their start.
    static constexpr bool movesAtTheirSample = false;
    static constexpr bool takesNegativeOffsets = false;

    static int roomInFront (const std::vector<MidiEvent>& own, int) { return shortMessagesThatFit (bufferBytes, own); }

    // An LV2 host reads the plug-in's bytes as they are.
    static std::vector<MidiEvent> asHostReadsIt (std::vector<MidiEvent> events) { return events; }

private:
    Lv2Plugin& plugin;
};
} // namespace

TEST (Lv2Soak, RandomPerformancesMatchTheModelBlockByBlockAndLeaveNoNoteStuck)
{
    const auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    Lv2Performer performer (*plugin);
    veyrant::test::soak (performer, 1'000'000);
}

//==============================================================================
namespace
{
// Returns the bytes unchanged, so a closing zero byte counts in the string's size, which the
// damaged-state test allows for. A state without the key gives an empty string.
std::string stateText (const std::vector<StateProperty>& state)
{
    for (const auto& p : state)
        if (p.key == lv2StateKey)
            return { p.value.begin(), p.value.end() };
    return {};
}

StateProperty stateString (const std::string& text)
{
    std::vector<std::uint8_t> bytes (text.begin(), text.end());
    bytes.push_back (0);
    return { lv2StateKey, LV2_ATOM__String, bytes, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE };
}

// The pitch that the plug-in gives middle C, and the note-off that ends it.
int pitchOfMiddleC (Lv2Plugin& plugin)
{
    // The note begins and ends within the block, so a call leaves nothing held, and as it runs a
    // block it also makes a port change take effect. Transposes from -24 to 24 keep 60 between 36
    // and 84, so the note itself is never dropped for its range.
    const auto out = plugin.process (16, { noteOn (15, 60, 100), noteOff (15, 60, 0, 1) });
    // Two events are the note-on and its note-off, and byte 1 of the first is the pitch. Another
    // count gives -1, which matches no pitch.
    return out.size() == 2 ? out[0].bytes[1] : -1;
}
} // namespace

TEST (Lv2State, ASavedValueIsRestoredIntoAnotherInstance)
{
    const auto first = load();
    ASSERT_NE (first, nullptr);
    setTranspose (*first, -7.0f);
    ASSERT_EQ (pitchOfMiddleC (*first), 53);

    int status = -1;
    const auto saved = first->saveState (status);
    ASSERT_EQ (status, LV2_STATE_SUCCESS);
    ASSERT_FALSE (stateText (saved).empty());

    const auto second = load();
    ASSERT_NE (second, nullptr);
    // The new instance plays its default first, 60 + 12 = 72, which proves that the 53 below comes
    // from the state.
    ASSERT_EQ (pitchOfMiddleC (*second), 72);
    EXPECT_EQ (second->restoreState (saved), LV2_STATE_SUCCESS);
    EXPECT_EQ (pitchOfMiddleC (*second), 53);

    // And what the second instance saves again restores the same value.
    const auto third = load();
    ASSERT_NE (third, nullptr);
    EXPECT_EQ (third->restoreState (second->saveState (status)), LV2_STATE_SUCCESS);
    EXPECT_EQ (pitchOfMiddleC (*third), 53);
}

TEST (Lv2State, DamagedStatesNeverTakeTheHostDownAndKeepTheValue)
{
    const auto source = load();
    ASSERT_NE (source, nullptr);
    int status = -1;
    const auto valid = stateText (source->saveState (status));
    ASSERT_EQ (status, LV2_STATE_SUCCESS);
    const auto dot = valid.find ('.');
    ASSERT_NE (dot, std::string::npos);
    // Takes what follows the dot and leaves off the last byte, since an LV2 string is stored with
    // its closing zero. With a size of 10 and the dot at 2, that is the 6 characters from 3 to 8.
    const auto payload = valid.substr (dot + 1, valid.size() - dot - 2);

    // The texts cover a missing dot, nothing after the dot, and a number before it that is
    // negative, at the limits of 32 bits, too long for 64 bits, larger than the text or as small
    // as 5. The last has the right beginning and only half of what should follow.
    const std::string texts[] {
        "",
        "no dot at all",
        ".",
        "-1.",
        "-1." + payload,
        "-2147483648." + payload,
        "4294967295." + payload,
        "99999999999999999999." + payload,
        "2147483647.",
        "1000000000." + payload,
        std::to_string (valid.size() * 4) + "." + payload,
        "5." + payload,
        valid.substr (0, dot + 1) + payload.substr (0, payload.size() / 2),
    };

    for (const auto& text : texts)
    {
        SCOPED_TRACE ("state \"" + text.substr (0, 40) + "\"");
        const auto plugin = load();
        ASSERT_NE (plugin, nullptr);
        // The port is set to -3, unlike the 12 that is both the default and the source's value: 57
        // then means that the value was kept, where 72 would mean that it was reset or that the
        // state was loaded.
        setTranspose (*plugin, -3.0f);

        plugin->restoreState ({ stateString (text) });
        EXPECT_EQ (pitchOfMiddleC (*plugin), 57);
    }
}

//==============================================================================
TEST (Lv2Transpose, AnyFloatAHostPutsInThePortGivesWhatTheParameterGivesForTheNearestValueItHolds)
{
    constexpr auto infinity = std::numeric_limits<float>::infinity();
    constexpr auto largest = std::numeric_limits<float>::max();

    struct Case
    {
        float value;
        int semitones;
    };
    // Values between steps go to the nearest whole one, as 4.4 to 4 and -3.7 to -4, and values
    // beyond the range, infinities too, go to the end they lie past. No exact half is listed, so
    // the test does not fix which way a tie goes.
    const Case cases[] {
        { 12.0f, 12 },   { -5.0f, -5 },     { 24.0f, 24 },    { -24.0f, -24 },    { 0.0f, 0 },   { 4.4f, 4 },
        { 4.6f, 5 },     { -3.7f, -4 },     { -0.2f, 0 },     { 23.9f, 24 },      { 30.0f, 24 }, { -100.0f, -24 },
        { largest, 24 }, { -largest, -24 }, { infinity, 24 }, { -infinity, -24 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("port value " + std::to_string (c.value));
        const auto plugin = load();
        ASSERT_NE (plugin, nullptr);
        setTranspose (*plugin, c.value);
        EXPECT_EQ (pitchOfMiddleC (*plugin), 60 + c.semitones);
    }

    // NaN is nearest to no value: the last good one holds.
    const auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    // -5 rather than the default, so that holding the last value (55) can be told from falling
    // back to 12 (72).
    setTranspose (*plugin, -5.0f);
    ASSERT_EQ (pitchOfMiddleC (*plugin), 55);
    setTranspose (*plugin, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (pitchOfMiddleC (*plugin), 55);
    setTranspose (*plugin, 7.0f);
    EXPECT_EQ (pitchOfMiddleC (*plugin), 67);
}

TEST (Lv2Transpose, APortChangedWhileKeysAreHeldMovesNewNotesOnlyAndEveryNoteEndsOnItsPitch)
{
    const auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    Sounding sounding;

    EXPECT_EQ (sounding.counted (plugin->process (64, { noteOn (0, 60, 100), noteOn (1, 120, 90) })),
               (std::vector { noteOn (0, 72, 100) }))
        << "120 + 12 leaves the range";
    setTranspose (*plugin, -5.0f);
    EXPECT_EQ (sounding.counted (plugin->process (64, { noteOn (0, 60, 80, 3), noteOn (0, 64, 80, 4) })),
               (std::vector { noteOn (0, 55, 80, 3), noteOn (0, 59, 80, 4) }));
    setTranspose (*plugin, 3.0f);
    // Key 60 was pressed twice, so its note-offs end the notes in the order of the presses, 72 and
    // then 55. Key 120 sent nothing, so its note-off sends nothing: four go in and three come out.
    EXPECT_EQ (
        sounding.counted (plugin->process (
            64, { noteOff (0, 60, 0, 1), noteOff (0, 60, 0, 2), noteOff (0, 64, 0, 3), noteOff (1, 120, 0, 4) })),
        (std::vector { noteOff (0, 72, 0, 1), noteOff (0, 55, 0, 2), noteOff (0, 59, 0, 3) }));
    EXPECT_TRUE (sounding.nothingStuck());

    // The host's enable port, off while a note moved by the port is held: it still ends on its pitch.
    EXPECT_EQ (plugin->process (64, { noteOn (2, 50, 70) }), (std::vector { noteOn (2, 53, 70) }));
    ASSERT_TRUE (plugin->setControl ("enabled", 0.0f));
    // Moved while disabled, the port affects neither note now, but it counts once the plug-in is
    // enabled: key 40 then goes out as 40 - 12 = 28.
    setTranspose (*plugin, -12.0f);
    EXPECT_EQ (plugin->process (64, { noteOn (2, 40, 70, 1), noteOff (2, 50, 0, 2) }),
               (std::vector { noteOn (2, 40, 70, 1), noteOff (2, 53, 0, 2) }));
    ASSERT_TRUE (plugin->setControl ("enabled", 1.0f));
    EXPECT_EQ (plugin->process (64, { noteOff (2, 40), noteOn (2, 40, 70, 1) }),
               (std::vector { noteOff (2, 40), noteOn (2, 28, 70, 1) }));
}

//==============================================================================
namespace
{
// A folder of its own for one test's saved project, removed afterwards.
struct ProjectFolder
{
    ProjectFolder()
    {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        path = std::filesystem::temp_directory_path() / ("veyrant-lv2-" + std::string (test->name()));
        // Clears what an earlier run that was cut short may have left, so that no old file is read
        // as this test's.
        std::filesystem::remove_all (path);
        std::filesystem::create_directories (path);
    }

    ~ProjectFolder() { std::filesystem::remove_all (path); }

    std::filesystem::path path;
};
} // namespace

TEST (Lv2State, AProjectSavedBeforeTransposeWasAPortReopensAtItsValueUntilThePortMoves)
{
    // Saved by the bundle that offered Transpose as a parameter, at +5: its state holds 5, and it
    // has no value for a port that did not exist, which so keeps its default, 12.
    const auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->restoreStateFile (VEYRANT_LV2_SAVED_DIR "/transpose-5-before-the-control-port/state.ttl"));
    EXPECT_EQ (pitchOfMiddleC (*plugin), 65);
    // The second block matters: the port still holds 12, and that unchanged value must not take
    // over from the restored 5.
    EXPECT_EQ (pitchOfMiddleC (*plugin), 65);

    setTranspose (*plugin, -2.0f);
    EXPECT_EQ (pitchOfMiddleC (*plugin), 58);
}

TEST (Lv2State, APortValueAndTheStateSavedWithItReopenTogether)
{
    ProjectFolder project;
    {
        const auto plugin = load();
        ASSERT_NE (plugin, nullptr);
        setTranspose (*plugin, -7.0f);
        ASSERT_EQ (pitchOfMiddleC (*plugin), 53);
        ASSERT_TRUE (plugin->saveStateFiles (project.path.string()));
    }

    // The port's value is saved beside the state, and both hold -7.
    const auto reopened = load();
    ASSERT_NE (reopened, nullptr);
    ASSERT_TRUE (reopened->restoreStateFile ((project.path / "state.ttl").string()));
    EXPECT_EQ (pitchOfMiddleC (*reopened), 53);

    // Saved again without a block in between, and reopened again: still -7.
    ProjectFolder again;
    ASSERT_TRUE (reopened->saveStateFiles (again.path.string()));
    const auto third = load();
    ASSERT_NE (third, nullptr);
    ASSERT_TRUE (third->restoreStateFile ((again.path / "state.ttl").string()));
    EXPECT_EQ (pitchOfMiddleC (*third), 53);
}

TEST (Lv2State, WhenTheRestoredStateAndThePortDisagreeTheStateHoldsUntilThePortChanges)
{
    ProjectFolder project;
    std::vector<StateProperty> state;
    {
        const auto plugin = load();
        ASSERT_NE (plugin, nullptr);
        setTranspose (*plugin, -7.0f);
        ASSERT_EQ (pitchOfMiddleC (*plugin), 53);
        int status = -1;
        state = plugin->saveState (status);
        ASSERT_EQ (status, LV2_STATE_SUCCESS);
    }

    // A host that sets the port after restoring the state, and one that sets it before: either way
    // the state, the one value the plug-in itself saved, plays until the host moves the port.
    for (const auto portFirst : { false, true })
    {
        SCOPED_TRACE (portFirst ? "port, then state" : "state, then port");
        const auto plugin = load();
        ASSERT_NE (plugin, nullptr);
        // No block runs between the two calls in either order, so the plug-in meets both values
        // before it plays its first note.
        if (portFirst)
            setTranspose (*plugin, 3.0f);
        ASSERT_EQ (plugin->restoreState (state), LV2_STATE_SUCCESS);
        if (! portFirst)
            setTranspose (*plugin, 3.0f);

        EXPECT_EQ (pitchOfMiddleC (*plugin), 53);
        // 2 differs from the 3 that the port already held, and it is this change that makes the
        // port count: 60 + 2 = 62.
        setTranspose (*plugin, 2.0f);
        EXPECT_EQ (pitchOfMiddleC (*plugin), 62);
    }
}
