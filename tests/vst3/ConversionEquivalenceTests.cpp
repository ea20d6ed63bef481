// What a host gets back from the built bundle must be what it got before the framework's client
// stopped making a MidiMessage of every event on the way in and on the way out: the events the
// client hands the host, field by field and byte for byte, against the same blocks played through
// the processor in this program with both conversions made the old way, through MidiMessage (the
// framework's code before the change, kept below as the reference). The blocks come from the
// soak's performance and from the event fuzzer's corpus read as VST 3 events of every kind, with
// any channel, pitch, value, size and framing.
#include "HostFixture.h"
#include "NotePerformance.h"
#include "Vst3Call.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace Steinberg;
using Vst::Event;

//==============================================================================
// The reference: the client's conversions as they were, a MidiMessage for every event.
namespace before
{
int16 safeChannel (int channel)
{
    return (int16) juce::jlimit (0, 15, channel - 1);
}
int safeChannel (int16 channel)
{
    return juce::jlimit (1, 16, channel + 1);
}
int16 safeNote (int note)
{
    return (int16) juce::jlimit (0, 127, note);
}
int safeNote (int16 note)
{
    return juce::jlimit (0, 127, (int) note);
}
float normalise (int value)
{
    return juce::jlimit (0.0f, 1.0f, (float) value / 127.0f);
}
int denormalise (float value)
{
    return juce::roundToInt (juce::jlimit (0.0f, 127.0f, value * 127.0f));
}

std::optional<juce::MidiMessage> toMidiMessage (const Event& e)
{
    switch (e.type)
    {
        case Event::kNoteOnEvent:
            return juce::MidiMessage::noteOn (
                safeChannel (e.noteOn.channel), safeNote (e.noteOn.pitch), (uint8) denormalise (e.noteOn.velocity));
        case Event::kNoteOffEvent:
            return juce::MidiMessage::noteOff (
                safeChannel (e.noteOff.channel), safeNote (e.noteOff.pitch), (uint8) denormalise (e.noteOff.velocity));
        case Event::kPolyPressureEvent:
            return juce::MidiMessage::aftertouchChange (safeChannel (e.polyPressure.channel),
                                                        safeNote (e.polyPressure.pitch),
                                                        (uint8) denormalise (e.polyPressure.pressure));
        case Event::kDataEvent:
            if (e.data.type != Vst::DataEvent::kMidiSysEx || e.data.size < 2 || e.data.bytes[0] != 0xf0 ||
                e.data.bytes[e.data.size - 1] != 0xf7)
                return {};
            return juce::MidiMessage::createSysExMessage (e.data.bytes + 1, (int) e.data.size - 2);
        case Event::kLegacyMIDICCOutEvent:
        {
            const auto& cc = e.midiCCOut;
            const auto channel = safeChannel (int16 (cc.channel));
            if (cc.controlNumber <= 127)
                return juce::MidiMessage::controllerEvent (
                    channel, safeNote (int16 (cc.controlNumber)), safeNote (int16 (cc.value)));
            switch (cc.controlNumber)
            {
                case Vst::kAfterTouch:
                    return juce::MidiMessage::channelPressureChange (channel, safeNote (int16 (cc.value)));
                case Vst::kPitchBend:
                    return juce::MidiMessage::pitchWheel (channel, (cc.value & 0x7f) | ((cc.value2 & 0x7f) << 7));
                case Vst::kCtrlProgramChange:
                    return juce::MidiMessage::programChange (channel, safeNote (int16 (cc.value)));
                case Vst::kCtrlQuarterFrame:
                    return juce::MidiMessage::quarterFrame (channel, safeNote (int16 (cc.value)));
                case Vst::kCtrlPolyPressure:
                    return juce::MidiMessage::aftertouchChange (
                        channel, safeNote (int16 (cc.value)), safeNote (int16 (cc.value2)));
                default:
                    return {};
            }
        }
        default:
            return {};
    }
}

Event legacy (int channel, int controlNumber, int value, int value2 = 0)
{
    Event e {};
    e.type = Event::kLegacyMIDICCOutEvent;
    e.midiCCOut.channel = int8 (safeChannel (channel));
    e.midiCCOut.controlNumber = uint8 (juce::jlimit (0, 255, controlNumber));
    e.midiCCOut.value = int8 (safeNote (value));
    e.midiCCOut.value2 = int8 (safeNote (value2));
    return e;
}

std::optional<Event> toVstEvent (const juce::MidiMessageMetadata& metadata)
{
    const auto msg = metadata.getMessage();
    std::optional<Event> e;

    if (msg.isNoteOn())
    {
        e.emplace();
        e->type = Event::kNoteOnEvent;
        e->noteOn.channel = safeChannel (msg.getChannel());
        e->noteOn.pitch = safeNote (msg.getNoteNumber());
        e->noteOn.velocity = normalise (msg.getVelocity());
        e->noteOn.noteId = -1;
    }
    else if (msg.isNoteOff())
    {
        e.emplace();
        e->type = Event::kNoteOffEvent;
        e->noteOff.channel = safeChannel (msg.getChannel());
        e->noteOff.pitch = safeNote (msg.getNoteNumber());
        e->noteOff.velocity = normalise (msg.getVelocity());
        e->noteOff.noteId = -1;
    }
    else if (msg.isSysEx())
    {
        e.emplace();
        e->type = Event::kDataEvent;
        e->data.bytes = metadata.data;
        e->data.size = (uint32) msg.getRawDataSize();
        e->data.type = Vst::DataEvent::kMidiSysEx;
    }
    else if (msg.isChannelPressure())
        e = legacy (msg.getChannel(), Vst::kAfterTouch, msg.getChannelPressureValue());
    else if (msg.isPitchWheel())
        e = legacy (msg.getChannel(), Vst::kPitchBend, msg.getRawData()[1], msg.getRawData()[2]);
    else if (msg.isProgramChange())
        e = legacy (msg.getChannel(), Vst::kCtrlProgramChange, msg.getProgramChangeNumber());
    else if (msg.isController())
        e = legacy (msg.getChannel(), msg.getControllerNumber(), msg.getControllerValue());
    else if (msg.isQuarterFrame())
        e = legacy (msg.getChannel(), Vst::kCtrlQuarterFrame, msg.getQuarterFrameValue());
    else if (msg.isAftertouch())
        e = legacy (msg.getChannel(), Vst::kCtrlPolyPressure, msg.getNoteNumber(), msg.getAfterTouchValue());

    if (e)
    {
        e->busIndex = 0;
        e->sampleOffset = metadata.samplePosition;
    }
    return e;
}
} // namespace before

