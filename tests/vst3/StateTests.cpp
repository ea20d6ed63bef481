// The component state as a host stores and restores it through IComponent::getState/setState and
// the controller's setComponentState.
#include "HostFixture.h"

#include <cstring>

using veyrant::host::Plugin;
using veyrant::test::builtModule;
using veyrant::test::HostTest;
using veyrant::test::noteOff;
using veyrant::test::noteOn;

namespace
{
const std::string defaultXml = R"(<?xml version="1.0" encoding="UTF-8"?> )"
                               R"(<VeyrantState><PARAM id="transpose" value="12.0"/></VeyrantState>)";
const std::string trailerId = "JUCEPrivateData";

std::vector<std::uint8_t> block (const std::string& xml)
{
    std::vector<std::uint8_t> b { 'V', 'C', '2', '!' };
    for (int shift = 0; shift < 32; shift += 8)
        b.push_back ((std::uint8_t) (xml.size() >> shift));
    b.insert (b.end(), xml.begin(), xml.end());
    b.push_back (0);
    return b;
}

std::uint64_t readUint64 (const std::uint8_t* p)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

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
    if (n < trailerId.size() + 16 ||
        std::memcmp (state.data() + n - trailerId.size(), trailerId.data(), trailerId.size()) != 0)
    {
        s.block = state;
        return s;
    }

    const auto privateSize = (size_t) readUint64 (state.data() + n - trailerId.size() - 8);
    const auto privateStart = n - trailerId.size() - 8 - privateSize;
    s.hasTrailer = true;
    s.privateData.assign (state.begin() + (long) privateStart, state.begin() + (long) (privateStart + privateSize));
    s.block.assign (state.begin(), state.begin() + (long) (privateStart - 8));
    EXPECT_EQ (readUint64 (state.data() + privateStart - 8), 0u);
    return s;
}

std::unique_ptr<Plugin> freshInstance()
{
    std::string error;
    auto p = Plugin::create (builtModule(), error);
    EXPECT_TRUE (p != nullptr && p->start()) << error;
    return p;
}
} // namespace

TEST_F (HostTest, TheComponentStateIsTheBlockFollowedByTheClientsTrailer)
{
    const auto parts = split (plugin->getState());
    ASSERT_TRUE (parts.hasTrailer);
    EXPECT_EQ (parts.block, block (defaultXml));
    EXPECT_FALSE (parts.privateData.empty());

    play ({}, { { Plugin::bypassId, 0, 1.0 } });
    const auto bypassed = split (plugin->getState());
    EXPECT_EQ (bypassed.block, block (defaultXml)) << "the bypass is not part of the plug-in's own block";
    EXPECT_NE (bypassed.privateData, parts.privateData);
}

TEST_F (HostTest, ValueAndBypassSurviveARoundTripIntoAnotherInstance)
{
    play ({}, { transposeTo (-5), { Plugin::bypassId, 0, 1.0 } });
    const auto saved = plugin->getState();

    auto other = freshInstance();
    ASSERT_TRUE (other->setState (saved));
    EXPECT_NEAR (other->parameter (Plugin::transposeId), Plugin::normalisedTranspose (-5), 1e-6);
    EXPECT_NEAR (other->parameter (Plugin::bypassId), 1.0, 1e-6);
    EXPECT_EQ (other->process (512, { noteOn (0, 60, 100) }), (std::vector { noteOn (0, 60, 100) })) << "bypassed";

    EXPECT_EQ (other->process (512, { noteOn (0, 61, 100) }, { { Plugin::bypassId, 0, 0.0 } }),
               (std::vector { noteOn (0, 56, 100) }));
}

TEST_F (HostTest, AStateWithoutTheTrailerIsPassedOnWholeAndTheControllerLearnsTheValue)
{
    ASSERT_TRUE (plugin->setState (block (R"(<VeyrantState><PARAM id="transpose" value="-9"/></VeyrantState>)")));
    EXPECT_NEAR (plugin->parameter (Plugin::transposeId), Plugin::normalisedTranspose (-9), 1e-6);
    EXPECT_EQ (play ({ noteOn (0, 60, 100) }), (std::vector { noteOn (0, 51, 100) }));
}

TEST_F (HostTest, ATrailerAloneLeavesTheValueAlone)
{
    play ({}, { transposeTo (3) });
    auto other = freshInstance();
    const auto trailerOnly = [&]
    {
        auto state = other->getState();
        const auto parts = split (state);
        return std::vector<std::uint8_t> (state.begin() + (long) parts.block.size(), state.end());
    }();

    ASSERT_TRUE (plugin->setState (trailerOnly));
    EXPECT_NEAR (plugin->parameter (Plugin::transposeId), Plugin::normalisedTranspose (3), 1e-6);
}

