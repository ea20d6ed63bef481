// MIDI files as the tests write and read them: through the framework's MidiFile, and byte for byte,
// with the order of events within a tick exactly as stored (the framework's MidiFile puts
// note-offs first within a tick, which would hide a fault).
#pragma once

#include "ToolRun.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace veyrant::test::render
{
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// An event of a track: its tick, and its bytes as a channel message, or F0 and the bytes after the
// length, or FF, the type and the bytes after the length.
struct TickEvent
{
    std::int64_t tick;
    Bytes bytes;

    bool operator== (const TickEvent&) const = default;
};

inline std::ostream& operator<< (std::ostream& os, const TickEvent& e)
{
    os << "@" << e.tick << ":";
    for (size_t i = 0; i < std::min<size_t> (e.bytes.size(), 4); ++i)
        os << " " << std::hex << (int) e.bytes[i] << std::dec;
    if (e.bytes.size() > 4)
        os << " ... (" << e.bytes.size() << " bytes)";
    return os;
}

//==============================================================================
// Through the framework's MidiFile.
inline juce::MidiMessage at (double tick, juce::MidiMessage m)
{
    m.setTimeStamp (tick);
    return m;
}

inline juce::MidiMessage on (double tick, int channel, int note, int velocity = 100)
{
    return at (tick, juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity));
}

inline juce::MidiMessage off (double tick, int channel, int note, int velocity = 64)
{
    return at (tick, juce::MidiMessage::noteOff (channel, note, (juce::uint8) velocity));
}

inline juce::MidiMessage tempo (double tick, double bpm)
{
    return at (tick, juce::MidiMessage::tempoMetaEvent (juce::roundToInt (60.0e6 / bpm)));
}

inline juce::MidiMessage name (const juce::String& text)
{
    return at (0, juce::MidiMessage::textMetaEvent (3, text));
}

inline juce::MidiMessage sysex (double tick, std::initializer_list<juce::uint8> payload)
{
    const std::vector<juce::uint8> data (payload);
    return at (tick, juce::MidiMessage::createSysExMessage (data.data(), (int) data.size()));
}

using Tracks = std::vector<std::vector<juce::MidiMessage>>;

inline Bytes midiFileBytes (const Tracks& tracks, int type, int ticksPerQuarter = 480)
{
    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerQuarter);
    for (const auto& events : tracks)
    {
        juce::MidiMessageSequence sequence;
        for (const auto& m : events)
            sequence.addEvent (m);
        file.addTrack (sequence);
    }

    juce::MemoryOutputStream stream;
    file.writeTo (stream, type);
    const auto* data = static_cast<const std::uint8_t*> (stream.getData());
    return { data, data + stream.getDataSize() };
}

inline void writeBytes (const fs::path& path, const Bytes& bytes)
{
    std::ofstream (path, std::ios::binary).write ((const char*) bytes.data(), (std::streamsize) bytes.size());
}

inline Bytes readBytes (const fs::path& path)
{
    const auto text = slurp (path);
    return { text.begin(), text.end() };
}

inline juce::MidiFile readMidi (const fs::path& path, int* type = nullptr)
{
    juce::MidiFile file;
    juce::FileInputStream stream (juce::File (path.string()));
    EXPECT_TRUE (file.readFrom (stream, false, type)) << path;
    return file;
}

