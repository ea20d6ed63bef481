// Raw MIDI messages at sample positions, as the project's hosts of either format hand them to the
// plug-in and read them back, what kind each is, and how a failing comparison prints them.
#pragma once

#include "MidiEvent.h"

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <vector>

namespace veyrant::test
{
using host::MidiEvent;

inline MidiEvent noteOn (int channel, int key, int velocity = 100, int at = 0)
{
    return { at, { (std::uint8_t) (0x90 | channel), (std::uint8_t) key, (std::uint8_t) velocity } };
}

inline MidiEvent noteOff (int channel, int key, int velocity = 64, int at = 0)
{
    return { at, { (std::uint8_t) (0x80 | channel), (std::uint8_t) key, (std::uint8_t) velocity } };
}

inline MidiEvent controller (int channel, int number, int value, int at = 0)
{
    return { at, { (std::uint8_t) (0xb0 | channel), (std::uint8_t) number, (std::uint8_t) value } };
}

inline MidiEvent keyPressure (int channel, int key, int pressure, int at = 0)
{
    return { at, { (std::uint8_t) (0xa0 | channel), (std::uint8_t) key, (std::uint8_t) pressure } };
}

// What kind of message a raw MIDI message is, as the plug-in tells them apart.
inline bool isNoteOn (const std::vector<std::uint8_t>& b)
{
    return b.size() == 3 && (b[0] & 0xf0) == 0x90 && b[1] < 128 && b[2] != 0;
}

inline bool isNoteOff (const std::vector<std::uint8_t>& b)
{
    return b.size() == 3 && ((b[0] & 0xf0) == 0x80 || ((b[0] & 0xf0) == 0x90 && b[2] == 0)) && b[1] < 128;
}

inline bool isNote (const std::vector<std::uint8_t>& b)
{
    return isNoteOn (b) || isNoteOff (b);
}

inline bool clearsChannel (const std::vector<std::uint8_t>& b)
{
    return b.size() == 3 && (b[0] & 0xf0) == 0xb0 && (b[1] == 120 || (b[1] >= 123 && b[1] <= 127));
}

inline bool isKeyPressure (const std::vector<std::uint8_t>& b)
{
    return b.size() == 3 && (b[0] & 0xf0) == 0xa0 && b[1] < 128;
}

// The pitches a key pressure goes out at, by the plug-in's rule, for the reference models: each
// pitch its key still holds (`waiting`, oldest first, -1 for a note dropped as out of range), once;
// for a key that holds nothing, the key moved by `transpose` when that stays in range.
template <typename Waiting>
std::vector<int> keyPressurePitches (const Waiting& waiting, int key, int transpose)
{
    std::vector<int> pitches;
    for (const auto note : waiting)
        if (note >= 0 && std::find (pitches.begin(), pitches.end(), note) == pitches.end())
            pitches.push_back (note);
    if (waiting.empty() && key + transpose >= 0 && key + transpose < 128)
        pitches.push_back (key + transpose);
    return pitches;
}
} // namespace veyrant::test

namespace veyrant::host
{
inline void PrintTo (const MidiEvent& e, std::ostream* out)
{
    *out << "@" << e.sampleOffset << ":";
    for (const auto b : e.bytes)
        *out << " " << std::hex << (int) b << std::dec;
}
} // namespace veyrant::host
