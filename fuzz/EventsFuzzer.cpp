// Runs arbitrary event bytes, sizes and sample positions through the plug-in, a few blocks per
// input: through processBlock, with the parameter moved and the processor reset between blocks, or
// through the built bundle's IAudioProcessor::process, with "Transpose" and "Bypass" points inside
// blocks and processing switched off and on between them.
//
// Through processBlock, events arrive either through MidiBuffer::addEvent, as the framework's
// clients build a block, or written straight into the buffer's storage, which keeps sizes that do
// not fit the status byte. An input that starts with 0xf0 first plays a SysEx of 65,472 to 65,535
// bytes (the largest a MidiBuffer holds, whose entries once wrapped their size) between two notes.
// Whatever arrives, the output is the input with some note and key-pressure events left out, the
// keys of the others changed (a note-on to its key plus the parameter in force where it lies) and
// a key pressure perhaps repeated for other keys, in order and in place. After a reset, an empty
// block brings only note-offs, at sample 0, of notes that went out and were not yet ended; a block
// of events brings them first, ahead of everything (at its first event's sample where that lies
// before the block), never in the middle of the block where the client runs it in stretches.
#include "HostParameters.h"
#include "MidiEvents.h"
#include "ProcessorHarness.h"
#include "VstHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <utility>
#include <vector>

namespace
{
using veyrant::host::MidiEvent;
using namespace veyrant::test;

[[noreturn]] void broken (const char* what, const std::vector<MidiEvent>& in, const std::vector<MidiEvent>& out)
{
    std::cerr << "invariant broken: " << what << "\n";
    for (const auto* list : { &in, &out })
    {
        std::cerr << (list == &in ? "in:\n" : "out:\n");
        for (const auto& e : *list)
        {
            std::cerr << "  ";
            PrintTo (e, &std::cerr);
            std::cerr << "\n";
        }
    }
    std::abort();
}

// What the parameter is where an event lies: the transpose, or nothing while bypassed (notes then
// keep their keys, and a note-off the memory knows nothing of passes as it came).
using TransposeAt = std::function<std::optional<int> (int position)>;

// Could `out` be what the plug-in made of `in`?
bool madeFrom (const MidiEvent& in, const MidiEvent& out, const TransposeAt& transposeAt)
{
    if (in.sampleOffset != out.sampleOffset || in.bytes.size() != out.bytes.size())
        return false;
    if (isKeyPressure (in.bytes))
        return in.bytes[0] == out.bytes[0] && out.bytes[1] < 128 && in.bytes[2] == out.bytes[2];
    if (! isNote (in.bytes))
        return in.bytes == out.bytes;
    if (! isNote (out.bytes) || in.bytes[0] != out.bytes[0] || in.bytes[2] != out.bytes[2])
        return false;

    const auto transpose = transposeAt (in.sampleOffset);
    return ! isNoteOn (in.bytes) || out.bytes[1] == in.bytes[1] + transpose.value_or (0);
}

void check (const std::vector<MidiEvent>& in, const std::vector<MidiEvent>& out, const TransposeAt& transposeAt)
{
    size_t next = 0;
    for (const auto& o : out)
    {
        // A key pressure goes out once for each pitch its key sounds at.
        if (next > 0 && isKeyPressure (in[next - 1].bytes) && madeFrom (in[next - 1], o, transposeAt))
            continue;

        while (next < in.size() && ! madeFrom (in[next], o, transposeAt))
        {
            if (! isNote (in[next].bytes) && ! isKeyPressure (in[next].bytes))
                broken ("an event that is no note vanished or moved", in, out);
            ++next;
        }

        if (next == in.size())
            broken ("an output event is no input event in its place", in, out);
        ++next;
    }

    for (; next < in.size(); ++next)
        if (! isNote (in[next].bytes) && ! isKeyPressure (in[next].bytes))
            broken ("an event that is no note vanished at the end", in, out);
}

// Note-ons minus note-offs that went out, per channel and pitch, since the last channel-mode
// controller of their channel, which makes the plug-in forget them: what a reset owes. While
// bypassed, a note-off that the plug-in knows nothing of passes as it came, but only where no note
// it sent still sounds, so it ends nothing the plug-in owes a note-off (a note forgotten by a
// channel-mode controller, at most).
class Sounding
{
public:
    void add (const std::vector<MidiEvent>& out)
    {
        for (const auto& e : out)
        {
            if (clearsChannel (e.bytes))
                for (auto& [where, count] : counts)
                    if (where.first == (e.bytes[0] & 0x0f))
                        count = 0;

            if (isNote (e.bytes))
                if (auto& count = counts[{ e.bytes[0] & 0x0f, e.bytes[1] }]; isNoteOn (e.bytes) || count > 0)
                    count += isNoteOn (e.bytes) ? 1 : -1;
        }
    }

