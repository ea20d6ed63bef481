// Restores arbitrary state blocks, as a damaged or crafted project file hands them to the plug-in.
//
// The first byte chooses how the rest arrives: as the whole block, or as the text behind a valid
// "VC2!" header whose length says exactly, too little or too much. Whatever arrives: nothing
// crashes; a block the plug-in must refuse leaves the parameter where it was; and afterwards the
// parameter is a whole semitone in range that the note engine uses and that a save brings back.
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>
#include <vector>

namespace
{
void require (bool condition, const char* what)
{
    if (! condition)
    {
        std::cerr << "invariant broken: " << what << std::endl;
        std::abort();
    }
}

struct Fixture
{
    juce::ScopedJuceInitialiser_GUI framework;
    std::unique_ptr<juce::AudioProcessor> processor { createPluginFilter() };

    juce::AudioParameterInt& transpose()
    {
        return dynamic_cast<juce::AudioParameterInt&> (*processor->getParameters()[0]);
    }

    void setTranspose (int semitones)
    {
        processor->getParameters()[0]->setValueNotifyingHost ((float) (semitones + 24) / 48.0f);
    }

    // The note-on that key 60 becomes now, or -1 when it is dropped.
    int shiftedMiddleC()
    {
        processor->prepareToPlay (48000.0, 64);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        juce::AudioBuffer<float> audio (0, 64);
        processor->processBlock (audio, midi);

        if (midi.getNumEvents() == 0)
            return -1;
        require (midi.getNumEvents() == 1, "one note-on gives at most one event");
        return (*midi.begin()).getMessage().getNoteNumber();
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// A block without the header, or whose text is not XML with the plug-in's root tag (in any case),
// must be refused. Texts with many elements are left out: parsing them here is what the plug-in
// guards the host's stack against.
bool mustBeRefused (const std::vector<std::uint8_t>& block)
{
    if (block.size() <= 8 || std::memcmp (block.data(), "VC2!", 4) != 0)
        return true;

    const auto declared = (std::int32_t) juce::ByteOrder::littleEndianInt (block.data() + 4);
    if (declared <= 0)
        return true;

    const auto length = std::min ((size_t) declared, block.size() - 8);
    const auto* text = reinterpret_cast<const char*> (block.data() + 8);
    // The framework's reader expands a document type's entities by unbounded recursion, so this
    // check cannot parse such a text either.
    const std::string_view view (text, length);
    if (std::count (view.begin(), view.end(), '<') > 200 || view.find ("<!DOCTYPE") != std::string_view::npos)
        return false;

    const auto xml = juce::parseXML (juce::String::fromUTF8 (text, (int) length));
    return xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("VeyrantState");
}
} // namespace

// libFuzzer's entry point, called once per input.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    auto& f = fixture();
    const auto mode = data[0] % 4;
    const std::vector<std::uint8_t> rest (data + 1, data + size);
    std::vector<std::uint8_t> block;

    if (mode == 0)
    {
        block = rest;
    }
    else
    {
        // Behind a valid header: the length says exactly, less, or more than the text that follows.
        const auto exact = (std::uint32_t) rest.size() + 1;
        const auto length = mode == 1 ? exact : mode == 2 ? exact / 2 : exact + 1000;
        block = { 'V', 'C', '2', '!' };
        for (int i = 0; i < 4; ++i)
            block.push_back ((std::uint8_t) (length >> (8 * i)));
        block.insert (block.end(), rest.begin(), rest.end());
        block.push_back (0);
    }

    // A value that no seed names, so that a refused block shows by leaving it there.
    const auto before = -7;
    f.setTranspose (before);
    f.processor->setStateInformation (block.data(), (int) block.size());
    const auto after = f.transpose().get();

    if (mustBeRefused (block))
        require (after == before, "a refused block moved the parameter");

    require (after >= -24 && after <= 24, "the parameter left its range");
    const auto normalised = f.processor->getParameters()[0]->getValue();
    require (normalised >= 0.0f && normalised <= 1.0f, "the normalised value left 0..1");

    const auto shifted = f.shiftedMiddleC();
    require (shifted == 60 + after, "the note engine does not use the restored value");

    // What a save writes, a restore brings back.
    juce::MemoryBlock saved;
    f.processor->getStateInformation (saved);
    f.setTranspose (after == 0 ? 1 : 0);
    f.processor->setStateInformation (saved.getData(), (int) saved.getSize());
    require (f.transpose().get() == after, "a saved state does not restore its value");

    return 0;
}
