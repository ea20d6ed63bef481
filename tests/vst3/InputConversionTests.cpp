// The host's events as the plug-in receives them: the framework's client turns each block's event
// list into a MidiBuffer, and that buffer must be byte for byte the one MidiBuffer::addEvent builds
// from the list (by sample position, and in arrival order among events at one position), however
// the host ordered the list. Controllers that the host sends as changes of the parameters that the
// plug-in maps to MIDI go in first, each point added in the order the client reads them. Bypassed,
// the plug-in hands every one of these events back as it came, so the host sees that buffer.
#include "HostFixture.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <random>

using veyrant::host::MidiEvent;
using veyrant::host::ParamPoint;
using namespace veyrant::test;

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

// Points on the parameters the plug-in maps to controllers 0-127, channel pressure (128) and pitch
// bend (129), each queue in time order as hosts send them.
std::vector<ParamPoint> randomControllerPoints (const RandomList& list)
{
    std::mt19937 random (list.seed + 1000);
    std::vector<ParamPoint> points;
    for (int i = 0; i < list.numEvents / 3; ++i)
    {
        const auto channel = (int) (random() % 16);
        const auto number = (int) (random() % 4 == 0 ? 128 + random() % 2 : random() % 120);
        points.push_back ({ 0x6D636D00u + (Steinberg::Vst::ParamID) (130 * channel + number),
                            (int) (random() % (unsigned) list.numPositions),
                            (double) (random() % 10001) / 10000.0 });
    }
    std::stable_sort (
        points.begin(), points.end(), [] (const auto& a, const auto& b) { return a.sampleOffset < b.sampleOffset; });
    return points;
}

// The controller message the client makes of a point, as it always has.
juce::MidiMessage controllerMessage (const ParamPoint& point)
{
    const auto index = (int) (point.id - 0x6D636D00u);
    const auto channel = index / 130 + 1;
    const auto number = index % 130;
    if (number == 128)
        return juce::MidiMessage::channelPressureChange (channel, juce::jlimit (0, 127, (int) (point.value * 128.0)));
    if (number == 129)
        return juce::MidiMessage::pitchWheel (channel, juce::jlimit (0, 0x3fff, (int) (point.value * 0x4000)));
    return juce::MidiMessage::controllerEvent (channel, number, juce::jlimit (0, 127, (int) (point.value * 128.0)));
}

std::vector<MidiEvent> asAddEventBuildsIt (const std::vector<MidiEvent>& events,
                                           const std::vector<ParamPoint>& points = {})
{
    juce::MidiBuffer buffer;

    // The client reads the points queue by queue, in the order the queues were first named.
    std::vector<Steinberg::Vst::ParamID> queues;
    for (const auto& point : points)
        if (std::find (queues.begin(), queues.end(), point.id) == queues.end())
            queues.push_back (point.id);
    for (const auto id : queues)
        for (const auto& point : points)
            if (point.id == id)
                buffer.addEvent (controllerMessage (point), point.sampleOffset);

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

    play ({}, { bypass (true) });
    const auto out = plugin->process (64, in);
    ASSERT_EQ (out.size(), expected.size());
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ (out[i], expected[i]) << "event " << i;
}

TEST_P (InputConversion, MergesTheControllerParametersAsAddEventDid)
{
    const auto in = randomList (GetParam());
    const auto points = randomControllerPoints (GetParam());
    const auto expected = asAddEventBuildsIt (in, points);
    ASSERT_EQ (expected.size(), in.size() + points.size());

    play ({}, { bypass (true) });
    const auto out = plugin->process (64, in, points);
    ASSERT_EQ (out.size(), std::min (expected.size(), (size_t) 2048));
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
                          [] (const auto& list) { return "list" + std::to_string (list.index); });
} // namespace
