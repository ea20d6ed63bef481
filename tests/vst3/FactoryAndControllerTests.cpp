// What a VST 3 host sees when it loads the built bundle: the factory, the buses, the parameters,
// the units and program lists.
#include "HostFixture.h"

#include "pluginterfaces/base/funknownimpl.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "public.sdk/source/vst/utility/uid.h"

#include <cstring>

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace veyrant::test;

namespace
{
// Packs four characters into one word with the first in the top byte, so code ("Tolv") is
// 0x546F6C76. The array reference of five takes a literal of exactly four characters and its
// terminator; another length does not compile.
constexpr uint32 code (const char (&c)[5])
{
    return (uint32) (((unsigned char) c[0] << 24) | ((unsigned char) c[1] << 16) | ((unsigned char) c[2] << 8) |
                     (unsigned char) c[3]);
}

// Keeps the low byte of each UTF-16 unit, so the result is exact for plain ASCII names and nothing
// else: U+0141 would come out as "A". The text must end in a zero, since no length is passed.
std::string narrow (const char16* text)
{
    std::string out;
    for (; *text != 0; ++text)
        out += (char) *text;
    return out;
}

// What sets one class apart from the other. The rest of the ID, the name, the vendor and the
// version are shared, and the test checks them as constants.
struct ExpectedClass
{
    const char* category;
    uint32 secondWord;
    std::vector<uint8> windowsBytes; // the first eight bytes of the ID in the SDK's Windows layout
};

// Stands in the order of the factory's class indexes. In the Windows layout the first word is
// stored low byte first and the second as two 16-bit halves, each low byte first: 0x9182FAEB
// becomes 82 91 EB FA.
const ExpectedClass expectedClasses[] {
    { "Audio Module Class", 0x9182FAEB, { 0x01, 0xEF, 0xCD, 0xAB, 0x82, 0x91, 0xEB, 0xFA } },
    { "Component Controller Class", 0x1234ABCD, { 0x01, 0xEF, 0xCD, 0xAB, 0x34, 0x12, 0xCD, 0xAB } },
};
} // namespace

TEST (Factory, NamesTheVendorAndNothingElse)
{
    PFactoryInfo info;
    ASSERT_EQ (builtModule().factory()->getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, "Tolvane");
    EXPECT_STREQ (info.url, "");
    EXPECT_STREQ (info.email, "");
    // Compares the whole flag word, so an additional flag fails the test too. The next line pins
    // the number itself, independently of the SDK's constant.
    EXPECT_EQ (info.flags, PFactoryInfo::kUnicode);
    EXPECT_EQ (info.flags, 16);
}

