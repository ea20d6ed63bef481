// Plays a Standard MIDI File through the plug-in as a host would: one instance per track, the
// track's events delivered in blocks at the sample positions that the file's tempo map gives them,
// and each event the plug-in sends back put at the tick of the event it came from.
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
    int transpose = 12;
    std::vector<TransposeChange> changes;
    double sampleRate = 48000.0;
    int blockSize = 512;
};

struct TrackReport
{
    std::string name;
    int eventsIn = 0, eventsOut = 0, notesDropped = 0;
    std::vector<bool> dropped; // by input event index: a note-on that the plug-in swallowed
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

// Throws RenderError when the plug-in cannot be created, started or run.
RenderResult render (const SmfFile& input, host::Module& module, const RenderOptions& options);

// The sample position of a tick at a sample rate: the one both the tool and its tests rely on.
std::int64_t samplePosition (const TempoMap& tempo, std::int64_t tick, double sampleRate);
} // namespace veyrant::render
