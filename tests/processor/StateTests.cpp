// The saved state through the framework's AudioProcessor API: the bytes a host stores, and what a
// stored block, however damaged or crafted, does to the transpose value.
#include "ProcessorHarness.h"
#include "StateBlocks.h"

#include <gtest/gtest.h>

#include <random>

using namespace veyrant::test;

namespace
{

// Builds saved-state blocks by hand, passes them to the plug-in instance inside a
// ProcessorHarness, and checks the transpose value and the text saved afterwards. A block is four
// magic bytes, a little-endian 32-bit text length, the XML text, and a zero byte that the length
// does not count. stateWithParam wraps child elements in a root, block adds the header, restore
// passes the result in, and savedXml reads back what the instance now stores. The starting value
// matters: a refused block leaves it in place, so a test can tell refusal from acceptance only
// when the block would move it.
juce::MemoryBlock memoryBlock (const std::vector<std::uint8_t>& bytes)
{
    return { bytes.data(), bytes.size() };
}

// Without declaredLength the header states the true text length; with it, the header states that
// number whatever the text holds. Zero counts as given. A negative number keeps its bits when
// cast, so -40 is stored as 4294967256 and reads as -40 again in a signed int.
juce::MemoryBlock block (const juce::String& xml, std::optional<juce::int32> declaredLength = {})
{
    std::optional<std::uint32_t> length;
    if (declaredLength.has_value())
        length = (std::uint32_t) *declaredLength;
    return memoryBlock (veyrant::test::stateBlock (xml.toStdString(), length));
}

// paramXml may hold several elements or none: an empty string gives a root without children.
// Passing another root makes a block that differs from a valid one in its tag alone.
juce::MemoryBlock stateWithParam (const juce::String& paramXml, const juce::String& root = "VeyrantState")
{
    return block ("<" + root + ">" + paramXml + "</" + root + ">");
}

// Takes the text from behind the 8 header bytes, as long as the header says, which leaves out the
// closing zero byte. Neither the size nor the magic is checked, so it suits only blocks that the
// processor has just written.
juce::String savedXml (juce::AudioProcessor& p)
{
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    const auto* bytes = static_cast<const char*> (saved.getData());
    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    return juce::String::fromUTF8 (bytes + 8, length);
}

// Passes on the block's real size, so a test of a null pointer or a false size has to call
// setStateInformation itself.
void restore (ProcessorHarness& h, const juce::MemoryBlock& b)
{
    h.processor().setStateInformation (b.getData(), (int) b.getSize());
}

// Gives depth elements, each inside the one before, so the depth is also the number of elements
// added: nested (2) is <n><n></n></n>.
juce::String nested (int depth)
{
    return juce::String::repeatedString ("<n>", depth) + juce::String::repeatedString ("</n>", depth);
}
} // namespace

TEST (SavedState, ADefaultInstanceWritesExactlyThisBlock)
{
    ProcessorHarness h;
    // A host may hand over a block that held a larger state before: all of it must go.
    juce::MemoryBlock saved (4096);
    saved.fillWith ('x');
    h.processor().getStateInformation (saved);

    const auto& text = defaultStateXml;
    // An assertion rather than an expectation, because the lines below index the data up to its
    // last byte and would read past the end of a shorter block.
    ASSERT_EQ (saved.getSize(), 8 + text.size() + 1);
    const auto* bytes = static_cast<const char*> (saved.getData());
    EXPECT_EQ (std::string (bytes, 4), "VC2!");
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) text.size());
    EXPECT_EQ (std::string (bytes + 8, text.size()), text);
    EXPECT_EQ (bytes[8 + text.size()], 0);
    // Also ties the stateBlock helper to the plug-in's own output, so the blocks built with it in
    // the other tests have the real layout.
    EXPECT_EQ (saved, memoryBlock (veyrant::test::stateBlock (defaultStateXml)));
}

TEST (SavedState, EveryValueSurvivesARoundTripIntoAFreshInstance)
{
    for (const auto value : { -24, -5, 0, 1, 12, 23, 24 })
    {
        ProcessorHarness source;
        source.setTranspose (value);
        juce::MemoryBlock saved;
        source.processor().getStateInformation (saved);

        ProcessorHarness target;
        // The target starts away from the saved value, so a restore that did nothing would fail
        // here.
        target.setTranspose (value == 3 ? 4 : 3);
        restore (target, saved);
        EXPECT_EQ (target.transpose(), value);
        // Equal values could still sit in different trees; comparing the saved text catches that
        // too.
        EXPECT_EQ (savedXml (target.processor()), savedXml (source.processor()));
    }
}

