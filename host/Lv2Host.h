// A small LV2 host of the project's own, on lilv, the host library that Linux LV2 hosts use: it
// loads a plug-in by URI (from one bundle, or from every bundle installed), provides the features
// a JUCE plug-in requires, runs blocks of MIDI through its atom ports, sets its control ports and
// moves its state through the LV2 state interface and lilv's state files. The LV2
// tests and the benchmark reach Veyrant.lv2 and the x42 peer through it.
#pragma once

#include "MidiEvent.h"

#include <lv2/urid/urid.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct LilvWorldImpl LilvWorld;

namespace veyrant::host
{
// Loads into `world` the LV2 standard's own bundles (its vocabularies) that Veyrant.lv2's
// description refers to, then `bundle` (a folder): what a host needs to read that bundle, and
// nothing else installed on the machine, so that what lilv reports of it is the same everywhere.
void loadBundleWithTheStandard (LilvWorld* world, const std::string& bundle);

// One property that the plug-in stored through the state interface; key and type are URIs.
struct StateProperty
{
    std::string key;
    std::string type;
    std::vector<std::uint8_t> value;
    std::uint32_t flags = 0;
};

// How a host tells the plug-in how long its blocks run: by default as every JUCE plug-in has asked,
// the bounded-block-length feature with the longest block as an option. Ardour before 7.0 gives the
// options alone, the longest and the usual block.
struct BlockLengths
{
    bool boundedFeature = true;
    bool maxOption = true;
    bool nominalOption = false;
};

class Lv2Plugin
{
public:
    // Loads and activates the plug-in with `uri`: from `bundle` (a folder), read as
    // loadBundleWithTheStandard reads it, when it is not empty, otherwise from every bundle on
    // LV2_PATH. Control inputs start at their defaults,
    // then take `controls` (by symbol). On failure returns null and says why in `error`, with what
    // the plug-in wrote to the host's log.
    static std::unique_ptr<Lv2Plugin> create (const std::string& uri,
                                              const std::string& bundle,
                                              const std::map<std::string, float>& controls,
                                              std::string& error,
                                              double sampleRate = 48000.0,
                                              int maxBlockSize = 4096,
                                              const BlockLengths& blockLengths = {});
    ~Lv2Plugin();

    // An input port buffer holding `events` in the order given.
    std::vector<std::uint64_t> makeSequence (const std::vector<MidiEvent>& events) const;

    // Runs one block on a sequence made by makeSequence; its MIDI output stays in outputEvents().
    void run (std::vector<std::uint64_t>& sequence, int numSamples);
    std::vector<MidiEvent> outputEvents() const;

    // The bytes of the output port's buffer that run() hands the plug-in, as a host with a buffer
    // of that size does: 1 MiB unless set (at most that).
    void setOutputCapacity (std::size_t bytes);

    // makeSequence, run and outputEvents in one.
    std::vector<MidiEvent> process (int numSamples, const std::vector<MidiEvent>& events);

    // Sets a control input port by symbol; false when the plug-in has none of that name.
    bool setControl (const std::string& symbol, float value);

    void deactivate();
    void activate();

    // Through the plug-in's state interface; the LV2_State_Status that it returned goes to `status`.
    std::vector<StateProperty> saveState (int& status);
    int restoreState (const std::vector<StateProperty>& properties);

    // As a host saves and reopens a project, through lilv's state files: the plug-in's state and
    // the value of each control input port into `directory` (as state.ttl and manifest.ttl), and
    // back from a state.ttl: the plug-in's state first, then the port values it holds, in the order
    // lilv restores them. Each returns false when lilv could not do it.
    bool saveStateFiles (const std::string& directory);
    bool restoreStateFile (const std::string& stateFile);

    // What a UI of the plug-in is given: the instance's handle (the instance-access feature), the
    // host's URID map, and each port's index by symbol.
    void* instanceHandle() const;
    const LV2_URID_Map& uridMap() const;
    std::uint32_t portIndex (const std::string& symbol) const;

    struct Impl;

private:
    explicit Lv2Plugin (std::unique_ptr<Impl>);
    std::unique_ptr<Impl> impl;
};
} // namespace veyrant::host