TEST (Factory, ListsExactlyTheAudioModuleAndItsControllerInEveryForm)
{
    auto* factory = builtModule().factory();
    // Fatal on failure, because the loop below uses the class index to read a table of two
    // entries.
    ASSERT_EQ (factory->countClasses(), 2);

    // The newer interfaces are queried from the same factory object. Either cast gives null if the
    // factory lacks that interface, so both are checked before the loop uses them.
    auto factory2 = U::cast<IPluginFactory2> (factory);
    auto factory3 = U::cast<IPluginFactory3> (factory);
    ASSERT_TRUE (factory2 && factory3);

    for (int32 i = 0; i < 2; ++i)
    {
        const auto& expected = expectedClasses[i];
        SCOPED_TRACE (expected.category);

        PClassInfo plain;
        ASSERT_EQ (factory->getClassInfo (i, &plain), kResultOk);
        EXPECT_STREQ (plain.category, expected.category);
        EXPECT_STREQ (plain.name, "Veyrant");
        // This is the SDK's kManyInstances, which tells the host that it may create as many
        // instances as it likes.
        EXPECT_EQ (plain.cardinality, 0x7FFFFFFF);

        // The four words are the same on every platform; the bytes differ in order.
        FUID id = FUID::fromTUID (plain.cid);
        EXPECT_EQ (id.getLong1(), 0xABCDEF01u);
        EXPECT_EQ (id.getLong2(), expected.secondWord);
        EXPECT_EQ (id.getLong3(), code ("Tolv"));
        EXPECT_EQ (id.getLong4(), code ("XVBo"));

        // Builds the ID from the same four words but asks for the Windows byte order, whatever
        // platform the test runs on. That way the table's bytes can be compared everywhere, while
        // the check through FUID above covers the words of the platform's own layout.
        const VST3::UID windows (0xABCDEF01, expected.secondWord, code ("Tolv"), code ("XVBo"), true);
        const auto* bytes = reinterpret_cast<const uint8*> (windows.data());
        EXPECT_EQ (std::vector<uint8> (bytes, bytes + 8), expected.windowsBytes);
        // The two layouts differ in the first eight bytes alone. The last two words are stored
        // high byte first in both, so they read as plain text.
        EXPECT_EQ (std::memcmp (bytes + 8, "TolvXVBo", 8), 0);

        PClassInfo2 extended;
        ASSERT_EQ (factory2->getClassInfo2 (i, &extended), kResultOk);
        EXPECT_STREQ (extended.category, expected.category);
        EXPECT_STREQ (extended.name, "Veyrant");
        EXPECT_EQ (extended.cardinality, 0x7FFFFFFF);
        EXPECT_EQ (extended.classFlags, 0u);
        EXPECT_STREQ (extended.subCategories, "Fx");
        EXPECT_STREQ (extended.vendor, "Tolvane");
        EXPECT_STREQ (extended.version, veyrant::facts::version);
        EXPECT_STREQ (extended.sdkVersion, "VST 3.8.0");
        // A host may take the ID from whichever form it understands, so the forms must agree in
        // all 16 bytes.
        EXPECT_EQ (std::memcmp (extended.cid, plain.cid, sizeof (TUID)), 0);

        // In this form the name, vendor and versions are UTF-16 and go through narrow, while the
        // category and subcategories are still 8-bit strings.
        PClassInfoW unicode;
        ASSERT_EQ (factory3->getClassInfoUnicode (i, &unicode), kResultOk);
        EXPECT_STREQ (unicode.category, expected.category);
        EXPECT_EQ (narrow (unicode.name), "Veyrant");
        EXPECT_EQ (narrow (unicode.vendor), "Tolvane");
        EXPECT_EQ (narrow (unicode.version), veyrant::facts::version);
        EXPECT_EQ (narrow (unicode.sdkVersion), "VST 3.8.0");
        EXPECT_STREQ (unicode.subCategories, "Fx");
        EXPECT_EQ (unicode.classFlags, 0u);
        EXPECT_EQ (unicode.cardinality, 0x7FFFFFFF);
        EXPECT_EQ (std::memcmp (unicode.cid, plain.cid, sizeof (TUID)), 0);
    }
}

TEST_F (HostTest, HasOneEventBusEachWayAndNoAudio)
{
    auto* component = plugin->component();
    EXPECT_EQ (component->getBusCount (kAudio, kInput), 0);
    EXPECT_EQ (component->getBusCount (kAudio, kOutput), 0);
    ASSERT_EQ (component->getBusCount (kEvent, kInput), 1);
    ASSERT_EQ (component->getBusCount (kEvent, kOutput), 1);

    // std::pair turns both literals into const char*, so the two pairs have one type and can share
    // the list although the names differ in length.
    for (const auto& [direction, name] : { std::pair { kInput, "MIDI Input" }, std::pair { kOutput, "MIDI Output" } })
    {
        BusInfo bus;
        ASSERT_EQ (component->getBusInfo (kEvent, direction, 0, bus), kResultOk);
        EXPECT_EQ (narrow (bus.name), name);
        EXPECT_EQ (bus.channelCount, 16);
        EXPECT_EQ (bus.busType, kMain);
        EXPECT_TRUE ((bus.flags & BusInfo::kDefaultActive) != 0);
    }
}

