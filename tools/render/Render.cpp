/*
 * Runs each track through its own plug-in instance in consecutive calls, while a model of the note
 * rules works out what each call must return; a difference throws, and otherwise the events are
 * filed under the input event that made them. render copies the header fields and hands each track
 * to renderTrack, which maps ticks to samples, cuts the calls and merges the results with the
 * events that bypass the plug-in. Rules keeps its note memory from call to call, so events must
 * reach it once and in delivery order. checkCarriable is separate: render does not call it.
 */
#include "Render.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <iomanip>
#include <limits>
#include <sstream>

namespace veyrant::render
{
namespace
{
using Bytes = std::vector<std::uint8_t>;

// The first name event wins, and a track without one gets an empty name. Meta bytes are stored as
// FF, type, data, so the text starts at the third.
std::string trackName (const SmfTrack& track)
{
    for (const auto& e : track)
        if (e.kind == SmfEvent::Kind::meta && e.bytes[1] == 0x03)
            return { e.bytes.begin() + 2, e.bytes.end() };
    return {};
}

std::string timeText (const TempoMap& tempo, std::int64_t tick)
{
    std::ostringstream text;
    text << "tick " << tick << " (" << std::fixed << std::setprecision (3) << tempo.secondsAt (tick) << " s)";
    return text.str();
}

// Shows at most four bytes: 90 3c 64 is printed whole, a longer message gets its total size added.
// The switch back to std::dec keeps that size from coming out in hex.
std::string bytesText (const Bytes& bytes)
{
    std::ostringstream text;
    text << std::hex << std::setfill ('0');
    for (size_t i = 0; i < std::min<size_t> (bytes.size(), 4); ++i)
        text << (i == 0 ? "" : " ") << std::setw (2) << (int) bytes[i];
    if (bytes.size() > 4)
        text << std::dec << " ... (" << bytes.size() << " bytes)";
    return text.str();
}

// The plug-in's rules, kept beside it: for each event it is given, the events it must send back:
// one or none, or for a key pressure one for each pitch its key sounds at. Every output is then
// known to be what its own input made, so it lands at that input's tick and place, and an event
// that the plug-in leaves out or adds is caught instead of written.
class Rules
{
public:
    explicit Rules (TrackReport& r) : report (r) {}

    // Call it once per event, since it changes the slots. The transpose must be the one in force
    // for the call that carries the event; the tick goes into the drawn spans and does not affect
    // the result.
    std::vector<Bytes> apply (const Bytes& in, std::int64_t tick, int transpose)
    {
        // Type 0 matches no rule, so two-byte messages and long SysEx fall through to be sent back
        // unchanged. The test on in[1] also keeps slotOf inside its table.
        const auto type = in.size() == 3 && in[1] < 128 ? in[0] & 0xf0 : 0;

        if (type == 0x90 && in[2] != 0)
            return asList (noteOn (in, tick, transpose));
        if (type == 0x80 || type == 0x90)
            return asList (noteOff (in, tick));
        if (type == 0xa0)
            return keyPressure (in, transpose);
        // These are the channel mode messages that silence notes: all sound off, all notes off,
        // and the omni, mono and poly switches. The controller itself is still sent back below.
        if (type == 0xb0 && (in[1] == 120 || (in[1] >= 123 && in[1] <= 127)))
            clear (in[0] & 0x0f, tick);
        return { in };
    }

    // The most events that one event given to the plug-in can make it send back.
    static size_t mostEventsFrom (const Bytes& in)
    {
        // A bound that ignores what the key really holds, because it is needed before apply has
        // run. It holds since noteOn lets no slot keep more than depth waiting notes.
        return in.size() == 3 && (in[0] & 0xf0) == 0xa0 && in[1] < 128 ? depth : 1;
    }

private:
    static constexpr auto depth = (size_t) facts::notesRememberedPerKey;

    // A note-on whose note-off has not come. `after` is an index into report.after, not a pointer,
    // because that vector grows; it is not read when pitch is -1.
    struct Waiting
    {
        int pitch; // -1: dropped as out of range
        size_t after;
    };

