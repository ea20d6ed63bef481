#include "Demo.h"

#include <algorithm>
#include <string>

namespace veyrant::render
{
namespace
{
constexpr int quarter = 480;

SmfEvent meta (std::int64_t tick, std::uint8_t type, std::vector<std::uint8_t> data)
{
    data.insert (data.begin(), { 0xff, type });
    return { tick, SmfEvent::Kind::meta, std::move (data) };
}

SmfEvent name (const std::string& text)
{
    return meta (0, 0x03, { text.begin(), text.end() });
}

SmfEvent channel (std::int64_t tick, std::vector<std::uint8_t> bytes)
{
    return { tick, SmfEvent::Kind::channel, std::move (bytes) };
}

void addNote (SmfTrack& track, int channel, int pitch, std::int64_t start, std::int64_t length, int velocity = 96)
{
    track.push_back ({ start,
                       SmfEvent::Kind::channel,
                       { (std::uint8_t) (0x90 | channel), (std::uint8_t) pitch, (std::uint8_t) velocity } });
    track.push_back ({ start + length,
                       SmfEvent::Kind::channel,
                       { (std::uint8_t) (0x80 | channel), (std::uint8_t) pitch, (std::uint8_t) 64 } });
}

// Events in tick order, note-offs before note-ons of the same tick, and the end of the track last.
void finish (SmfTrack& track)
{
    std::stable_sort (track.begin(),
                      track.end(),
                      [] (const SmfEvent& a, const SmfEvent& b)
                      {
                          const auto rank = [] (const SmfEvent& e)
                          { return e.kind == SmfEvent::Kind::channel && (e.bytes[0] & 0xf0) == 0x90 ? 1 : 0; };
                          return a.tick != b.tick ? a.tick < b.tick : rank (a) < rank (b);
                      });
    track.push_back (meta (track.empty() ? 0 : track.back().tick, 0x2f, {}));
}
} // namespace

SmfFile makeDemo()
{
    constexpr int bar = 4 * quarter, eighth = quarter / 2;

    SmfTrack conductor { name ("Veyrant demo"),
                         meta (0, 0x58, { 4, 2, 24, 8 }),        // 4/4
                         meta (0, 0x51, { 0x07, 0xa1, 0x20 }) }; // 120 bpm
    finish (conductor);

    SmfTrack melody { name ("Melody") };
    // Bar 1: C major up in eighths.
    const int scale[] { 60, 62, 64, 65, 67, 69, 71, 72 };
    for (int i = 0; i < 8; ++i)
        addNote (melody, 0, scale[i], i * eighth, eighth);
    // Bar 2: a chord, then a run to the top whose upper notes leave the range at +12.
    for (const auto pitch : { 60, 64, 67 })
        addNote (melody, 0, pitch, bar, 2 * quarter);
    const int high[] { 112, 116, 120, 124 };
    for (int i = 0; i < 4; ++i)
        addNote (melody, 0, high[i], bar + 2 * quarter + i * eighth, eighth);
    // A note held across bar 3, where the demo changes Transpose.
    addNote (melody, 0, 55, bar + 2 * quarter, bar);
    // Bars 3 and 4: the scale down and the chord again, now at the new transpose.
    for (int i = 0; i < 8; ++i)
        addNote (melody, 0, scale[7 - i], 2 * bar + 2 * quarter + i * eighth, eighth);
    for (const auto pitch : { 60, 64, 67, 72 })
        addNote (melody, 0, pitch, 3 * bar + 2 * quarter, 2 * quarter);
    finish (melody);

    SmfTrack bass { name ("Bass"), channel (0, { 0xc1, 33 }), channel (0, { 0xb1, 7, 100 }) };
    const int roots[] { 36, 41, 43, 36 };
    for (int i = 0; i < 4; ++i)
        addNote (bass, 1, roots[i], i * bar, bar - eighth, 80);
    finish (bass);

    SmfFile file;
    file.format = 1;
    file.ticksPerQuarter = quarter;
    file.tracks = { conductor, melody, bass };
    return file;
}
} // namespace veyrant::render
