// The note engine and the processor shell through the framework's AudioProcessor API, on the
// processor that createPluginFilter() makes, as the framework's plug-in client drives it.
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

using veyrant::host::MidiEvent;
using namespace veyrant::test;

namespace
{
std::vector<MidiEvent> repeat (int times, const MidiEvent& e)
{
    // times must not be negative: the cast would turn it into a huge count.
    return std::vector<MidiEvent> ((size_t) times, e);
}
} // namespace

TEST (Identity, AnswersTheFrameworksQuestionsAsAMidiEffect)
{
    ProcessorHarness h;
    auto& p = h.processor();

    EXPECT_EQ (p.getName(), "Veyrant");
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_TRUE (p.producesMidi());
    EXPECT_TRUE (p.isMidiEffect());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
    EXPECT_EQ (p.getBusCount (true), 0);
    EXPECT_EQ (p.getBusCount (false), 0);
    EXPECT_EQ (p.getBypassParameter(), nullptr);
}

TEST (Identity, HasOneUnnamedProgramThatCannotBeChanged)
{
    ProcessorHarness h;
    auto& p = h.processor();

    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    // -1, 1 and 7 lie outside the one program, and asking for them must give an empty name as
    // index 0 does.
    for (const auto index : { -1, 0, 1, 7 })
        EXPECT_EQ (p.getProgramName (index), juce::String());

    p.setCurrentProgram (3);
    p.changeProgramName (0, "Renamed");
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), juce::String());
}

TEST (Identity, TheTransposeParameterIsAWholeSemitoneIntDefaultingToAnOctaveUp)
{
    ProcessorHarness h;
    const auto& parameters = h.processor().getParameters();
    ASSERT_EQ (parameters.size(), 1);

    auto* transpose = dynamic_cast<juce::AudioParameterInt*> (parameters[0]);
    ASSERT_NE (transpose, nullptr);
    EXPECT_EQ (transpose->getParameterID(), "transpose");
    EXPECT_EQ (transpose->getVersionHint(), 1);
    EXPECT_EQ (transpose->getName (100), "Transpose");
    EXPECT_EQ (transpose->getRange().getStart(), -24);
    EXPECT_EQ (transpose->getRange().getEnd(), 24);
    EXPECT_EQ (transpose->get(), 12);
    // AudioParameterInt keeps these overrides private, so they are called through the base class,
    // as a host does. Values there run from 0 to 1: 12 is (12 + 24) / 48 = 0.75, and -24 is 0.
    juce::AudioProcessorParameter& asHostSeesIt = *transpose;
    EXPECT_FLOAT_EQ (asHostSeesIt.getValue(), 0.75f);
    EXPECT_FLOAT_EQ (asHostSeesIt.getDefaultValue(), 0.75f);
    EXPECT_EQ (transpose->getLabel(), juce::String());
    EXPECT_TRUE (transpose->isAutomatable());
    EXPECT_FALSE (transpose->isMetaParameter());
    EXPECT_FALSE (transpose->isDiscrete());
    EXPECT_EQ (transpose->getCategory(), juce::AudioProcessorParameter::genericParameter);
    EXPECT_EQ (asHostSeesIt.getText (asHostSeesIt.getValue(), 16), "12");
    EXPECT_FLOAT_EQ (asHostSeesIt.getValueForText ("-24"), 0.0f);
}

TEST (Identity, RefusesEveryLayoutThatListsABus)
{
    ProcessorHarness h;
    auto& p = h.processor();

    juce::AudioProcessor::BusesLayout none;
    EXPECT_TRUE (p.checkBusesLayoutSupported (none));

    // Even a disabled bus is refused, since it still stands in the list; only the empty layout
    // passes.
    const juce::AudioChannelSet sets[] { juce::AudioChannelSet::disabled(),
                                         juce::AudioChannelSet::mono(),
                                         juce::AudioChannelSet::stereo() };
    for (const auto& set : sets)
    {
        juce::AudioProcessor::BusesLayout withInput, withOutput;
        withInput.inputBuses.add (set);
        withOutput.outputBuses.add (set);
        EXPECT_FALSE (p.checkBusesLayoutSupported (withInput)) << set.getDescription();
        EXPECT_FALSE (p.checkBusesLayoutSupported (withOutput)) << set.getDescription();
    }
}

