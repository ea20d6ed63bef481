// Veyrant.lv2 as LV2 hosts see it: its description read by lilv, and the built bundle run through
// the project's lilv host layer, held to the same note-memory model as the VST 3 flavour.
#include "KeyPressureCases.h"
#include "Lv2Host.h"
#include "MidiEvents.h"
#include "NotePerformance.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>

#include <algorithm>
#include <random>
#include <string>

using veyrant::host::Lv2Plugin;
using veyrant::host::MidiEvent;
using veyrant::host::ParameterSet;
using veyrant::host::StateProperty;
using namespace veyrant::test;

namespace
{
using veyrant::facts::lv2StateKey;
using veyrant::facts::lv2TransposeUri;
using veyrant::facts::lv2Uri;

std::unique_ptr<Lv2Plugin> load (const std::map<std::string, float>& controls = {})
{
    std::string error;
    auto plugin = Lv2Plugin::create (lv2Uri, VEYRANT_LV2_BUNDLE, controls, error);
    EXPECT_NE (plugin, nullptr) << error;
    return plugin;
}

ParameterSet transposeTo (float semitones)
{
    return { lv2TransposeUri, semitones };
}

//==============================================================================
struct NodeDeleter
{
    void operator() (LilvNode* node) const { lilv_node_free (node); }
};
using Node = std::unique_ptr<LilvNode, NodeDeleter>;

class Lv2Description : public ::testing::Test
{
protected:
    void SetUp() override
    {
        veyrant::host::loadBundleWithTheStandard (world, VEYRANT_LV2_BUNDLE);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri (lv2Uri).get());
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

    for (std::uint32_t i = 0; i < lilv_plugin_get_num_ports (plugin); ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, i);
        if (lilv_port_is_a (plugin, port, uri (LV2_ATOM__AtomPort).get()))
            EXPECT_TRUE (lilv_port_supports_event (plugin, port, uri ("http://lv2plug.in/ns/ext/midi#MidiEvent").get()))
                << "port " << i;
    }
}

TEST_F (Lv2Description, OffersTransposeAsAWritableParameterFromMinus24To24DefaultingTo12)
{
    const Node writable { lilv_world_get (
        world, lilv_plugin_get_uri (plugin), uri (LV2_PATCH__writable).get(), nullptr) };
    ASSERT_NE (writable, nullptr);
    EXPECT_STREQ (lilv_node_as_uri (writable.get()), lv2TransposeUri);
    EXPECT_TRUE (lilv_world_ask (world,
                                 writable.get(),
                                 uri ("http://www.w3.org/1999/02/22-rdf-syntax-ns#type").get(),
                                 uri (LV2_CORE_PREFIX "Parameter").get()));

    EXPECT_STREQ (lilv_node_as_string (get (writable.get(), "http://www.w3.org/2000/01/rdf-schema#label").get()),
                  "Transpose");
    EXPECT_EQ (lilv_node_as_float (get (writable.get(), LV2_CORE__minimum).get()),
               (float) veyrant::facts::minTranspose);
    EXPECT_EQ (lilv_node_as_float (get (writable.get(), LV2_CORE__maximum).get()),
               (float) veyrant::facts::maxTranspose);
    EXPECT_EQ (lilv_node_as_float (get (writable.get(), LV2_CORE__default).get()),
               (float) veyrant::facts::defaultTranspose);
}

TEST_F (Lv2Description, NamesNoWebsiteOrEmailThatTheProjectDoesNotHave)
{
    EXPECT_STREQ (lilv_node_as_string (Node (lilv_plugin_get_author_name (plugin)).get()), "Tolvane");
    EXPECT_EQ (Node (lilv_plugin_get_author_email (plugin)), nullptr);
    EXPECT_EQ (Node (lilv_plugin_get_author_homepage (plugin)), nullptr);
}

