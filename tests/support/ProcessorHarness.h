// A processor made by createPluginFilter(), prepared as the framework's plug-in client prepares it,
// with blocks of MIDI written and read as plain byte lists.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <ostream>
#include <vector>

namespace veyrant::test
{
struct Event
{
    int at = 0;
    std::vector<juce::uint8> bytes;

    bool operator== (const Event&) const = default;

    friend std::ostream& operator<< (std::ostream& out, const Event& e)
    {
        out << "@" << e.at << ":";
        for (const auto b : e.bytes)
            out << " " << juce::String::toHexString ((int) b);
        return out;
    }
};

class ProcessorHarness
{
public:
    ProcessorHarness() { owned->prepareToPlay (48000.0, 512); }

    juce::AudioProcessor& processor() { return *owned; }

    // The transpose parameter moved as the editor or the host moves it.
    void setTranspose (int semitones)
    {
        owned->getParameters()[0]->setValueNotifyingHost ((float) (semitones + 24) / 48.0f);
    }

    int transpose() const { return dynamic_cast<juce::AudioParameterInt&> (*owned->getParameters()[0]).get(); }

    std::vector<Event> run (const std::vector<Event>& in)
    {
        juce::MidiBuffer midi;
        for (const auto& e : in)
            midi.addEvent (e.bytes.data(), (int) e.bytes.size(), e.at);

        juce::AudioBuffer<float> audio (0, 512);
        owned->processBlock (audio, midi);
        return events (midi);
    }

    static std::vector<Event> events (const juce::MidiBuffer& midi)
    {
        std::vector<Event> out;
        for (const auto m : midi)
            out.push_back ({ m.samplePosition, { m.data, m.data + m.numBytes } });
        return out;
    }

private:
    std::unique_ptr<juce::AudioProcessor> owned { createPluginFilter() };
};
} // namespace veyrant::test
