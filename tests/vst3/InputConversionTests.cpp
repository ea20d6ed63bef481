// The host's events as the plug-in receives them: the framework's client turns each block's event
// list into a MidiBuffer, and that buffer must be byte for byte the one MidiBuffer::addEvent builds
// from the list (by sample position, and in arrival order among events at one position), however
// the host ordered the list. Bypassed, the plug-in hands every one of these events back as it came,
// so the host sees that buffer.
#include "HostFixture.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <random>

using veyrant::host::MidiEvent;
using veyrant::host::Plugin;
using veyrant::test::HostTest;

namespace
{
enum class Order
{
    sorted,
    shuffled,
    reversed
};

struct RandomList
{
    const char* name;
    unsigned seed;
    int numEvents;
    int numPositions; // few positions give many events at one position
    Order order;
};

void PrintTo (const RandomList& list, std::ostream* os)
{
    *os << list.name;
}

// Events of every kind a host sends. Keys and channels spread wide, so that no key is held the 32
// times that would make the note memory swallow a note.
std::vector<MidiEvent> randomList (const RandomList& list)
{
    std::mt19937 random (list.seed);
    const auto below = [&] (int n) { return (int) (random() % (unsigned) n); };

    std::vector<MidiEvent> events;
    for (int i = 0; i < list.numEvents; ++i)
    {
        const auto position = below (list.numPositions);
        const auto channel = (std::uint8_t) below (16);
        const auto data = [&] { return (std::uint8_t) below (128); };

        switch (below (7))
        {
            case 0:
                events.push_back (
                    { position, { (std::uint8_t) (0x90 | channel), data(), (std::uint8_t) (1 + below (127)) } });
                break;
            case 1:
                events.push_back ({ position, { (std::uint8_t) (0x80 | channel), data(), data() } });
                break;
            case 2:
                events.push_back ({ position, { (std::uint8_t) (0xa0 | channel), data(), data() } });
                break;
            case 3:
                events.push_back (
                    { position, { (std::uint8_t) (0xb0 | channel), (std::uint8_t) below (120), data() } });
                break;
            case 4:
                events.push_back ({ position, { (std::uint8_t) (0xe0 | channel), data(), data() } });
                break;
            case 5:
                events.push_back ({ position, { (std::uint8_t) (0xc0 | channel), data() } });
                break;
            default:
            {
                std::vector<std::uint8_t> sysex { 0xf0 };
                for (int n = below (below (10) == 0 ? 3000 : 40); n > 0; --n)
                    sysex.push_back (data());
                sysex.push_back (0xf7);
                events.push_back ({ position, sysex });
            }
        }
    }

    if (list.order == Order::sorted)
        std::stable_sort (events.begin(),
                          events.end(),
                          [] (const auto& a, const auto& b) { return a.sampleOffset < b.sampleOffset; });
    else if (list.order == Order::reversed)
        std::stable_sort (events.begin(),
                          events.end(),
                          [] (const auto& a, const auto& b) { return a.sampleOffset > b.sampleOffset; });
    return events;
}

std::vector<MidiEvent> asAddEventBuildsIt (const std::vector<MidiEvent>& events)
{
    juce::MidiBuffer buffer;
    for (const auto& e : events)
        buffer.addEvent (e.bytes.data(), (int) e.bytes.size(), e.sampleOffset);

    std::vector<MidiEvent> result;
    for (const auto m : buffer)
        result.push_back ({ m.samplePosition, { m.data, m.data + m.numBytes } });
    return result;
}

class InputConversion : public HostTest, public testing::WithParamInterface<RandomList>
{
};

TEST_P (InputConversion, GivesExactlyTheBufferThatAddEventBuilds)
{
    const auto in = randomList (GetParam());
    const auto expected = asAddEventBuildsIt (in);
    ASSERT_EQ (expected.size(), in.size());

    play ({}, { { Plugin::bypassId, 0, 1.0 } });
    const auto out = plugin->process (64, in);
    ASSERT_EQ (out.size(), expected.size());
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ (out[i], expected[i]) << "event " << i;
}

INSTANTIATE_TEST_SUITE_P (RandomLists,
                          InputConversion,
                          testing::Values (RandomList { "sorted", 1, 2000, 64, Order::sorted },
                                           RandomList { "sorted, all at one position", 2, 2000, 1, Order::sorted },
                                           RandomList { "shuffled", 3, 2000, 64, Order::shuffled },
                                           RandomList { "shuffled over few positions", 4, 1500, 3, Order::shuffled },
                                           RandomList { "reversed", 5, 1000, 512, Order::reversed },
                                           RandomList { "a few events", 6, 5, 4, Order::shuffled }),
                          [] (const auto& info) { return "list" + std::to_string (info.index); });
} // namespace