TEST (SavedState, RestoredValuesAreReadLimitedAndRoundedAsNumbers)
{
    struct Case
    {
        const char* param;
        int expected;
    };
    // Out-of-range numbers go to the nearer limit, and halves round to the even neighbour: 2.5
    // gives 2, 3.5 gives 4. A value that is present but not a number counts as 0, while a missing
    // value or child gives the default, 12. The child is found by its id, in exact letter case,
    // whatever its tag; of two with the same id the last one counts.
    const Case cases[] {
        { R"(<PARAM id="transpose" value="-5.0"/>)", -5 },
        { R"(<PARAM id="transpose" value="40"/>)", 24 },
        { R"(<PARAM id="transpose" value="-30"/>)", -24 },
        { R"(<PARAM id="transpose" value="3.6"/>)", 4 },
        { R"(<PARAM id="transpose" value="2.5"/>)", 2 },
        { R"(<PARAM id="transpose" value="3.5"/>)", 4 },
        { R"(<PARAM id="transpose" value="-2.5"/>)", -2 },
        { R"(<PARAM id="transpose" value="  7e0"/>)", 7 },
        { R"(<PARAM id="transpose" value="inf"/>)", 24 },
        { R"(<PARAM id="transpose" value="InF"/>)", 24 },
        { R"(<PARAM id="transpose" value="-INF"/>)", -24 },
        { R"(<PARAM id="transpose" value="nan"/>)", 0 },
        { R"(<PARAM id="transpose" value="semitones"/>)", 0 },
        { R"(<PARAM id="transpose" value=""/>)", 0 },
        { R"(<PARAM id="transpose"/>)", 12 },
        { R"(<PARAM id="other" value="-9"/>)", 12 },
        { "", 12 },
        { R"(<PARAM id="transpose" value="1"/><PARAM id="transpose" value="-6"/>)", -6 },
        { R"(<ANY id="transpose" value="5"/>)", 5 },
        { R"(<PARAM id="Transpose" value="5"/>)", 12 },
    };

    for (const auto& c : cases)
    {
        ProcessorHarness h;
        // No case expects -3, so a block that was refused by mistake shows up in every row.
        h.setTranspose (-3);
        restore (h, stateWithParam (c.param));
        EXPECT_EQ (h.transpose(), c.expected) << c.param;
    }
}

TEST (SavedState, ARestoredTreeIsKeptAndWrittenOutAgain)
{
    struct Case
    {
        const char* restored;
        const char* savedAfterwards;
        // 12 is the parameter's default. A case that starts elsewhere shows what is written when
        // the restore itself moves the parameter.
        int startAt = 12;
    };
    const Case cases[] {
        // Extra attributes and children stay.
        { R"(<VeyrantState mood="calm"><PARAM id="transpose" value="5.0" note="x"/><Extra a="1"/></VeyrantState>)",
          R"(<VeyrantState mood="calm"><PARAM id="transpose" value="5.0" note="x"/><Extra a="1"/></VeyrantState>)" },
        // A missing child is added for the parameter, which goes to its default; the value is
        // written only when that moved the parameter.
        { R"(<VeyrantState/>)", R"(<VeyrantState><PARAM id="transpose" value="12.0"/></VeyrantState>)", -3 },
        { R"(<VeyrantState/>)", R"(<VeyrantState><PARAM id="transpose"/></VeyrantState>)" },
        // A value equal to the current one is not rewritten.
        { R"(<VeyrantState><PARAM id="transpose" value="12"/></VeyrantState>)",
          R"(<VeyrantState><PARAM id="transpose" value="12"/></VeyrantState>)" },
        // A value that moved the parameter is written back as the parameter's value.
        { R"(<VeyrantState><PARAM id="transpose" value="2.5"/></VeyrantState>)",
          R"(<VeyrantState><PARAM id="transpose" value="2.0"/></VeyrantState>)" },
        // A root tag in another letter case is accepted and kept as written.
        { R"(<veyrantSTATE><PARAM id="transpose" value="-1.0"/></veyrantSTATE>)",
          R"(<veyrantSTATE><PARAM id="transpose" value="-1.0"/></veyrantSTATE>)" },
    };

    for (const auto& c : cases)
    {
        ProcessorHarness h;
        // At 12 the new instance is left untouched, so its parameter has not been set by the test
        // before the restore.
        if (c.startAt != 12)
            h.setTranspose (c.startAt);
        restore (h, block (c.restored));
        // The restored texts carry no XML declaration, but the saved text starts with one,
        // followed by a space and not a line break.
        EXPECT_EQ (savedXml (h.processor()),
                   R"(<?xml version="1.0" encoding="UTF-8"?> )" + juce::String (c.savedAfterwards))
            << c.restored;
    }
}

