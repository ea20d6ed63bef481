// The component state as a host stores and restores it through IComponent::getState/setState and
// the controller's setComponentState.
#include "HostFixture.h"
#include "StateBlocks.h"

#include <cstring>

using namespace veyrant::test;

namespace
{
// Reads least significant byte first: the loop starts at p[7] and shifts, so p[0] ends up lowest,
// and the bytes 01 02 followed by six zeros give 0x201, or 513. Eight bytes must be readable at p.
std::uint64_t readUint64 (const std::uint8_t* p)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Without a trailer, block holds the entire state, privateData is empty and hasTrailer stays
// false.
struct Split
{
    std::vector<std::uint8_t> block, privateData;
    bool hasTrailer = false;
};

// Takes a component state apart as the framework's client does: block, 8 zero bytes, private
// data, its 64-bit length, "JUCEPrivateData".
Split split (const std::vector<std::uint8_t>& state)
{
    Split s;
    const auto n = state.size();
    // The 16 covers the zero bytes and the length field, so the shortest trailer is 31 bytes.
    // Testing the size first keeps the memcmp from starting in front of the buffer.
    if (n < privateDataId.size() + 16 ||
        std::memcmp (state.data() + n - privateDataId.size(), privateDataId.data(), privateDataId.size()) != 0)
    {
        s.block = state;
        return s;
    }

    // The fields are found from the end backwards, because only the length beside the name tells
    // where the private data starts. With 131 bytes and a length of 20, it starts at 131 - 15 - 8
    // - 20 = 88 and the block is the first 80 bytes.
    const auto privateSize = (size_t) readUint64 (state.data() + n - privateDataId.size() - 8);
    const auto privateStart = n - privateDataId.size() - 8 - privateSize;
    s.hasTrailer = true;
    s.privateData.assign (state.begin() + (long) privateStart, state.begin() + (long) (privateStart + privateSize));
    s.block.assign (state.begin(), state.begin() + (long) (privateStart - 8));
    EXPECT_EQ (readUint64 (state.data() + privateStart - 8), 0u);
    return s;
}
} // namespace

TEST_F (HostTest, TheComponentStateIsTheBlockFollowedByTheClientsTrailer)
{
    const auto parts = split (plugin->getState());
    ASSERT_TRUE (parts.hasTrailer);
    EXPECT_EQ (parts.block, stateBlock (defaultStateXml));
    EXPECT_FALSE (parts.privateData.empty());

    play ({}, { bypass (true) });
    const auto bypassed = split (plugin->getState());
    EXPECT_EQ (bypassed.block, stateBlock (defaultStateXml)) << "the bypass is not part of the plug-in's own block";
    // The block stayed the same, so this difference shows that the bypass is stored in the private
    // data.
    EXPECT_NE (bypassed.privateData, parts.privateData);
}

TEST_F (HostTest, ValueAndBypassSurviveARoundTripIntoAnotherInstance)
{
    play ({}, { transposeTo (-5), bypass (true) });
    const auto saved = plugin->getState();

    auto other = newInstance();
    ASSERT_TRUE (other->setState (saved));
    EXPECT_NEAR (shownTranspose (*other), -5, 1e-4);
    EXPECT_TRUE (shownBypassed (*other));
    EXPECT_EQ (other->process (512, { noteOn (0, 60, 100) }), (std::vector { noteOn (0, 60, 100) })) << "bypassed";

    // Key 60 came out unchanged under the bypass, which says nothing about Transpose. Lifting the
    // bypass shows that -5 was restored with it: 61 becomes 56.
    EXPECT_EQ (other->process (512, { noteOn (0, 61, 100) }, { bypass (false) }),
               (std::vector { noteOn (0, 56, 100) }));
}

TEST_F (HostTest, AStateWithoutTheTrailerIsPassedOnWholeAndTheControllerLearnsTheValue)
{
    ASSERT_TRUE (plugin->setState (stateBlock (R"(<VeyrantState><PARAM id="transpose" value="-9"/></VeyrantState>)")));
    EXPECT_NEAR (shownTranspose (*plugin), -9, 1e-4);
    EXPECT_EQ (play ({ noteOn (0, 60, 100) }), (std::vector { noteOn (0, 51, 100) }));
}

TEST_F (HostTest, ATrailerAloneLeavesTheValueAlone)
{
    play ({}, { transposeTo (3) });
    auto other = newInstance();
    // Cutting at the block's size keeps the 8 zero bytes in front of the private data. The donor
    // is at its default of 12, so a value leaking from it would show against the 3 set above.
    const auto trailerOnly = [&]
    {
        auto state = other->getState();
        const auto parts = split (state);
        return std::vector<std::uint8_t> (state.begin() + (long) parts.block.size(), state.end());
    }();

    ASSERT_TRUE (plugin->setState (trailerOnly));
    EXPECT_NEAR (shownTranspose (*plugin), 3, 1e-4);
}

