// Restores arbitrary state blocks, as a damaged or crafted project file hands them to the plug-in.
//
// The first byte chooses how the rest arrives. With its top bit set, the rest is a whole component
// state given to IComponent::setState of the built bundle, so that the framework's client reads its
// own trailer first, as it does in a host. Otherwise it goes to the processor's setStateInformation:
// as the whole block, or as the text behind a valid "VC2!" header whose length says exactly, too
// little or too much. Whatever arrives: nothing crashes; what must be refused leaves the value (and
// bypass) where they were; the note engine plays with the value the host is shown; and a save
// restored into another instance brings the same value back.
#include "HostParameters.h"
#include "MidiEvents.h"
#include "ProcessorParameters.h"
#include "StateBlocks.h"
#include "VstHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string_view>
#include <vector>

namespace
{
using namespace veyrant::test;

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
    std::unique_ptr<juce::AudioProcessor> other { createPluginFilter() };

    // The note-on that key 60 becomes now, or -1 when it is dropped; its note-off ends it in the
    // same block, so that nothing is left sounding.
    int shiftedMiddleC()
    {
        processor->prepareToPlay (48000.0, 64);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        midi.addEvent (juce::MidiMessage::noteOff (1, 60), 1);
        juce::AudioBuffer<float> audio (0, 64);
        processor->processBlock (audio, midi);

        if (midi.getNumEvents() == 0)
            return -1;
        require (midi.getNumEvents() == 2, "a note-on and its note-off give both or neither");
        return (*midi.begin()).getMessage().getNoteNumber();
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// Two instances of the built bundle, loaded as a host loads it: one to restore into, one to check
// that what it then saves comes back.
struct Hosted
{
    std::unique_ptr<veyrant::host::Module> module;
    std::unique_ptr<veyrant::host::Plugin> plugin, other;

    Hosted()
    {
        std::string error;
        module = veyrant::host::Module::load (veyrant::host::defaultBundlePath(), error);
        require (module != nullptr, "the built bundle loads");
        plugin = veyrant::host::Plugin::create (*module, error);
        other = veyrant::host::Plugin::create (*module, error);
        require (plugin != nullptr && other != nullptr && plugin->start() && other->start(), "the plug-in starts");
    }

    static int semitones (const veyrant::host::Plugin& p)
    {
        return (int) std::lround (veyrant::test::shownTranspose (p));
    }

    static bool bypassed (const veyrant::host::Plugin& p) { return veyrant::test::shownBypassed (p); }

    // Key 60 pressed and released: what a host hears with the value and bypass it shows.
    static void playsAsShown (veyrant::host::Plugin& p)
    {
        const auto pitch = bypassed (p) ? 60 : 60 + semitones (p);
        require (p.process (64, { noteOn (0, 60, 100) }) == std::vector { noteOn (0, pitch, 100) },
                 "the note-on goes out as the shown value and bypass say");
        require (p.process (64, { noteOff (0, 60, 0) }) == std::vector { noteOff (0, pitch, 0) },
                 "the note-off ends it");
    }
};

Hosted& hosted()
{
    static Hosted h;
    return h;
}

// The framework's trailer ends a state with a 64-bit length and its name; a length that does not
// fit between the 8 zero bytes in front of the private data and the length itself is damage.
bool hasDamagedTrailer (const std::vector<std::uint8_t>& state)
{
    const std::string_view name = veyrant::test::privateDataId;
    if (state.size() < name.size() + 8 ||
        std::string_view (reinterpret_cast<const char*> (state.data()) + state.size() - name.size(), name.size()) !=
            name)
        return false;

    std::uint64_t length = 0;
    for (int i = 7; i >= 0; --i)
        length = (length << 8) | state[state.size() - name.size() - 8 + (size_t) i];

    return state.size() < name.size() + 16 || length > state.size() - name.size() - 16;
}

int restoreComponentState (const std::vector<std::uint8_t>& state)
{
    auto& h = hosted();
    h.plugin->process (64, {}, { veyrant::test::transposeTo (-7), veyrant::test::bypass (false) });
    h.plugin->setState (state);

    if (hasDamagedTrailer (state))
        require (Hosted::semitones (*h.plugin) == -7 && ! Hosted::bypassed (*h.plugin),
                 "a state with a damaged trailer restored something");

    Hosted::playsAsShown (*h.plugin);

    h.other->process (64, {}, { veyrant::test::transposeTo (Hosted::semitones (*h.plugin) == 0 ? 1 : 0) });
    h.other->setState (h.plugin->getState());
    require (Hosted::semitones (*h.other) == Hosted::semitones (*h.plugin) &&
                 Hosted::bypassed (*h.other) == Hosted::bypassed (*h.plugin),
             "a saved state restores its value and bypass into another instance");
    Hosted::playsAsShown (*h.other);
    return 0;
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

    const std::vector<std::uint8_t> rest (data + 1, data + size);
    if ((data[0] & 0x80) != 0)
        return restoreComponentState (rest);

    auto& f = fixture();
    const auto mode = data[0] % 4;
    std::vector<std::uint8_t> block;

    if (mode == 0)
    {
        block = rest;
    }
    else
    {
        // Behind a valid header: the length says exactly, less, or more than the text that follows.
        const std::string_view text (reinterpret_cast<const char*> (rest.data()), rest.size());
        std::optional<std::uint32_t> length;
        if (mode != 1)
            length = mode == 2 ? (std::uint32_t) text.size() / 2 : (std::uint32_t) text.size() + 1000;
        block = veyrant::test::stateBlock (text, length);
    }

    // A value that no seed names, so that a refused block shows by leaving it there.
    const auto before = -7;
    setTranspose (*f.processor, before);
    f.processor->setStateInformation (block.data(), (int) block.size());
    const auto after = transposeParameter (*f.processor).get();

    if (mustBeRefused (block))
        require (after == before, "a refused block moved the parameter");

    const auto shifted = f.shiftedMiddleC();
    require (shifted == 60 + after, "the note engine does not use the restored value");

    // What a save writes, a restore into another instance brings back.
    juce::MemoryBlock saved;
    f.processor->getStateInformation (saved);
    setTranspose (*f.other, after == 0 ? 1 : 0);
    f.other->setStateInformation (saved.getData(), (int) saved.getSize());
    require (transposeParameter (*f.other).get() == after,
             "a saved state does not restore its value into another instance");

    return 0;
}
