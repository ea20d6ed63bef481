// Veyrant.clap beside the built Veyrant.vst3, each loaded through the project's host layer of its
// format: a state saved by one restores into the other, byte for byte, the host's bypass with it.
#include "ClapFixture.h"
#include "HostFixture.h"

using namespace veyrant::test;

TEST (AcrossFormats, AStateMovesBetweenTheClapAndTheVst3BuildByteForByte)
{
    auto clap = newClapInstance();
    ASSERT_NE (clap, nullptr);
    clap->flush ({ transposeEvent (-5), veyrant::host::clapParameter (0, veyrant::facts::bypassParamId, 1.0) });
    const auto fromClap = clap->save();

    // The VST 3 build takes it as its own component state, plays it bypassed, and saves it again
    // as it was.
    auto vst3 = newInstance();
    ASSERT_NE (vst3, nullptr);
    ASSERT_TRUE (vst3->setState (fromClap));
    EXPECT_TRUE (shownBypassed (*vst3));
    EXPECT_EQ (vst3->process (64, { noteOn (0, 60) }), (std::vector { noteOn (0, 60) }));
    EXPECT_EQ (vst3->getState(), fromClap);

    // And a state the VST 3 build saved, at another value and not bypassed, restores into the CLAP
    // build, which saves it again as it was.
    auto other = newInstance();
    ASSERT_NE (other, nullptr);
    other->process (64, {}, { transposeTo (7) });
    const auto fromVst3 = other->getState();
    auto another = newClapInstance();
    ASSERT_NE (another, nullptr);
    ASSERT_TRUE (another->load (fromVst3));
    EXPECT_EQ (another->save(), fromVst3);
    EXPECT_EQ (another->parameter (veyrant::facts::bypassParamId), 0.0);
    EXPECT_EQ (another->process (64, { veyrant::host::clapNoteOn (0, 0, 60, 3) }),
               (std::vector { veyrant::host::clapNoteOn (0, 0, 67, 3) }));
}
