// What veyrant-render should write for a track, from the plug-in's rules, independently of the
// tool's code and the plug-in's.
#pragma once

#include "MidiFiles.h"

#include <deque>
#include <functional>
#include <map>

namespace veyrant::test::render
{
// An event read back through the framework: a velocity-0 note-on as the note-off it is.
inline TickEvent eventOf (const juce::MidiMessage& m)
{
    Bytes bytes (m.getRawData(), m.getRawData() + m.getRawDataSize());
    if (m.isNoteOff() && (bytes[0] & 0xf0) == 0x90)
        bytes[0] = (std::uint8_t) (0x80 | (bytes[0] & 0x0f));
    return { juce::roundToInt (m.getTimeStamp()), bytes };
}

inline std::vector<TickEvent> eventsOf (const juce::MidiMessageSequence& sequence)
{
    std::vector<TickEvent> events;
    for (const auto* holder : sequence)
        events.push_back (eventOf (holder->message));
    return events;
}

// What the track should become: every note moved by the transpose in force at its note-on, its
// note-off on the same pitch, notes that leave 0-127 gone with their note-offs, a channel's notes
// forgotten on controllers 120 and 123-127, key pressure on each pitch its key sounds at (or where a
// note-on would go), everything else as it was.
inline std::vector<TickEvent> expectedTrack (const juce::MidiMessageSequence& input,
                                             const std::function<int (int)>& transposeAt)
{
    std::vector<TickEvent> expected;
    std::map<int, std::deque<int>> held;

    for (const auto* holder : input)
    {
        const auto& m = holder->message;
        auto e = eventOf (m);
        if (m.isNoteOn())
        {
            const auto pitch = m.getNoteNumber() + transposeAt ((int) e.tick);
            const auto valid = pitch >= 0 && pitch <= 127;
            held[m.getChannel() * 128 + m.getNoteNumber()].push_back (valid ? pitch : -1);
            if (! valid)
                continue;
            e.bytes[1] = (std::uint8_t) pitch;
        }
        else if (m.isNoteOff())
        {
            auto& queue = held[m.getChannel() * 128 + m.getNoteNumber()];
            if (queue.empty() || queue.front() < 0)
            {
                if (! queue.empty())
                    queue.pop_front();
                continue;
            }
            e.bytes[1] = (std::uint8_t) queue.front();
            queue.pop_front();
        }
        else if (m.isAftertouch())
        {
            const auto& queue = held[m.getChannel() * 128 + m.getNoteNumber()];
            std::vector<int> pitches;
            for (const auto pitch : queue)
                if (pitch >= 0 && std::find (pitches.begin(), pitches.end(), pitch) == pitches.end())
                    pitches.push_back (pitch);
            if (const auto pitch = m.getNoteNumber() + transposeAt ((int) e.tick);
                queue.empty() && pitch >= 0 && pitch <= 127)
                pitches.push_back (pitch);

            for (const auto pitch : pitches)
            {
                e.bytes[1] = (std::uint8_t) pitch;
                expected.push_back (e);
            }
            continue;
        }
        else if (m.isController() &&
                 (m.getControllerNumber() == 120 || (m.getControllerNumber() >= 123 && m.getControllerNumber() <= 127)))
        {
            for (int note = 0; note < 128; ++note)
                held.erase (m.getChannel() * 128 + note);
        }
        expected.push_back (e);
    }

    return expected;
}

inline void expectTracksRendered (const fs::path& inputPath,
                                  const fs::path& outputPath,
                                  int expectedType,
                                  const std::function<int (int)>& transposeAt)
{
    int inType = -1, outType = -1;
    const auto input = readMidi (inputPath, &inType);
    const auto output = readMidi (outputPath, &outType);

    EXPECT_EQ (outType, expectedType);
    EXPECT_EQ (inType, outType);
    EXPECT_EQ (output.getTimeFormat(), input.getTimeFormat());
    ASSERT_EQ (output.getNumTracks(), input.getNumTracks());

    for (int t = 0; t < input.getNumTracks(); ++t)
        EXPECT_EQ (eventsOf (*output.getTrack (t)), expectedTrack (*input.getTrack (t), transposeAt))
            << "track " << t + 1;
}

inline std::function<int (int)> constant (int semitones)
{
    return [semitones] (int) { return semitones; };
}
} // namespace veyrant::test::render