TEST_F (HostTest, RefusesEveryAudioArrangement)
{
    // Named variables, because setBusArrangements takes pointers to arrangements that are not
    // const. The cases cover a bus on the input side, one on the output side, and one on each.
    SpeakerArrangement stereo = SpeakerArr::kStereo, mono = SpeakerArr::kMono;
    struct Case
    {
        SpeakerArrangement* inputs;
        int32 numIns;
        SpeakerArrangement* outputs;
        int32 numOuts;
    };
    for (const auto c :
         { Case { &stereo, 1, nullptr, 0 }, Case { nullptr, 0, &stereo, 1 }, Case { &mono, 1, &mono, 1 } })
        EXPECT_NE (plugin->processor()->setBusArrangements (c.inputs, c.numIns, c.outputs, c.numOuts), kResultTrue);
}

// Indexes, IDs and MIDI assignments are checked against one another here, because hosts store
// automation and mappings by parameter ID.
TEST_F (HostTest, PublishesTransposeThenBypassThenTheMidiControllers)
{
    auto* controller = plugin->controller();
    // Two parameters of the plug-in's own and 130 for each of 16 channels: 2 + 16 * 130 = 2082.
    ASSERT_EQ (controller->getParameterCount(), 2082);

    ParameterInfo transpose;
    ASSERT_EQ (controller->getParameterInfo (0, transpose), kResultOk);
    EXPECT_EQ (transpose.id, veyrant::facts::transposeParamId);
    EXPECT_EQ (narrow (transpose.title), "Transpose");
    EXPECT_EQ (narrow (transpose.shortTitle), "Transpos");
    EXPECT_EQ (narrow (transpose.units), "");
    EXPECT_EQ (transpose.stepCount, 0);
    EXPECT_DOUBLE_EQ (transpose.defaultNormalizedValue,
                      veyrant::facts::normalisedTranspose (veyrant::facts::defaultTranspose));
    EXPECT_EQ (transpose.flags, ParameterInfo::kCanAutomate);
    EXPECT_EQ (transpose.unitId, kRootUnitId);
    // A new instance must already stand at the default that it publishes.
    EXPECT_DOUBLE_EQ (plugin->parameter (transpose.id), transpose.defaultNormalizedValue);

    String128 text {};
    // Normalised 0 is the bottom of the range, so the text must be the lowest transposition.
    controller->getParamStringByValue (transpose.id, 0.0, text);
    EXPECT_EQ (narrow (text), "-24");

    ParameterInfo bypass;
    ASSERT_EQ (controller->getParameterInfo (1, bypass), kResultOk);
    EXPECT_EQ (bypass.id, veyrant::facts::bypassParamId);
    EXPECT_EQ (narrow (bypass.title), "Bypass");
    EXPECT_EQ (bypass.stepCount, 1);
    EXPECT_DOUBLE_EQ (bypass.defaultNormalizedValue, 0.0);
    EXPECT_EQ (bypass.flags, ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass);
    EXPECT_EQ (bypass.unitId, kRootUnitId);

    auto mapping = U::cast<IMidiMapping> (controller);
    ASSERT_TRUE (mapping);
    for (int channel = 0; channel < 16; ++channel)
    {
        for (int number = 0; number < 130; ++number)
        {
            ParameterInfo info;
            // Parameters run channel by channel after the first two. Channel 1, number 7 is index
            // 2 + 130 + 7 = 139 with ID 0x6D636D00 + 137 = 0x6D636D89. Numbers 128 and 129 are
            // channel pressure and pitch bend. The checks in this loop are fatal, so that one
            // wrong offset does not report thousands of failures.
            ASSERT_EQ (controller->getParameterInfo (2 + channel * 130 + number, info), kResultOk);
            const auto expectedId = 0x6D636D00u + (uint32) (130 * channel + number);
            ASSERT_EQ (info.id, expectedId);
            ASSERT_EQ (narrow (info.title), "MIDI CC " + std::to_string (channel) + "|" + std::to_string (number));
            ASSERT_EQ (narrow (info.units), "");
            ASSERT_EQ (info.stepCount, 0);
            ASSERT_EQ (info.defaultNormalizedValue, 0.0);
            // Tests this one bit, unlike the exact comparisons above, so other flags may be set on
            // these parameters.
            ASSERT_EQ (info.flags & ParameterInfo::kCanAutomate, 0);
            ASSERT_EQ (info.unitId, kRootUnitId);

            // Starts at an ID that none of these parameters has, so a call that reports success
            // without writing the ID still fails.
            ParamID mapped = 0;
            ASSERT_EQ (mapping->getMidiControllerAssignment (0, (int16) channel, (CtrlNumber) number, mapped),
                       kResultTrue);
            ASSERT_EQ (mapped, expectedId);
        }
    }
}

