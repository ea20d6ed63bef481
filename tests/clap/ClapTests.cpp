// The built Veyrant.clap through the CLAP interfaces, loaded by the project's host layer as a host
// loads it: its identity and ports, its parameters and their text, flush, its saved state and
// hostile states, and every note rule in CLAP's terms, note IDs and expressions included.
#include "ClapFixture.h"
#include "MidiEvents.h"
#include "StateBlocks.h"

#include <clap/clap.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>

using namespace veyrant::test;
using veyrant::facts::transposeParamId;
using veyrant::host::ClapEvent;
using veyrant::host::clapExpression;
using veyrant::host::clapMidi;
using veyrant::host::clapNote;
using veyrant::host::clapNoteOff;
using veyrant::host::clapNoteOn;

namespace
{
constexpr clap_id bypassId = veyrant::facts::bypassParamId;

ClapEvent bypassEvent (bool on, std::uint32_t at = 0)
{
    return veyrant::host::clapParameter (at, bypassId, on ? 1.0 : 0.0);
}

ClapEvent clapChoke (std::uint32_t time, int channel, int key, std::int32_t noteId)
{
    return clapNote (CLAP_EVENT_NOTE_CHOKE, time, channel, key, noteId, 0.0);
}

// A note-off owed after a reset: its note's ID went with the reset.
ClapEvent owedNoteOff (int channel, int key)
{
    return clapNoteOff (0, channel, key, -1, 0.0);
}

std::set<std::string> features (const clap_plugin_descriptor& d)
{
    std::set<std::string> result;
    for (auto* f = d.features; f != nullptr && *f != nullptr; ++f)
        result.insert (*f);
    return result;
}
} // namespace

//==============================================================================
TEST (ClapFactory, ListsVeyrantAsANoteEffectUnderItsOwnId)
{
    const auto& factory = builtClap().factory();
    ASSERT_EQ (factory.get_plugin_count (&factory), 1u);
    const auto* d = factory.get_plugin_descriptor (&factory, 0);
    ASSERT_NE (d, nullptr);
    EXPECT_TRUE (clap_version_is_compatible (d->clap_version));
    EXPECT_STREQ (d->id, "tolvane.veyrant");
    EXPECT_STREQ (d->name, "Veyrant");
    EXPECT_STREQ (d->vendor, "Tolvane");
    EXPECT_STREQ (d->version, "1.0.0");
    EXPECT_EQ (features (*d), (std::set<std::string> { CLAP_PLUGIN_FEATURE_NOTE_EFFECT, CLAP_PLUGIN_FEATURE_UTILITY }));
    EXPECT_EQ (factory.get_plugin_descriptor (&factory, 1), nullptr);

    veyrant::host::ClapHostOffers offers;
    std::string error;
    EXPECT_EQ (veyrant::host::ClapPlugin::create (builtClap(), error, "tolvane.other", offers), nullptr);
}

TEST_F (ClapTest, HasOneNotePortEachWayForClapAndMidiNotesAndNoAudioOrLatency)
{
    const auto* ports = plugin->extension<clap_plugin_note_ports> (CLAP_EXT_NOTE_PORTS);
    ASSERT_NE (ports, nullptr);
    for (const auto isInput : { true, false })
    {
        SCOPED_TRACE (isInput ? "input" : "output");
        ASSERT_EQ (ports->count (&plugin->plugin(), isInput), 1u);
        clap_note_port_info info {};
        ASSERT_TRUE (ports->get (&plugin->plugin(), 0, isInput, &info));
        EXPECT_EQ (info.id, isInput ? 0u : 1u);
        EXPECT_EQ (info.supported_dialects, (std::uint32_t) (CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI));
        EXPECT_EQ (info.preferred_dialect, (std::uint32_t) CLAP_NOTE_DIALECT_CLAP);
        EXPECT_STREQ (info.name, isInput ? "MIDI Input" : "MIDI Output");
        EXPECT_FALSE (ports->get (&plugin->plugin(), 1, isInput, &info));
    }

    EXPECT_EQ (plugin->extension<clap_plugin_audio_ports> (CLAP_EXT_AUDIO_PORTS), nullptr);
    const auto* latency = plugin->extension<clap_plugin_latency> (CLAP_EXT_LATENCY);
    ASSERT_NE (latency, nullptr);
    EXPECT_EQ (latency->get (&plugin->plugin()), 0u);
}