    // The empty blocks after a reset: note-offs of sounding notes at sample 0 only, as many as a
    // host takes of a block, until none is left.
    template <typename Process>
    void checkOwed (Process&& process)
    {
        for (;;)
        {
            const auto out = process();
            if (out.size() > (size_t) veyrant::facts::maxEventsPerBlock)
                broken ("a block after a reset sent more than a host takes of a block", {}, out);

            for (const auto& e : out)
            {
                if (e.sampleOffset != 0 || e.bytes.size() != 3 || (e.bytes[0] & 0xf0) != 0x80 || e.bytes[2] != 0)
                    broken ("an empty block after a reset sent something other than a note-off", {}, out);
                if (--counts[{ e.bytes[0] & 0x0f, e.bytes[1] }] < 0)
                    broken ("a reset ended a note that was not sounding", {}, out);
            }

            if (out.size() < (size_t) veyrant::facts::maxEventsPerBlock)
            {
                if (const auto again = process(); ! again.empty())
                    broken ("the note-offs a reset owes went out twice", {}, again);
                return;
            }
        }
    }

    // The first block of events after a reset: a note-off for each note sounding, by channel and
    // pitch, ahead of everything the block brings; all of them, since these blocks leave room.
    // Returns the rest, the block's own events.
    std::vector<MidiEvent> takeOwed (const std::vector<MidiEvent>& out)
    {
        std::vector<MidiEvent> owed;
        for (const auto& [where, count] : counts)
            for (int i = 0; i < count; ++i)
                owed.push_back (noteOff (where.first, where.second, 0));
        counts.clear();

        if (out.size() < owed.size())
            broken ("a block after a reset sent fewer note-offs than notes sounded", {}, out);

        const auto at = out.size() > owed.size() ? std::min (0, out[owed.size()].sampleOffset) : 0;
        for (size_t i = 0; i < owed.size(); ++i)
            if (out[i].bytes != owed[i].bytes || out[i].sampleOffset != at)
                broken ("the note-offs a reset owes did not come first, ahead of everything", {}, out);

        return { out.begin() + (std::ptrdiff_t) owed.size(), out.end() };
    }

private:
    std::map<std::pair<int, int>, int> counts;
};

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

juce::AudioProcessor& theProcessor()
{
    static Fixture f;
    return *f.processor;
}

// The built bundle, loaded as a host loads it.
struct Hosted
{
    std::unique_ptr<veyrant::host::Module> module;
    std::unique_ptr<veyrant::host::Plugin> plugin;

