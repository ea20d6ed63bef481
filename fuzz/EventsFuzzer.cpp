// Runs arbitrary event bytes, sizes and sample positions through processBlock, a few blocks per
// input with the parameter moved between them.
//
// Events arrive either through MidiBuffer::addEvent, as the framework's clients build a block, or
// written straight into the buffer's storage, which keeps sizes that do not fit the status byte.
// An input that starts with 0xf0 first plays a SysEx of 65,472 to 65,535 bytes (the largest a
// MidiBuffer holds, whose entries once wrapped their size) between two notes.
// Whatever arrives, the output is the input with some note events left out and the note numbers of
// the others changed (a note-on to its key plus the parameter), in order and in place.
#include <juce_audio_processors/juce_audio_processors.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <vector>

namespace
{
struct Event
{
    int position = 0;
    std::vector<std::uint8_t> bytes;
};

[[noreturn]] void broken (const char* what, const std::vector<Event>& in, const std::vector<Event>& out)
{
    std::cerr << "invariant broken: " << what << "\n";
    for (const auto* list : { &in, &out })
    {
        std::cerr << (list == &in ? "in:\n" : "out:\n");
        for (const auto& e : *list)
        {
            std::cerr << "  @" << e.position << ":";
            for (const auto b : e.bytes)
                std::cerr << " " << std::hex << (int) b << std::dec;
            std::cerr << "\n";
        }
    }
    std::abort();
}

bool isNote (const std::vector<std::uint8_t>& b)
{
    return b.size() == 3 && ((b[0] & 0xf0) == 0x80 || (b[0] & 0xf0) == 0x90) && b[1] < 128;
}

std::vector<Event> eventsOf (const juce::MidiBuffer& midi)
{
    std::vector<Event> events;
    for (const auto m : midi)
        events.push_back ({ m.samplePosition, { m.data, m.data + m.numBytes } });
    return events;
}

// Could `out` be what the plug-in made of `in`?
bool madeFrom (const Event& in, const Event& out, int transpose)
{
    if (in.position != out.position || in.bytes.size() != out.bytes.size())
        return false;
    if (! isNote (in.bytes))
        return in.bytes == out.bytes;
    if (! isNote (out.bytes) || in.bytes[0] != out.bytes[0] || in.bytes[2] != out.bytes[2])
        return false;

    const auto isNoteOn = (in.bytes[0] & 0xf0) == 0x90 && in.bytes[2] != 0;
    return ! isNoteOn || out.bytes[1] == in.bytes[1] + transpose;
}

void check (const std::vector<Event>& in, const std::vector<Event>& out, int transpose)
{
    size_t next = 0;
    for (const auto& o : out)
    {
        while (next < in.size() && ! madeFrom (in[next], o, transpose))
        {
            if (! isNote (in[next].bytes))
                broken ("an event that is no note vanished or moved", in, out);
            ++next;
        }

        if (next == in.size())
            broken ("an output event is no input event in its place", in, out);
        ++next;
    }

    for (; next < in.size(); ++next)
        if (! isNote (in[next].bytes))
            broken ("an event that is no note vanished at the end", in, out);
}

// Appends an event to the buffer's storage as the framework lays it out, whatever its size.
void writeRaw (juce::MidiBuffer& midi, int position, const std::vector<std::uint8_t>& bytes)
{
    const auto start = midi.data.size();
    midi.data.insertMultiple (start, 0, (int) (sizeof (std::int32_t) + sizeof (std::uint16_t) + bytes.size()));
    auto* d = midi.data.begin() + start;
    juce::writeUnaligned<std::int32_t> (d, position);
    juce::writeUnaligned<std::uint16_t> (d + sizeof (std::int32_t), (std::uint16_t) bytes.size());
    if (! bytes.empty())
        std::memcpy (d + sizeof (std::int32_t) + sizeof (std::uint16_t), bytes.data(), bytes.size());
}

struct Fixture
{
    juce::ScopedJuceInitialiser_GUI framework;
    std::unique_ptr<juce::AudioProcessor> processor { createPluginFilter() };
};
} // namespace

// libFuzzer's entry point, called once per input.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    static Fixture f;
    auto& processor = *f.processor;
    auto& parameter = *processor.getParameters()[0];
    auto& transpose = dynamic_cast<juce::AudioParameterInt&> (parameter);

    processor.prepareToPlay (48000.0, 4096);
    parameter.setValueNotifyingHost (0.75f);

    if (size >= 3 && data[0] == 0xf0)
    {
        std::vector<std::uint8_t> sysex ((size_t) (65'472 + data[1] % 64), (std::uint8_t) (data[2] & 0x7f));
        sysex.front() = 0xf0;
        sysex.back() = 0xf7;

        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        midi.addEvent (sysex.data(), (int) sysex.size(), 1);
        midi.addEvent (juce::MidiMessage::noteOff (1, 60), 2);

        const auto in = eventsOf (midi);
        juce::AudioBuffer<float> audio (0, 64);
        processor.processBlock (audio, midi);
        const auto out = eventsOf (midi);
        if (out.size() != 3 || out[1].bytes != sysex)
            broken ("a SysEx the buffer holds did not pass whole between two notes", in, out);
        check (in, out, transpose.get());

        data += 3;
        size -= 3;
    }

    FuzzedDataProvider input (data, size);

    for (int block = 0; block < 8 && input.remaining_bytes() > 0; ++block)
    {
        if (input.ConsumeBool())
            parameter.setValueNotifyingHost (input.ConsumeProbability<float>());

        const auto raw = input.ConsumeBool();
        const auto numSamples = input.ConsumeIntegralInRange (1, 4096);
        const auto numEvents = input.ConsumeIntegralInRange (0, 96);

        juce::MidiBuffer midi;
        auto position = (int) input.ConsumeIntegral<std::int16_t>();

        for (int i = 0; i < numEvents && input.remaining_bytes() > 0; ++i)
        {
            const auto numBytes = input.ConsumeBool() ? 3 : input.ConsumeIntegralInRange (0, 300);
            const auto bytes = input.ConsumeBytes<std::uint8_t> ((size_t) numBytes);

            if (raw)
            {
                // Written in time order, as every buffer the framework builds is.
                position += input.ConsumeIntegralInRange (0, 3) == 0 ? input.ConsumeIntegralInRange (0, 1 << 20) : 0;
                writeRaw (midi, position, bytes);
            }
            else if (! bytes.empty())
            {
                midi.addEvent (bytes.data(), (int) bytes.size(), input.ConsumeIntegral<int>());
            }
        }

        const auto in = eventsOf (midi);
        const auto semitones = transpose.get();
        juce::AudioBuffer<float> audio (0, numSamples);
        processor.processBlock (audio, midi);
        check (in, eventsOf (midi), semitones);
    }

    return 0;
}
