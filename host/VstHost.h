// A small VST 3 host of the project's own, built on the SDK's hosting helpers: it loads a bundle,
// reads its factory, creates and connects component and controller, runs blocks of MIDI and
// parameter changes through IAudioProcessor::process, moves component state and opens the editor.
// Tests, tools and benchmarks all reach the plug-in through it, exactly as a host would.
#pragma once

#include "MidiEvent.h"
#include "VeyrantFacts.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstevents.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace veyrant::host
{
// One point of a parameter change delivered with a block.
struct ParamPoint
{
    Steinberg::Vst::ParamID id = 0;
    int sampleOffset = 0;
    double value = 0.0; // normalised
};

// The audio of one block on a plug-in's main buses, one vector of samples per channel. The input
// holds as many channels as the main input bus has (missing ones are silent); the output receives
// the main output bus's. In place, the host hands the plug-in one set of buffers for both, as many
// hosts do: the input's samples, which the plug-in overwrites with its output.
struct AudioBlock
{
    std::vector<std::vector<float>> in, out;
    bool inPlace = false;

    // A call that hands the plug-in no audio buses at all, as some hosts make now and then.
    bool withoutBuses = false;
};

// The raw MIDI bytes that a VST 3 event stands for, as a host reads them (a note-off event becomes
// 0x8n). Returns an empty vector for events that carry no MIDI.
std::vector<std::uint8_t> toMidiBytes (const Steinberg::Vst::Event& event);

// The VST 3 event that a host sends for a raw MIDI message: notes, polyphonic pressure and system
// exclusive as their own event types, every other channel message as a legacy MIDI CC event.
// Returns false for bytes that no VST 3 event carries.
bool toVstEvent (const MidiEvent& midi, Steinberg::Vst::Event& event);

// The class that tests and tools create by default: VEYRANT_VST3_NAME from the environment when set
// (the companion's tests run some programs on it), else "Veyrant".
std::string defaultPluginName();

class Module
{
public:
    // Loads the bundle (a "*.vst3" folder or the shared object inside one). On failure returns
    // null and says why in `error`.
    static std::unique_ptr<Module> load (const std::string& bundlePath, std::string& error);
    ~Module();

    Steinberg::IPluginFactory* factory() const;
    const std::string& path() const;

    struct Impl;

private:
    friend class Plugin;
    explicit Module (std::unique_ptr<Impl>);
    std::unique_ptr<Impl> impl;
};

// One plug-in instance: the component and its controller, initialised with the host context,
// connected to each other and with the component's state handed to the controller.
class Plugin
{
public:
    // Creates the first class of category "Audio Module Class" whose name is `name` (any name
    // when empty). On failure returns null and says why in `error`.
    static std::unique_ptr<Plugin>
    create (Module& module, std::string& error, const std::string& name = defaultPluginName());
    ~Plugin(); // deactivates and terminates as a host does, whatever state it is in

    Steinberg::Vst::IComponent* component() const;
    Steinberg::Vst::IAudioProcessor* processor() const;
    Steinberg::Vst::IEditController* controller() const;

    // The usual host sequence: setupProcessing, activate the event buses and the main audio buses,
    // setActive, setProcessing.
    bool start (double sampleRate = 48000.0, int maxBlockSize = 1024);
    bool setupProcessing (double sampleRate, int maxBlockSize);
    bool setActive (bool active);
    bool setProcessing (bool processing);

    // Runs one block through IAudioProcessor::process with the given input events (in order) and
    // parameter changes, and returns the output events as raw MIDI. The VST 3 events themselves
    // stay readable through lastOutputEvents().
    // A plug-in with audio buses gets silent input and an output that is thrown away.
    std::vector<MidiEvent>
    process (int numSamples, const std::vector<MidiEvent>& input, const std::vector<ParamPoint>& parameterChanges = {});
    std::vector<MidiEvent> process (int numSamples,
                                    const std::vector<MidiEvent>& input,
                                    const std::vector<ParamPoint>& parameterChanges,
                                    AudioBlock& audio);

    // Runs one block of VST 3 events as they stand, velocities finer than MIDI's steps and all, with
    // no parameter changes; the bytes of a data event are the caller's to keep alive.
    std::vector<MidiEvent> processEvents (int numSamples, const std::vector<Steinberg::Vst::Event>& events);

    // Whether the blocks that follow hand the plug-in an output event list, as hosts do unless they
    // want no MIDI back: true until set.
    void setGivesOutputEvents (bool gives);

    // Asks for the same number of channels on the main input and output bus (0: no audio), as a host
    // does with setBusArrangements; true when the plug-in takes it.
    bool setMainAudioChannels (int channels);
    const std::vector<Steinberg::Vst::Event>& lastOutputEvents() const;
    Steinberg::tresult lastProcessResult() const;

    // The component state as a host saves it, and restoring one as a host does: into the component,
    // then the component's new state into the controller.
    std::vector<std::uint8_t> getState();
    bool setState (const std::vector<std::uint8_t>& state);

    // The controller's view of a parameter, normalised.
    double parameter (Steinberg::Vst::ParamID id) const;

    struct Impl;

private:
    explicit Plugin (std::unique_ptr<Impl>);
    std::vector<MidiEvent>
    runBlock (int numSamples, const std::vector<ParamPoint>& parameterChanges, AudioBlock& audio);
    std::unique_ptr<Impl> impl;
};

// The built bundle that tests and tools load by default: VEYRANT_VST3 from the environment when
// set, else the path compiled in by the build.
std::string defaultBundlePath();

// The built companion bundle with audio buses: VEYRANT_AUDIO_THRU_VST3 from the environment when
// set, else the path compiled in by the build.
std::string audioThruBundlePath();
} // namespace veyrant::host