TEST_F (HostTest, RestoringWhileNotesAreHeldKeepsTheirNoteOffs)
{
    EXPECT_EQ (play ({ noteOn (3, 60, 100) }), (std::vector { noteOn (3, 72, 100) }));
    ASSERT_TRUE (plugin->setState (block (R"(<VeyrantState><PARAM id="transpose" value="0"/></VeyrantState>)")));
    EXPECT_EQ (play ({ noteOff (3, 60) }), (std::vector { noteOff (3, 72) }));
}

TEST_F (HostTest, AProjectNestedDeepEnoughToOverflowTheStackIsRefused)
{
    play ({}, { transposeTo (-2) });
    std::string deep = R"(<VeyrantState><PARAM id="transpose" value="7"/>)";
    for (int i = 0; i < 200'000; ++i)
        deep += "<n>";
    for (int i = 0; i < 200'000; ++i)
        deep += "</n>";
    deep += "</VeyrantState>";

    plugin->setState (block (deep));
    EXPECT_NEAR (plugin->parameter (Plugin::transposeId), Plugin::normalisedTranspose (-2), 1e-6);
    EXPECT_EQ (play ({ noteOn (0, 60, 100) }), (std::vector { noteOn (0, 58, 100) }));
}

TEST_F (HostTest, ATrailerWhoseLengthDoesNotFitRestoresNothing)
{
    // The client's trailer is 8 zero bytes, private data, its 64-bit length and "JUCEPrivateData";
    // a length longer than what lies in front of it can only come from a damaged project.
    const auto trailer = [] (std::uint64_t length)
    {
        std::vector<std::uint8_t> t (8, 0);
        for (int i = 0; i < 8; ++i)
            t.push_back ((std::uint8_t) (length >> (8 * i)));
        t.insert (t.end(), trailerId.begin(), trailerId.end());
        return t;
    };
    const auto behind = [] (std::vector<std::uint8_t> front, const std::vector<std::uint8_t>& back)
    {
        front.insert (front.end(), back.begin(), back.end());
        return front;
    };
    const auto valid = block (R"(<VeyrantState><PARAM id="transpose" value="9"/></VeyrantState>)");

    const std::pair<const char*, std::vector<std::uint8_t>> crafted[] {
        { "31 bytes declaring 2^31 - 1", trailer (0x7fffffff) },
        { "31 bytes declaring 2^32 - 1000", trailer (0xfffffc18) },
        { "a valid block behind which 2^40 is declared", behind (valid, trailer (1ull << 40)) },
        { "a valid block and one byte more than it", behind (valid, trailer (valid.size() + 1)) },
        { "the length and the name alone",
          [&]
          {
              auto t = trailer (0);
              return std::vector (t.begin() + 8, t.end());
          }() },
    };

    play ({}, { transposeTo (-5), { Plugin::bypassId, 0, 1.0 } });
    for (const auto& [name, state] : crafted)
    {
        SCOPED_TRACE (name);
        plugin->setState (state);
        EXPECT_NEAR (plugin->parameter (Plugin::transposeId), Plugin::normalisedTranspose (-5), 1e-6);
        EXPECT_NEAR (plugin->parameter (Plugin::bypassId), 1.0, 1e-6);
        EXPECT_EQ (play ({ noteOn (0, 60, 100) }), (std::vector { noteOn (0, 60, 100) })) << "still bypassed";
        EXPECT_EQ (play ({ noteOff (0, 60) }, { { Plugin::bypassId, 0, 0.0 } }), (std::vector { noteOff (0, 60) }));
        EXPECT_EQ (play ({ noteOn (0, 60, 100), noteOff (0, 60) }),
                   (std::vector { noteOn (0, 55, 100), noteOff (0, 55) }));
        play ({}, { { Plugin::bypassId, 0, 1.0 } });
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
        ASSERT_TRUE (plugin->setState (block ("<VeyrantState/>")));
        EXPECT_NEAR (plugin->parameter (Plugin::transposeId), Plugin::normalisedTranspose (12), 1e-6);
        EXPECT_EQ (play ({ noteOn (0, 60, 100), noteOff (0, 60) }),
                   (std::vector { noteOn (0, 72, 100), noteOff (0, 72) }));

        const auto saved = plugin->getState();
        auto other = freshInstance();
        other->process (512, {}, { transposeTo (-9) });
        ASSERT_TRUE (other->setState (saved));
        EXPECT_NEAR (other->parameter (Plugin::transposeId), Plugin::normalisedTranspose (12), 1e-6);
        EXPECT_EQ (other->process (512, { noteOn (0, 60, 100) }), (std::vector { noteOn (0, 72, 100) }));
    }
}
