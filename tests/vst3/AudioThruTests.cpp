// The companion bundle for hosts that open no plug-in without audio buses, as a VST 3 host sees it
// beside Veyrant: its own name and class IDs with Veyrant's everything else, a stereo input and
// output that also run mono or without audio, audio that leaves as it came, and Veyrant's state.
#include "HostFixture.h"

#include "pluginterfaces/base/funknownimpl.h"
#include "public.sdk/source/vst/utility/uid.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <random>

#ifdef _WIN32
#include <windows.h>
#endif

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace veyrant::test;
namespace host = veyrant::host;

namespace
{
std::string narrow (const char16* text)
{
    std::string out;
    for (; *text != 0; ++text)
        out += (char) *text;
    return out;
}

std::vector<PClassInfo2> classesOf (host::Module& module)
{
    auto factory2 = U::cast<IPluginFactory2> (module.factory());
    std::vector<PClassInfo2> classes ((size_t) module.factory()->countClasses());
    for (size_t i = 0; i < classes.size(); ++i)
        EXPECT_EQ (factory2->getClassInfo2 ((int32) i, &classes[i]), kResultOk);
    return classes;
}

// Random audio with what a bit-for-bit copy must keep: signs, the smallest (subnormal) values,
// values far beyond full scale and exact zeros of both signs.
std::vector<std::vector<float>> randomAudio (std::mt19937& rng, int channels, int numSamples)
{
    std::uniform_real_distribution<float> sample (-1.0f, 1.0f);
    std::uniform_int_distribution<int> kind (0, 19);
    std::vector<std::vector<float>> audio ((size_t) channels, std::vector<float> ((size_t) numSamples));
    for (auto& channel : audio)
    {
        for (auto& s : channel)
        {
            switch (kind (rng))
            {
                case 0:
                    s = std::numeric_limits<float>::denorm_min() * (float) (rng() % 1000 + 1);
                    break;
                case 1:
                    s = -0.0f;
                    break;
                case 2:
                    s = 0.0f;
                    break;
                case 3:
                    s = sample (rng) * 1.0e6f;
                    break;
                default:
                    s = sample (rng);
                    break;
            }
        }
    }
    return audio;
}

::testing::AssertionResult sameBits (const std::vector<std::vector<float>>& expected,
                                     const std::vector<std::vector<float>>& actual)
{
    if (expected.size() != actual.size())
        return ::testing::AssertionFailure() << actual.size() << " channels out, " << expected.size() << " in";
    for (size_t c = 0; c < expected.size(); ++c)
    {
        if (expected[c].size() != actual[c].size())
            return ::testing::AssertionFailure() << "channel " << c << " changed its length";
        for (size_t i = 0; i < expected[c].size(); ++i)
            if (std::memcmp (&expected[c][i], &actual[c][i], sizeof (float)) != 0)
                return ::testing::AssertionFailure() << "channel " << c << ", sample " << i << ": " << actual[c][i]
                                                     << " out, " << expected[c][i] << " in";
    }
    return ::testing::AssertionSuccess();
}

// True when this program runs under a name that the framework takes for WaveLab's (on Windows).
bool runsAsWaveLab()
{
#ifdef _WIN32
    char path[MAX_PATH] {};
    GetModuleFileNameA (nullptr, path, MAX_PATH);
    std::string name (path);
    name = name.substr (name.find_last_of ("\\/") + 1);
    std::transform (name.begin(), name.end(), name.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return name.find ("wavelab") != std::string::npos;
#else
    return false;
#endif
}

class AudioThruTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        plugin = newAudioThruInstance();
        ASSERT_NE (plugin, nullptr);
    }

    std::unique_ptr<host::Plugin> plugin;
};
} // namespace

TEST (AudioThru, IsVeyrantUnderItsOwnNameAndClassIDs)
{
    const auto veyrant = classesOf (builtModule());
    const auto thru = classesOf (audioThruModule());
    ASSERT_EQ (thru.size(), 2u);
    ASSERT_EQ (veyrant.size(), 2u);

    PFactoryInfo vendor;
    ASSERT_EQ (audioThruModule().factory()->getFactoryInfo (&vendor), kResultOk);
    EXPECT_STREQ (vendor.vendor, "Tolvane");

    for (size_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (thru[i].category);
        EXPECT_STREQ (thru[i].name, veyrant::facts::audioThruName);
        EXPECT_STREQ (thru[i].category, veyrant[i].category);
        EXPECT_STREQ (thru[i].subCategories, veyrant[i].subCategories);
        EXPECT_STREQ (thru[i].vendor, veyrant[i].vendor);
        EXPECT_STREQ (thru[i].version, veyrant[i].version);
        EXPECT_STREQ (thru[i].sdkVersion, veyrant[i].sdkVersion);
        EXPECT_EQ (thru[i].classFlags, veyrant[i].classFlags);
        EXPECT_EQ (thru[i].cardinality, veyrant[i].cardinality);

        // The framework's words, then the manufacturer's code, then the companion's own code.
        const auto ours = FUID::fromTUID (thru[i].cid);
        const auto theirs = FUID::fromTUID (veyrant[i].cid);
        EXPECT_EQ (ours.getLong1(), theirs.getLong1());
        EXPECT_EQ (ours.getLong2(), theirs.getLong2());
        EXPECT_EQ (ours.getLong3(), theirs.getLong3());
        EXPECT_EQ (ours.getLong4(), veyrant::facts::audioThruPluginCode);
        EXPECT_NE (ours, theirs);
    }

    // A host that finds Veyrant's IDs in a project opens Veyrant, and never the companion.
    auto* factory = audioThruModule().factory();
    FUnknown* made = nullptr;
    EXPECT_NE (factory->createInstance (veyrant[0].cid, IComponent::iid, (void**) &made), kResultOk);
    EXPECT_EQ (made, nullptr);
}