    struct Slot
    {
        std::deque<Waiting> waiting;
        int swallowed = 0;        // note-ons over the limit whose note-offs have not come
        int forgotten = 0;        // note-offs still to come for notes that were sent and then cleared
        int forgottenDropped = 0; // likewise for notes that were never sent
        // Indexes into report.before. A clearing controller leaves this queue alone, so the notes
        // drawn for the input still end at their own note-offs.
        std::deque<size_t> open;  // the input's own notes, for drawing it
    };

    // One slot per channel and key: channel nibble 1 with key 60 is slot 188.
    Slot& slotOf (const Bytes& in) { return slots[(size_t) ((in[0] & 0x0f) * 128 + in[1])]; }

    static std::vector<Bytes> asList (std::optional<Bytes> out)
    {
        if (out)
            return { std::move (*out) };
        return {};
    }

    // Key pressure goes to each pitch still sounding for its key, once each, oldest first; for a
    // key that holds nothing, to the pitch a note-on would go out at.
    std::vector<Bytes> keyPressure (const Bytes& in, int transpose)
    {
        const auto& slot = slotOf (in);
        std::vector<Bytes> out;

        // A key whose waiting notes were all dropped is not empty here, so it takes the loop below
        // and yields nothing.
        if (slot.waiting.empty())
        {
            if (const auto pitch = in[1] + transpose; pitch >= 0 && pitch <= 127)
                out.push_back ({ in[0], (std::uint8_t) pitch, in[2] });
            return out;
        }

        // Uses the pitches stored at note-on, not the present transpose: key 60 held once from +2
        // and once from +5 gives pressure for 62 and 65, and held twice from +2 gives 62 once.
        for (const auto& w : slot.waiting)
            if (w.pitch >= 0 && std::none_of (out.begin(), out.end(), [&] (const Bytes& b) { return b[1] == w.pitch; }))
                out.push_back ({ in[0], (std::uint8_t) w.pitch, in[2] });
        return out;
    }

    std::optional<Bytes> noteOn (const Bytes& in, std::int64_t tick, int transpose)
    {
        auto& slot = slotOf (in);
        const auto channel = in[0] & 0x0f;
        // The index is taken before the span is added, so it names the span pushed on the next
        // line. Notes that end up dropped get a span too, and their kind is changed further down.
        slot.open.push_back (report.before.size());
        report.before.push_back ({ tick, -1, -1, in[1], channel, NoteSpan::Kind::kept });

        // Once one is swallowed, later ones are too until its note-off has come, so that each
        // note-off still ends the note-on it belongs to.
        if (slot.waiting.size() == depth || slot.swallowed != 0)
        {
            // With a depth of 2, a third note-on is swallowed; one note-off then frees a place,
            // yet a fourth is swallowed too. Were it sent, the note-off of the third would end it,
            // since note-offs are matched oldest first.
            ++slot.swallowed;
            ++report.overLimit;
            report.before.back().kind = NoteSpan::Kind::overLimit;
            return {};
        }

        const auto pitch = in[1] + transpose;
        if (pitch < 0 || pitch > 127)
        {
            ++report.outOfRange;
            report.before.back().kind = NoteSpan::Kind::outOfRange;
            // The dropped note still takes a place in the queue, so that its note-off is dropped
            // in turn rather than ending another note. Key 120 at +12 would be 132 and lands here.
            slot.waiting.push_back ({ -1, 0 });
            return {};
        }

        slot.waiting.push_back ({ pitch, report.after.size() });
        report.after.push_back ({ tick, -1, -1, pitch, channel, NoteSpan::Kind::kept });
        return Bytes { in[0], (std::uint8_t) pitch, in[2] };
    }