TEST (SavedState, BlocksThatAreNotOursChangeNothing)
{
    // Intact, this block would set -7. The damaged copies made from it keep as much of it as they
    // can, so each tests a single defect.
    const auto valid = stateWithParam (R"(<PARAM id="transpose" value="-7"/>)");
    const auto* validBytes = static_cast<const char*> (valid.getData());

    // Overwrites the first four bytes of a copy; magic must point to at least four characters.
    auto withMagic = [&] (const char* magic)
    {
        auto copy = valid;
        copy.copyFrom (magic, 0, 4);
        return copy;
    };

    // The cut block keeps 30 bytes, 8 of header and 22 of text, so it ends within <PARAM i while
    // its header still promises the whole text. The deep one has 300 levels plus the root and the
    // PARAM, 302 elements against a limit of 256.
    const std::vector<std::pair<const char*, juce::MemoryBlock>> blocks {
        { "empty", {} },
        { "header only", juce::MemoryBlock (validBytes, 8) },
        { "eight bytes and less", juce::MemoryBlock (validBytes, 5) },
        { "wrong magic", withMagic ("VC1!") },
        { "length zero", block (R"(<VeyrantState><PARAM id="transpose" value="-7"/></VeyrantState>)", 0) },
        { "negative length", block (R"(<VeyrantState><PARAM id="transpose" value="-7"/></VeyrantState>)", -40) },
        { "not XML", block ("transpose = -7") },
        { "another root", stateWithParam (R"(<PARAM id="transpose" value="-7"/>)", "OtherState") },
        { "a longer root", stateWithParam (R"(<PARAM id="transpose" value="-7"/>)", "VeyrantStates") },
        { "cut inside the text", juce::MemoryBlock (validBytes, 30) },
        { "nested too deep",
          block ("<VeyrantState><PARAM id=\"transpose\" value=\"-7\"/>" + nested (300) + "</VeyrantState>") },
        { "a document type",
          block (R"(<!DOCTYPE VeyrantState><VeyrantState><PARAM id="transpose" value="-7"/></VeyrantState>)") },
        { "a repeated attribute", stateWithParam (R"(<PARAM id="transpose" value="nan" value="-7"/>)") },
        { "a repeated attribute further down",
          stateWithParam (R"(<PARAM id="transpose" value="-7"/><Extra><Deeper a="1" a="2"/></Extra>)") },
        { "a self-referring entity",
          block (R"(<!DOCTYPE VeyrantState [<!ENTITY x "&x;">]>)"
                 R"(<VeyrantState><PARAM id="transpose" value="&x;"/></VeyrantState>)") },
    };

    for (const auto& [name, b] : blocks)
    {
        ProcessorHarness h;
        h.setTranspose (5);
        // The text is compared as well as the value, since a block could leave the 5 alone and
        // still replace the tree around it.
        const auto before = savedXml (h.processor());
        restore (h, b);
        EXPECT_EQ (h.transpose(), 5) << name;
        EXPECT_EQ (savedXml (h.processor()), before) << name;
    }

    ProcessorHarness h;
    h.setTranspose (5);
    // A null pointer with a positive size, then good data with a size of zero and of less than
    // zero. Reading the good data despite its size would give -7.
    h.processor().setStateInformation (nullptr, 100);
    h.processor().setStateInformation (valid.getData(), 0);
    h.processor().setStateInformation (valid.getData(), -1);
    EXPECT_EQ (h.transpose(), 5);
}