TEST_F (AudioThruTest, HasAStereoInputAndOutputOnByDefaultBesideVeyrantsEventBuses)
{
    auto* component = plugin->component();
    for (const auto& [direction, name] : { std::pair { kInput, "Input" }, std::pair { kOutput, "Output" } })
    {
        SCOPED_TRACE (name);
        ASSERT_EQ (component->getBusCount (kAudio, direction), 1);
        BusInfo bus;
        ASSERT_EQ (component->getBusInfo (kAudio, direction, 0, bus), kResultOk);
        EXPECT_EQ (narrow (bus.name), name);
        EXPECT_EQ (bus.channelCount, 2);
        EXPECT_EQ (bus.busType, kMain);
        EXPECT_TRUE ((bus.flags & BusInfo::kDefaultActive) != 0);

        SpeakerArrangement arrangement = 0;
        ASSERT_EQ (plugin->processor()->getBusArrangement (direction, 0, arrangement), kResultOk);
        EXPECT_EQ (arrangement, SpeakerArr::kStereo);

        ASSERT_EQ (component->getBusCount (kEvent, direction), 1);
        ASSERT_EQ (component->getBusInfo (kEvent, direction, 0, bus), kResultOk);
        EXPECT_EQ (narrow (bus.name), direction == kInput ? "MIDI Input" : "MIDI Output");
        EXPECT_EQ (bus.channelCount, 16);
    }

    EXPECT_EQ (plugin->processor()->getLatencySamples(), 0u);
    EXPECT_EQ (plugin->processor()->getTailSamples(), kNoTail);
    EXPECT_EQ (plugin->processor()->canProcessSampleSize (kSample32), kResultTrue);
}

TEST_F (AudioThruTest, TakesStereoMonoOrNoAudioWithAsManyChannelsOutAsInAndNothingElse)
{
    auto* processor = plugin->processor();
    ASSERT_TRUE (plugin->setProcessing (false));
    ASSERT_TRUE (plugin->setActive (false));

    struct Case
    {
        SpeakerArrangement in, out;
        bool taken;
    };
    const Case cases[] {
        { SpeakerArr::kMono, SpeakerArr::kMono, true },
        { SpeakerArr::kEmpty, SpeakerArr::kEmpty, true },
        { SpeakerArr::kStereo, SpeakerArr::kStereo, true },
        { SpeakerArr::kStereo, SpeakerArr::kMono, false },
        { SpeakerArr::kMono, SpeakerArr::kStereo, false },
        { SpeakerArr::kStereo, SpeakerArr::kEmpty, false },
        { SpeakerArr::kEmpty, SpeakerArr::kStereo, false },
        { SpeakerArr::k51, SpeakerArr::k51, false },
        { SpeakerArr::kStereoSurround, SpeakerArr::kStereoSurround, false },
    };

    // A refused proposal leaves the buses on the nearest arrangement the plug-in takes, for the host
    // to read back; a bus proposed empty reports the arrangement it last carried audio in.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (SpeakerArr::getChannelCount (c.in)) + " in, " +
                      std::to_string (SpeakerArr::getChannelCount (c.out)) + " out");
        auto in = c.in, out = c.out;
        EXPECT_EQ (processor->setBusArrangements (&in, 1, &out, 1) == kResultTrue, c.taken);

        SpeakerArrangement nowIn = 0, nowOut = 0;
        ASSERT_EQ (processor->getBusArrangement (kInput, 0, nowIn), kResultTrue);
        ASSERT_EQ (processor->getBusArrangement (kOutput, 0, nowOut), kResultTrue);
        EXPECT_EQ (nowIn, nowOut);
        EXPECT_TRUE (nowIn == SpeakerArr::kStereo || nowIn == SpeakerArr::kMono) << nowIn;
        if (c.taken && c.in != SpeakerArr::kEmpty)
            EXPECT_EQ (nowIn, c.in);
    }

    // Only one bus each way, whatever it carries.
    SpeakerArrangement two[] { SpeakerArr::kStereo, SpeakerArr::kStereo };
    EXPECT_NE (processor->setBusArrangements (two, 2, two, 2), kResultTrue);
    EXPECT_NE (processor->setBusArrangements (nullptr, 0, nullptr, 0), kResultTrue);
}