//==============================================================================
TEST_F (ClapTest, OffersTransposeAndTheHostsBypassAsSteppedAutomatableParameters)
{
    const auto* params = plugin->extension<clap_plugin_params> (CLAP_EXT_PARAMS);
    ASSERT_NE (params, nullptr);
    ASSERT_EQ (params->count (&plugin->plugin()), 2u);

    clap_param_info info {};
    ASSERT_TRUE (params->get_info (&plugin->plugin(), 0, &info));
    EXPECT_EQ (info.id, transposeParamId);
    EXPECT_EQ (info.flags, (clap_param_info_flags) (CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_AUTOMATABLE));
    EXPECT_STREQ (info.name, "Transpose");
    EXPECT_STREQ (info.module, "");
    EXPECT_EQ (info.min_value, -24.0);
    EXPECT_EQ (info.max_value, 24.0);
    EXPECT_EQ (info.default_value, 12.0);

    ASSERT_TRUE (params->get_info (&plugin->plugin(), 1, &info));
    EXPECT_EQ (info.id, bypassId);
    EXPECT_EQ (info.flags,
               (clap_param_info_flags) (CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_BYPASS));
    EXPECT_STREQ (info.name, "Bypass");
    EXPECT_EQ (info.min_value, 0.0);
    EXPECT_EQ (info.max_value, 1.0);
    EXPECT_EQ (info.default_value, 0.0);
    EXPECT_FALSE (params->get_info (&plugin->plugin(), 2, &info));

    EXPECT_EQ (plugin->parameter (transposeParamId), 12.0);
    EXPECT_EQ (plugin->parameter (bypassId), 0.0);
    EXPECT_TRUE (std::isnan (plugin->parameter (12345)));

    for (const auto& [value, text] : { std::pair { 12.0, "12" }, { -24.0, "-24" }, { 24.0, "24" }, { 0.0, "0" } })
        EXPECT_EQ (plugin->text (transposeParamId, value), text);
    EXPECT_EQ (plugin->text (bypassId, 1.0), "On");
    EXPECT_EQ (plugin->text (bypassId, 0.0), "Off");

    // What a host's user types, as the VST 3 build reads it: limited to the range however long.
    const auto typed = [&] (clap_id id, const char* text)
    {
        double value = std::nan ("");
        const auto ok = params->text_to_value (&plugin->plugin(), id, text, &value);
        return ok ? value : std::nan ("");
    };
    for (const auto& [text, value] : { std::pair { "7", 7.0 },
                                       { " -5", -5.0 },
                                       { "+3", 3.0 },
                                       { "40", 24.0 },
                                       { "-3000000000", -24.0 },
                                       { "4294967308", 24.0 },
                                       { "two", 0.0 } })
        EXPECT_EQ (typed (transposeParamId, text), value) << text;
    EXPECT_EQ (typed (bypassId, "On"), 1.0);
    EXPECT_EQ (typed (bypassId, "off"), 0.0);
    EXPECT_TRUE (std::isnan (typed (bypassId, "maybe")));
}

TEST_F (ClapTest, FlushAppliesChangesMadeWhileNotProcessing)
{
    plugin->stopProcessing();
    EXPECT_EQ (plugin->flush ({ transposeEvent (-5) }), std::vector<ClapEvent> {});
    EXPECT_EQ (plugin->parameter (transposeParamId), -5.0);
    plugin->deactivate();
    EXPECT_EQ (plugin->flush ({ transposeEvent (3.4) }), std::vector<ClapEvent> {});
    EXPECT_EQ (plugin->parameter (transposeParamId), 3.0);

    ASSERT_TRUE (plugin->start());
    EXPECT_EQ (play ({ clapNoteOn (0, 0, 60, 1) }), (std::vector { clapNoteOn (0, 0, 63, 1) }));
}

