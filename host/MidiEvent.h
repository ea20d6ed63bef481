// One raw MIDI message at a sample position of a block, as the project's hosts of either format
// hand it to the plug-in and read it back.
#pragma once

#include <cstdint>
#include <vector>

namespace veyrant::host
{
struct MidiEvent
{
    int sampleOffset = 0;
    std::vector<std::uint8_t> bytes;

    bool operator== (const MidiEvent&) const = default;
};
} // namespace veyrant::host