// Every field a host can read of an event, floats to the bit and a sysex by its bytes.
std::string describe (const Event& e)
{
    char text[256];
    const auto head = std::snprintf (text,
                                     sizeof (text),
                                     "bus %d at %d ppq %a flags %u type %u: ",
                                     (int) e.busIndex,
                                     (int) e.sampleOffset,
                                     e.ppqPosition,
                                     (unsigned) e.flags,
                                     (unsigned) e.type);
    std::string s (text, (size_t) head);
    switch (e.type)
    {
        case Event::kNoteOnEvent:
            std::snprintf (text,
                           sizeof (text),
                           "note-on %d %d tuning %a velocity %a length %d id %d",
                           e.noteOn.channel,
                           e.noteOn.pitch,
                           e.noteOn.tuning,
                           e.noteOn.velocity,
                           (int) e.noteOn.length,
                           (int) e.noteOn.noteId);
            return s + text;
        case Event::kNoteOffEvent:
            std::snprintf (text,
                           sizeof (text),
                           "note-off %d %d velocity %a id %d tuning %a",
                           e.noteOff.channel,
                           e.noteOff.pitch,
                           e.noteOff.velocity,
                           (int) e.noteOff.noteId,
                           e.noteOff.tuning);
            return s + text;
        case Event::kDataEvent:
        {
            s += "data type " + std::to_string (e.data.type) + " size " + std::to_string (e.data.size) + ":";
            for (uint32 i = 0; i < e.data.size; ++i)
            {
                std::snprintf (text, sizeof (text), " %02x", e.data.bytes[i]);
                s += text;
            }
            return s;
        }
        case Event::kLegacyMIDICCOutEvent:
            std::snprintf (text,
                           sizeof (text),
                           "legacy %u channel %d values %d %d",
                           (unsigned) e.midiCCOut.controlNumber,
                           e.midiCCOut.channel,
                           e.midiCCOut.value,
                           e.midiCCOut.value2);
            return s + text;
        default:
            return s + "(a kind the plug-in never sends)";
    }
}

//==============================================================================
// A block of a host's events, with the bytes of its data events. A block moves and is copied as
// the lists of blocks grow, so its data events are pointed at their bytes only when it is played.
class HostBlock
{
public:
    void add (Event e, std::vector<uint8> bytes = {})
    {
        if (e.type == Event::kDataEvent)
        {
            e.data.size = (uint32) bytes.size();
            data.push_back (std::move (bytes));
        }
        events.push_back (e);
    }

