/*
 * Sends the same random MIDI through the plug-in's processor and through a plain reference model
 * and compares the raw bytes of both outputs block by block. Both sides remember held notes
 * between blocks, so one processor and one reference last for a whole run and must see the same
 * blocks and transposes in the same order. The second test leaves the processor out and counts
 * what the generator and the reference produce.
 */
#include "MidiStreams.h"

#include <gtest/gtest.h>

namespace veyrant::realtime
{
namespace
{
struct RandomRun
{
    const char* name;
    unsigned seed;
    int numBlocks;
    bool changeTranspose; // a new random value before every block, else the default +12
};

// GoogleTest finds this by argument-dependent lookup; without it a failing parameter would be
// printed as raw bytes.
void PrintTo (const RandomRun& value, std::ostream* os)
{
    *os << value.name;
}

class EngineMatchesAppendReference : public testing::TestWithParam<RandomRun>
{
};

TEST_P (EngineMatchesAppendReference, ByteForByte)
{
    const auto& run = GetParam();
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    processor->prepareToPlay (48000.0, 512);

    RandomMidi random (run.seed);
    AppendReference reference;
    juce::AudioBuffer<float> audio (0, 512);
    juce::MidiBuffer host;
    int transpose = 12;

    for (int block = 0; block < run.numBlocks; ++block)
    {
        if (run.changeTranspose)
        {
            transpose = random.anyTranspose();
            setTranspose (*processor, transpose);
        }

        // Pools last about eight blocks, long enough for a narrow one to fill a slot across block
        // borders.
        if (random.below (8) == 0)
            random.pickPools();

        const auto input = random.anyBlock();
        const auto expected = bytesOf (reference.process (input, transpose));

        // The processor rewrites its buffer in place, so it gets a copy.
        host.clear();
        host.addEvents (input, 0, -1, 0);
        processor->processBlock (audio, host);

        // The bytes include positions and lengths. The first difference ends the run, as the note
        // memories may have parted by then.
        ASSERT_EQ (bytesOf (host), expected)
            << "block " << block << " of " << input.getNumEvents() << " events, transpose " << transpose;
    }

    processor->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (RandomBlocks,
                          EngineMatchesAppendReference,
                          testing::Values (RandomRun { "DefaultTranspose", 1, 400, false },
                                           RandomRun { "TransposeChangesEveryBlock", 2, 400, true },
                                           RandomRun { "AnotherStream", 3, 400, true },
                                           RandomRun { "AndAnother", 4, 400, true }),
                          [] (const auto& param) { return std::string (param.param.name); });

// The generator must reach what the comparison is about; otherwise a matching output proves little.
TEST (RandomMidi, ReachesOverflowingSlotsSharedPositionsAndDroppedNotes)
{
    RandomMidi random (2);
    AppendReference reference;
    int sharedPositions = 0, droppedOrSwallowed = 0, clearing = 0;

    for (int block = 0; block < 400; ++block)
    {
        if (random.below (8) == 0)
            random.pickPools();

        const auto input = random.anyBlock();
        const auto transpose = random.anyTranspose();
        const auto output = reference.process (input, transpose);

        int lastPosition = -1;
        for (const auto event : input)
        {
            sharedPositions += event.samplePosition == lastPosition ? 1 : 0;
            lastPosition = event.samplePosition;
            clearing += event.numBytes == 3 && (event.data[0] & 0xf0) == 0xb0 && event.data[1] >= 123 ? 1 : 0;
        }
        // A net count: key pressure on a key holding several pitches adds events and hides some
        // losses.
        droppedOrSwallowed += input.getNumEvents() - output.getNumEvents();
    }

    EXPECT_GT (sharedPositions, 1000);
    EXPECT_GT (droppedOrSwallowed, 1000);
    EXPECT_GT (clearing, 100);
}
} // namespace
} // namespace veyrant::realtime
