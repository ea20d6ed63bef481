// Standard MIDI Files read and written byte for byte: every event of a track stays in the order and
// at the tick it has in the file, with its bytes as stored, so that what the tool writes back differs
// from what it read only where the plug-in changed something.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace veyrant::render
{
struct SmfEvent
{
    enum class Kind
    {
        channel, // status byte and data bytes, running status expanded
        sysex,   // 0xf0 and the bytes stored after the length
        escape,  // 0xf7 and the bytes stored after the length
        meta     // 0xff, the type byte and the bytes stored after the length
    };

    std::int64_t tick = 0;
    Kind kind = Kind::channel;
    std::vector<std::uint8_t> bytes;
};

using SmfTrack = std::vector<SmfEvent>;

// A chunk that is not a track, kept to be written back where it was.
struct SmfChunk
{
    std::string tag;
    std::vector<std::uint8_t> bytes;
    size_t beforeTrack = 0; // how many tracks precede it
};

struct SmfFile
{
    int format = 1;
    int ticksPerQuarter = 480;
    std::vector<SmfTrack> tracks;
    // Timed in SMPTE frames rather than quarter notes: 24, 25, 29 (29.97 drop-frame) or 30 frames per
    // second of ticksPerFrame ticks each. 0 when timed in quarter notes.
    int framesPerSecond = 0;
    int ticksPerFrame = 0;
    std::vector<SmfChunk> otherChunks;
    // Things read past that a user may want to know of, one line each.
    std::vector<std::string> notes;
};

// What is wrong with a file, in a few words.
struct SmfError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Reads a whole file, checking its structure: the header, every chunk length and every event of
// every track. Throws SmfError on anything it cannot read exactly. Fewer than 8 bytes after the
// last chunk, which some writers pad with, are left out with a note.
SmfFile parseSmf (const std::vector<std::uint8_t>& data);

std::vector<std::uint8_t> writeSmf (const SmfFile& file);

// Whether the plug-in can be given this event: channel messages and complete system-exclusive
// messages. Meta events, escapes and sysex split into packets stay where they are.
bool goesThroughPlugin (const SmfEvent& event);

// Seconds from the start of the file for a tick, through the tempo events of the file. Type 0 and 1
// files share one tempo map gathered from all tracks; in type 2 every track has its own.
class TempoMap
{
public:
    TempoMap (const SmfFile& file, int track);

    double secondsAt (std::int64_t tick) const;
    std::int64_t tickAt (double seconds) const;
    // Tick of a bar and beat (both from 1, the beat may be fractional), through the time signatures.
    // Only for files timed in quarter notes.
    double tickOfBarBeat (int bar, double beat) const;

private:
    struct Segment
    {
        std::int64_t tick;
        double seconds;
        double secondsPerTick;
    };

    struct Signature
    {
        std::int64_t tick;
        int numerator, denominator;
    };

    int ticksPerQuarter;
    std::vector<Segment> segments;
    std::vector<Signature> signatures;
};
} // namespace veyrant::render