TEST (Engine, TheRoadOfOneNote)
{
    ProcessorHarness h;

    // Channels count from 0 here. The offset, 17, and the velocity stay as they came; only the key
    // moves, 60 + 12 = 72.
    EXPECT_EQ (h.run ({ noteOn (3, 60, 100, 17) }), (std::vector { noteOn (3, 72, 100, 17) }));
    EXPECT_EQ (h.run ({ noteOff (3, 60, 33, 5) }), (std::vector { noteOff (3, 72, 33, 5) }));
}

TEST (Engine, ANoteOffEndsTheNoteItsNoteOnSentWhateverTheParameterSaysByThen)
{
    ProcessorHarness h;

    EXPECT_EQ (h.run ({ noteOn (0, 60, 100) }), (std::vector { noteOn (0, 72, 100) }));
    h.setTranspose (-5);
    EXPECT_EQ (h.run ({ noteOff (0, 60) }), (std::vector { noteOff (0, 72) }));
    EXPECT_EQ (h.run ({ noteOn (0, 60, 90) }), (std::vector { noteOn (0, 55, 90) }));
}

TEST (Engine, NotesShiftedOutOfRangeAreDroppedWithTheirNoteOffs)
{
    struct Case
    {
        int transpose, key;
    };
    // The sums are 132, -7, 128 and -1: well outside the range at first, then one step past each
    // end.
    for (const auto c : { Case { 12, 120 }, Case { -12, 5 }, Case { 24, 104 }, Case { -24, 23 } })
    {
        ProcessorHarness h;
        h.setTranspose (c.transpose);
        EXPECT_TRUE (h.run ({ noteOn (0, c.key, 100) }).empty()) << c.key;

        // Even with the parameter back at 0, where the key would be in range, its note-off is dropped.
        h.setTranspose (0);
        EXPECT_TRUE (h.run ({ noteOff (0, c.key) }).empty()) << c.key;
        // The note-off took the dropped note's entry with it, so the key now plays at once, at its
        // own pitch.
        EXPECT_EQ (h.run ({ noteOn (0, c.key, 100) }), (std::vector { noteOn (0, c.key, 100) }));
    }

    // The ends belong to the range: 115 + 12 = 127 and 12 - 12 = 0 sound, while 128 and -1 are
    // dropped.
    ProcessorHarness edges;
    edges.setTranspose (12);
    EXPECT_EQ (edges.run ({ noteOn (0, 115, 1), noteOn (0, 116, 1) }), (std::vector { noteOn (0, 127, 1) }));
    edges.setTranspose (-12);
    EXPECT_EQ (edges.run ({ noteOn (1, 12, 1), noteOn (1, 11, 1) }), (std::vector { noteOn (1, 0, 1) }));
}

TEST (Engine, NoteOffsWithNothingWaitingAreDropped)
{
    ProcessorHarness h;

    // The note-on of velocity 0 counts as a note-off, so it too is dropped with nothing to end.
    EXPECT_TRUE (h.run ({ noteOff (0, 60), noteOn (0, 61, 0), noteOff (5, 0), noteOff (15, 127) }).empty());
    h.run ({ noteOn (2, 60, 100) });
    EXPECT_TRUE (h.run ({ noteOff (3, 60), noteOff (2, 61) }).empty()) << "another channel or key ends nothing";
}

TEST (Engine, AVelocityZeroNoteOnEndsAHeldNoteAndStaysANoteOn)
{
    ProcessorHarness h;

    h.run ({ noteOn (9, 40, 100) });
    // Only the pitch is changed, to the 52 sent before: the message keeps its note-on status and
    // velocity 0. It used up the note, so the note-off that follows finds nothing.
    EXPECT_EQ (h.run ({ noteOn (9, 40, 0, 3) }), (std::vector { noteOn (9, 52, 0, 3) }));
    EXPECT_TRUE (h.run ({ noteOff (9, 40) }).empty());
}