TEST_F (ClapTest, AParameterEventTakesEffectAtItsOwnSample)
{
    EXPECT_EQ (play ({ clapNoteOn (10, 0, 60, 1),
                       transposeEvent (-5, 100),
                       clapNoteOn (100, 0, 62, 2),
                       clapNoteOff (150, 0, 60, -1),
                       transposeEvent (7, 200),
                       clapNoteOn (200, 0, 64, 3),
                       clapNoteOn (511, 0, 65, 4) }),
               (std::vector { clapNoteOn (10, 0, 72, 1),
                              clapNoteOn (100, 0, 57, 2),
                              clapNoteOff (150, 0, 72, 1),
                              clapNoteOn (200, 0, 71, 3),
                              clapNoteOn (511, 0, 72, 4) }));
    EXPECT_EQ (plugin->parameter (transposeParamId), 7.0);

    // A held note ends on its pitch, whatever Transpose says by then.
    EXPECT_EQ (play ({ clapNoteOff (0, 0, 62, -1), clapNoteOff (1, 0, 64, 3), clapNoteOff (2, 0, 65, -1) }),
               (std::vector { clapNoteOff (0, 0, 57, 2), clapNoteOff (1, 0, 71, 3), clapNoteOff (2, 0, 72, 4) }));
}

//==============================================================================
TEST_F (ClapTest, SavesTheProcessorsOwnStateAndRestoresItIntoAnotherInstance)
{
    // The processor's block, then the trailer the framework's VST 3 client writes behind it.
    const auto saved = plugin->save();
    const auto block = stateBlock (defaultStateXml);
    ASSERT_GT (saved.size(), block.size());
    EXPECT_TRUE (std::equal (block.begin(), block.end(), saved.begin()));
    EXPECT_EQ (std::string (saved.end() - (std::ptrdiff_t) privateDataId.size(), saved.end()), privateDataId);

    plugin->flush ({ transposeEvent (-5) });
    const auto atMinus5 = plugin->save();
    auto other = newClapInstance();
    ASSERT_NE (other, nullptr);
    ASSERT_TRUE (other->load (atMinus5, 7));
    EXPECT_EQ (other->parameter (transposeParamId), -5.0);
    EXPECT_EQ (other->rescans(), 1) << "the host learns the restored value";
    EXPECT_EQ (other->process (64, { clapNoteOn (0, 0, 60, 9) }), (std::vector { clapNoteOn (0, 0, 55, 9) }));

    // The processor's block alone, as a host may hold it, restores the value too.
    auto third = newClapInstance();
    ASSERT_NE (third, nullptr);
    ASSERT_TRUE (third->load (stateBlock (R"(<VeyrantState><PARAM id="transpose" value="-5"/></VeyrantState>)")));
    EXPECT_EQ (third->parameter (transposeParamId), -5.0);
}

// A project saved bypassed reopens bypassed: the trailer keeps the host's bypass, as the VST 3
// build's does.
TEST_F (ClapTest, TheHostsBypassIsSavedAndRestoredWithTheState)
{
    plugin->flush ({ bypassEvent (true), transposeEvent (-5) });
    auto other = newClapInstance();
    ASSERT_NE (other, nullptr);
    ASSERT_TRUE (other->load (plugin->save()));
    EXPECT_EQ (other->parameter (bypassId), 1.0);
    EXPECT_EQ (other->parameter (transposeParamId), -5.0);
    EXPECT_EQ (other->process (64, { clapNoteOn (0, 0, 60, 9) }), (std::vector { clapNoteOn (0, 0, 60, 9) }));

    plugin->flush ({ bypassEvent (false) });
    ASSERT_TRUE (other->load (plugin->save()));
    EXPECT_EQ (other->parameter (bypassId), 0.0);

    // A trailer that declares more than lies in front of it restores nothing.
    ASSERT_TRUE (other->load (withPrivateData (stateBlock (defaultStateXml), 1ull << 40)));
    EXPECT_EQ (other->parameter (transposeParamId), -5.0);
}