TEST_F (HostTest, RestoringWhileNotesAreHeldKeepsTheirNoteOffs)
{
    EXPECT_EQ (play ({ noteOn (3, 60, 100) }), (std::vector { noteOn (3, 72, 100) }));
    // The restore moves Transpose from 12 to 0 while the note sounds. The note-off must still go
    // to 72, the pitch sent out, not to 60, or the note would hang.
    ASSERT_TRUE (plugin->setState (stateBlock (R"(<VeyrantState><PARAM id="transpose" value="0"/></VeyrantState>)")));
    EXPECT_EQ (play ({ noteOff (3, 60) }), (std::vector { noteOff (3, 72) }));
}

TEST_F (HostTest, AProjectNestedDeepEnoughToOverflowTheStackIsRefused)
{
    play ({}, { transposeTo (-2) });
    // The value 7 stands ahead of the nesting in well-formed XML, so a reader that accepted the
    // tree would move the parameter. Staying at -2 is the sign of refusal; the result of setState
    // is not checked.
    std::string deep = R"(<VeyrantState><PARAM id="transpose" value="7"/>)";
    for (int i = 0; i < 200'000; ++i)
        deep += "<n>";
    for (int i = 0; i < 200'000; ++i)
        deep += "</n>";
    deep += "</VeyrantState>";

    plugin->setState (stateBlock (deep));
    EXPECT_NEAR (shownTranspose (*plugin), -2, 1e-4);
    EXPECT_EQ (play ({ noteOn (0, 60, 100) }), (std::vector { noteOn (0, 58, 100) }));
}

TEST_F (HostTest, ATrailerWhoseLengthDoesNotFitRestoresNothing)
{
    // The client's trailer is 8 zero bytes, private data, its 64-bit length and "JUCEPrivateData";
    // a length longer than what lies in front of it can only come from a damaged project.
    const auto valid = stateBlock (R"(<VeyrantState><PARAM id="transpose" value="9"/></VeyrantState>)");

    const std::pair<const char*, std::vector<std::uint8_t>> crafted[] {
        { "31 bytes declaring 2^31 - 1", withPrivateData ({}, 0x7fffffff) },
        { "31 bytes declaring 2^32 - 1000", withPrivateData ({}, 0xfffffc18) },
        { "a valid block behind which 2^40 is declared", withPrivateData (valid, 1ull << 40) },
        { "a valid block and one byte more than it", withPrivateData (valid, valid.size() + 1) },
        { "the length and the name alone",
          [&]
          {
              // Dropping the 8 zero bytes leaves 23 bytes, too short for a trailer even though the
              // declared length is 0.
              const auto t = withPrivateData ({}, 0);
              return std::vector (t.begin() + 8, t.end());
          }() },
    };

    // Both settings differ from the defaults, and -5 also from the 9 in the valid block, so even a
    // partial restore would show.
    play ({}, { transposeTo (-5), bypass (true) });
    for (const auto& [name, state] : crafted)
    {
        SCOPED_TRACE (name);
        plugin->setState (state);
        EXPECT_NEAR (shownTranspose (*plugin), -5, 1e-4);
        EXPECT_TRUE (shownBypassed (*plugin));
        EXPECT_EQ (play ({ noteOn (0, 60, 100) }), (std::vector { noteOn (0, 60, 100) })) << "still bypassed";
        // The note began in the bypass at 60, so it ends there although the bypass is lifted in
        // this block.
        EXPECT_EQ (play ({ noteOff (0, 60) }, { bypass (false) }), (std::vector { noteOff (0, 60) }));
        EXPECT_EQ (play ({ noteOn (0, 60, 100), noteOff (0, 60) }),
                   (std::vector { noteOn (0, 55, 100), noteOff (0, 55) }));
        // All cases share one instance, so the bypass is put back for the next one.
        play ({}, { bypass (true) });
    }
}

TEST_F (HostTest, AfterARestoreWithoutTheParametersChildTheNextSaveReopensAtTheValuePlayed)
{
    // Such a tree sets the parameter to its default; whether that moved it (from -5) or not (from
    // +12, when the framework's new child stays without a value), a project saved next reopens at
    // the value the plug-in played with, whatever the instance it reopens in held.
    for (const auto before : { -5, 12 })
    {
        SCOPED_TRACE (before);
        play ({}, { transposeTo (before) });
        ASSERT_TRUE (plugin->setState (stateBlock ("<VeyrantState/>")));
        EXPECT_NEAR (shownTranspose (*plugin), 12, 1e-4);
        EXPECT_EQ (play ({ noteOn (0, 60, 100), noteOff (0, 60) }),
                   (std::vector { noteOn (0, 72, 100), noteOff (0, 72) }));

        const auto saved = plugin->getState();
        auto other = newInstance();
        // Moving the second instance to -9 first means that a saved state lacking the value could
        // not pass merely because a new instance already starts at 12.
        other->process (512, {}, { transposeTo (-9) });
        ASSERT_TRUE (other->setState (saved));
        EXPECT_NEAR (shownTranspose (*other), 12, 1e-4);
        EXPECT_EQ (other->process (512, { noteOn (0, 60, 100) }), (std::vector { noteOn (0, 72, 100) }));
    }
}
