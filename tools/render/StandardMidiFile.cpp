/*
 * Turns the bytes of a Standard MIDI File into events at absolute ticks and back, and converts
 * between ticks, seconds and bars. parseSmf checks the header, walks the chunks and gives each
 * track chunk to a TrackReader, keeping unknown chunks with their place among the tracks; input it
 * cannot accept throws SmfError. writeSmf reverses this, working out delta times and lengths
 * afresh. A TempoMap is built from a parsed file and keeps its segments sorted from tick 0, which
 * its lookups depend on.
 */
#include "StandardMidiFile.h"

#include <algorithm>
#include <cmath>

namespace veyrant::render
{
namespace
{
// Most significant byte first: 01 e0 gives 480. The caller makes sure the bytes exist, and more
// than four would not fit the result.
std::uint32_t bigEndian (const std::uint8_t* p, int numBytes)
{
    std::uint32_t v = 0;
    for (int i = 0; i < numBytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

bool hasTag (const std::vector<std::uint8_t>& data, size_t pos, const char* tag)
{
    // The length is tested first, so a position near the end gives false instead of reading past
    // the data.
    return pos + 4 <= data.size() && std::equal (tag, tag + 4, data.begin() + (std::ptrdiff_t) pos);
}

// Bytes per channel message by its status nibble, status byte included.
int channelMessageSize (std::uint8_t status)
{
    // Meant for status bytes below F0; read deals with the higher ones before it asks.
    const auto type = status & 0xf0;
    return type == 0xc0 || type == 0xd0 ? 2 : 3;
}

// Reads one track chunk from front to back. It points into the caller's data, which must outlive
// it, while the events get copies. Reads go through byte and append, which both stop at the end of
// the chunk.
class TrackReader
{
public:
    TrackReader (const std::uint8_t* begin, size_t size, int trackNumber)
        : p (begin), end (begin + size), track (trackNumber)
    {
    }

    SmfTrack read()
    {
        SmfTrack events;
        std::int64_t tick = 0;
        std::uint8_t runningStatus = 0;

        // Each pass takes a delta time, a status and the event's data. A chunk that runs out
        // between events without an end-of-track event is accepted.
        while (p < end)
        {
            tick += variableLength();
            SmfEvent e;
            e.tick = tick;

            auto status = byte();
            if (status < 0x80)
            {
                if (runningStatus == 0)
                    fail ("a data byte where a status byte must be");
                // Running status: the byte just read is already data, so it is put back. After 90
                // 3c 40, the bytes 60 3c 00 are a delta of 96 and the message 90 3c 00.
                --p;
                status = runningStatus;
            }

            if (status == 0xff)
            {
                e.kind = SmfEvent::Kind::meta;
                const auto type = byte();
                // The length is not stored, since the writer works it out from the size. Meta and
                // SysEx events leave runningStatus as it was, so a channel message after them may
                // still omit its status.
                e.bytes = { status, type };
                append (e.bytes, variableLength());
                events.push_back (std::move (e));
                if (type == 0x2f)
                    break; // end of track: whatever follows in the chunk is not part of it
                continue;
            }

            if (status == 0xf0 || status == 0xf7)
            {
                e.kind = status == 0xf0 ? SmfEvent::Kind::sysex : SmfEvent::Kind::escape;
                // The file's length counts what follows the status byte: F0 03 01 02 F7 is stored
                // as F0 01 02 F7.
                e.bytes = { status };
                append (e.bytes, variableLength());
                events.push_back (std::move (e));
                continue;
            }

            // F0, F7 and FF were handled above, so this refuses the other system messages.
            if (status > 0xf0)
                fail ("a system message that a file cannot hold");

            runningStatus = status;
            // The status is stored even when the file left it out, so an event can be understood
            // without the ones before it.
            e.bytes = { status };
            for (int i = 1; i < channelMessageSize (status); ++i)
            {
                const auto b = byte();
                if (b >= 0x80)
                    fail ("a channel message cut short");
                e.bytes.push_back (b);
            }
            events.push_back (std::move (e));
        }

        return events;
    }

private:
    [[noreturn]] void fail (const std::string& what) const
    {
        throw SmfError ("track " + std::to_string (track) + " has " + what);
    }

    std::uint8_t byte()
    {
        if (p >= end)
            throw SmfError ("track " + std::to_string (track) + " is truncated: an event runs past its chunk");
        return *p++;
    }

    // Seven bits per byte, highest first, with the top bit set while more follow: 81 48 is 1 * 128
    // + 72 = 200. Four bytes reach at most 268435455.
    std::int64_t variableLength()
    {
        std::int64_t v = 0;
        for (int i = 0; i < 4; ++i)
        {
            const auto b = byte();
            v = (v << 7) | (b & 0x7f);
            if ((b & 0x80) == 0)
                return v;
        }
        fail ("a variable-length number longer than four bytes");
    }

    void append (std::vector<std::uint8_t>& bytes, std::int64_t count)
    {
        // Compares with what is left rather than moving the pointer first, which could take it
        // beyond the data.
        if (count > end - p)
            throw SmfError ("track " + std::to_string (track) + " is truncated: an event runs past its chunk");
        bytes.insert (bytes.end(), p, p + count);
        p += count;
    }

    const std::uint8_t* p;
    const std::uint8_t* end;
    int track;
};

void writeVariableLength (std::vector<std::uint8_t>& out, std::uint64_t v)
{
    // Ten groups of seven bits hold any 64-bit value. They are collected lowest first and sent out
    // in reverse: 200 is stored as 48, 81 and written as 81 48. Zero still gives one byte.
    std::uint8_t buffer[10];
    int n = 0;
    buffer[n++] = (std::uint8_t) (v & 0x7f);
    while ((v >>= 7) != 0)
        buffer[n++] = (std::uint8_t) (0x80 | (v & 0x7f));
    while (n > 0)
        out.push_back (buffer[--n]);
}

void writeBigEndian (std::vector<std::uint8_t>& out, std::uint32_t v, int numBytes)
{
    // Bits above numBytes are dropped, so the value has to fit: 480 in two bytes is 01 e0.
    for (int i = numBytes; --i >= 0;)
        out.push_back ((std::uint8_t) (v >> (8 * i)));
}
} // namespace

SmfFile parseSmf (const std::vector<std::uint8_t>& data)
{
    if (data.empty())
        throw SmfError ("empty file");
    if (! hasTag (data, 0, "MThd"))
        throw SmfError ("not a Standard MIDI File (no MThd header)");
    // Tag, length and the three 16-bit fields make 14 bytes. Passing this test is what makes the
    // fixed positions read below valid.
    if (data.size() < 14)
        throw SmfError ("truncated header");

    const auto headerLength = bigEndian (&data[4], 4);
    if (headerLength < 6)
        throw SmfError ("header chunk of " + std::to_string (headerLength) + " bytes is too short");
    // Subtracts from the size instead of adding to the length, which could wrap around. A header
    // longer than 6 bytes is allowed, and the rest of it is skipped.
    if (headerLength > data.size() - 8)
        throw SmfError ("header chunk length " + std::to_string (headerLength) + " goes beyond the end of the file");

    SmfFile file;
    file.format = (int) bigEndian (&data[8], 2);
    const auto numTracks = (int) bigEndian (&data[10], 2);
    const auto division = bigEndian (&data[12], 2);

    if (file.format > 2)
        throw SmfError ("unknown format " + std::to_string (file.format));
    if ((division & 0x8000) != 0)
    {
        // The high byte is the frame rate negated, the low byte the ticks per frame.
        file.framesPerSecond = 256 - (int) (division >> 8);
        // A division of e7 28 means 256 - 231 = 25 frames per second and 40 ticks per frame.
        file.ticksPerFrame = (int) (division & 0xff);
        const auto rate = file.framesPerSecond;
        if (rate != 24 && rate != 25 && rate != 29 && rate != 30)
            throw SmfError ("SMPTE time division of " + std::to_string (rate) +
                            " frames per second (24, 25, 29 or 30 are possible)");
        if (file.ticksPerFrame == 0)
            throw SmfError ("SMPTE time division of 0 ticks per frame");
    }
    else if (division == 0)
        throw SmfError ("time division of 0 ticks per quarter note");
    else
        file.ticksPerQuarter = (int) division;

    if (file.format == 0 && numTracks != 1)
        throw SmfError ("format 0 with " + std::to_string (numTracks) + " tracks");

    for (size_t pos = 8 + headerLength; pos < data.size();)
    {
        // Too little is left for a tag and a length. That is an error while tracks are missing;
        // once all are read, the bytes are left out and a note says so.
        if (data.size() - pos < 8)
        {
            if ((int) file.tracks.size() < numTracks)
                throw SmfError ("truncated chunk header at byte " + std::to_string (pos));
            file.notes.push_back ("left out " + std::to_string (data.size() - pos) + " bytes after the last chunk");
            break;
        }

        const auto length = bigEndian (&data[pos + 4], 4);
        if (length > data.size() - pos - 8)
            throw SmfError ("chunk length " + std::to_string (length) + " at byte " + std::to_string (pos) +
                            " goes beyond the end of the file");

        if (hasTag (data, pos, "MTrk"))
        {
            if ((int) file.tracks.size() == numTracks)
                throw SmfError ("more track chunks than the " + std::to_string (numTracks) + " in the header");
            TrackReader reader (&data[pos + 8], length, (int) file.tracks.size() + 1);
            file.tracks.push_back (reader.read());
        }
        else
        {
            const auto* begin = &data[pos];
            // The number of tracks read so far is the index of the track this chunk comes before,
            // or the track count if none follows.
            file.otherChunks.push_back (
                { std::string (begin, begin + 4), { begin + 8, begin + 8 + length }, file.tracks.size() });
        }

        pos += 8 + length;
    }

    // The loop has already refused surplus tracks, so from here on the count matches the header.
    if ((int) file.tracks.size() < numTracks)
        throw SmfError ("truncated: " + std::to_string (file.tracks.size()) + " of " + std::to_string (numTracks) +
                        " tracks present");

    return file;
}

// The header is written with 6 bytes and channel messages with their full status, so the result
// can differ in bytes from the parsed file though it holds the same events.
std::vector<std::uint8_t> writeSmf (const SmfFile& file)
{
    std::vector<std::uint8_t> out { 'M', 'T', 'h', 'd' };
    writeBigEndian (out, 6, 4);
    writeBigEndian (out, (std::uint32_t) file.format, 2);
    writeBigEndian (out, (std::uint32_t) file.tracks.size(), 2);
    if (file.framesPerSecond != 0)
        writeBigEndian (out, (std::uint32_t) (((256 - file.framesPerSecond) << 8) | file.ticksPerFrame), 2);
    else
        writeBigEndian (out, (std::uint32_t) file.ticksPerQuarter, 2);

    size_t nextChunk = 0;
    // nextChunk moves forward alone, so a chunk is written once. This needs otherChunks in order
    // of beforeTrack, as parseSmf leaves them.
    const auto writeChunksBefore = [&] (size_t track)
    {
        for (; nextChunk < file.otherChunks.size() && file.otherChunks[nextChunk].beforeTrack <= track; ++nextChunk)
        {
            const auto& chunk = file.otherChunks[nextChunk];
            out.insert (out.end(), chunk.tag.begin(), chunk.tag.end());
            writeBigEndian (out, (std::uint32_t) chunk.bytes.size(), 4);
            out.insert (out.end(), chunk.bytes.begin(), chunk.bytes.end());
        }
    };

    for (size_t t = 0; t < file.tracks.size(); ++t)
    {
        writeChunksBefore (t);
        const auto& track = file.tracks[t];
        // Built apart because its length has to be written ahead of it.
        std::vector<std::uint8_t> body;
        std::int64_t lastTick = 0;
        bool ended = false;

        for (const auto& e : track)
        {
            // An event earlier than the one before it gets a delta of 0, since a negative one
            // would become a huge unsigned number. Ticks 100, 90, 120 are written as 100, 0, 20.
            writeVariableLength (body, (std::uint64_t) std::max<std::int64_t> (0, e.tick - lastTick));
            lastTick = std::max (lastTick, e.tick);

            switch (e.kind)
            {
                case SmfEvent::Kind::channel:
                    body.insert (body.end(), e.bytes.begin(), e.bytes.end());
                    break;
                case SmfEvent::Kind::sysex:
                case SmfEvent::Kind::escape:
                    body.push_back (e.bytes[0]);
                    writeVariableLength (body, e.bytes.size() - 1);
                    body.insert (body.end(), e.bytes.begin() + 1, e.bytes.end());
                    break;
                case SmfEvent::Kind::meta:
                    body.push_back (0xff);
                    body.push_back (e.bytes[1]);
                    // The FF and the type byte are not part of the length.
                    writeVariableLength (body, e.bytes.size() - 2);
                    body.insert (body.end(), e.bytes.begin() + 2, e.bytes.end());
                    ended = ended || e.bytes[1] == 0x2f;
                    break;
            }

            // Events after an end-of-track event are not written, just as the reader ignores them.
            if (ended)
                break;
        }

        // A track without an end-of-track event gets one with a delta of 0.
        if (! ended)
            body.insert (body.end(), { 0x00, 0xff, 0x2f, 0x00 });

        out.insert (out.end(), { 'M', 'T', 'r', 'k' });
        writeBigEndian (out, (std::uint32_t) body.size(), 4);
        out.insert (out.end(), body.begin(), body.end());
    }

    writeChunksBefore (file.tracks.size());
    return out;
}

bool goesThroughPlugin (const SmfEvent& event)
{
    if (event.kind == SmfEvent::Kind::channel)
        return true;
    // A SysEx must be complete, from F0 to F7. One split over several events stays out, and so do
    // its continuations, which are of the escape kind.
    return event.kind == SmfEvent::Kind::sysex && event.bytes.size() >= 2 && event.bytes.back() == 0xf7;
}

//==============================================================================
TempoMap::TempoMap (const SmfFile& file, int track) : ticksPerQuarter (file.ticksPerQuarter)
{
    if (file.framesPerSecond != 0)
    {
        // Ticks are fixed fractions of a second and tempo events do not change them; 29 stands for
        // NTSC's 30000/1001 frames per second.
        const auto framesPerSecond = file.framesPerSecond == 29 ? 30000.0 / 1001.0 : (double) file.framesPerSecond;
        // One segment serves the whole file: 25 frames of 40 ticks make 0.001 s per tick.
        segments.push_back ({ 0, 0.0, 1.0 / (framesPerSecond * file.ticksPerFrame) });
        return;
    }

    std::vector<std::pair<std::int64_t, std::uint32_t>> tempos;
    // The tracks of a format 2 file are independent, so just the given one counts; otherwise
    // tempos and signatures are gathered from all tracks.
    const auto first = file.format == 2 ? track : 0;
    const auto last = file.format == 2 ? track + 1 : (int) file.tracks.size();

    for (int t = first; t < last; ++t)
    {
        for (const auto& e : file.tracks[(size_t) t])
        {
            if (e.kind != SmfEvent::Kind::meta)
                continue;
            // FF, 51 and three bytes of microseconds per quarter note: 07 a1 20 is 500000, or 120
            // BPM. Other sizes are ignored.
            if (e.bytes[1] == 0x51 && e.bytes.size() == 5)
                tempos.emplace_back (e.tick, bigEndian (&e.bytes[2], 3));
            // The denominator is stored as a power of two, so 06 03 means 6/8. The limit of 16
            // keeps the shift within an int, and a numerator of 0 counts as 1.
            if (e.bytes[1] == 0x58 && e.bytes.size() >= 4 && e.bytes[3] < 16)
                signatures.push_back ({ e.tick, std::max (1, (int) e.bytes[2]), 1 << e.bytes[3] });
        }
    }

    // Events of one tick keep their order across tracks, so the last of several tempos wins.
    std::stable_sort (tempos.begin(), tempos.end(), [] (auto& a, auto& b) { return a.first < b.first; });
    std::stable_sort (signatures.begin(), signatures.end(), [] (auto& a, auto& b) { return a.tick < b.tick; });

    // A tempo of 0 is read as 120 BPM, which keeps secondsPerTick above zero; tickAt divides by
    // it.
    const auto perTick = [this] (std::uint32_t microsPerQuarter)
    { return (microsPerQuarter == 0 ? 500000.0 : (double) microsPerQuarter) / 1.0e6 / ticksPerQuarter; };

    // The default tempo holds until the first tempo event. It also means that there is a segment
    // from tick 0, so the lookups find one for any tick or time from zero on.
    segments.push_back ({ 0, 0.0, perTick (500000) });
    for (const auto& [tick, tempo] : tempos)
    {
        auto& previous = segments.back();
        // Replaces the tempo instead of adding a segment of no length, so segment starts strictly
        // increase.
        if (tick == previous.tick)
        {
            previous.secondsPerTick = perTick (tempo);
            continue;
        }
        // At 480 ticks per quarter, a tempo of 1000000 at tick 960 starts a segment at 1.0 s with
        // 1/480 s per tick.
        segments.push_back (
            { tick, previous.seconds + (double) (tick - previous.tick) * previous.secondsPerTick, perTick (tempo) });
    }
}

double TempoMap::secondsAt (std::int64_t tick) const
{
    // Finds the first segment that starts after the tick and steps back one. In the example above,
    // tick 1440 is 1.0 + 480 / 480 = 2.0 s. The tick must not be negative, as no segment comes
    // before tick 0.
    auto it = std::upper_bound (
        segments.begin(), segments.end(), tick, [] (std::int64_t t, const Segment& s) { return t < s.tick; });
    const auto& s = *std::prev (it);
    return s.seconds + (double) (tick - s.tick) * s.secondsPerTick;
}

// The inverse of secondsAt, rounded to the nearest tick: with the same segments, 1.5 s is 960 +
// 240 = 1200. Times must not be negative.
std::int64_t TempoMap::tickAt (double seconds) const
{
    auto it = std::upper_bound (
        segments.begin(), segments.end(), seconds, [] (double t, const Segment& s) { return t < s.seconds; });
    const auto& s = *std::prev (it);
    return s.tick + (std::int64_t) std::llround ((seconds - s.seconds) / s.secondsPerTick);
}

double TempoMap::tickOfBarBeat (int bar, double beat) const
{
    std::int64_t tick = 0;
    int numerator = 4, denominator = 4;
    size_t next = 0;

    // Called at bar lines alone, so a signature that falls inside a bar takes effect at the next
    // one.
    const auto takeSignaturesUpTo = [&] (std::int64_t t)
    {
        for (; next < signatures.size() && signatures[next].tick <= t; ++next)
        {
            numerator = signatures[next].numerator;
            denominator = signatures[next].denominator;
        }
    };

    for (int b = 1; b < bar; ++b)
    {
        takeSignaturesUpTo (tick);
        // A 6/8 bar at 480 ticks per quarter is 6 * 480 * 4 / 8 = 1440 ticks. Bars count from 1,
        // and a lower number is taken as bar 1.
        tick += (std::int64_t) numerator * ticksPerQuarter * 4 / denominator;
    }

    // Needed once more for a signature at the start of the wanted bar, which sets the length of
    // its beats. In 6/8, bar 2 beat 3 is 1440 + 2 * 240 = 1920; beats may have fractions.
    takeSignaturesUpTo (tick);
    return (double) tick + (beat - 1.0) * ticksPerQuarter * 4.0 / denominator;
}
} // namespace veyrant::render