TEST_F (ClapTest, ForeignOrDamagedStatesChangeNothingAndNeverTakeTheHostDown)
{
    plugin->flush ({ transposeEvent (-7) });
    const std::string otherRoot =
        R"(<?xml version="1.0" encoding="UTF-8"?> <Other><PARAM id="transpose" value="3.0"/></Other>)";
    std::string deep = R"(<?xml version="1.0"?> <VeyrantState>)";
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    const std::vector<std::vector<std::uint8_t>> states {
        {},
        { 'V', 'C', '2' },
        stateBlock (defaultStateXml, 0xffffffffu),
        stateBlock (otherRoot),
        stateBlock (deep),
        std::vector<std::uint8_t> (100000, 0xff),
    };
    for (const auto& state : states)
    {
        SCOPED_TRACE (state.size());
        EXPECT_TRUE (plugin->load (state));
        EXPECT_EQ (plugin->parameter (transposeParamId), -7.0);
    }

    // A stream that fails, or that never ends, is no state.
    EXPECT_FALSE (plugin->load (stateBlock (defaultStateXml), 16, 20));
    EXPECT_FALSE (plugin->load (std::vector<std::uint8_t> (17 * 1024 * 1024, 'x'), 1 << 20));
    EXPECT_EQ (plugin->parameter (transposeParamId), -7.0);
    EXPECT_EQ (play ({ clapNoteOn (0, 0, 60, 1) }), (std::vector { clapNoteOn (0, 0, 53, 1) }));
}

TEST_F (ClapTest, RestoringStateWhileANoteIsHeldKeepsItsNoteOff)
{
    EXPECT_EQ (play ({ clapNoteOn (0, 3, 60, 5) }), (std::vector { clapNoteOn (0, 3, 72, 5) }));
    auto source = newClapInstance();
    source->flush ({ transposeEvent (-5) });
    ASSERT_TRUE (plugin->load (source->save()));
    EXPECT_EQ (play ({ clapNoteOff (0, 3, 60, -1), clapNoteOn (1, 3, 60, 6) }),
               (std::vector { clapNoteOff (0, 3, 72, 5), clapNoteOn (1, 3, 55, 6) }));
}

//==============================================================================
TEST_F (ClapTest, EachNoteGoesOutWithItsIdAndEndsOnItsPitchWhetherItsNoteOffNamesTheIdOrTheKey)
{
    // A note-on of velocity 0 is a note-on in CLAP, and keeps its velocity.
    EXPECT_EQ (
        play ({ clapNoteOn (1, 0, 60, 10, 0.003), clapNoteOn (2, 1, 64, 11, 0.0), clapNoteOn (3, 2, 67, -1, 1.0) }),
        (std::vector {
            clapNoteOn (1, 0, 72, 10, 0.003), clapNoteOn (2, 1, 76, 11, 0.0), clapNoteOn (3, 2, 79, -1, 1.0) }));
    EXPECT_EQ (play ({ transposeEvent (-3),
                       clapNoteOff (4, 0, 60, 10, 0.5),
                       clapNoteOff (5, 1, 64, -1, 0.25),
                       clapNoteOff (6, 2, 67, -1) }),
               (std::vector {
                   clapNoteOff (4, 0, 72, 10, 0.5), clapNoteOff (5, 1, 76, 11, 0.25), clapNoteOff (6, 2, 79, -1) }));

    // A note-off of a note nothing started, or named by an ID no note has, ends nothing.
    play ({ clapNoteOn (0, 0, 60, 20) });
    EXPECT_EQ (play ({ clapNoteOff (0, 0, 61, -1), clapNoteOff (1, 0, 60, 21) }), std::vector<ClapEvent> {});
    EXPECT_EQ (play ({ clapNoteOff (0, 0, 60, 20) }), (std::vector { clapNoteOff (0, 0, 57, 20) }));
}

