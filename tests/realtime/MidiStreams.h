// Random blocks of MIDI for the realtime tests, and the framework-append reference the engine's
// output is compared with.
#pragma once

#include "MidiEvents.h"
#include "ProcessorParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <array>
#include <deque>
#include <random>
#include <vector>

namespace veyrant::realtime
{
using test::setTranspose;

inline std::vector<juce::uint8> bytesOf (const juce::MidiBuffer& buffer)
{
    return { buffer.data.begin(), buffer.data.end() };
}

// Random MIDI of every kind the engine tells apart. Keys and channels are drawn from pools that
// are sometimes narrow, so that one slot gets more note-ons than it can remember, and sometimes the
// whole range, so that transposed notes leave 0-127.
class RandomMidi
{
public:
    explicit RandomMidi (unsigned seed) : rng (seed) {}

    int below (int n) { return std::uniform_int_distribution<int> (0, n - 1) (rng); }

    int anyTranspose() { return facts::minTranspose + below (facts::maxTranspose - facts::minTranspose + 1); }

    void pickPools()
    {
        firstKey = below (3) == 0 ? below (128) : 0;
        numKeys = below (3) == 0 ? 1 + below (3) : 128 - firstKey;
        numChannels = below (2) == 0 ? 1 : 16;
        // Now and then more note-ons than note-offs and no clearing, so that slots fill up and
        // their rings go round many times.
        noteOnShare = below (3) == 0 ? 65 : 50;
        clearingAllowed = below (3) != 0;
    }

    std::vector<juce::uint8> event()
    {
        const auto channel = (juce::uint8) below (numChannels);
        const auto key = (juce::uint8) (firstKey + below (numKeys));
        const auto data = [this] { return (juce::uint8) below (128); };

        switch (below (17))
        {
            case 0:
            case 1:
            case 2:
            case 3:
            case 4:
            case 5:
            default:
                if (below (100) < noteOnShare)
                    return { (juce::uint8) (0x90 | channel), key, (juce::uint8) (1 + below (127)) };
                if (below (3) == 0)
                    return { (juce::uint8) (0x90 | channel), key, 0 }; // a note-off as note-on, velocity 0
                return { (juce::uint8) (0x80 | channel), key, data() };
            case 6:
                return { (juce::uint8) (0xa0 | channel), key, data() };
            case 7:
            {
                // Half of them clearing controllers (120, 123-127), when clearing is allowed.
                static constexpr juce::uint8 clearing[] { 120, 123, 124, 125, 126, 127 };
                const auto number = clearingAllowed && below (2) == 0 ? clearing[below (6)] : (juce::uint8) below (120);
                return { (juce::uint8) (0xb0 | channel), number, data() };
            }
            case 8:
                return { (juce::uint8) (0xc0 | channel), data() };
            case 9:
                return { (juce::uint8) (0xd0 | channel), data() };
            case 10:
                return { (juce::uint8) (0xe0 | channel), data(), data() };
            case 11:
            {
                std::vector<juce::uint8> sysex { 0xf0 };
                for (int i = below (40); --i >= 0;)
                    sysex.push_back (data());
                sysex.push_back (0xf7);
                return sysex;
            }
            case 12:
                return { 0xf2, data(), data() }; // three bytes, but no channel message
            case 13:
                return { (juce::uint8) (below (2) == 0 ? 0xf1 : 0xf3), data() };
            case 14:
            {
                static constexpr juce::uint8 single[] { 0xf6, 0xf8, 0xfa, 0xfb, 0xfc, 0xfe };
                return { single[below (6)] };
            }
            case 15:
            {
                // Notes and clearing controllers whose second byte is not a data byte touch no slot.
                static constexpr juce::uint8 types[] { 0x80, 0x90, 0xb0 };
                return { (juce::uint8) (types[below (3)] | channel),
                         (juce::uint8) (128 + below (128)),
                         (juce::uint8) below (128) };
            }
        }
    }