TEST (Engine, ThirtyTwoNotesWaitPerKeyAndSwallowedNoteOnsSwallowTheirNoteOffs)
{
    ProcessorHarness h;

    std::vector<MidiEvent> expectedOns;
    // Velocities from 1 up tell the notes apart, and avoid 0, which would make a note-off.
    for (int i = 0; i < 32; ++i)
        expectedOns.push_back (noteOn (0, 72, i + 1));

    std::vector<MidiEvent> ons;
    for (int i = 0; i < 33; ++i)
        ons.push_back (noteOn (0, 60, i + 1));
    EXPECT_EQ (h.run (ons), expectedOns) << "the 33rd note-on is swallowed";

    // One note-off frees a place, but a note-on that arrives while a swallowed one waits is
    // swallowed too, so that the note-offs still pair with their note-ons.
    EXPECT_EQ (h.run ({ noteOff (0, 60, 1) }), (std::vector { noteOff (0, 72, 1) }));
    EXPECT_TRUE (h.run ({ noteOn (0, 60, 99) }).empty());

    // Now 31 notes are held and 2 note-ons are swallowed, the 33rd and the late one. Held notes
    // are released first, so 31 note-offs come out; of the next three, two use up the swallowed
    // pair and one has nothing to end.
    EXPECT_EQ (h.run (repeat (31, noteOff (0, 60))), repeat (31, noteOff (0, 72)));
    EXPECT_TRUE (h.run (repeat (3, noteOff (0, 60))).empty()) << "two swallowed, one orphan";
    EXPECT_EQ (h.run ({ noteOn (0, 60, 5) }), (std::vector { noteOn (0, 72, 5) })) << "the slot is free again";
}

TEST (Engine, OutOfRangeEntriesTakePlacesInTheRingLikeAnyOther)
{
    ProcessorHarness h;
    h.setTranspose (24);

    // 110 + 24 = 134 is dropped, yet each press is remembered so that its note-off can be dropped
    // too; 32 of them fill the key's places.
    EXPECT_TRUE (h.run (repeat (32, noteOn (4, 110, 100))).empty());
    h.setTranspose (0);
    EXPECT_TRUE (h.run ({ noteOn (4, 110, 100) }).empty()) << "the ring is full of dropped notes";
    // 32 note-offs for the dropped notes and one for the swallowed press; after them the key is
    // free again.
    EXPECT_TRUE (h.run (repeat (33, noteOff (4, 110))).empty());
    EXPECT_EQ (h.run ({ noteOn (4, 110, 7) }), (std::vector { noteOn (4, 110, 7) }));
}

TEST (Engine, NoteOffsReleaseTheirKeysNotesInArrivalOrder)
{
    ProcessorHarness h;

    h.run ({ noteOn (0, 60, 100) });
    h.setTranspose (7);
    EXPECT_EQ (h.run ({ noteOn (0, 60, 100) }), (std::vector { noteOn (0, 67, 100) }));
    // No note is sent at -3, so it must not show: the note-offs give 60 + 12 and then 60 + 7,
    // oldest first.
    h.setTranspose (-3);
    EXPECT_EQ (h.run ({ noteOff (0, 60, 1), noteOff (0, 60, 2) }),
               (std::vector { noteOff (0, 72, 1), noteOff (0, 67, 2) }));
}

TEST (Engine, EventsAtOneSamplePositionAreTakenInTheirOrder)
{
    ProcessorHarness h;

    // The second event ends the note the first began, and the third then finds nothing. Taken in
    // another order the output would differ, so events at equal positions must not be reordered.
    EXPECT_EQ (h.run ({ noteOn (0, 60, 100, 8), noteOn (0, 60, 0, 8), noteOff (0, 60, 64, 8) }),
               (std::vector { noteOn (0, 72, 100, 8), noteOn (0, 72, 0, 8) }));
}

TEST (Engine, ChannelModeControllersForgetThatChannelsNotes)
{
    for (int number = 119; number <= 127; ++number)
    {
        // 120 and 123 to 127 clear the channel; 119, 121 and 122 stand beside them and must not.
        const auto clears = number == 120 || number >= 123;
        ProcessorHarness h;

        h.run ({ noteOn (1, 60, 100), noteOn (1, 64, 100), noteOn (2, 60, 100) });
        EXPECT_EQ (h.run ({ controller (1, number, 0, 4) }), (std::vector { controller (1, number, 0, 4) }));

        // The releases show what is remembered: after a clearing only channel 2's note is left to
        // end, since the controller was on channel 1.
        const auto released = h.run ({ noteOff (1, 60), noteOff (1, 64), noteOff (2, 60) });
        const auto expected = clears ? std::vector { noteOff (2, 72) }
                                     : std::vector { noteOff (1, 72), noteOff (1, 76), noteOff (2, 72) };
        EXPECT_EQ (released, expected) << "controller " << number;
    }
}

