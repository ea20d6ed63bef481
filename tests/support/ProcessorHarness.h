// A processor made by createPluginFilter(), prepared as the framework's plug-in client prepares it,
// with blocks of MIDI written and read as lists of raw messages.
#pragma once

#include "MidiEvents.h"
#include "ProcessorParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace veyrant::test
{
// A framework buffer's messages in order, as raw messages at their sample positions.
inline std::vector<MidiEvent> eventsOf (const juce::MidiBuffer& midi)
{
    std::vector<MidiEvent> out;
    for (const auto m : midi)
        out.push_back ({ m.samplePosition, { m.data, m.data + m.numBytes } });
    return out;
}

class ProcessorHarness
{
public:
    ProcessorHarness() { owned->prepareToPlay (48000.0, 512); }

    juce::AudioProcessor& processor() { return *owned; }

    void setTranspose (int semitones) { test::setTranspose (*owned, semitones); }
    int transpose() const { return transposeParameter (*owned).get(); }

    std::vector<MidiEvent> run (const std::vector<MidiEvent>& in)
    {
        juce::MidiBuffer midi;
        for (const auto& e : in)
            midi.addEvent (e.bytes.data(), (int) e.bytes.size(), e.sampleOffset);

        juce::AudioBuffer<float> audio (0, 512);
        owned->processBlock (audio, midi);
        return eventsOf (midi);
    }

private:
    std::unique_ptr<juce::AudioProcessor> owned { createPluginFilter() };
};
} // namespace veyrant::test