TEST_F (ClapTest, ANoteOffThatNamesAnIdEndsThatNoteThoughAnOlderOneWaitsOnItsKey)
{
    play ({ clapNoteOn (0, 0, 60, 1) });
    play ({ transposeEvent (7), clapNoteOn (0, 0, 60, 2) });
    play ({ transposeEvent (-2), clapNoteOn (0, 0, 60, 3) });

    EXPECT_EQ (play ({ clapNoteOff (0, 0, 60, 2) }), (std::vector { clapNoteOff (0, 0, 67, 2) }));
    EXPECT_EQ (play ({ clapNoteOff (0, 0, 60, -1) }), (std::vector { clapNoteOff (0, 0, 72, 1) }));
    EXPECT_EQ (play ({ clapNoteOff (0, 0, 60, -1) }), (std::vector { clapNoteOff (0, 0, 58, 3) }));
    EXPECT_EQ (play ({ clapNoteOff (0, 0, 60, -1) }), std::vector<ClapEvent> {});
}

TEST_F (ClapTest, NoteOffsAndChokesWithWildcardsEndEveryNoteTheyMatch)
{
    play ({ clapNoteOn (0, 0, 60, 1), clapNoteOn (0, 0, 64, 2), clapNoteOn (0, 1, 60, 3), clapNoteOn (0, 2, 62, 4) });
    play ({ transposeEvent (0), clapNoteOn (0, 0, 60, 5) });

    // Every key of channel 0, oldest first by key; a choke is passed on as a choke.
    EXPECT_EQ (play ({ clapNoteOff (7, 0, -1, -1, 0.5) }),
               (std::vector {
                   clapNoteOff (7, 0, 72, 1, 0.5), clapNoteOff (7, 0, 60, 5, 0.5), clapNoteOff (7, 0, 76, 2, 0.5) }));
    EXPECT_EQ (play ({ clapChoke (3, -1, 60, -1) }), (std::vector { clapChoke (3, 1, 72, 3) }));
    EXPECT_EQ (play ({ clapNoteOff (0, -1, -1, 4) }), (std::vector { clapNoteOff (0, 2, 74, 4) }));
    EXPECT_EQ (play ({ clapNoteOff (0, -1, -1, -1) }), std::vector<ClapEvent> {});
}

TEST_F (ClapTest, NotesShiftedOutOfRangeAreDroppedWithTheirNoteOffs)
{
    EXPECT_EQ (play ({ clapNoteOn (0, 0, 120, 1), clapNoteOn (0, 0, 60, 2) }),
               (std::vector { clapNoteOn (0, 0, 72, 2) }));
    play ({ transposeEvent (-12) });
    EXPECT_EQ (play ({ clapNoteOff (0, 0, 120, 1), clapNoteOn (1, 0, 5, 3) }), std::vector<ClapEvent> {});
    EXPECT_EQ (play ({ clapNoteOff (0, 0, 5, 3), clapNoteOff (0, -1, -1, -1) }),
               (std::vector { clapNoteOff (0, 0, 72, 2) }));
}