TEST (SavedState, ALengthBeyondTheDataParsesTheTextThatIsThere)
{
    const juce::String xml = R"(<VeyrantState><PARAM id="transpose" value="-7"/></VeyrantState>)";
    // With the zero byte removed, the data holds exactly the text, so even a length one too large
    // points past its end. The largest length is one to which the 8 header bytes cannot be added
    // in a signed 32-bit int without overflow.
    for (const auto declared : { xml.length() + 1, xml.length() + 1000, std::numeric_limits<juce::int32>::max() })
    {
        auto b = block (xml, declared);
        b.setSize (b.getSize() - 1); // without the zero byte, so the text ends where the data ends
        ProcessorHarness h;
        restore (h, b);
        EXPECT_EQ (h.transpose(), -7) << declared;
    }
}

TEST (SavedState, BlocksOfUpTo256ElementsAreReadAndLargerOnesRefused)
{
    // The root and the parameter's child count as two.
    const auto with = [] (int elements) {
        return block (R"(<VeyrantState><PARAM id="transpose" value="-7"/>)" + nested (elements - 2) +
                      "</VeyrantState>");
    };

    ProcessorHarness accepted;
    restore (accepted, with (256));
    EXPECT_EQ (accepted.transpose(), -7);

    // 257 is the first count over the limit. The large ones are nested so deep that a reader
    // descending one call per level could run out of stack, so the refusal has to come before
    // that.
    for (const auto elements : { 257, 10'000, 200'000 })
    {
        ProcessorHarness refused;
        restore (refused, with (elements));
        EXPECT_EQ (refused.transpose(), 12) << elements;
    }

    // Siblings count as much as levels: a wide block is refused like a deep one.
    ProcessorHarness wide;
    // 255 siblings, the root and the PARAM make 257 elements, one too many, though only two levels
    // deep.
    restore (wide,
             stateWithParam (juce::String::repeatedString ("<Extra/>", 255) + R"(<PARAM id="transpose" value="-7"/>)"));
    EXPECT_EQ (wide.transpose(), 12);

    // A tree that will gain the parameter's child must leave room for it.
    ProcessorHarness full;
    // As written this is 256 elements, the root and 255 levels; the parameter's child would be the
    // 257th.
    restore (full, block ("<VeyrantState>" + nested (255) + "</VeyrantState>"));
    EXPECT_EQ (full.transpose(), 12);
    full.setTranspose (3);
    // One level less gives 255 elements, and the added child makes 256. Starting from 3 separates
    // the outcomes: acceptance moves the value to 12, refusal would leave 3.
    restore (full, block ("<VeyrantState>" + nested (254) + "</VeyrantState>"));
    EXPECT_EQ (full.transpose(), 12) << "accepted, and at its default";

    // Markup the reader skips, quotes and entities cannot hide levels from the count.
    const juce::String tricks[] {
        "<![CDATA[" + juce::String::repeatedString ("</n>", 5000) + "]]>",
        "<!--" + juce::String::repeatedString ("</n>", 5000) + "-->",
        "<?pi " + juce::String::repeatedString ("</n>", 5000) + "?>",
        R"(<n a=")" + juce::String::repeatedString ("/>", 5000) + R"("></n>)",
        juce::String::repeatedString ("</n>", 5000),
        R"(<P !")",
        juce::String::repeatedString (R"(<n x="&"/>;">)", 10),
    };
    // Each trick stands in front of 100,000 real levels, far over the limit. A count that took the
    // closing tags or quotes inside it at face value could go wrong; a block accepted that way
    // would leave -7 instead of 12.
    for (const auto& trick : tricks)
    {
        ProcessorHarness h;
        restore (h,
                 block (R"(<VeyrantState><PARAM id="transpose" value="-7"/>)" + trick + nested (100'000) +
                        "</VeyrantState>"));
        // The first characters are enough to tell the tricks apart; some are 20,000 characters
        // long.
        EXPECT_EQ (h.transpose(), 12) << trick.substring (0, 12);
    }

    // Whatever was accepted saves into a block that is accepted again.
    ProcessorHarness source;
    // At the limit itself: if saving added even one element, the target would refuse the block and
    // stay at 12.
    restore (source, with (256));
    juce::MemoryBlock saved;
    source.processor().getStateInformation (saved);
    ProcessorHarness target;
    restore (target, saved);
    EXPECT_EQ (target.transpose(), -7);
}