// Random audio through stereo, mono and no audio, in place and apart, in blocks of many sizes, with
// notes, Transpose points inside blocks and bypass toggles: every sample leaves as it came, and the
// MIDI is Veyrant's.
TEST (AudioThru, PassesAudioBitForBitAndTheMidiAsVeyrantDoes)
{
    std::mt19937 rng (20261215);
    for (const int channels : { 2, 1, 0 })
    {
        for (const bool inPlace : { false, true })
        {
            SCOPED_TRACE (std::to_string (channels) + " channels" + (inPlace ? ", in place" : ""));
            auto thru = newAudioThruInstance (false);
            auto veyrant = newInstance (false);
            ASSERT_TRUE (thru && veyrant);
            ASSERT_TRUE (thru->setMainAudioChannels (channels));
            ASSERT_TRUE (thru->start() && veyrant->start());

            auto bypassed = false;
            for (int block = 0; block < 60; ++block)
            {
                const auto numSamples = std::vector<int> { 1, 7, 64, 256, 512, 1000, 1024 }[(size_t) (block % 7)];
                std::vector<host::MidiEvent> midi;
                for (int key = 40 + block % 5; key < 100; key += 9)
                    midi.push_back (block % 2 == 0 ? noteOn (block % 3, key, 90, (key * 7) % numSamples)
                                                   : noteOff (block % 3, key, 0, (key * 7) % numSamples));
                std::sort (midi.begin(), midi.end(), [] (auto& a, auto& b) { return a.sampleOffset < b.sampleOffset; });

                std::vector<host::ParamPoint> points;
                if (block % 3 == 0)
                    points = { transposeTo (block % 49 - 24, numSamples / 3),
                               transposeTo (-block % 25, numSamples / 2) };
                if (block % 11 == 5)
                {
                    bypassed = ! bypassed;
                    points.push_back (bypass (bypassed, numSamples / 4));
                }

                host::AudioBlock audio { randomAudio (rng, channels, numSamples), {}, inPlace };
                const auto sent = audio.in;
                const auto thruMidi = thru->process (numSamples, midi, points, audio);
                ASSERT_EQ (thru->lastProcessResult(), kResultOk);
                ASSERT_TRUE (sameBits (sent, audio.out)) << "in block " << block << " of " << numSamples;
                ASSERT_EQ (thruMidi, veyrant->process (numSamples, midi, points)) << "in block " << block;
            }
        }
    }
}

TEST (AudioThru, SavesVeyrantsStateAndRestoresEitherOnesTranspose)
{
    auto thru = newAudioThruInstance();
    auto veyrant = newInstance();
    ASSERT_TRUE (thru && veyrant);

    thru->process (64, {}, { transposeTo (-7) });
    veyrant->process (64, {}, { transposeTo (-7) });
    const auto saved = thru->getState();
    EXPECT_EQ (saved, veyrant->getState());

    auto reopened = newAudioThruInstance();
    ASSERT_TRUE (reopened->setState (saved));
    EXPECT_EQ (std::lround (shownTranspose (*reopened)), -7);
    EXPECT_EQ (reopened->process (64, { noteOn (0, 60) }), (std::vector { noteOn (0, 53) }));

    // A project that had Veyrant keeps its value when the companion takes its place, and back.
    veyrant->process (64, {}, { transposeTo (5) });
    ASSERT_TRUE (reopened->setState (veyrant->getState()));
    EXPECT_EQ (std::lround (shownTranspose (*reopened)), 5);
    auto back = newInstance();
    ASSERT_TRUE (back->setState (reopened->getState()));
    EXPECT_EQ (std::lround (shownTranspose (*back)), 5);
}

// Now and then a host calls a plug-in that has audio buses without any; the framework refuses such a
// call from WaveLab (only there, so on Windows this program runs once more named like WaveLab). The
// Transpose change that came with it still takes effect, and later calls never replay it.
TEST (AudioThru, ACallWithoutAudioBusesKeepsItsParameterChangeAndNoLaterCallReplaysIt)
{
    auto thru = newAudioThruInstance();
    ASSERT_NE (thru, nullptr);

    host::AudioBlock none;
    none.withoutBuses = true;
    EXPECT_TRUE (thru->process (512, {}, { transposeTo (-5, 100) }, none).empty());
    EXPECT_EQ (thru->lastProcessResult(), runsAsWaveLab() ? kResultFalse : kResultOk);

    EXPECT_EQ (thru->process (512, { noteOn (0, 60, 100, 0), noteOn (0, 62, 100, 200) }),
               (std::vector { noteOn (0, 55, 100, 0), noteOn (0, 57, 100, 200) }));
    EXPECT_EQ (thru->lastProcessResult(), kResultOk);
}
