#include "PianoRoll.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <deque>
#include <map>

namespace veyrant::render
{
namespace
{
struct Note
{
    double start, end;
    int pitch, channel;
    bool dropped;
};

// Pairs each note-on with the next note-off of its channel and pitch; a note never ended lasts to
// the end of the file.
std::vector<Note> notesOf (const SmfFile& file, const std::vector<TrackReport>* reports, double& length)
{
    std::vector<Note> notes;

    for (size_t t = 0; t < file.tracks.size(); ++t)
    {
        const TempoMap tempo (file, (int) t);
        std::map<int, std::deque<size_t>> open;
        const auto& track = file.tracks[t];

        for (size_t i = 0; i < track.size(); ++i)
        {
            const auto& e = track[i];
            if (e.kind != SmfEvent::Kind::channel || e.bytes.size() != 3)
                continue;

            const auto type = e.bytes[0] & 0xf0;
            const auto key = (e.bytes[0] & 0x0f) * 128 + e.bytes[1];
            const auto seconds = tempo.secondsAt (e.tick);
            length = std::max (length, seconds);

            if (type == 0x90 && e.bytes[2] != 0)
            {
                const auto dropped = reports != nullptr && (*reports)[t].dropped[i];
                open[key].push_back (notes.size());
                notes.push_back ({ seconds, -1.0, e.bytes[1], e.bytes[0] & 0x0f, dropped });
            }
            else if ((type == 0x80 || type == 0x90) && ! open[key].empty())
            {
                notes[open[key].front()].end = seconds;
                open[key].pop_front();
            }
        }
    }

    return notes;
}

const juce::Colour background { 0xff142321 };
const juce::Colour grid { 0xff22403a };
const juce::Colour text { 0xffa8c6bb };
const juce::Colour changeColour { 0xfff2c46d };
const juce::Colour droppedColour { 0xffff6b6b };

juce::Colour channelColour (int channel)
{
    static const juce::uint32 colours[] { 0xff87edc4, 0xff7fb8ff, 0xffd59bff, 0xffffa26b };
    return juce::Colour (colours[channel % 4]).darker ((float) (channel / 4) * 0.25f);
}
} // namespace

std::vector<std::uint8_t> drawPianoRoll (const SmfFile& before, const RenderResult& after, const std::string& settings)
{
    const juce::ScopedJuceInitialiser_GUI gui; // fonts

    double length = 0.0;
    const auto beforeNotes = notesOf (before, &after.tracks, length);
    const auto afterNotes = notesOf (after.output, nullptr, length);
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
    if (low > high)
        low = 48, high = 72;
    low = std::max (0, low - 2);
    high = std::min (127, high + 2);

    constexpr int width = 1200, panelHeight = 360, margin = 44, left = 56, right = 16;
    juce::Image image (juce::Image::ARGB, width, 2 * panelHeight + margin, true);
    juce::Graphics g (image);
    g.fillAll (background);
    g.setFont (juce::Font (juce::FontOptions (14.0f)));

    const auto plotWidth = (float) (width - left - right);
    const auto xOf = [&] (double seconds) { return (float) left + (float) (seconds / length) * plotWidth; };

    const auto drawPanel = [&] (const std::vector<Note>& notes, int top, const juce::String& title)
    {
        const auto plotTop = (float) top + 28.0f;
        const auto plotHeight = (float) panelHeight - 36.0f;
        const auto rowHeight = plotHeight / (float) (high - low + 1);
        const auto yOf = [&] (int pitch) { return plotTop + (float) (high - pitch) * rowHeight; };

        g.setColour (text);
        g.drawText (title, left, top + 4, width - left - right, 20, juce::Justification::centredLeft);

        for (int pitch = low; pitch <= high; ++pitch)
        {
            if (pitch % 12 != 0)
                continue;
            g.setColour (grid);
            g.fillRect ((float) left, yOf (pitch) + rowHeight - 1.0f, plotWidth, 1.0f);
            g.setColour (text);
            g.drawText ("C" + juce::String (pitch / 12 - 1),
                        4,
                        (int) yOf (pitch) - 6,
                        left - 8,
                        16,
                        juce::Justification::centredRight);
        }

        for (int second = 0; second <= (int) length; ++second)
        {
            g.setColour (grid);
            g.fillRect (xOf (second), plotTop, 1.0f, plotHeight);
        }

        for (const auto s : after.changeSeconds)
        {
            g.setColour (changeColour);
            g.fillRect (xOf (s) - 1.0f, plotTop, 2.0f, plotHeight);
        }

        for (const auto& n : notes)
        {
            const auto end = n.end < 0.0 ? length : n.end;
            const juce::Rectangle<float> r (
                xOf (n.start), yOf (n.pitch), std::max (2.0f, xOf (end) - xOf (n.start) - 1.0f), rowHeight);
            g.setColour (n.dropped ? droppedColour : channelColour (n.channel));
            g.fillRoundedRectangle (r.reduced (0.0f, rowHeight > 4.0f ? 0.5f : 0.0f), 2.0f);
        }
    };

    drawPanel (beforeNotes, 0, "Before  (red: dropped as out of range)");
    drawPanel (afterNotes, panelHeight + margin / 2, "After  (" + juce::String (settings) + ")");

    juce::MemoryOutputStream stream;
    juce::PNGImageFormat().writeImageToStream (image, stream);
    const auto* data = static_cast<const std::uint8_t*> (stream.getData());
    return { data, data + stream.getDataSize() };
}
} // namespace veyrant::render