TEST (SavedState, HostileBlocksNeverTakeThePluginDown)
{
    // The seed is fixed and the generator's sequence is set by the standard, so a failing noise
    // block comes back under the same number in the next run.
    std::mt19937 random (20261214);
    const auto header = [] (juce::int32 length)
    { return memoryBlock (veyrant::test::stateHeader ((std::uint32_t) length)); };

    // Each block with the value it leaves behind, starting from 5: a refused block leaves 5.
    struct Case
    {
        std::string name;
        juce::MemoryBlock block;
        int expected;
    };
    std::vector<Case> cases;
    for (int i = 0; i < 200; ++i)
    {
        // The declared length, up to 4999, and the amount of noise, up to 3999 bytes, are drawn
        // separately, so the header may promise less or more than follows.
        auto b = header ((juce::int32) (random() % 5000));
        std::vector<char> noise ((size_t) (random() % 4000));
        for (auto& c : noise)
            c = (char) (random() % 256);
        b.append (noise.data(), noise.size());
        cases.push_back ({ "noise " + std::to_string (i), b, 5 });
    }

    // Size alone is no ground for refusal. This number is far beyond the range of a double and
    // ends at the upper limit, 24; the long attribute in the next case is accepted too, as its
    // block has just two elements.
    cases.push_back (
        { "a value of a million digits",
          stateWithParam ("<PARAM id=\"transpose\" value=\"" + juce::String::repeatedString ("9", 1'000'000) + "\"/>"),
          24 });
    cases.push_back ({ "an attribute of two million characters",
                       stateWithParam ("<PARAM id=\"transpose\" value=\"-7\" note=\"" +
                                       juce::String::repeatedString ("x", 2'000'000) + "\"/>"),
                       -7 });
    // Refused for its 50,002 elements, although the last child holds a good value.
    cases.push_back ({ "fifty thousand children",
                       stateWithParam (juce::String::repeatedString ("<PARAM id=\"other\" value=\"1\"/>", 50'000) +
                                       "<PARAM id=\"transpose\" value=\"-7\"/>"),
                       5 });
    // Each entity repeats the one before ten times: 10, 100, 1000 and then 10,000 characters for
    // d. The block is refused for its document type. Had it been read, the letters would have
    // counted as 0, not left 5.
    cases.push_back (
        { "entities that expand a thousandfold",
          block (R"(<?xml version="1.0"?><!DOCTYPE VeyrantState [<!ENTITY a "aaaaaaaaaa">)"
                 R"(<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">)"
                 R"(<!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">]>)"
                 R"(<VeyrantState><PARAM id="transpose" value="&d;"/></VeyrantState>)"),
          5 });
    cases.push_back ({ "three hundred thousand open tags", block (juce::String::repeatedString ("<n>", 300'000)), 5 });
    // Only the header is there, so a reader that trusted the length would run far past the data.
    cases.push_back ({ "a header that promises 2 GB", header (std::numeric_limits<juce::int32>::max()), 5 });

    for (const auto& c : cases)
    {
        ProcessorHarness h;
        h.setTranspose (5);
        restore (h, c.block);
        EXPECT_EQ (h.transpose(), c.expected) << c.name;

        // Whatever it took, the instance still saves a block that a fresh instance reads back to
        // the same value and saves again unchanged.
        juce::MemoryBlock saved;
        h.processor().getStateInformation (saved);
        ProcessorHarness again;
        // As in the round trip above, the second instance starts at a value other than the
        // expected one, so its restore has to do the work.
        again.setTranspose (c.expected == 3 ? 4 : 3);
        restore (again, saved);
        EXPECT_EQ (again.transpose(), c.expected) << c.name;
        EXPECT_EQ (savedXml (again.processor()), savedXml (h.processor())) << c.name;
    }
}

// A note-off has to go out with the key its note-on was sent with, or the receiving instrument
// would hold the note. The restore therefore must not disturb what is remembered about held notes.
TEST (SavedState, RestoringWhileNotesAreHeldKeepsTheirNoteOffs)
{
    ProcessorHarness h;
    const auto on60 = noteOn (0, 60, 100), off60 = noteOff (0, 60, 0);

    EXPECT_EQ (h.run ({ on60 }), (std::vector { noteOn (0, 72, 100) }));
    restore (h, stateWithParam (R"(<PARAM id="transpose" value="-4"/>)"));
    // Key 60 went out as 72 under the default of 12. With -4 now in force a plain transposition
    // would release 56 and leave 72 sounding; only the next note-on uses the new value, 60 - 4 =
    // 56.
    EXPECT_EQ (h.run ({ off60 }), (std::vector { noteOff (0, 72, 0) }));
    EXPECT_EQ (h.run ({ on60 }), (std::vector { noteOn (0, 56, 100) }));
}