// A type 1 song: a conductor track with tempos and a time signature, and two tracks of notes on
// several channels with everything else a file carries between them.
inline Tracks song()
{
    return {
        { name ("Conductor"),
          tempo (0, 120),
          at (0, juce::MidiMessage::timeSignatureMetaEvent (4, 4)),
          tempo (1920, 100),
          at (2880, juce::MidiMessage::textMetaEvent (6, "Bridge")),
          tempo (3840, 90) },
        { name ("Lead"),
          at (0, juce::MidiMessage::programChange (1, 5)),
          on (0, 1, 60),
          on (0, 1, 64),
          off (480, 1, 60),
          at (480, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 0)), // a velocity-0 note-off
          on (480, 1, 120, 90),                                         // leaves the top at +12
          on (500, 1, 2, 80),                                           // leaves the bottom below -2
          at (600, juce::MidiMessage::controllerEvent (1, 7, 99)),
          sysex (700, { 0x7e, 0x7f, 0x09, 0x01 }),
          off (960, 1, 120),
          off (960, 1, 2),
          at (1000, juce::MidiMessage::pitchWheel (1, 9000)),
          at (1100, juce::MidiMessage::channelPressureChange (1, 40)),
          at (1200, juce::MidiMessage::aftertouchChange (1, 64, 33)),
          on (1440, 1, 127, 127),
          on (1440, 1, 0, 1),
          off (1920, 1, 127, 0),
          off (1920, 1, 0),
          on (2000, 1, 72),
          off (4000, 1, 72) },
        { name ("Drums and bass"),
          on (0, 10, 36),
          off (120, 10, 36),
          on (1, 16, 40),
          at (2000, juce::MidiMessage::controllerEvent (16, 64, 127)),
          off (2500, 16, 40),
          at (2600, juce::MidiMessage::textMetaEvent (1, "fill")),
          on (3000, 10, 38),
          off (3001, 10, 38),
          at (3500, juce::MidiMessage::allNotesOff (16)),
          on (3840, 16, 43),
          off (4300, 16, 43) },
    };
}

inline Tracks mergedIntoOne (const Tracks& tracks)
{
    std::vector<juce::MidiMessage> all;
    for (const auto& track : tracks)
        all.insert (all.end(), track.begin(), track.end());
    std::stable_sort (all.begin(), all.end(), [] (auto& a, auto& b) { return a.getTimeStamp() < b.getTimeStamp(); });
    return { all };
}

// The song as a type 1 file.
inline Bytes validFile()
{
    return midiFileBytes (song(), 1);
}

//==============================================================================
// Byte for byte.
using RawTrack = std::vector<TickEvent>;

inline void putBigEndian (Bytes& out, std::uint32_t v, int n)
{
    for (int i = n; --i >= 0;)
        out.push_back ((std::uint8_t) (v >> (8 * i)));
}

inline void putVariableLength (Bytes& out, std::uint64_t v)
{
    Bytes reversed { (std::uint8_t) (v & 0x7f) };
    while ((v >>= 7) != 0)
        reversed.push_back ((std::uint8_t) (0x80 | (v & 0x7f)));
    out.insert (out.end(), reversed.rbegin(), reversed.rend());
}

inline Bytes chunk (const std::string& tag, const Bytes& body)
{
    Bytes out (tag.begin(), tag.end());
    putBigEndian (out, (std::uint32_t) body.size(), 4);
    out.insert (out.end(), body.begin(), body.end());
    return out;
}

inline Bytes trackChunk (const RawTrack& events)
{
    Bytes body;
    std::int64_t last = 0;
    for (const auto& e : events)
    {
        putVariableLength (body, (std::uint64_t) (e.tick - last));
        last = e.tick;
        const auto skip = e.bytes[0] == 0xff ? 2u : e.bytes[0] == 0xf0 ? 1u : 0u;
        body.insert (body.end(), e.bytes.begin(), e.bytes.begin() + skip);
        if (skip != 0)
            putVariableLength (body, e.bytes.size() - skip);
        body.insert (body.end(), e.bytes.begin() + skip, e.bytes.end());
    }
    body.insert (body.end(), { 0x00, 0xff, 0x2f, 0x00 });
    return chunk ("MTrk", body);
}

// A type 1 file, or type 0 with one track; `division` as stored in the header.
inline Bytes rawFile (const std::vector<RawTrack>& tracks, std::uint16_t division = 480)
{
    Bytes header;
    putBigEndian (header, tracks.size() == 1 ? 0 : 1, 2);
    putBigEndian (header, (std::uint32_t) tracks.size(), 2);
    putBigEndian (header, division, 2);
    auto out = chunk ("MThd", header);
    for (const auto& t : tracks)
    {
        const auto c = trackChunk (t);
        out.insert (out.end(), c.begin(), c.end());
    }
    return out;
}