    Hosted()
    {
        std::string error;
        module = veyrant::host::Module::load (veyrant::host::defaultBundlePath(), error);
        if (module != nullptr)
            plugin = veyrant::host::Plugin::create (*module, error);
        if (plugin == nullptr || ! plugin->start (48000.0, 4096))
        {
            std::cerr << "cannot start the built bundle: " << error << "\n";
            std::abort();
        }
    }
};

// Each input starts with nothing held and Transpose at its default: what the last one left sounding
// ends here.
void startFresh (juce::AudioProcessor& processor)
{
    processor.prepareToPlay (48000.0, 4096);
    veyrant::test::setTranspose (processor, veyrant::facts::defaultTranspose);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> audio (0, 64);
    processor.processBlock (audio, midi);
}

void throughProcessBlock (FuzzedDataProvider& input)
{
    auto& processor = theProcessor();
    auto& transpose = veyrant::test::transposeParameter (processor);
    Sounding sounding;
    auto owedPending = false;

    startFresh (processor);

    for (int block = 0; block < 8 && input.remaining_bytes() > 0; ++block)
    {
        if (input.ConsumeBool())
            transpose.setValueNotifyingHost (input.ConsumeProbability<float>());

        // Now and then the host resets, deactivates or prepares the plug-in again.
        if (const auto reset = input.ConsumeIntegralInRange (0, 7); reset < 3)
        {
            if (reset == 0)
                processor.reset();
            else if (reset == 1)
                processor.releaseResources();
            processor.prepareToPlay (48000.0, 4096);

            // Either empty blocks take what is owed, or the next block does, ahead of its own.
            owedPending = input.ConsumeBool();
            if (! owedPending)
                sounding.checkOwed (
                    [&]
                    {
                        juce::MidiBuffer midi;
                        juce::AudioBuffer<float> audio (0, 64);
                        processor.processBlock (audio, midi);
                        return eventsOf (midi);
                    });
        }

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
        auto out = eventsOf (midi);
        if (std::exchange (owedPending, false))
            out = sounding.takeOwed (out);
        check (in, out, [semitones] (int) { return std::optional (semitones); });
        sounding.add (out);
    }
}

void throughTheBundle (FuzzedDataProvider& input)
{
    using veyrant::host::ParamPoint;
    using veyrant::host::Plugin;

    static Hosted h;
    auto& plugin = *h.plugin;

    // Each input starts where a host's stop and start leaves the plug-in: nothing held, +12, not
    // bypassed.
    plugin.setProcessing (false);
    plugin.setProcessing (true);
    auto semitones = veyrant::facts::defaultTranspose;
    plugin.process (64, {}, { transposeTo (semitones), bypass (false) });
    auto bypassed = 0;
    Sounding sounding;
    auto owedPending = false;

    for (int block = 0; block < 8 && input.remaining_bytes() > 0; ++block)
    {
        if (input.ConsumeIntegralInRange (0, 7) == 0)
        {
            plugin.setProcessing (false);
            if (input.ConsumeBool())
                plugin.setActive (false), plugin.setActive (true);
            plugin.setProcessing (true);

            // Either empty blocks take what is owed, or the next block does, ahead of its own.
            owedPending = input.ConsumeBool();
            if (! owedPending)
                sounding.checkOwed ([&] { return plugin.process (64, {}); });
        }

        const auto numSamples = input.ConsumeIntegralInRange (0, 4096);
        const auto last = std::max (0, numSamples - 1);

        // Points of "Transpose" and "Bypass", anywhere in the block and now and then past it.
        struct Point
        {
            int offset;
            int order;
            bool isBypass;
            int value;
        };
        std::vector<Point> points;
        for (int i = input.ConsumeIntegralInRange (0, 8); i > 0; --i)
        {
            const auto isBypass = input.ConsumeIntegralInRange (0, 3) == 0;
            points.push_back ({ input.ConsumeIntegralInRange (0, numSamples + 8),
                                (int) points.size(),
                                isBypass,
                                isBypass ? (int) input.ConsumeBool()
                                         : input.ConsumeIntegralInRange (veyrant::facts::minTranspose,
                                                                         veyrant::facts::maxTranspose) });
        }

        std::vector<MidiEvent> midi;
        // Events anywhere in the block, and now and then before it, as hosts send them too.
        for (int i = input.ConsumeIntegralInRange (0, 96); i > 0 && input.remaining_bytes() > 0; --i)
        {
            const auto position =
                input.ConsumeIntegralInRange (input.ConsumeIntegralInRange (0, 7) == 0 ? -16 : 0, last);
            if (input.ConsumeIntegralInRange (0, 15) == 0)
            {
                auto sysex = input.ConsumeBytes<std::uint8_t> ((size_t) input.ConsumeIntegralInRange (0, 40));
                for (auto& b : sysex)
                    b &= 0x7f;
                sysex.insert (sysex.begin(), 0xf0);
                sysex.push_back (0xf7);
                midi.push_back ({ position, sysex });
                continue;
            }

            // Channel messages as VST 3 carries them: notes, key pressure, controllers, program
            // change, channel pressure and pitch bend.
            const auto status = (std::uint8_t) (0x80 | (input.ConsumeIntegralInRange (0, 6) << 4) |
                                                input.ConsumeIntegralInRange (0, 15));
            std::vector<std::uint8_t> bytes { status,
                                              (std::uint8_t) input.ConsumeIntegralInRange (0, 127),
                                              (std::uint8_t) input.ConsumeIntegralInRange (0, 127) };
            if ((status & 0xf0) == 0xc0 || (status & 0xf0) == 0xd0)
                bytes.pop_back();
            midi.push_back ({ position, bytes });
        }
        std::stable_sort (
            midi.begin(), midi.end(), [] (const auto& a, const auto& b) { return a.sampleOffset < b.sampleOffset; });

        std::vector<ParamPoint> changes;
        for (const auto& p : points)
            changes.push_back ({ p.isBypass ? veyrant::facts::bypassParamId : veyrant::facts::transposeParamId,
                                 p.offset,
                                 p.isBypass ? (double) p.value : veyrant::facts::normalisedTranspose (p.value) });

        // Where a block carries points strictly inside it, each point holds from its own sample;
        // otherwise (and in a call of no samples) the last point of each parameter governs all of it.
        // Each parameter's points form a queue in the order given, and a point earlier than the one
        // before it in its queue takes effect with that one.
        auto effective = points;
        for (auto latest = std::array { std::numeric_limits<int>::min(), std::numeric_limits<int>::min() };
             auto& p : effective)
            p.offset = latest[p.isBypass ? 1 : 0] = std::max (latest[p.isBypass ? 1 : 0], p.offset);
        const auto inside = std::any_of (
            effective.begin(), effective.end(), [&] (const Point& p) { return p.offset > 0 && p.offset < numSamples; });
        const auto startSemitones = semitones;
        const auto startBypassed = bypassed;

        for (const auto& p : points)
            (p.isBypass ? bypassed : semitones) = p.value;
        const TransposeAt transposeAt = [&] (int position) -> std::optional<int>
        {
            auto s = startSemitones;
            auto b = startBypassed;
            if (! inside)
                s = semitones, b = bypassed;
            else
                for (const auto& p : effective) // events before the block go with its first stretch
                    if (p.offset <= std::max (position, 0))
                        (p.isBypass ? b : s) = p.value;
            return b != 0 ? std::nullopt : std::optional (s);
        };

        // A VST 3 host reads a note-on of velocity 0 as a note-off.
        auto in = midi;
        for (auto& e : in)
            if (isNote (e.bytes) && (e.bytes[0] & 0xf0) == 0x90 && e.bytes[2] == 0)
                e.bytes[0] = (std::uint8_t) (0x80 | (e.bytes[0] & 0x0f));

        auto out = plugin.process (numSamples, midi, changes);
        if (plugin.lastProcessResult() != Steinberg::kResultOk)
            broken ("process() failed", in, out);
        // A call of no samples and no events only flushes parameters: the next one processes.
        if (owedPending && (numSamples > 0 || ! midi.empty()))
        {
            out = sounding.takeOwed (out);
            owedPending = false;
        }
        check (in, out, transposeAt);
        sounding.add (out);
    }
}
} // namespace

// libFuzzer's entry point, called once per input.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size >= 3 && data[0] == 0xf0)
    {
        auto& processor = theProcessor();
        startFresh (processor);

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
        check (in, out, [] (int) { return std::optional (veyrant::facts::defaultTranspose); });

        data += 3;
        size -= 3;
    }

    FuzzedDataProvider input (data, size);
    if (input.ConsumeBool())
        throughTheBundle (input);
    else
        throughProcessBlock (input);

    return 0;
}