TEST_F (ClapTest, AnExpressionReachesTheNoteItsIdNamesOrEveryPitchItsKeySounds)
{
    play ({ clapNoteOn (0, 0, 60, 1) });
    play ({ transposeEvent (7), clapNoteOn (0, 0, 60, 2) });

    EXPECT_EQ (play ({ clapExpression (5, CLAP_NOTE_EXPRESSION_TUNING, 0, 60, 2, 0.5) }),
               (std::vector { clapExpression (5, CLAP_NOTE_EXPRESSION_TUNING, 0, 67, 2, 0.5) }));
    EXPECT_EQ (play ({ clapExpression (6, CLAP_NOTE_EXPRESSION_PRESSURE, 0, 60, -1, 0.25) }),
               (std::vector { clapExpression (6, CLAP_NOTE_EXPRESSION_PRESSURE, 0, 72, -1, 0.25),
                              clapExpression (6, CLAP_NOTE_EXPRESSION_PRESSURE, 0, 67, -1, 0.25) }));

    // By ID wherever its key, and for a key that holds nothing at the pitch its note-on would
    // sound at; not for a note no longer held.
    EXPECT_EQ (play ({ clapExpression (1, CLAP_NOTE_EXPRESSION_VOLUME, -1, -1, 1, 2.0),
                       clapExpression (2, CLAP_NOTE_EXPRESSION_PAN, 0, 50, -1, 1.0),
                       clapExpression (3, CLAP_NOTE_EXPRESSION_PAN, 0, 60, 9, 1.0) }),
               (std::vector { clapExpression (1, CLAP_NOTE_EXPRESSION_VOLUME, 0, 72, 1, 2.0),
                              clapExpression (2, CLAP_NOTE_EXPRESSION_PAN, 0, 57, -1, 1.0) }));
    play ({ clapNoteOff (0, 0, 60, 1) });
    EXPECT_EQ (play ({ clapExpression (0, CLAP_NOTE_EXPRESSION_BRIGHTNESS, 0, 60, 1, 0.5) }),
               std::vector<ClapEvent> {});
}

TEST_F (ClapTest, MidiEventsBehaveAsTheVst3BuildsMidi)
{
    EXPECT_EQ (
        play ({ clapMidi (0, { 0x91, 60, 100 }), clapMidi (1, { 0x91, 62, 90 }), clapMidi (2, { 0xb1, 1, 64 }) }),
        (std::vector {
            clapMidi (0, { 0x91, 72, 100 }), clapMidi (1, { 0x91, 74, 90 }), clapMidi (2, { 0xb1, 1, 64 }) }));

    // A velocity-0 note-on ends a note; controller 123 forgets the channel, and the note-offs of
    // what it forgot end nothing; everything else passes as it came.
    // A SysEx as short as a channel message is still a SysEx.
    const std::vector<std::uint8_t> sysex { 0xf0, 0x7d, 0x01, 0x02, 0xf7 }, shortSysex { 0xf0, 0x7d, 0xf7 };
    EXPECT_EQ (play ({ clapMidi (0, { 0x91, 60, 0 }),
                       clapMidi (1, { 0xb1, 123, 0 }),
                       clapMidi (2, sysex),
                       clapMidi (3, { 0xe1, 0, 64 }),
                       clapMidi (4, { 0xc1, 5 }),
                       clapMidi (5, shortSysex) }),
               (std::vector { clapMidi (0, { 0x91, 72, 0 }),
                              clapMidi (1, { 0xb1, 123, 0 }),
                              clapMidi (2, sysex),
                              clapMidi (3, { 0xe1, 0, 64 }),
                              clapMidi (4, { 0xc1, 5 }),
                              clapMidi (5, shortSysex) }));
    EXPECT_EQ (play ({ clapMidi (0, { 0x81, 62, 0 }) }), std::vector<ClapEvent> {});

    // The two dialects end each other's notes on a key.
    play ({ clapMidi (0, { 0x90, 60, 100 }), clapNoteOn (1, 0, 64, 8) });
    EXPECT_EQ (play ({ clapNoteOff (0, 0, 60, -1), clapMidi (1, { 0x80, 64, 0 }) }),
               (std::vector { clapNoteOff (0, 0, 72, -1), clapMidi (1, { 0x80, 76, 0 }) }));
}