TEST_F (HostTest, HasOneRootUnitWithAFactoryPresetsListOfOneUnnamedProgram)
{
    auto units = U::cast<IUnitInfo> (plugin->controller());
    ASSERT_TRUE (units);

    ASSERT_EQ (units->getUnitCount(), 1);
    UnitInfo unit;
    ASSERT_EQ (units->getUnitInfo (0, unit), kResultOk);
    EXPECT_EQ (unit.id, kRootUnitId);
    EXPECT_EQ (unit.parentUnitId, kNoParentUnitId);
    EXPECT_EQ (narrow (unit.name), "Root Unit");
    // The same number must come back as the ID of the list below; that is how a host finds the
    // root unit's programs.
    EXPECT_EQ (unit.programListId, 0x70727374);

    ASSERT_EQ (units->getProgramListCount(), 1);
    ProgramListInfo list;
    ASSERT_EQ (units->getProgramListInfo (0, list), kResultOk);
    EXPECT_EQ (list.id, 0x70727374);
    EXPECT_EQ (narrow (list.name), "Factory Presets");
    EXPECT_EQ (list.programCount, 1);

    // Starts as "x", so the empty name that is expected must have been written by the call.
    String128 name { 'x', 0 };
    ASSERT_EQ (units->getProgramName (list.id, 0, name), kResultOk);
    EXPECT_EQ (narrow (name), "");

    // The list exists, yet no parameter may claim to select its programs.
    for (int32 i = 0; i < plugin->controller()->getParameterCount(); ++i)
    {
        ParameterInfo info;
        plugin->controller()->getParameterInfo (i, info);
        ASSERT_EQ (info.flags & ParameterInfo::kIsProgramChange, 0) << i;
    }
}

// Numbers beyond the range go to the nearer end, and text without a number gives 0. The long ones
// catch a parser that wraps at 32 bits: 4294967308 is 2^32 + 12 and would come out as 12 instead
// of 24.
TEST_F (HostTest, TypedTextIsLimitedToTheRangeHoweverLongItIs)
{
    // The host turns typed text into a value, as the editor's text box does.
    const std::pair<const char*, int> texts[] {
        { "7", 7 },
        { "-5", -5 },
        { "  -5", -5 },
        { "+7", 7 },
        { "12 semitones", 12 },
        { "24", 24 },
        { "25", 24 },
        { "-25", -24 },
        { "3000000000", 24 },
        { "4294967308", 24 },
        { "-3000000000", -24 },
        { "-4294967308", -24 },
        { "99999999999999999999999999999999999999", 24 },
        { "-00000000000000000000000000000000000005", -5 },
        { "abc", 0 },
        { "", 0 },
        { "-", 0 },
    };

    for (const auto& [text, semitones] : texts)
    {
        SCOPED_TRACE (text);
        // Zeroed first, so the copy below, which leaves out the terminator, still ends in one. The
        // texts are all far shorter than the 128 units.
        String128 wide {};
        for (size_t i = 0; text[i] != 0; ++i)
            wide[i] = (char16) text[i];

        // Lies outside the normalised range of 0 to 1, so a value that the call never wrote cannot
        // match.
        ParamValue value = -1.0;
        ASSERT_EQ (plugin->controller()->getParamValueByString (veyrant::facts::transposeParamId, wide, value),
                   kResultTrue);
        EXPECT_NEAR (value, veyrant::facts::normalisedTranspose (semitones), 1e-6);
    }
}