    // A block of numEvents events in time order over numSamples samples; with few samples many
    // events share a position.
    juce::MidiBuffer block (int numEvents, int numSamples)
    {
        std::vector<int> positions;
        for (int i = 0; i < numEvents; ++i)
            positions.push_back (below (numSamples));
        std::sort (positions.begin(), positions.end());

        juce::MidiBuffer buffer;
        for (const auto position : positions)
        {
            const auto bytes = event();
            buffer.addEvent (bytes.data(), (int) bytes.size(), position);
        }
        return buffer;
    }

    // A block of the sizes and densities a host may send: often empty or small, sometimes large,
    // sometimes everything at one or a few positions.
    juce::MidiBuffer anyBlock()
    {
        static constexpr int sampleCounts[] { 1, 4, 64, 512 };
        const auto numEvents = below (10) == 0 ? 0 : below (10) == 0 ? 600 + below (1200) : below (64);
        return block (numEvents, sampleCounts[below (4)]);
    }

private:
    std::mt19937 rng;
    int firstKey = 0, numKeys = 128, numChannels = 16, noteOnShare = 50;
    bool clearingAllowed = true;
};

// The engine's algorithm written plainly, with its own note memory, building its output with the
// framework's MidiBuffer::addEvent: what the engine's output must equal byte for byte. Key pressure
// goes to each pitch its key holds, or where a note-on of its key would go.
class AppendReference
{
public:
    juce::MidiBuffer process (const juce::MidiBuffer& input, int transpose)
    {
        juce::MidiBuffer output;

        for (const auto event : input)
        {
            const auto* bytes = event.data;
            const auto type = bytes[0] & 0xf0;
            const auto channel = bytes[0] & 0x0f;

            if (event.numBytes == 3 && (type == 0x80 || type == 0x90) && bytes[1] < 128)
            {
                auto& slot = slots[(size_t) channel][bytes[1]];
                const auto out = type == 0x90 && bytes[2] != 0 ? noteOn (slot, bytes[1] + transpose) : noteOff (slot);

                if (out >= 0)
                {
                    const juce::uint8 message[] { bytes[0], (juce::uint8) out, bytes[2] };
                    output.addEvent (message, 3, event.samplePosition);
                }
                continue;
            }

            if (event.numBytes == 3 && type == 0xa0 && bytes[1] < 128)
            {
                const auto& slot = slots[(size_t) channel][bytes[1]];
                for (const auto note : test::keyPressurePitches (slot.waiting, bytes[1], transpose))
                {
                    const juce::uint8 message[] { bytes[0], (juce::uint8) note, bytes[2] };
                    output.addEvent (message, 3, event.samplePosition);
                }
                continue;
            }

            if (event.numBytes == 3 && type == 0xb0 && (bytes[1] == 120 || (bytes[1] >= 123 && bytes[1] < 128)))
                for (auto& slot : slots[(size_t) channel])
                    slot = {};

            output.addEvent (bytes, event.numBytes, event.samplePosition);
        }

        return output;
    }

private:
    // Output notes of the note-ons still waiting for their note-off, oldest first (-1: dropped),
    // and the note-ons swallowed because the slot was full.
    struct Slot
    {
        std::deque<int> waiting;
        long long swallowed = 0;
    };

    static int noteOn (Slot& slot, int shifted)
    {
        if (slot.waiting.size() == 32 || slot.swallowed > 0)
        {
            ++slot.swallowed;
            return -1;
        }

        slot.waiting.push_back (shifted >= 0 && shifted < 128 ? shifted : -1);
        return slot.waiting.back();
    }

    static int noteOff (Slot& slot)
    {
        if (! slot.waiting.empty())
        {
            const auto out = slot.waiting.front();
            slot.waiting.pop_front();
            return out;
        }

        if (slot.swallowed > 0)
            --slot.swallowed;
        return -1;
    }

    std::array<std::array<Slot, 128>, 16> slots;
};
} // namespace veyrant::realtime