TEST (Engine, ClearingAlsoForgetsSwallowedNoteOns)
{
    ProcessorHarness h;

    h.run (repeat (33, noteOn (0, 60, 100)));
    h.run ({ controller (0, 123, 0) });
    EXPECT_TRUE (h.run (repeat (33, noteOff (0, 60))).empty());
    // Were the swallowed count left behind by the clearing, this note-on would be swallowed too.
    EXPECT_EQ (h.run ({ noteOn (0, 60, 1) }), (std::vector { noteOn (0, 72, 1) }));
}

TEST (Engine, EverythingButNotesAndKeyPressurePassesThroughUnchangedInOrderAndPlace)
{
    ProcessorHarness h;

    // The key bytes 0xbc, 0x85 and 0xff and the controller byte 0xfb are above 127. Masked to 7
    // bits, 0xfb would be 123, which clears a channel, so such bytes must not be masked and then
    // acted on.
    const std::vector<MidiEvent> others {
        { 0, { 0xc3, 0x05 } },                   // program change
        { 1, { 0xd3, 0x40 } },                   // channel pressure
        { 1, { 0xe3, 0x00, 0x40 } },             // pitch bend
        { 2, { 0xa3, 0xbc, 0x20 } },             // key pressure whose key byte is not a key
        { 2, { 0xb3, 0x07, 0x64 } },             // an ordinary controller
        { 3, { 0xb3, 121, 0x00 } },              // reset all controllers clears nothing
        { 3, { 0xf0, 0x7e, 0x01, 0x02, 0xf7 } }, // system exclusive
        { 4, { 0xf8 } },                         // clock
        { 5, { 0xf2, 0x10, 0x20 } },             // song position
        { 6, { 0x93, 0x85, 0x40 } },             // a note whose key byte is not a key
        { 6, { 0x83, 0xff, 0x40 } },
        { 7, { 0xb3, 0xfb, 0x00 } }, // nor is this a clearing controller
    };
    EXPECT_EQ (h.run (others), others);

    // The odd note messages touched no slot: key 5 (0x85 & 0x7f) has nothing waiting.
    EXPECT_TRUE (h.run ({ noteOff (3, 5) }).empty());
}

TEST (Engine, MixedBlockKeepsOrderPositionsAndOnlyChangesNoteNumbers)
{
    ProcessorHarness h;
    h.setTranspose (-2);

    // Six events go in and five come out: key 0 at -2 leaves the range, and the rest keep their
    // order and positions around the gap.
    const std::vector<MidiEvent> in { noteOn (0, 60, 90, 0),   { 0, { 0xb0, 1, 2 } }, noteOn (15, 0, 80, 10),
                                      noteOff (0, 60, 10, 10), { 10, { 0xf8 } },      noteOn (15, 127, 70, 511) };
    const std::vector<MidiEvent> out { noteOn (0, 58, 90, 0),
                                       { 0, { 0xb0, 1, 2 } },
                                       noteOff (0, 58, 10, 10),
                                       { 10, { 0xf8 } },
                                       noteOn (15, 125, 70, 511) };
    EXPECT_EQ (h.run (in), out);
}

TEST (Engine, AnEmptyBlockGivesAnEmptyOutputAndChangesNothing)
{
    ProcessorHarness h;

    h.run ({ noteOn (0, 60, 100) });
    EXPECT_TRUE (h.run ({}).empty());
    EXPECT_EQ (h.run ({ noteOff (0, 60) }), (std::vector { noteOff (0, 72) }));
}

TEST (Engine, EveryBlockSilencesItsAudioBuffer)
{
    ProcessorHarness h;

    for (const auto withMidi : { false, true })
    {
        juce::AudioBuffer<float> audio (2, 64);
        // Starts from samples of 1, so the silence found afterwards can only come from
        // processBlock(). Taking the write pointer also takes back the buffer's cleared flag,
        // which the block must set again.
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (audio.getWritePointer (c), 1.0f, 64);

        juce::MidiBuffer midi;
        if (withMidi)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);

        h.processor().processBlock (audio, midi);
        EXPECT_EQ (audio.getMagnitude (0, 64), 0.0f);
        EXPECT_TRUE (audio.hasBeenCleared());
    }
}

TEST (Engine, OneTransposeValueGovernsAWholeBlock)
{
    ProcessorHarness h;

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    // The value changes between adding the two events, before the block runs; both notes take it,
    // 60 to 63 and 61 to 64, since the events carry no transpose of their own.
    h.setTranspose (3);
    midi.addEvent (juce::MidiMessage::noteOn (1, 61, (juce::uint8) 100), 100);
    juce::AudioBuffer<float> audio (0, 512);
    h.processor().processBlock (audio, midi);

    EXPECT_EQ (eventsOf (midi), (std::vector { noteOn (0, 63, 100), noteOn (0, 64, 100, 100) }));
}

