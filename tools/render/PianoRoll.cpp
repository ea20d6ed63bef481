/*
 * Draws a MIDI file's notes before and after rendering as two piano rolls, one above the other,
 * and returns the picture as PNG bytes. The note spans come from the track reports and are turned
 * from ticks into seconds with the input file's tempo, for both panels. Length and pitch range are
 * settled over both sets of notes before anything is drawn, so a note that did not change sits at
 * the same place in each panel. Within a panel later layers cover earlier ones: grid, change
 * lines, then notes.
 */
#include "PianoRoll.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace veyrant::render
{
namespace
{
// Times are in seconds; one is -1 where the report's tick was negative, so test the sign before
// drawing with it.
struct Note
{
    double start, end, clearedAt;
    int pitch, channel;
    NoteSpan::Kind kind;
};

// The spans of every track in seconds; a note that nothing ends lasts to `length`, known only later,
// so its end stays negative here.
std::vector<Note> notesOf (const SmfFile& file, const std::vector<TrackReport>& reports, bool after)
{
    std::vector<Note> notes;
    for (size_t t = 0; t < reports.size(); ++t)
    {
        // Report t is timed by track t of the file, so the reports must keep the file's track
        // order.
        const TempoMap tempo (file, (int) t);
        const auto seconds = [&] (std::int64_t tick) { return tick < 0 ? -1.0 : tempo.secondsAt (tick); };
        for (const auto& n : after ? reports[t].after : reports[t].before)
            notes.push_back ({ seconds (n.start), seconds (n.end), seconds (n.clearedAt), n.pitch, n.channel, n.kind });
    }
    return notes;
}

const juce::Colour background { 0xff142321 };
const juce::Colour grid { 0xff22403a };
const juce::Colour text { 0xffa8c6bb };
const juce::Colour changeColour { 0xfff2c46d };
const juce::Colour droppedColour { 0xffff6b6b };
const juce::Colour swallowedColour { 0xff8a8f99 };
const juce::Colour stuckColour { 0xffffa0d0 };

// Four hues, then the same four darker by a further 0.25 for each group: channel 5 has the second
// hue, darkened by 0.25. The channel must not be negative, as it indexes the table.
juce::Colour channelColour (int channel)
{
    static const juce::uint32 colours[] { 0xff87edc4, 0xff7fb8ff, 0xffd59bff, 0xffffa26b };
    return juce::Colour (colours[channel % 4]).darker ((float) (channel / 4) * 0.25f);
}

// Where each bar starts, in seconds, up to `length`; none for a file timed in SMPTE frames.
std::vector<double> barStarts (const SmfFile& file, double length)
{
    std::vector<double> bars;
    if (file.framesPerSecond != 0 || file.tracks.empty())
        return bars;

    const TempoMap tempo (file, 0);
    // Bars count from 1. The limit ends the loop even if the times never pass the length.
    for (int bar = 1; bar < 100000; ++bar)
    {
        const auto seconds = tempo.secondsAt (std::llround (tempo.tickOfBarBeat (bar, 1.0)));
        if (seconds > length)
            break;
        bars.push_back (seconds);
    }
    return bars;
}
} // namespace

std::vector<std::uint8_t> drawPianoRoll (const SmfFile& before, const RenderResult& after, const std::string& settings)
{
    const juce::ScopedJuceInitialiser_GUI gui; // fonts

    const auto beforeNotes = notesOf (before, after.tracks, false);
    const auto afterNotes = notesOf (before, after.tracks, true);
    // The time axis covers the file and any change after its end, and at least one second, so that
    // xOf never divides by zero. The extra 2% leaves room at the right: 10 s of music gives an
    // axis of 10.2 s.
    auto length = lengthInSeconds (before);
    for (const auto s : after.changeSeconds)
        length = std::max (length, s);
    length = std::max (length, 1.0) * 1.02;

    int low = 127, high = 0;
    for (const auto* notes : { &beforeNotes, &afterNotes })
    {
        for (const auto& n : *notes)
        {
            low = std::min (low, n.pitch);
            high = std::max (high, n.pitch);
        }
    }
    // Still crossed from their starting values, so neither panel has a note; two octaves from 48
    // keep the row height finite.
    if (low > high)
        low = 48, high = 72;
    // Some empty rows around the notes, within MIDI's 0 to 127: pitches 60 to 72 give rows 57 to
    // 74.
    low = std::max (0, low - 3);
    high = std::min (127, high + 2);

    constexpr int width = 1200, panelHeight = 380, margin = 44, left = 56, right = 16, titleHeight = 28,
                  axisHeight = 22;
    juce::Image image (juce::Image::ARGB, width, 2 * panelHeight + margin, true);
    juce::Graphics g (image);
    g.fillAll (background);
    g.setFont (juce::Font (juce::FontOptions (14.0f)));

    const auto plotWidth = (float) (width - left - right);
    const auto xOf = [&] (double seconds) { return (float) left + (float) (seconds / length) * plotWidth; };
    const auto bars = barStarts (before, length);

    // Legend entries from the right end of the title row leftwards.
    const auto drawLegend = [&] (int top, const std::vector<std::pair<juce::String, juce::Colour>>& entries)
    {
        // Going backwards through the entries makes them read in the given order from left to
        // right. x is the left edge of what was drawn last: the text, then its 14-pixel swatch
        // with a gap of 4, then 14 pixels to the next entry.
        auto x = width - right;
        for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        {
            const auto textWidth = juce::GlyphArrangement::getStringWidthInt (g.getCurrentFont(), it->first) + 4;
            x -= textWidth;
            g.setColour (text);
            g.drawText (it->first, x, top + 4, textWidth, 20, juce::Justification::centredLeft);
            x -= 18;
            g.setColour (it->second);
            g.fillRoundedRectangle ((float) x, (float) top + 9.0f, 14.0f, 10.0f, 2.0f);
            x -= 14;
        }
    };

    const auto drawPanel = [&] (const std::vector<Note>& notes, int top, const juce::String& title)
    {
        const auto plotTop = (float) (top + titleHeight);
        const auto plotHeight = (float) (panelHeight - titleHeight - axisHeight - 8);
        // Both ends of the range have a row, hence the + 1: rows 57 to 74 are 18, sharing 322
        // pixels at about 17.9 each.
        const auto rowHeight = plotHeight / (float) (high - low + 1);
        const auto yOf = [&] (int pitch) { return plotTop + (float) (high - pitch) * rowHeight; };

        g.setColour (text);
        g.drawText (title, left, top + 4, width - left - right, 20, juce::Justification::centredLeft);

        for (int pitch = low; pitch <= high; ++pitch)
        {
            if (pitch % 12 != 0)
                continue;
            g.setColour (grid);
            // The line runs along the bottom of each C's row, and pitch 60 is labelled C4, as 60 /
            // 12 - 1 is 4.
            g.fillRect ((float) left, yOf (pitch) + rowHeight - 1.0f, plotWidth, 1.0f);
            g.setColour (text);
            g.drawText ("C" + juce::String (pitch / 12 - 1),
                        4,
                        (int) yOf (pitch) - 6,
                        left - 8,
                        16,
                        juce::Justification::centredRight);
        }

        // Bar lines and numbers along the bottom, thinned out so that the numbers never collide;
        // seconds when the file has no bars.
        const auto axisTop = (int) (plotTop + plotHeight) + 4;
        std::vector<std::pair<double, juce::String>> marks;
        if (bars.empty())
            for (int second = 0; second <= (int) length; ++second)
                marks.emplace_back (second, juce::String (second) + " s");
        else
            for (size_t b = 0; b < bars.size(); ++b)
                marks.emplace_back (bars[b], juce::String ((int) b + 1));

        // Far to the left, so that the first label is always drawn. A label starting less than 8
        // pixels after the last one's end is left out, but its grid line stays.
        float lastLabelEnd = -1.0e9f;
        for (const auto& [seconds, label] : marks)
        {
            g.setColour (grid);
            g.fillRect (xOf (seconds), plotTop, 1.0f, plotHeight);
            if (xOf (seconds) < lastLabelEnd + 8.0f)
                continue;
            g.setColour (text);
            g.drawText (label, (int) xOf (seconds) + 2, axisTop, 60, axisHeight - 4, juce::Justification::centredLeft);
            lastLabelEnd =
                xOf (seconds) + 2.0f + (float) juce::GlyphArrangement::getStringWidthInt (g.getCurrentFont(), label);
        }
        g.setColour (text);
        g.drawText (
            bars.empty() ? "time" : "bar", 4, axisTop, left - 8, axisHeight - 4, juce::Justification::centredRight);

        for (const auto s : after.changeSeconds)
        {
            g.setColour (changeColour);
            g.fillRect (xOf (s) - 1.0f, plotTop, 2.0f, plotHeight);
        }

        for (const auto& n : notes)
        {
            // A cleared note is solid only up to the clearing; another that nothing ended runs to
            // the right edge.
            const auto end = n.kind == NoteSpan::Kind::cleared ? n.clearedAt : n.end < 0.0 ? length : n.end;
            // One pixel less than its length keeps repeated notes apart, and the minimum of 2
            // keeps very short ones visible.
            const juce::Rectangle<float> r (
                xOf (n.start), yOf (n.pitch), std::max (2.0f, xOf (end) - xOf (n.start) - 1.0f), rowHeight);
            const auto colour = n.kind == NoteSpan::Kind::outOfRange  ? droppedColour
                                : n.kind == NoteSpan::Kind::overLimit ? swallowedColour
                                                                      : channelColour (n.channel);
            g.setColour (colour);
            g.fillRoundedRectangle (r.reduced (0.0f, rowHeight > 4.0f ? 0.5f : 0.0f), 2.0f);

            // Its note-off was dropped: it rings on to the end unless the receiver obeys the
            // controller that made the plug-in forget it.
            if (n.kind == NoteSpan::Kind::cleared)
            {
                g.setColour (stuckColour);
                const juce::Rectangle<float> stuck (xOf (end), yOf (n.pitch), xOf (length) - xOf (end), rowHeight);
                g.drawRect (stuck.reduced (0.0f, rowHeight > 4.0f ? 0.5f : 0.0f), 1.0f);
            }
        }
    };

    drawPanel (beforeNotes, 0, "Before");
    drawLegend (0,
                { { "kept (colour by channel)", channelColour (0) },
                  { "dropped as out of range", droppedColour },
                  { "swallowed: over 32 held on its key", swallowedColour },
                  { "Transpose changes", changeColour } });

    // Half the margin lies between the panels and half below the second: 380 + 22 puts its top at
    // 402 of 804.
    const auto afterTop = panelHeight + margin / 2;
    drawPanel (afterNotes, afterTop, "After  (" + juce::String (settings) + ")");
    drawLegend (afterTop, { { "note-off dropped after a clearing controller: may ring on", stuckColour } });

    juce::MemoryOutputStream stream;
    juce::PNGImageFormat().writeImageToStream (image, stream);
    // The bytes belong to the stream, so they are copied into the result before it goes out of
    // scope.
    const auto* data = static_cast<const std::uint8_t*> (stream.getData());
    return { data, data + stream.getDataSize() };
}
} // namespace veyrant::render
