// Plays a Standard MIDI File through the plug-in as a host would: one instance per track, the
// track's events delivered in blocks at the sample positions that the file's tempo map gives them,
// and each event the plug-in sends back put at the tick, and in the place, of the event it came from.
#pragma once

#include "StandardMidiFile.h"
#include "VstHost.h"

#include <optional>

namespace veyrant::render
{
// A change of "Transpose" part-way: at a time in seconds, or at a bar and beat.
struct TransposeChange
{
    std::optional<double> seconds;
    int bar = 1;
    double beat = 1.0;
    int semitones = 0;
};

struct RenderOptions
{
    int transpose = facts::defaultTranspose;
    std::vector<TransposeChange> changes;
    double sampleRate = 48000.0;
    int blockSize = 512;
};

// A note as drawn, in ticks of its track: from its note-on to the note-off that ends it.
struct NoteSpan
{
    enum class Kind
    {
        kept,
        outOfRange, // dropped with its note-off: its key plus the transpose leaves 0-127
        overLimit,  // swallowed with its note-off: its key already had all the note-ons the plug-in remembers
        cleared     // sent, but its note-off dropped: a clearing controller made the plug-in forget it
    };

    std::int64_t start = 0;
    std::int64_t end = -1;       // -1: nothing in the file ends it
    std::int64_t clearedAt = -1; // for `cleared`: the tick of the controller
    int pitch = 0, channel = 0;
    Kind kind = Kind::kept;
};

struct TrackReport
{
    std::string name;
    int eventsIn = 0, eventsOut = 0;
    int outOfRange = 0;    // note-ons dropped as out of range
    int overLimit = 0;     // note-ons swallowed by the limit of the note memory
    int forgotten = 0;     // note-offs dropped because a clearing controller came after their note-on
    int unmatchedOffs = 0; // note-offs dropped because no note-on of their key was waiting
    std::vector<NoteSpan> before, after;
};

struct RenderResult
{
    SmfFile output;
    std::vector<TrackReport> tracks;
    std::vector<double> changeSeconds; // where each change fell, for the picture
};

struct RenderError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// The longest system-exclusive message, F0 and F7 included, that a plug-in built on the framework
// can be given: it keeps an event's size in 16 bits.
constexpr size_t maxSysExBytes = 65535;

// The framework sends back at most this many events from one call, so no call is given events that
// could make the plug-in send more.
constexpr size_t maxEventsPerCall = 2048;

// What is wrong with the input before anything is run: a SysEx longer than maxSysExBytes (naming
// its track, time and size). Throws RenderError.
void checkCarriable (const SmfFile& input);

// Where a change falls in a track, in seconds; infinity when it is beyond any tick.
double changeSeconds (const TempoMap& tempo, const TransposeChange& change);

// The time of the last event of the file, in seconds.
double lengthInSeconds (const SmfFile& file);

// Throws RenderError when the plug-in cannot be created, started or run, or when what it sends back
// is not what its rules make of what it was given.
RenderResult render (const SmfFile& input, host::Module& module, const RenderOptions& options);

// The sample position of a tick at a sample rate: the one both the tool and its tests rely on.
std::int64_t samplePosition (const TempoMap& tempo, std::int64_t tick, double sampleRate);
} // namespace veyrant::render