    std::optional<Bytes> noteOff (const Bytes& in, std::int64_t tick)
    {
        auto& slot = slotOf (in);
        if (! slot.open.empty())
        {
            report.before[slot.open.front()].end = tick;
            slot.open.pop_front();
        }

        if (! slot.waiting.empty())
        {
            // Oldest first, at the pitch it was sent at: key 60 struck at +2 is released at 62
            // even if the transpose is +5 by now. Otherwise the note would hang.
            const auto w = slot.waiting.front();
            slot.waiting.pop_front();
            if (w.pitch < 0)
                return {};
            report.after[w.after].end = tick;
            // A host reads a velocity-0 note-on as the note-off it is.
            return Bytes { (std::uint8_t) (0x80 | (in[0] & 0x0f)), (std::uint8_t) w.pitch, in[2] };
        }

        // Waiting notes are older than swallowed ones, so these counters are reached once the
        // queue is empty. All the branches send nothing; they differ in what is counted, and
        // taking one off `swallowed` can let note-ons through again.
        if (slot.swallowed != 0)
            --slot.swallowed;
        else if (slot.forgotten != 0)
        {
            --slot.forgotten;
            ++report.forgotten;
        }
        else if (slot.forgottenDropped != 0)
            --slot.forgottenDropped;
        else
            ++report.unmatchedOffs;
        return {};
    }

    // Empties the note memory of one channel. Sent notes keep an end of -1, because noteOff finds
    // spans through the waiting queue and can no longer reach them.
    void clear (int channel, std::int64_t tick)
    {
        for (int key = 0; key < 128; ++key)
        {
            auto& slot = slots[(size_t) (channel * 128 + key)];
            for (const auto& w : slot.waiting)
            {
                if (w.pitch < 0)
                {
                    ++slot.forgottenDropped;
                    continue;
                }
                ++slot.forgotten;
                report.after[w.after].kind = NoteSpan::Kind::cleared;
                report.after[w.after].clearedAt = tick;
            }
            // Swallowed notes were not sent either. Two sent, one out of range and one swallowed
            // leave `forgotten` 2 higher and `forgottenDropped` 2 higher.
            slot.forgottenDropped += slot.swallowed;
            slot.waiting.clear();
            slot.swallowed = 0;
        }
    }