// The chunks of a file by tag, in order, with their bodies.
inline std::vector<std::pair<std::string, Bytes>> chunksOf (const Bytes& file)
{
    std::vector<std::pair<std::string, Bytes>> chunks;
    for (size_t pos = 0; pos + 8 <= file.size();)
    {
        const auto length =
            (size_t) ((file[pos + 4] << 24) | (file[pos + 5] << 16) | (file[pos + 6] << 8) | file[pos + 7]);
        const auto end = std::min (file.size(), pos + 8 + length);
        chunks.emplace_back (std::string (file.begin() + (long) pos, file.begin() + (long) pos + 4),
                             Bytes (file.begin() + (long) pos + 8, file.begin() + (long) end));
        pos = end;
    }
    return chunks;
}

// The events of each track as stored, end of track left out; the tool writes no running status.
inline std::vector<RawTrack> rawTracks (const Bytes& file)
{
    std::vector<RawTrack> tracks;
    for (const auto& chunk : chunksOf (file))
    {
        // Named without a structured binding: a lambda below reads the body, and clang 14 cannot
        // capture one.
        const auto& tag = chunk.first;
        const auto& body = chunk.second;
        if (tag != "MTrk")
            continue;
        RawTrack track;
        std::int64_t tick = 0;
        size_t p = 0;
        const auto variableLength = [&]
        {
            std::uint64_t v = 0;
            while (p < body.size())
            {
                const auto b = body[p++];
                v = (v << 7) | (b & 0x7f);
                if ((b & 0x80) == 0)
                    break;
            }
            return v;
        };
        while (p < body.size())
        {
            tick += (std::int64_t) variableLength();
            const auto status = body[p];
            Bytes bytes;
            if (status == 0xff || status == 0xf0)
            {
                const auto skip = status == 0xff ? 2u : 1u;
                bytes.assign (body.begin() + (long) p, body.begin() + (long) (p + skip));
                p += skip;
                const auto length = variableLength();
                bytes.insert (bytes.end(), body.begin() + (long) p, body.begin() + (long) (p + length));
                p += length;
            }
            else
            {
                const auto size = (status & 0xf0) == 0xc0 || (status & 0xf0) == 0xd0 ? 2u : 3u;
                bytes.assign (body.begin() + (long) p, body.begin() + (long) (p + size));
                p += size;
            }
            if (bytes.size() >= 2 && bytes[0] == 0xff && bytes[1] == 0x2f)
                break;
            track.push_back ({ tick, bytes });
        }
        tracks.push_back (track);
    }
    return tracks;
}

inline TickEvent rawOn (std::int64_t tick, int key, int channel = 0, int velocity = 100)
{
    return { tick, { (std::uint8_t) (0x90 | channel), (std::uint8_t) key, (std::uint8_t) velocity } };
}

inline TickEvent rawOff (std::int64_t tick, int key, int channel = 0)
{
    return { tick, { (std::uint8_t) (0x80 | channel), (std::uint8_t) key, 64 } };
}

inline TickEvent rawTempo (std::int64_t tick, double bpm)
{
    const auto micros = (std::uint32_t) std::lround (60.0e6 / bpm);
    return { tick,
             { 0xff, 0x51, 0x03, (std::uint8_t) (micros >> 16), (std::uint8_t) (micros >> 8), (std::uint8_t) micros } };
}

inline TickEvent rawMarker (std::int64_t tick, const std::string& text)
{
    Bytes bytes { 0xff, 0x06 };
    bytes.insert (bytes.end(), text.begin(), text.end());
    return { tick, bytes };
}

// A SysEx message of `size` bytes, F0 and F7 included, its body counting up.
inline TickEvent rawSysEx (std::int64_t tick, size_t size)
{
    Bytes bytes (size, 0);
    bytes.front() = 0xf0;
    for (size_t i = 1; i + 1 < size; ++i)
        bytes[i] = (std::uint8_t) (i % 128);
    bytes.back() = 0xf7;
    return { tick, bytes };
}

// The input, its notes transposed by `semitones` and their note-offs moved with them: for files
// whose notes all stay in range and never overlap on a key.
inline RawTrack shifted (RawTrack track, int semitones)
{
    for (auto& e : track)
        if (e.bytes.size() == 3 && ((e.bytes[0] & 0xf0) == 0x80 || (e.bytes[0] & 0xf0) == 0x90))
            e.bytes[1] = (std::uint8_t) (e.bytes[1] + semitones);
    return track;
}
} // namespace veyrant::test::render
