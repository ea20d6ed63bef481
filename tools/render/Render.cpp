#include "Render.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace veyrant::render
{
namespace
{
using Bytes = std::vector<std::uint8_t>;

bool isNote (const Bytes& b)
{
    return b.size() == 3 && ((b[0] & 0xf0) == 0x80 || (b[0] & 0xf0) == 0x90);
}

bool isNoteOn (const Bytes& b)
{
    return isNote (b) && (b[0] & 0xf0) == 0x90 && b[2] != 0;
}

// Whether `out` can be what the plug-in made of `in`. A note keeps its channel, velocity and kind
// (a velocity-0 note-on comes back as a note-off), and a note-on moves by the block's transpose;
// a note-off held across a change may not, so it is only held to that when `strictPitch`.
bool cameFrom (const Bytes& in, const Bytes& out, int transpose, bool strictPitch)
{
    if (! isNote (in) || ! isNote (out))
        return in == out;

    if (isNoteOn (in) != isNoteOn (out) || (in[0] & 0x0f) != (out[0] & 0x0f) || in[2] != out[2])
        return false;

    return ! (strictPitch || isNoteOn (in)) || out[1] == in[1] + transpose;
}

std::string trackName (const SmfTrack& track)
{
    for (const auto& e : track)
        if (e.kind == SmfEvent::Kind::meta && e.bytes[1] == 0x03)
            return { e.bytes.begin() + 2, e.bytes.end() };
    return {};
}

struct Block
{
    struct Input
    {
        int offset;
        size_t index;
    };

    std::vector<Input> inputs;
    std::map<int, size_t> cursors; // per sample offset: the first input not yet matched
};

TrackReport
renderTrack (const SmfFile& file, int trackIndex, host::Module& module, const RenderOptions& options, SmfTrack& output)
{
    const auto& track = file.tracks[(size_t) trackIndex];
    const TempoMap tempo (file, trackIndex);

    TrackReport report;
    report.name = trackName (track);
    report.dropped.assign (track.size(), false);

    std::vector<size_t> carried;
    std::vector<std::int64_t> samples;
    for (size_t i = 0; i < track.size(); ++i)
    {
        if (goesThroughPlugin (track[i]))
        {
            carried.push_back (i);
            samples.push_back (samplePosition (tempo, track[i].tick, options.sampleRate));
        }
    }

    std::vector<std::pair<std::int64_t, int>> changes;
    for (const auto& c : options.changes)
    {
        const auto seconds = c.seconds ? *c.seconds : tempo.secondsAt (tempo.tickOfBarBeat (c.bar, c.beat));
        changes.emplace_back (std::llround (seconds * options.sampleRate), c.semitones);
    }
    std::stable_sort (changes.begin(), changes.end(), [] (auto& a, auto& b) { return a.first < b.first; });

    std::string error;
    const auto plugin = host::Plugin::create (module, error);
    if (plugin == nullptr)
        throw RenderError (error);
    if (! plugin->start (options.sampleRate, options.blockSize))
        throw RenderError ("the plug-in did not start at " + std::to_string (options.sampleRate) + " Hz");

    std::vector<std::vector<Bytes>> outputsOf (track.size());
    std::vector<std::pair<std::int64_t, Bytes>> strays; // output that matches no input: none expected
    const auto end = samples.empty() ? std::int64_t { 0 } : samples.back() + 1;
    auto transpose = options.transpose;
    size_t nextEvent = 0, nextChange = 0;

    for (std::int64_t start = 0; start < end;)
    {
        std::vector<host::ParamPoint> params;
        const auto setTranspose = [&] (int semitones)
        {
            transpose = semitones;
            params.push_back ({ host::Plugin::transposeId, 0, host::Plugin::normalisedTranspose (semitones) });
        };

        if (start == 0)
            setTranspose (options.transpose);

        // The plug-in reads "Transpose" once per block, so a block starts where a change falls.
        for (; nextChange < changes.size() && changes[nextChange].first <= start; ++nextChange)
            setTranspose (changes[nextChange].second);

        auto stop = start + options.blockSize;
        if (nextChange < changes.size())
            stop = std::min (stop, changes[nextChange].first);

        Block block;
        std::vector<host::MidiEvent> input;
        for (; nextEvent < carried.size() && samples[nextEvent] < stop; ++nextEvent)
        {
            const auto offset = (int) (samples[nextEvent] - start);
            input.push_back ({ offset, track[carried[nextEvent]].bytes });
            block.inputs.push_back ({ offset, carried[nextEvent] });
        }

        const auto outputs = plugin->process ((int) (stop - start), input, params);
        if (plugin->lastProcessResult() != Steinberg::kResultOk)
            throw RenderError ("the plug-in failed to process a block");

        report.eventsIn += (int) input.size();
        report.eventsOut += (int) outputs.size();

        for (const auto& out : outputs)
        {
            const auto range = std::equal_range (block.inputs.begin(),
                                                 block.inputs.end(),
                                                 Block::Input { out.sampleOffset, 0 },
                                                 [] (auto& a, auto& b) { return a.offset < b.offset; });
            auto& cursor = block.cursors.try_emplace (out.sampleOffset, (size_t) (range.first - block.inputs.begin()))
                               .first->second;
            const auto last = (size_t) (range.second - block.inputs.begin());

            // Several inputs can share a sample position; the plug-in keeps their order and only
            // leaves some out, so each output belongs to the first input after the last one matched.
            std::optional<size_t> match;
            for (const auto strict : { true, false })
                for (auto i = cursor; ! match && i < last; ++i)
                    if (cameFrom (track[block.inputs[i].index].bytes, out.bytes, transpose, strict))
                        match = i;

            if (! match)
            {
                strays.emplace_back (tempo.tickAt ((double) (start + out.sampleOffset) / options.sampleRate),
                                     out.bytes);
                continue;
            }

            outputsOf[block.inputs[*match].index].push_back (out.bytes);
            cursor = *match + 1;
        }

        start = stop;
    }

    for (const auto index : carried)
    {
        if (isNoteOn (track[index].bytes) && outputsOf[index].empty())
        {
            report.dropped[index] = true;
            ++report.notesDropped;
        }
    }

    for (size_t i = 0; i < track.size(); ++i)
    {
        if (! goesThroughPlugin (track[i]))
        {
            output.push_back (track[i]);
            continue;
        }

        for (auto& bytes : outputsOf[i])
        {
            const auto kind = bytes[0] == 0xf0 ? SmfEvent::Kind::sysex : SmfEvent::Kind::channel;
            output.push_back ({ track[i].tick, kind, std::move (bytes) });
        }
    }

    for (auto& [tick, bytes] : strays)
    {
        auto at = std::find_if (output.begin(),
                                output.end(),
                                [t = tick] (const SmfEvent& e)
                                { return e.tick > t || (e.kind == SmfEvent::Kind::meta && e.bytes[1] == 0x2f); });
        const auto kind = bytes[0] == 0xf0 ? SmfEvent::Kind::sysex : SmfEvent::Kind::channel;
        output.insert (at, { at == output.end() ? tick : std::min (tick, at->tick), kind, std::move (bytes) });
    }

    return report;
}
} // namespace

std::int64_t samplePosition (const TempoMap& tempo, std::int64_t tick, double sampleRate)
{
    return std::llround (tempo.secondsAt (tick) * sampleRate);
}

RenderResult render (const SmfFile& input, host::Module& module, const RenderOptions& options)
{
    RenderResult result;
    result.output.format = input.format;
    result.output.ticksPerQuarter = input.ticksPerQuarter;
    result.output.tracks.resize (input.tracks.size());

    for (size_t t = 0; t < input.tracks.size(); ++t)
        result.tracks.push_back (renderTrack (input, (int) t, module, options, result.output.tracks[t]));

    if (! input.tracks.empty())
    {
        const TempoMap tempo (input, 0);
        for (const auto& c : options.changes)
            result.changeSeconds.push_back (c.seconds ? *c.seconds
                                                      : tempo.secondsAt (tempo.tickOfBarBeat (c.bar, c.beat)));
    }

    return result;
}
} // namespace veyrant::render