//==============================================================================
TEST (Lv2Playing, NotesMoveNoteOffsFollowTheirNoteOnsAndEverythingElsePasses)
{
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
        std::vector<ParameterSet> changes;
        std::vector<MidiEvent> expected;
    };
    const Step steps[] {
        { "the default is +12", { noteOn (0, 60, 100) }, {}, { noteOn (0, 72, 100) } },
        { "a patch:Set moves the next note; the held one ends where it began",
          { noteOn (0, 60, 90, 1), noteOff (0, 60, 64, 2) },
          { transposeTo (-5) },
          { noteOn (0, 55, 90, 1), noteOff (0, 72, 64, 2) } },
        { "a velocity-0 note-on ends a note as a note-off does",
          { { 0, { 0x90, 60, 0 } } },
          {},
          { { 0, { 0x90, 55, 0 } } } },
        { "out of range: the note and its note-off are dropped",
          { noteOn (1, 120, 100), noteOn (1, 2, 100), noteOff (1, 120, 0, 5), noteOff (1, 2, 0, 5) },
          { transposeTo (24) },
          { noteOn (1, 26, 100), noteOff (1, 26, 0, 5) } },
        { "everything else passes untouched", others, {}, others },
        { "all notes off forgets the channel's held notes",
          { noteOn (2, 40, 80), { 1, { 0xb2, 123, 0 } }, noteOff (2, 40, 0, 2), noteOn (3, 40, 80, 3) },
          {},
          { noteOn (2, 64, 80), { 1, { 0xb2, 123, 0 } }, noteOn (3, 64, 80, 3) } },
    };

    for (const auto& step : steps)
        EXPECT_EQ (plugin->process (64, step.input, step.changes), step.expected) << step.what;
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
        const auto offset = (int) (rng() % 64);
        input.push_back ({ offset, { 0xb0, (std::uint8_t) (i % 120), (std::uint8_t) (i % 128) } });
        if (i % 97 == 0)
            input.push_back ({ offset, { 0xf0, (std::uint8_t) (i % 128), 0x01, 0xf7 } });
    }

    auto expected = input;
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
    EXPECT_EQ (plugin->process (64, { noteOff (0, 60, 64, 3), noteOn (0, 50, 90, 4), noteOff (5, 10, 0, 6) }),
               (std::vector { noteOff (0, 72, 64, 3), noteOn (0, 50, 90, 4), noteOff (5, 10, 0, 6) }));

    ASSERT_TRUE (plugin->setControl ("enabled", 1.0f));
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
    sounding.counted (plugin->process (64, { noteOn (9, 72, 100), noteOn (9, 38, 100) }, { transposeTo (-5) }));
    plugin->deactivate();
    plugin->activate();

    EXPECT_EQ (sounding.counted (plugin->process (64, { noteOn (0, 48, 90, 3) })),
               (std::vector { noteOff (0, 72, 0),
                              noteOff (0, 76, 0),
                              noteOff (9, 33, 0),
                              noteOff (9, 67, 0),
                              noteOff (9, 67, 0),
                              noteOn (0, 43, 90, 3) }));
    EXPECT_EQ (
        sounding.counted (plugin->process (
            64,
            { noteOff (0, 60), noteOff (0, 64), noteOff (9, 55), noteOff (9, 72), noteOff (9, 38), noteOff (0, 48) })),
        (std::vector { noteOff (0, 43) }));
    EXPECT_TRUE (sounding.nothingStuck());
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
            std::vector<ParameterSet> changes;
            if (block.transpose)
                changes.push_back (transposeTo ((float) *block.transpose));
            plugin->setControl ("enabled", block.bypassed ? 0.0f : 1.0f);

            EXPECT_EQ (plugin->process (64, block.in, changes), block.out) << "block " << i + 1;
        }
    }
}

//==============================================================================
namespace
{
class Lv2Performer
{
public:
    explicit Lv2Performer (Lv2Plugin& p) : plugin (p) {}

    std::vector<MidiEvent>
    process (int numSamples, const std::vector<MidiEvent>& input, const std::vector<Player::Move>& moves, bool bypassed)
    {
        plugin.setControl ("enabled", bypassed ? 0.0f : 1.0f);

        std::vector<ParameterSet> changes;
        for (const auto& move : moves)
            changes.push_back (transposeTo ((float) (move.semitones + move.offStep)));

        return plugin.process (numSamples, input, changes);
    }

    static ::testing::AssertionResult lastCallSucceeded() { return ::testing::AssertionSuccess(); }

    void restart()
    {
        plugin.deactivate();
        plugin.activate();
    }

    // The framework's LV2 client applies every patch:Set of a block before the block.
    static constexpr bool movesAtTheirSample = false;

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
    const auto out = plugin.process (16, { noteOn (15, 60, 100), noteOff (15, 60, 0, 1) });
    return out.size() == 2 ? out[0].bytes[1] : -1;
}
} // namespace

TEST (Lv2State, ASavedValueIsRestoredIntoAnotherInstance)
{
    const auto first = load();
    ASSERT_NE (first, nullptr);
    first->process (16, {}, { transposeTo (-7) });
    ASSERT_EQ (pitchOfMiddleC (*first), 53);

    int status = -1;
    const auto saved = first->saveState (status);
    ASSERT_EQ (status, LV2_STATE_SUCCESS);
    ASSERT_FALSE (stateText (saved).empty());

    const auto second = load();
    ASSERT_NE (second, nullptr);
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
    const auto payload = valid.substr (dot + 1, valid.size() - dot - 2);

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
        plugin->process (16, {}, { transposeTo (-3) });

        plugin->restoreState ({ stateString (text) });
        EXPECT_EQ (pitchOfMiddleC (*plugin), 57);
    }
}