TEST (Engine, PreparingReleasingAndResettingEndEveryHeldNoteAtTheStartOfTheNextBlock)
{
    // Three calls that must each clear the held notes, and a second reset with no block between,
    // which must neither lose the owed note-offs nor send them twice.
    const std::vector<std::pair<const char*, std::function<void (juce::AudioProcessor&)>>> clearings {
        { "prepareToPlay", [] (juce::AudioProcessor& p) { p.prepareToPlay (44100.0, 256); } },
        { "releaseResources", [] (juce::AudioProcessor& p) { p.releaseResources(); } },
        { "reset", [] (juce::AudioProcessor& p) { p.reset(); } },
        { "reset twice", [] (juce::AudioProcessor& p) { p.reset(), p.reset(); } },
    };

    for (const auto& [name, clear] : clearings)
    {
        SCOPED_TRACE (name);
        ProcessorHarness h;
        // 72 held twice on channel 0 (keys 60 at +12 and 67 at +5), 22 on channel 7; 120 went
        // nowhere, and the 33rd note-on of key 40 was swallowed.
        h.run ({ noteOn (0, 60, 100), noteOn (7, 10, 100), noteOn (7, 120, 100) });
        h.setTranspose (5);
        h.run ({ noteOn (0, 67, 100) });
        h.run (repeat (33, noteOn (3, 40, 100)));
        // No block runs here, so nothing can be sent yet: the note-offs wait for the next one.
        clear (h.processor());

        // By channel, then pitch.
        auto expected = std::vector { noteOff (0, 72, 0), noteOff (0, 72, 0) };
        // 32, not 33: the swallowed note-on of key 40 sent nothing and is owed nothing. 40 + 5 =
        // 45.
        expected.insert (expected.end(), 32, noteOff (3, 45, 0));
        expected.push_back (noteOff (7, 22, 0));
        expected.push_back (controller (1, 7, 100, 3));
        EXPECT_EQ (h.run ({ noteOff (0, 60, 64, 1), controller (1, 7, 100, 3), noteOff (7, 10, 64, 5) }), expected)
            << "the note-offs owed come first, and the keys' own note-offs find nothing";
        EXPECT_TRUE (h.run ({ noteOff (0, 67), noteOff (7, 120) }).empty());
        // 60 + 5 = 65: the clearing ends notes but keeps the parameter at 5.
        EXPECT_EQ (h.run ({ noteOn (0, 60, 1) }), (std::vector { noteOn (0, 65, 1) }));
    }
}

TEST (Engine, NoteOffsOwedAfterAResetGoOutInAnEmptyBlockAndWhileBypassed)
{
    for (const auto bypassed : { false, true })
    {
        SCOPED_TRACE (bypassed ? "bypassed" : "processing");
        ProcessorHarness h;
        h.run ({ noteOn (2, 50, 100) });
        h.processor().reset();

        juce::MidiBuffer midi;
        juce::AudioBuffer<float> audio (0, 512);
        // The note-off was already owed before the block, so a bypassed block must send it as
        // well, or the 62 would sound on.
        if (bypassed)
            h.processor().processBlockBypassed (audio, midi);
        else
            h.processor().processBlock (audio, midi);

        EXPECT_EQ (eventsOf (midi), (std::vector { noteOff (2, 62, 0) }));
        EXPECT_TRUE (h.run ({}).empty()) << "owed once only";
    }
}

TEST (Engine, BlocksLargerThanTheReservedStorageComeOutWhole)
{
    ProcessorHarness h;

    std::vector<MidiEvent> in, expected;
    // Each odd step ends the note of the step before: i = 7 uses 6, so channel 6 and key 6 get a
    // note-off at 7. Keys stay at or below 98, and 98 + 12 = 110 is in range, so all 5000 events
    // come out.
    for (int i = 0; i < 5000; ++i)
    {
        const auto key = i % 100;
        in.push_back (i % 2 == 0 ? noteOn (i % 16, key, 100, i) : noteOff ((i - 1) % 16, (i - 1) % 100, 0, i));
        expected.push_back (i % 2 == 0 ? noteOn (i % 16, key + 12, 100, i)
                                       : noteOff ((i - 1) % 16, (i - 1) % 100 + 12, 0, i));
    }
    EXPECT_EQ (h.run (in), expected);
}