    std::vector<Event> toPlay() const
    {
        auto result = events;
        auto next = data.begin();
        for (auto& e : result)
            if (e.type == Event::kDataEvent)
                e.data.bytes = (next++)->data();
        return result;
    }

private:
    std::vector<Event> events;
    std::vector<std::vector<uint8>> data;
};

// The soak's performance: notes pressed and released across channels and keys, controllers,
// pitch bend, pressure of both kinds and sysex, in blocks of up to the 2,048 events a host takes.
std::vector<HostBlock> soakBlocks (std::uint64_t seed, int numBlocks)
{
    veyrant::test::Player player (seed);
    std::vector<HostBlock> blocks;
    player.beginRound (true);

    for (int b = 0; b < numBlocks; ++b)
    {
        auto& block = blocks.emplace_back();
        for (const auto& midi : player.block (512, player.eventCount()))
        {
            Event e;
            if (veyrant::host::toVstEvent (midi, e))
                block.add (e, e.type == Event::kDataEvent ? midi.bytes : std::vector<uint8> {});
        }
    }
    return blocks;
}

// Bytes read as VST 3 events: each kind a host can send and some it should not, with whatever
// channel, pitch, velocity (NaN, negative and past 1 among them), controller number, size and
// framing the bytes give, in any order of sample positions.
class EventReader
{
public:
    explicit EventReader (std::vector<uint8> bytesIn) : bytes (std::move (bytesIn)) {}

    bool atEnd() const { return next >= bytes.size(); }

    HostBlock block()
    {
        HostBlock block;
        const auto numEvents = byte() % 97;
        for (int i = 0; i < numEvents && ! atEnd(); ++i)
            addEvent (block);
        return block;
    }

private:
    int byte() { return next < bytes.size() ? bytes[next++] : 0; }
    int16 word() { return (int16) (byte() | (byte() << 8)); }

    float value()
    {
        switch (byte() % 8)
        {
            case 0:
                return std::nanf ("");
            case 1:
                return -(float) byte() / 64.0f;
            case 2:
                return 1.0f + (float) byte() / 16.0f;
            default:
                return (float) byte() / 255.0f;
        }
    }

    void addEvent (HostBlock& block)
    {
        Event e {};
        e.sampleOffset = byte() % 4 == 0 ? word() : byte() * 2;
        static constexpr std::array<uint16, 10> types {
            Event::kNoteOnEvent,         Event::kNoteOffEvent,         Event::kDataEvent,
            Event::kPolyPressureEvent,   Event::kLegacyMIDICCOutEvent, Event::kNoteExpressionValueEvent,
            Event::kChordEvent,          Event::kNoteOnEvent,          Event::kNoteOffEvent,
            Event::kLegacyMIDICCOutEvent
        };
        e.type = types[(size_t) byte() % types.size()];
        const auto wide = byte() % 5 == 0;
        const auto channel = wide ? word() : (int16) (byte() % 16);
        const auto pitch = wide ? word() : (int16) (byte() % 128);

        switch (e.type)
        {
            case Event::kNoteOnEvent:
                e.noteOn = { channel, pitch, 0.0f, value(), 0, -1 };
                break;
            case Event::kNoteOffEvent:
                e.noteOff = { channel, pitch, value(), -1, 0.0f };
                break;
            case Event::kPolyPressureEvent:
                e.polyPressure = { channel, pitch, value(), -1 };
                break;
            case Event::kLegacyMIDICCOutEvent:
            {
                static constexpr std::array<uint8, 6> numbers { Vst::kAfterTouch,        Vst::kPitchBend,
                                                                Vst::kCtrlProgramChange, Vst::kCtrlQuarterFrame,
                                                                Vst::kCtrlPolyPressure,  200 };
                const auto n = byte();
                e.midiCCOut.controlNumber = n % 3 == 0 ? numbers[(size_t) n % numbers.size()] : (uint8) (n % 128);
                e.midiCCOut.channel = (int8) (wide ? byte() : byte() % 16);
                e.midiCCOut.value = (int8) byte();
                e.midiCCOut.value2 = (int8) byte();
                break;
            }
            case Event::kDataEvent:
            {
                const auto shape = byte() % 8;
                std::vector<uint8> data ((size_t) (shape == 0   ? byte() % 2
                                                   : shape == 1 ? 65534 + byte() % 4
                                                                : byte() % 48));
                for (auto& b : data)
                    b = (uint8) (byte() % 128);
                if (! data.empty() && shape != 2)
                    data.front() = 0xf0;
                if (! data.empty() && shape != 3)
                    data.back() = 0xf7;
                if (data.size() > 4 && shape == 4)
                    data[data.size() / 2] = 0xf7;
                e.data.type = shape == 5 ? Vst::DataEvent::kMidiSysEx + 1 : Vst::DataEvent::kMidiSysEx;
                block.add (e, std::move (data));
                return;
            }
            default:
                break;
        }
        block.add (e);
    }