    TrackReport& report;
    std::vector<Slot> slots = std::vector<Slot> (16 * 128);
};

TrackReport
renderTrack (const SmfFile& file, int trackIndex, host::Module& module, const RenderOptions& options, SmfTrack& output)
{
    const auto& track = file.tracks[(size_t) trackIndex];
    const TempoMap tempo (file, trackIndex);
    const auto trackText = "track " + std::to_string (trackIndex + 1);

    TrackReport report;
    report.name = trackName (track);

    // Parallel lists: carried[i] is an event's index in the track and samples[i] its sample
    // position before any delay.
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

    // A change after the last event changes nothing, so one far beyond it is held just past it.
    const auto latest = lengthInSeconds (file) + 1.0;
    std::vector<std::pair<std::int64_t, int>> changes;
    for (const auto& c : options.changes)
        changes.emplace_back (std::llround (std::min (changeSeconds (tempo, c), latest) * options.sampleRate),
                              c.semitones);
    // Stable, so among changes on the same sample the one listed last in the options sets the
    // transpose.
    std::stable_sort (changes.begin(), changes.end(), [] (auto& a, auto& b) { return a.first < b.first; });

    std::string error;
    const auto plugin = host::Plugin::create (module, error);
    if (plugin == nullptr)
        throw RenderError (error);
    if (! plugin->start (options.sampleRate, options.blockSize))
        throw RenderError ("the plug-in did not start at " + std::to_string (options.sampleRate) + " Hz");

    Rules rules (report);
    std::vector<std::vector<Bytes>> outputOf (track.size());
    auto transpose = options.transpose;
    size_t nextEvent = 0, nextChange = 0;
    // How far the plug-in's clock runs behind the file's: a sample for each time one sample
    // position held more events than a call may carry, the rest of them going into the next call.
    std::int64_t delay = 0;
    // Reads `delay` by reference, so one increment moves all the events still to come.
    const auto at = [&] (size_t i) { return samples[i] + delay; };

    // One pass is one call covering the samples from start up to, but not including, stop.
    // Stretches without events get calls too, so the plug-in's time runs on without gaps. The loop
    // ends with the last event, and changes after it are not sent.
    for (std::int64_t start = 0; nextEvent < carried.size();)
    {
        std::vector<host::ParamPoint> params;
        const auto setTranspose = [&] (int semitones)
        {
            transpose = semitones;
            params.push_back ({ facts::transposeParamId, 0, facts::normalisedTranspose (semitones) });
        };

        if (start == 0)
            setTranspose (options.transpose);

        // The plug-in reads "Transpose" once per call, so a call starts where a change falls.
        for (; nextChange < changes.size() && changes[nextChange].first + delay <= start; ++nextChange)
            setTranspose (changes[nextChange].second);

        // With blocks of 512 and a change at sample 300, the first call covers 0 to 299 and the
        // next starts at 300.
        auto stop = start + options.blockSize;
        if (nextChange < changes.size())
            stop = std::min (stop, changes[nextChange].first + delay);

        auto last = nextEvent;
        // Adds up the worst case and stops at the first event that might not fit. The rules are
        // not applied yet, because the end of the call may still move back.
        for (size_t most = 0; last < carried.size() && at (last) < stop; ++last)
        {
            most += Rules::mostEventsFrom (track[carried[last]].bytes);
            if (most > maxEventsPerCall)
                break;
        }

        const auto full = last < carried.size() && at (last) < stop;
        const auto splitsASample = full && at (last) == start;
        if (full && ! splitsASample)
        {
            // End the call before the sample position it could not carry whole.
            stop = at (last);
            // With 2000 note-ons at sample 100 and 100 more at 101, a call starting at 100 fills
            // up inside sample 101. It then ends at 101 and leaves all 100 for the next call.
            while (last > nextEvent && at (last - 1) >= stop)
                --last;
        }
        else if (splitsASample)
            stop = start + 1;

        std::vector<host::MidiEvent> input;
        std::vector<host::MidiEvent> expected;
        std::vector<size_t> expectedFrom;
        for (auto i = nextEvent; i < last; ++i)
        {
            const auto& event = track[carried[i]];
            const auto offset = (int) (at (i) - start);
            input.push_back ({ offset, event.bytes });
            for (auto& out : rules.apply (event.bytes, event.tick, transpose))
            {
                expected.push_back ({ offset, std::move (out) });
                expectedFrom.push_back (carried[i]);
            }
        }

        const auto outputs = plugin->process ((int) (stop - start), input, params);
        if (plugin->lastProcessResult() != Steinberg::kResultOk)
            throw RenderError (trackText + ": the plug-in failed to process a block");

        if (outputs != expected)
        {
            const auto when = timeText (tempo, track[carried[nextEvent]].tick);
            // The first place where the lists differ, looking no further than the shorter one. If
            // k reaches that length, one list is the start of the other and events are missing or
            // surplus.
            auto k =
                (size_t) (std::mismatch (outputs.begin(),
                                         outputs.begin() + (std::ptrdiff_t) std::min (outputs.size(), expected.size()),
                                         expected.begin())
                              .first -
                          outputs.begin());
            auto what = "sent back " + std::to_string (outputs.size()) + " events for the " +
                        std::to_string (input.size()) + " given to it from " + when + " where its rules make " +
                        std::to_string (expected.size());
            if (k < std::min (outputs.size(), expected.size()))
                what += "; event " + std::to_string (k + 1) + " is " + bytesText (outputs[k].bytes) + " where " +
                        bytesText (expected[k].bytes) + " was due";
            else if (k < expected.size())
                what += "; the first missing is " + bytesText (expected[k].bytes) + " at " +
                        timeText (tempo, track[expectedFrom[k]].tick);
            throw RenderError (trackText + ": the plug-in " + what);
        }

        // The lists are equal here, so the expected events can stand for the returned ones, and
        // they alone carry the index of their source.
        for (size_t k = 0; k < expected.size(); ++k)
            outputOf[expectedFrom[k]].push_back (std::move (expected[k].bytes));

        report.eventsIn += (int) input.size();
        report.eventsOut += (int) outputs.size();
        nextEvent = last;
        // Must wait until here: the offsets of this call were worked out with the old delay.
        if (splitsASample)
            ++delay;
        start = stop;
    }

    // Results take the tick and place of their source, so neither rounding to samples nor the
    // delay shows in the output. A dropped event leaves nothing behind, while meta and escape
    // events are copied across.
    for (size_t i = 0; i < track.size(); ++i)
    {
        if (! goesThroughPlugin (track[i]))
            output.push_back (track[i]);

        for (auto& out : outputOf[i])
        {
            const auto kind = out[0] == 0xf0 ? SmfEvent::Kind::sysex : SmfEvent::Kind::channel;
            output.push_back ({ track[i].tick, kind, std::move (out) });
        }
    }

    return report;
}
} // namespace

void checkCarriable (const SmfFile& input)
{
    for (size_t t = 0; t < input.tracks.size(); ++t)
    {
        for (const auto& e : input.tracks[t])
        {
            // Events that bypass the plug-in may be of any length. The size includes F0 and F7, so
            // 65535 bytes pass and 65536 throw.
            if (goesThroughPlugin (e) && e.bytes.size() > maxSysExBytes)
                throw RenderError ("track " + std::to_string (t + 1) + " has a SysEx of " +
                                   std::to_string (e.bytes.size()) + " bytes at " +
                                   timeText (TempoMap (input, (int) t), e.tick) + ", more than the " +
                                   std::to_string (maxSysExBytes) + " a plug-in can be given");
        }
    }
}

double changeSeconds (const TempoMap& tempo, const TransposeChange& change)
{
    // A time in seconds wins over bar and beat.
    if (change.seconds)
        return *change.seconds;

    const auto tick = tempo.tickOfBarBeat (change.bar, change.beat);
    // Written as a negation so that NaN is caught as well. The limit, about 2.2e12 ticks, keeps
    // llround within range.
    if (! (tick <= (double) std::numeric_limits<std::int32_t>::max() * 1024.0))
        return std::numeric_limits<double>::infinity();
    return tempo.secondsAt (std::llround (tick));
}

double lengthInSeconds (const SmfFile& file)
{
    double length = 0.0;
    // Each track is timed by its own map, because in format 2 the tempos differ from track to
    // track. The last event stands for the track's end, as parsed ticks do not decrease.
    for (size_t t = 0; t < file.tracks.size(); ++t)
        if (! file.tracks[t].empty())
            length = std::max (length, TempoMap (file, (int) t).secondsAt (file.tracks[t].back().tick));
    return length;
}

std::int64_t samplePosition (const TempoMap& tempo, std::int64_t tick, double sampleRate)
{
    // Rounded from the absolute time, so errors do not add up. At 480 ticks per quarter, 120 BPM
    // and 44100 Hz, tick 1 is 45.94 samples and becomes 46.
    return std::llround (tempo.secondsAt (tick) * sampleRate);
}

RenderResult render (const SmfFile& input, host::Module& module, const RenderOptions& options)
{
    RenderResult result;
    result.output.format = input.format;
    result.output.ticksPerQuarter = input.ticksPerQuarter;
    result.output.framesPerSecond = input.framesPerSecond;
    result.output.ticksPerFrame = input.ticksPerFrame;
    result.output.otherChunks = input.otherChunks;
    result.output.tracks.resize (input.tracks.size());

    for (size_t t = 0; t < input.tracks.size(); ++t)
        result.tracks.push_back (renderTrack (input, (int) t, module, options, result.output.tracks[t]));

    if (! input.tracks.empty())
    {
        // Uses the map of the first track. In formats 0 and 1 the tracks share one map; in format
        // 2 a bar and beat may fall elsewhere in other tracks. The values are not limited here and
        // can be infinite.
        const TempoMap tempo (input, 0);
        for (const auto& c : options.changes)
            result.changeSeconds.push_back (changeSeconds (tempo, c));
    }

    return result;
}
} // namespace veyrant::render