TEST_F (ClapTest, AResetWhileNotesAreHeldEndsThemAtTheStartOfTheNextBlock)
{
    struct Case
    {
        const char* what;
        std::function<void (veyrant::host::ClapPlugin&)> reset;
    };
    const std::vector<Case> cases {
        { "reset", [] (auto& p) { p.reset(); } },
        { "processing stopped and started", [] (auto& p) { p.stopProcessing(), p.startProcessing(); } },
        { "deactivated and activated again", [] (auto& p) { p.deactivate(), p.start(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        startNewInstance();
        play ({ clapNoteOn (0, 0, 60, 1), clapNoteOn (0, 0, 64, 2), clapMidi (0, { 0x99, 55, 100 }) });
        c.reset (*plugin);

        EXPECT_EQ (
            play ({ clapNoteOn (0, 0, 48, 3) }),
            (std::vector { owedNoteOff (0, 72), owedNoteOff (0, 76), owedNoteOff (9, 67), clapNoteOn (0, 0, 60, 3) }));
        EXPECT_EQ (play ({ clapNoteOff (0, 0, 60, 1), clapNoteOff (0, 0, 64, -1), clapMidi (0, { 0x89, 55, 0 }) }),
                   std::vector<ClapEvent> {});
    }
}

TEST_F (ClapTest, BypassedNotesPassWithTheirIdsAndEveryNoteStillEnds)
{
    play ({ clapNoteOn (0, 0, 60, 1) });
    EXPECT_EQ (play ({ bypassEvent (true), clapNoteOff (0, 0, 60, -1), clapNoteOn (1, 0, 62, 2) }),
               (std::vector { clapNoteOff (0, 0, 72, 1), clapNoteOn (1, 0, 62, 2) }));
    EXPECT_EQ (plugin->parameter (bypassId), 1.0);
    EXPECT_EQ (play ({ bypassEvent (false), clapNoteOff (0, 0, 62, 2) }), (std::vector { clapNoteOff (0, 0, 62, 2) }));
}

TEST_F (ClapTest, AHostOfMidiAloneGetsMidiBack)
{
    startNewInstance ({ .clapNotes = false });
    EXPECT_EQ (play ({ clapNoteOn (0, 0, 60, 1, 100.0 / 127.0), clapNoteOn (1, 2, 64, -1, 0.0) }),
               (std::vector { clapMidi (0, { 0x90, 72, 100 }), clapMidi (1, { 0x92, 76, 1 }) }));

    // Pressure as key pressure; MIDI has nothing for another expression.
    EXPECT_EQ (play ({ clapExpression (0, CLAP_NOTE_EXPRESSION_PRESSURE, 0, 60, 1, 0.5),
                       clapExpression (1, CLAP_NOTE_EXPRESSION_TUNING, 0, 60, 1, 0.5),
                       clapChoke (2, 2, 64, -1) }),
               (std::vector { clapMidi (0, { 0xa0, 72, 64 }), clapMidi (2, { 0x82, 76, 0 }) }));

    plugin->reset();
    EXPECT_EQ (play ({}), (std::vector { clapMidi (0, { 0x80, 72, 0 }) }));
}

// What waits for the host's queue outlasts a deactivation, and what the host refuses at the start of
// a call, before it took anything of it, it would never take: that goes, and what follows flows.
TEST_F (ClapTest, WhatWaitsForTheHostsQueueOutlastsADeactivationAndHoldsNothingBackForEver)
{
    play ({ clapNoteOn (0, 0, 60, 1), clapNoteOn (1, 0, 62, 2) });
    plugin->setOutputCapacity (1);
    EXPECT_EQ (play ({ clapNoteOff (2, 0, 60, 1), clapNoteOff (3, 0, 62, 2) }),
               (std::vector { clapNoteOff (2, 0, 72, 1) }));
    plugin->stopProcessing();
    plugin->deactivate();
    ASSERT_TRUE (plugin->activate (48000.0, 4096));
    ASSERT_TRUE (plugin->startProcessing());
    plugin->setOutputCapacity (-1);
    EXPECT_EQ (play ({}), (std::vector { clapNoteOff (0, 0, 74, 2) }));

    plugin->setOutputCapacity (1);
    EXPECT_EQ (play ({ clapNoteOn (0, 0, 60, 3), clapNoteOn (1, 0, 64, 4) }),
               (std::vector { clapNoteOn (0, 0, 72, 3) }));
    plugin->setOutputCapacity (0);
    EXPECT_EQ (play ({ clapNoteOff (5, 0, 60, 3) }), std::vector<ClapEvent> {});
    plugin->setOutputCapacity (-1);
    EXPECT_EQ (play ({}), (std::vector { clapNoteOff (0, 0, 72, 3) })) << "the note-on of 76 was refused for good";
}

TEST_F (ClapTest, WhatTheHostsQueueRefusesGoesOutAtTheStartOfTheNextCallInItsOrder)
{
    plugin->setOutputCapacity (2);
    const std::vector<std::uint8_t> sysex { 0xf0, 0x01, 0x02, 0x03, 0xf7 };
    EXPECT_EQ (
        play ({ clapNoteOn (1, 0, 60, 1), clapNoteOn (2, 0, 62, 2), clapMidi (3, sysex), clapNoteOn (4, 0, 64, 3) }),
        (std::vector { clapNoteOn (1, 0, 72, 1), clapNoteOn (2, 0, 74, 2) }));

    // Still two a call: those that wait go first, at its start, and the call's own after them.
    EXPECT_EQ (play ({ clapNoteOff (5, 0, 60, 1) }), (std::vector { clapMidi (0, sysex), clapNoteOn (0, 0, 76, 3) }));
    plugin->setOutputCapacity (-1);
    EXPECT_EQ (play ({ clapNoteOff (6, 0, 62, 2) }),
               (std::vector { clapNoteOff (0, 0, 72, 1), clapNoteOff (6, 0, 74, 2) }));
}

TEST_F (ClapTest, EventsItDoesNotReadPassUntouchedAndDamagedOnesAreDropped)
{
    // An event as its bytes: the header, then `fill` up to `size`.
    const auto raw = [] (std::uint32_t time, std::uint16_t space, std::uint16_t type, std::uint32_t size, int fill)
    {
        std::vector<std::uint8_t> bytes (size, (std::uint8_t) fill);
        const clap_event_header header { size, time, space, type, 0 };
        std::memcpy (bytes.data(), &header, std::min<std::size_t> (size, sizeof (header)));
        return veyrant::host::clapRaw (bytes);
    };

    // Another space's event and MIDI 2 pass as they came, in their place among the rest.
    const auto foreign = raw (1, 7, CLAP_EVENT_NOTE_ON, 28, 0x55);
    const auto midi2 = raw (2, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI2, sizeof (clap_event_midi2), 0x33);
    EXPECT_EQ (play ({ clapNoteOn (0, 0, 60, 1), foreign, midi2, clapMidi (3, { 0x90, 62, 100 }) }),
               (std::vector { clapNoteOn (0, 0, 72, 1), foreign, midi2, clapMidi (3, { 0x90, 74, 100 }) }));

    // MIDI and SysEx without a status byte first (running status, a SysEx's later piece) are no
    // message: they are dropped, and every other event of the block keeps its own note.
    startNewInstance();
    play ({ clapNoteOn (0, 0, 60, 1), clapNoteOn (0, 0, 62, 2) });
    EXPECT_EQ (play ({ clapMidi (0, { 0x3c, 0x40, 0x00 }),
                       clapMidi (0, { 0x01, 0x02, 0x03, 0xf7 }),
                       clapNoteOff (1, 0, -1, -1),
                       clapNoteOn (2, 0, 64, 9) }),
               (std::vector { clapNoteOff (1, 0, 72, 1), clapNoteOff (1, 0, 74, 2), clapNoteOn (2, 0, 76, 9) }));

    // A note or MIDI event too short for its type is dropped: what its fields would be (channel 0,
    // key 0) lies beyond it.
    EXPECT_EQ (play ({ raw (0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_ON, sizeof (clap_event_note) - 8, 0),
                       raw (1, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, sizeof (clap_event_header), 0),
                       clapNoteOn (3, 0, 64, 2) }),
               (std::vector { clapNoteOn (3, 0, 76, 2) }));
}