    std::vector<uint8> bytes;
    size_t next = 0;
};

std::vector<HostBlock> corpusBlocks()
{
    std::vector<HostBlock> blocks;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator (VEYRANT_EVENTS_CORPUS))
        files.push_back (entry.path());
    std::sort (files.begin(), files.end());

    for (const auto& file : files)
    {
        std::ifstream in (file, std::ios::binary);
        EventReader reader ({ std::istreambuf_iterator<char> (in), {} });
        while (! reader.atEnd())
            blocks.push_back (reader.block());
    }
    return blocks;
}

// The same bytes from a random source, for more blocks than the corpus holds.
std::vector<HostBlock> randomBlocks (unsigned seed, int numBlocks)
{
    std::mt19937 random (seed);
    std::vector<uint8> bytes ((size_t) numBlocks * 600);
    for (auto& b : bytes)
        b = (uint8) random();
    EventReader reader (std::move (bytes));
    std::vector<HostBlock> blocks;
    while (! reader.atEnd())
        blocks.push_back (reader.block());
    return blocks;
}

//==============================================================================
// Plays blocks through the built bundle as a host does and through this program's processor with
// the old conversions, and compares what comes back, block by block.
void expectSameHostOutput (const std::vector<HostBlock>& blocks, bool bypassed)
{
    constexpr int blockSamples = 512;
    const auto plugin = veyrant::test::newInstance (false);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->start (48000.0, blockSamples));
    veyrant::host::Vst3Call call (*plugin->processor(), blockSamples);
    call.setBypass (bypassed);

    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    processor->prepareToPlay (48000.0, blockSamples);
    juce::AudioBuffer<float> audio (0, blockSamples);
    juce::MidiBuffer midi;
    size_t compared = 0;

    for (size_t b = 0; b < blocks.size(); ++b)
    {
        const auto events = blocks[b].toPlay();
        ASSERT_EQ (call.run (events), kResultOk);

        midi.clear();
        for (const auto& e : events)
            if (const auto message = before::toMidiMessage (e))
                midi.addEvent (*message, e.sampleOffset);
        if (bypassed)
            processor->processBlockBypassed (audio, midi);
        else
            processor->processBlock (audio, midi);

        std::vector<std::string> expected, actual;
        for (const auto metadata : midi)
        {
            if (expected.size() == (size_t) veyrant::test::maxEventsPerBlock)
                break;
            if (const auto e = before::toVstEvent (metadata))
                expected.push_back (describe (*e));
        }
        for (const auto& e : call.output.events)
            actual.push_back (describe (e));

        ASSERT_EQ (actual.size(), expected.size()) << "block " << b;
        for (size_t i = 0; i < actual.size(); ++i)
            ASSERT_EQ (actual[i], expected[i]) << "block " << b << ", event " << i;
        compared += actual.size();
    }

    // A comparison of next to nothing would prove nothing.
    EXPECT_GT (compared, blocks.size());
}

class ConversionEquivalence : public testing::TestWithParam<bool>
{
};

TEST_P (ConversionEquivalence, OnTheSoaksPerformance)
{
    expectSameHostOutput (soakBlocks (7, 300), GetParam());
}

TEST_P (ConversionEquivalence, OnTheEventFuzzersCorpus)
{
    const auto blocks = corpusBlocks();
    ASSERT_FALSE (blocks.empty());
    expectSameHostOutput (blocks, GetParam());
}

TEST_P (ConversionEquivalence, OnRandomEventsOfEveryKind)
{
    expectSameHostOutput (randomBlocks (3, 400), GetParam());
}

INSTANTIATE_TEST_SUITE_P (ActiveAndBypassed,
                          ConversionEquivalence,
                          testing::Bool(),
                          [] (const auto& param) { return param.param ? "Bypassed" : "Active"; });
} // namespace
