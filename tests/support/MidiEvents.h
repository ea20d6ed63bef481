// Raw MIDI messages at sample positions, as the project's hosts of either format hand them to the
// plug-in and read them back, and how a failing comparison prints them.
#pragma once

#include "MidiEvent.h"

#include <cstdint>
#include <ostream>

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
