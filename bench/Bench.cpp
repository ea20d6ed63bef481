// Per-event cost of the engine at 1 to 8192 events per block, beside what it is measured against:
// the least any MIDI effect must do (the pass-through floor) and a peer LV2 transposer; and what a host pays per call
// of the whole plug-in through VST 3, active and bypassed, and through LV2, beside the peer called by its own host. All
// of them run on the same generated event streams. Each figure is the fastest of several repetitions in CPU time, which
// keeps the ratios steady on a machine busy with other work.
#include "ClapHost.h"
#include "Lv2Host.h"
#include "Vst3Call.h"
#include "VstHost.h"

#include "pluginterfaces/vst/ivstmidicontrollers.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <thread>

namespace veyrant::bench
{
namespace
{
using host::ParamChanges;
using host::ParamQueue;

constexpr int blockSamples = 512;
constexpr int eventsPerStream = 32768;
constexpr int transposedMiddleC = 60 + facts::defaultTranspose;
constexpr int repetitions = 10;
constexpr double minSecondsPerRepetition = 0.05;
constexpr std::array<int, 5> blockSizes { 1, 16, 256, 2048, 8192 };
// Zero stands for an empty block: the fixed cost of a call, reported per call.
constexpr std::array<int, 4> hostBlockSizes { 0, 16, 256, 2048 };
constexpr std::array<int, 6> peerBlockSizes { 0, 1, 16, 256, 2048, 8192 };

//==============================================================================
// A continuous performance on four channels: notes started and ended (a third of the endings as
// note-ons of velocity 0), controllers, pitch bend, channel pressure and now and then a sysex.
std::vector<std::vector<std::uint8_t>> generateStream (int numEvents, unsigned seed)
{
    std::mt19937 rng (seed);
    const auto below = [&] (int n) { return std::uniform_int_distribution<int> (0, n - 1) (rng); };

    std::vector<std::pair<int, int>> held; // channel, key
    std::vector<std::vector<std::uint8_t>> stream;

    while ((int) stream.size() < numEvents)
    {
        const auto channel = below (4);
        const auto roll = below (1000);

        if (roll < 360 || (roll < 720 && held.empty()))
        {
            const auto key = 36 + below (61);
            held.emplace_back (channel, key);
            stream.push_back (
                { (std::uint8_t) (0x90 | channel), (std::uint8_t) key, (std::uint8_t) (1 + below (127)) });
        }
        else if (roll < 720)
        {
            const auto index = (std::size_t) below ((int) held.size());
            const auto [c, key] = held[index];
            held.erase (held.begin() + (std::ptrdiff_t) index);
            if (below (3) == 0)
                stream.push_back ({ (std::uint8_t) (0x90 | c), (std::uint8_t) key, 0 });
            else
                stream.push_back ({ (std::uint8_t) (0x80 | c), (std::uint8_t) key, 64 });
        }
        else if (roll < 880)
        {
            static constexpr std::uint8_t numbers[] { 1, 7, 11, 64, 74 };
            stream.push_back ({ (std::uint8_t) (0xb0 | channel), numbers[below (5)], (std::uint8_t) below (128) });
        }
        else if (roll < 975)
            stream.push_back (
                { (std::uint8_t) (0xe0 | channel), (std::uint8_t) below (128), (std::uint8_t) below (128) });
        else if (roll < 995)
            stream.push_back ({ (std::uint8_t) (0xd0 | channel), (std::uint8_t) below (128) });
        else
        {
            std::vector<std::uint8_t> sysex { 0xf0, 0x43, 0x10 };
            for (int i = 0; i < 9; ++i)
                sysex.push_back ((std::uint8_t) below (128));
            sysex.push_back (0xf7);
            stream.push_back (sysex);
        }
    }

    return stream;
}

// One stream cut into blocks of n events each, in every form the contenders take.
struct Blocks
{
    std::vector<juce::MidiBuffer> midi;
    std::vector<std::vector<host::MidiEvent>> vst;
    // Each for its own host's URIDs.
    std::vector<std::vector<std::uint64_t>> x42Sequences, lv2Sequences, baselineLv2Sequences;
    int maxBytes = 0;
};

const std::vector<std::vector<std::uint8_t>>& stream()
{
    static const auto s = generateStream (eventsPerStream, 2024);
    return s;
}

Blocks makeBlocks (int eventsPerBlock)
{
    Blocks blocks;
    const auto& events = stream();

    if (eventsPerBlock == 0)
    {
        blocks.midi.emplace_back();
        blocks.vst.emplace_back();
        return blocks;
    }

    for (int first = 0; first + eventsPerBlock <= (int) events.size(); first += eventsPerBlock)
    {
        auto& midi = blocks.midi.emplace_back();
        auto& vst = blocks.vst.emplace_back();
        midi.ensureSize ((size_t) eventsPerBlock * 20);

        for (int i = 0; i < eventsPerBlock; ++i)
        {
            const auto position = i * blockSamples / eventsPerBlock;
            const auto& bytes = events[(size_t) (first + i)];
            midi.addEvent (bytes.data(), (int) bytes.size(), position);
            vst.push_back ({ position, bytes });
        }

        blocks.maxBytes = std::max (blocks.maxBytes, midi.data.size());
    }

    return blocks;
}

Blocks& blocksOf (int eventsPerBlock)
{
    static std::map<int, Blocks> cache;
    auto it = cache.find (eventsPerBlock);
    if (it == cache.end())
        it = cache.emplace (eventsPerBlock, makeBlocks (eventsPerBlock)).first;
    return it->second;
}

//==============================================================================
// Appends behind the last event in the framework's layout, as the engine does.
void appendEvent (juce::MidiBuffer& buffer, const juce::uint8* bytes, int numBytes, int samplePosition)
{
    const auto start = buffer.data.size();
    buffer.data.insertMultiple (start, 0, (int) (sizeof (juce::int32) + sizeof (juce::uint16)) + numBytes);

    auto* d = buffer.data.begin() + start;
    juce::writeUnaligned<juce::int32> (d, samplePosition);
    juce::writeUnaligned<juce::uint16> (d + sizeof (juce::int32), (juce::uint16) numBytes);
    std::memcpy (d + sizeof (juce::int32) + sizeof (juce::uint16), bytes, (size_t) numBytes);
}

// Puts a block's input into the buffer the contender rewrites in place, as a host fills its buffer
// before each call. Engine and floor both pay this same copy.
void refill (juce::MidiBuffer& work, const juce::MidiBuffer& input)
{
    work.clear();
    work.data.addArray (input.data.begin(), input.data.size());
}

//==============================================================================
void engine (benchmark::State& state)
{
    const auto n = (int) state.range (0);
    const auto& blocks = blocksOf (n);
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    processor->prepareToPlay (48000.0, blockSamples);
    juce::AudioBuffer<float> audio (0, blockSamples);
    juce::MidiBuffer work;
    work.ensureSize ((size_t) blocks.maxBytes);
    std::size_t next = 0;

    for (auto _ : state)
    {
        refill (work, blocks.midi[next]);
        processor->processBlock (audio, work);
        benchmark::DoNotOptimize (work.data.begin());
        next = (next + 1) % blocks.midi.size();
    }

    state.SetItemsProcessed (state.iterations() * n);
}

void passThroughFloor (benchmark::State& state)
{
    const auto n = (int) state.range (0);
    const auto& blocks = blocksOf (n);
    juce::MidiBuffer work, scratch;
    work.ensureSize ((size_t) blocks.maxBytes);
    scratch.ensureSize ((size_t) blocks.maxBytes);
    std::size_t next = 0;

    for (auto _ : state)
    {
        refill (work, blocks.midi[next]);
        scratch.clear();
        for (const auto event : work)
            appendEvent (scratch, event.data, event.numBytes, event.samplePosition);
        work.swapWith (scratch);
        benchmark::DoNotOptimize (work.data.begin());
        next = (next + 1) % blocks.midi.size();
    }

    state.SetItemsProcessed (state.iterations() * n);
}

constexpr auto peerUri = "http://gareus.org/oss/lv2/midifilter#miditranspose";

std::unique_ptr<host::Lv2Plugin> createPeer (std::string& error)
{
    return host::Lv2Plugin::create (
        peerUri,
        {},
        { { "channelf", 0.0f }, { "transpose", (float) facts::defaultTranspose }, { "inversion", 0.0f } },
        error,
        48000.0,
        blockSamples);
}

// Which build of the plug-in a host-level run calls: this one, or the baseline that
// VEYRANT_BENCH_BASELINE names (a build's Veyrant_artefacts/<config> folder, holding VST3/ and LV2/),
// timed in the same run so that a change can be compared with what came before it.
enum class Build
{
    current,
    baseline
};

std::string baselineFolder()
{
    const auto* folder = std::getenv ("VEYRANT_BENCH_BASELINE");
    return folder != nullptr ? folder : "";
}

// Veyrant.lv2 at its default of +12.
std::unique_ptr<host::Lv2Plugin> createVeyrantLv2 (std::string& error, Build build = Build::current)
{
    const auto bundle =
        build == Build::current ? std::string (VEYRANT_LV2_BUNDLE) : baselineFolder() + "/LV2/" + facts::lv2BundleName;
    return host::Lv2Plugin::create (facts::lv2Uri, bundle, {}, error, 48000.0, blockSamples);
}

enum class Lv2Contender
{
    peer,
    veyrant,
    veyrantBaseline
};

// An LV2 plug-in called by its host: lilv run() on atom sequences built before the clock starts.
void lv2HostLevel (benchmark::State& state, Lv2Contender who)
{
    const auto n = (int) state.range (0);
    std::string error;
    auto plugin = who == Lv2Contender::peer      ? createPeer (error)
                  : who == Lv2Contender::veyrant ? createVeyrantLv2 (error)
                                                 : createVeyrantLv2 (error, Build::baseline);
    if (plugin == nullptr)
    {
        state.SkipWithError (error.c_str());
        return;
    }

    auto& blocks = blocksOf (n);
    auto& sequences = who == Lv2Contender::peer      ? blocks.x42Sequences
                      : who == Lv2Contender::veyrant ? blocks.lv2Sequences
                                                     : blocks.baselineLv2Sequences;
    if (sequences.empty())
        for (const auto& block : blocks.vst)
            sequences.push_back (plugin->makeSequence (block));
    std::size_t next = 0;

    for (auto _ : state)
    {
        plugin->run (sequences[next], blockSamples);
        next = (next + 1) % sequences.size();
    }

    state.SetItemsProcessed (state.iterations() * n);
}

// How a host hands a block's MIDI to the plug-in: as VST 3 events only (controllers, pitch bend and
// channel pressure as legacy MIDI CC events), or as a host that honours the plug-in's IMidiMapping
// does, sending those three as points of the parameters the plug-in maps them to and the rest as
// events. The SDK reserves legacy MIDI CC events for a plug-in's output and asks hosts for the
// second way, which the framework's client takes by another path.
enum class Delivery
{
    events,
    ccParameters,
    transposePoints // as events, with the block's Transpose automation as points inside it
};

// One stream cut into blocks, in the form a host hands over each way.
struct HostBlocks
{
    std::vector<std::vector<Steinberg::Vst::Event>> events;
    std::vector<std::vector<Steinberg::Vst::Event>> notes; // what is left as events when controllers are parameters
    std::vector<std::unique_ptr<ParamChanges>> ccParameters;
};

std::unique_ptr<HostBlocks> makeHostBlocks (const Blocks& blocks, Steinberg::Vst::IMidiMapping& mapping)
{
    using namespace Steinberg;
    auto host = std::make_unique<HostBlocks>();

    for (const auto& block : blocks.vst)
    {
        auto& events = host->events.emplace_back();
        auto& notes = host->notes.emplace_back();
        auto& changes = *host->ccParameters.emplace_back (std::make_unique<ParamChanges>());

        for (const auto& midi : block)
        {
            Vst::Event e;
            if (! host::toVstEvent (midi, e))
                continue;
            events.push_back (e);

            const auto& b = midi.bytes;
            const auto type = b[0] & 0xf0;
            const auto control = type == 0xb0   ? (int) b[1]
                                 : type == 0xd0 ? Vst::kAfterTouch
                                 : type == 0xe0 ? Vst::kPitchBend
                                                : -1;
            Vst::ParamID id = 0;
            if (control < 0 || mapping.getMidiControllerAssignment (
                                   0, (int16) (b[0] & 0x0f), (Vst::CtrlNumber) control, id) != kResultTrue)
            {
                notes.push_back (e);
                continue;
            }

            const auto value = type == 0xb0   ? b[2] / 127.0
                               : type == 0xd0 ? b[1] / 127.0
                                              : (b[1] | (b[2] << 7)) / 16383.0;
            auto queue =
                std::find_if (changes.spare.begin(), changes.spare.end(), [&] (const auto& q) { return q.id == id; });
            if (queue == changes.spare.end())
                queue = changes.spare.insert (changes.spare.end(), ParamQueue (id));
            queue->points.emplace_back (midi.sampleOffset, value);
        }

        for (auto& queue : changes.spare)
            changes.queues.push_back (&queue);
    }

    return host;
}

// One instance for every host-level run, so that they differ only in what is timed. It is released
// before main returns: the plug-in's own framework copy shuts down with it and must not outlive
// the process's exit handlers.
struct Hosted
{
    std::unique_ptr<host::Module> module;
    std::unique_ptr<host::Plugin> plugin;
    Steinberg::IPtr<Steinberg::Vst::IMidiMapping> mapping;
    std::unique_ptr<host::Vst3Call> call;
    std::map<int, std::unique_ptr<HostBlocks>> blocks;
    std::string error;
    bool tried = false;

    void release()
    {
        call.reset();
        mapping = nullptr;
        plugin.reset();
        module.reset();
    }
};

std::array<Hosted, 2> hostedBuilds;

host::Vst3Call* hostedCall (std::string& error, Build build = Build::current)
{
    auto& hosted = hostedBuilds[(size_t) build];
    if (! hosted.tried)
    {
        hosted.tried = true;
        const auto bundle =
            build == Build::current ? host::defaultBundlePath() : baselineFolder() + "/VST3/" + facts::vst3BundleName;
        hosted.module = host::Module::load (bundle, hosted.error);
        if (hosted.module != nullptr)
            hosted.plugin = host::Plugin::create (*hosted.module, hosted.error);
        if (hosted.plugin != nullptr && ! hosted.plugin->start (48000.0, blockSamples))
        {
            hosted.error = "the plug-in did not start processing";
            hosted.plugin.reset();
        }
        if (hosted.plugin != nullptr)
        {
            hosted.mapping = Steinberg::U::cast<Steinberg::Vst::IMidiMapping> (hosted.plugin->controller());
            if (hosted.mapping == nullptr)
                hosted.error = "the plug-in's controller has no MIDI mapping";
            else
                hosted.call = std::make_unique<host::Vst3Call> (*hosted.plugin->processor(), blockSamples);
        }
    }

    error = hosted.error;
    return hosted.call.get();
}

const HostBlocks& hostBlocksOf (int eventsPerBlock, Build build = Build::current)
{
    auto& hosted = hostedBuilds[(size_t) build];
    auto& host = hosted.blocks[eventsPerBlock];
    if (host == nullptr)
        host = makeHostBlocks (blocksOf (eventsPerBlock), *hosted.mapping);
    return *host;
}

// Eight points of "Transpose" inside the block, between +12 and +11, as a host hands automation
// that moves through a block; every block gets the same.
ParamChanges& transposePoints()
{
    static auto points = []
    {
        auto changes = std::make_unique<ParamChanges> (1, 8);
        Steinberg::int32 index = 0;
        auto* queue = changes->addParameterData (veyrant::facts::transposeParamId, index);
        for (int i = 1; i <= 8; ++i)
            queue->addPoint (
                i * blockSamples / 9,
                facts::normalisedTranspose (i % 2 == 0 ? facts::defaultTranspose : facts::defaultTranspose - 1),
                index);
        return changes;
    }();
    return *points;
}

void hostLevel (benchmark::State& state, Delivery delivery, bool bypassed, Build build = Build::current)
{
    const auto n = (int) state.range (0);
    std::string error;
    auto* call = hostedCall (error, build);
    if (call == nullptr)
    {
        state.SkipWithError (error.c_str());
        return;
    }

    const auto& blocks = hostBlocksOf (n, build);
    call->setBypass (bypassed);
    std::size_t next = 0;

    for (auto _ : state)
    {
        if (delivery == Delivery::events)
            call->run (blocks.events[next]);
        else if (delivery == Delivery::transposePoints)
            call->run (blocks.events[next], &transposePoints());
        else
            call->run (blocks.notes[next], blocks.ccParameters[next].get());
        benchmark::DoNotOptimize (call->output.events.data());
        next = (next + 1) % blocks.events.size();
    }

    state.SetItemsProcessed (state.iterations() * n);
}

//==============================================================================
// Veyrant.clap called by a CLAP host: its notes as CLAP note events (a MIDI note-on of velocity 0
// as the note-off it is), everything else as MIDI events, each block made ready before the clock
// starts. The notes come without IDs, as from a host that names none (the same notes as the VST 3
// rows'), or each with an ID of its own, as from a host that names them.
struct HostedClap
{
    std::unique_ptr<host::ClapModule> module;
    std::unique_ptr<host::ClapPlugin> plugin;
    std::string error;
    bool tried = false;

    // Before the framework shuts down, as the module's own copy of it has to.
    void release()
    {
        plugin.reset();
        module.reset();
    }
};

HostedClap hostedClap;

host::ClapPlugin* clapPlugin (std::string& error)
{
    auto& hosted = hostedClap;
    if (! hosted.tried)
    {
        hosted.tried = true;
        hosted.module = host::ClapModule::load (host::defaultClapPath(), hosted.error);
        if (hosted.module != nullptr)
            hosted.plugin = host::ClapPlugin::create (*hosted.module, hosted.error, facts::clapId);
        if (hosted.plugin != nullptr && ! hosted.plugin->start (48000.0, blockSamples))
        {
            hosted.error = "the plug-in did not start processing";
            hosted.plugin.reset();
        }
    }

    error = hosted.error;
    return hosted.plugin.get();
}

// The notes a host names, as CLAP hosts that keep note IDs name them: each note-on a new ID, and its
// note-off the ID of the note it ends (the oldest of its key), kept across a stream's blocks.
struct NoteNames
{
    std::map<int, std::deque<std::int32_t>> held; // by channel * 128 + key
    std::int32_t next = 0;
};

std::vector<host::ClapEvent> asClapEvents (const std::vector<host::MidiEvent>& block, NoteNames* names)
{
    std::vector<host::ClapEvent> events;
    for (const auto& e : block)
    {
        const auto& b = e.bytes;
        const auto time = (std::uint32_t) e.sampleOffset;
        const auto type = b.size() == 3 ? b[0] & 0xf0 : 0;
        const auto slot = (b.empty() ? 0 : b[0] & 0x0f) * 128 + (b.size() > 1 ? b[1] : 0);
        if (type == 0x90 && b[2] != 0)
        {
            auto id = -1;
            if (names != nullptr)
                names->held[slot].push_back (id = names->next++);
            events.push_back (host::clapNoteOn (time, b[0] & 0x0f, b[1], id, b[2] / 127.0));
        }
        else if (type == 0x80 || type == 0x90)
        {
            auto id = -1;
            if (names != nullptr && ! names->held[slot].empty())
            {
                id = names->held[slot].front();
                names->held[slot].pop_front();
            }
            events.push_back (host::clapNoteOff (time, b[0] & 0x0f, b[1], id, b[2] / 127.0));
        }
        else
            events.push_back (host::clapMidi (time, b));
    }
    return events;
}

std::vector<std::unique_ptr<host::ClapInput>>& clapBlocksOf (int eventsPerBlock, bool named = false)
{
    static std::map<std::pair<int, bool>, std::vector<std::unique_ptr<host::ClapInput>>> made;
    auto& blocks = made[{ eventsPerBlock, named }];
    if (blocks.empty())
    {
        NoteNames names;
        for (const auto& block : blocksOf (eventsPerBlock).vst)
            blocks.push_back (std::make_unique<host::ClapInput> (asClapEvents (block, named ? &names : nullptr)));
    }
    return blocks;
}

void clapHostLevel (benchmark::State& state, bool named)
{
    const auto n = (int) state.range (0);
    std::string error;
    auto* plugin = clapPlugin (error);
    if (plugin == nullptr)
    {
        state.SkipWithError (error.c_str());
        return;
    }

    const auto& blocks = clapBlocksOf (n, named);
    std::size_t next = 0;
    for (auto _ : state)
    {
        plugin->processPrepared (blockSamples, *blocks[next]);
        next = (next + 1) % blocks.size();
    }

    state.SetItemsProcessed (state.iterations() * n);
}

//==============================================================================
// Each contender must do the work it is timed for: a note-on of key 60 comes out at the default
// transpose.
bool checkContenders()
{
    bool ok = true;
    const auto report = [&] (const char* who, bool good, const std::string& detail = {})
    {
        if (! good)
            std::cerr << "veyrant_bench: " << who << " does not transpose as expected " << detail << "\n";
        ok = ok && good;
    };

    juce::MidiBuffer probe;
    probe.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);

    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    processor->prepareToPlay (48000.0, blockSamples);
    juce::AudioBuffer<float> audio (0, blockSamples);
    auto engineOut = probe;
    processor->processBlock (audio, engineOut);
    report ("the engine", engineOut.getNumEvents() == 1 && (*engineOut.begin()).data[1] == transposedMiddleC);

    std::string error;
    if (auto peer = createPeer (error))
    {
        auto sequence = peer->makeSequence ({ { 0, { 0x90, 60, 100 } } });
        peer->run (sequence, blockSamples);
        const auto out = peer->outputEvents();
        report ("the x42 peer", out.size() == 1 && out[0].bytes.size() == 3 && out[0].bytes[1] == transposedMiddleC);

        // Keys stay in range at +12, so the engine passes every event of the stream on. The peer
        // drops a few note events of its own accord (16 of this block's 2,048); beyond that it
        // must pass everything on too, or it would be timed for less work.
        const auto& events = blocksOf (2048).vst.front();
        auto block = peer->makeSequence (events);
        peer->run (block, blockSamples);
        report (
            "the x42 peer", peer->outputEvents().size() * 100 >= events.size() * 98, "(it drops events of the stream)");
    }
    else
        report ("the x42 peer", false, "(" + error + ")");

    if (auto lv2 = createVeyrantLv2 (error))
    {
        auto sequence = lv2->makeSequence ({ { 0, { 0x90, 60, 100 } } });
        lv2->run (sequence, blockSamples);
        const auto out = lv2->outputEvents();
        report ("Veyrant.lv2", out.size() == 1 && out[0].bytes.size() == 3 && out[0].bytes[1] == transposedMiddleC);

        const auto& events = blocksOf (2048).vst.front();
        auto block = lv2->makeSequence (events);
        lv2->run (block, blockSamples);
        report ("Veyrant.lv2", lv2->outputEvents().size() == events.size(), "(it drops events of the stream)");
    }
    else
        report ("Veyrant.lv2", false, "(" + error + ")");

    if (auto* call = hostedCall (error))
    {
        const auto pitchOut = [&]
        {
            const auto& out = call->output.events;
            return out.size() == 2 && out[0].type == Steinberg::Vst::Event::kNoteOnEvent ? (int) out[0].noteOn.pitch
                                                                                         : -1;
        };
        std::vector<Steinberg::Vst::Event> in (2);
        host::toVstEvent ({ 0, { 0x90, 60, 100 } }, in[0]);
        host::toVstEvent ({ 1, { 0x80, 60, 0 } }, in[1]);

        call->setBypass (false);
        call->run (in);
        report ("the VST 3 plug-in", pitchOut() == transposedMiddleC);
        call->setBypass (true);
        call->run (in);
        report ("the bypassed VST 3 plug-in", pitchOut() == 60, "(not passing through)");
        call->setBypass (false);

        // Keys stay in range at +12, so every event of a block comes back, whichever way the host
        // sent the controllers.
        const auto& blocks = hostBlocksOf (2048);
        call->run (blocks.events.front());
        report ("the VST 3 plug-in", call->output.events.size() == 2048, "(it loses events sent as events)");
        call->run (blocks.notes.front(), blocks.ccParameters.front().get());
        report ("the VST 3 plug-in", call->output.events.size() == 2048, "(it loses controllers sent as parameters)");
        call->run (blocks.events.front(), &transposePoints());
        report ("the VST 3 plug-in", call->output.events.size() == 2048, "(it loses events between Transpose points)");
    }
    else
        report ("the VST 3 plug-in", false, "(" + error + ")");

    if (auto* clap = clapPlugin (error))
    {
        const auto out = clap->process (blockSamples, { host::clapNoteOn (0, 0, 60, 5) });
        report ("Veyrant.clap", out.size() == 1 && out[0].key == transposedMiddleC && out[0].noteId == 5);

        // Every event of a block comes back, and with IDs every note-on its own.
        for (const auto named : { false, true })
        {
            clap->processPrepared (blockSamples, *clapBlocksOf (2048, named).front());
            const auto output = clap->lastOutput();
            auto withIds = 0;
            for (const auto& e : output)
                withIds += e.type == CLAP_EVENT_NOTE_ON && e.noteId >= 0 ? 1 : 0;
            report ("Veyrant.clap", output.size() == 2048, "(it loses events)");
            report ("Veyrant.clap", (withIds > 0) == named, "(its note-ons lose their IDs)");
        }
    }
    else
        report ("Veyrant.clap", false, "(" + error + ")");

    // The baseline, when one is named, must load and play the same stream.
    if (! baselineFolder().empty())
    {
        if (auto* call = hostedCall (error, Build::baseline))
        {
            call->setBypass (false);
            call->run (hostBlocksOf (2048, Build::baseline).events.front());
            report ("the baseline VST 3 plug-in", call->output.events.size() == 2048, "(it loses events)");
        }
        else
            report ("the baseline VST 3 plug-in", false, "(" + error + ")");

        if (auto lv2 = createVeyrantLv2 (error, Build::baseline))
        {
            auto sequence = lv2->makeSequence ({ { 0, { 0x90, 60, 100 } } });
            lv2->run (sequence, blockSamples);
            report ("the baseline Veyrant.lv2", lv2->outputEvents().size() == 1);
        }
        else
            report ("the baseline Veyrant.lv2", false, "(" + error + ")");
    }

    return ok;
}

// Keeps the fastest repetition of each run, in ns per event (per call for an empty block), while the
// console shows them all.
class Collector : public benchmark::ConsoleReporter
{
public:
    Collector() : ConsoleReporter (OO_Tabular) {}

    void ReportRuns (const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
        {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            const auto perEvent = run.GetAdjustedCPUTime() / std::max (1.0, std::stod (run.run_name.args));
            const auto [it, first] =
                nsPerEvent.try_emplace ({ run.run_name.function_name, std::stoi (run.run_name.args) }, perEvent);
            if (! first)
                it->second = std::min (it->second, perEvent);
        }
        ConsoleReporter::ReportRuns (runs);
    }

    double get (const std::string& name, int n) const
    {
        const auto it = nsPerEvent.find ({ name, n });
        return it != nsPerEvent.end() ? it->second : std::nan ("");
    }

private:
    std::map<std::pair<std::string, int>, double> nsPerEvent;
};

// "CPU model, N cores" of this machine, for the record of a run.
std::string machineLine()
{
    std::string model = "unknown CPU";
    std::ifstream cpuinfo ("/proc/cpuinfo");
    for (std::string line; std::getline (cpuinfo, line);)
    {
        if (line.rfind ("model name", 0) == 0 && line.find (':') != std::string::npos)
        {
            model = line.substr (line.find (':') + 2);
            break;
        }
    }
    return model + ", " + std::to_string (std::thread::hardware_concurrency()) + " cores";
}

void printSummary (const Collector& c)
{
    std::printf ("\nmachine: %s\n", machineLine().c_str());
    struct Column
    {
        const char* name;
        int width;
    };
    const Column columns[] { { "engine", 11 },
                             { "floor", 11 },
                             { "x42Peer", 11 },
                             { "veyrantLv2", 11 },
                             { "vst3Events", 12 },
                             { "vst3EventsBypassed", 11 },
                             { "vst3CcParams", 14 },
                             { "vst3CcParamsBypassed", 11 },
                             { "vst3TransposePoints", 15 },
                             { "clap", 11 },
                             { "clapNamed", 11 } };

    std::printf ("ns per event (CPU time, fastest of %d repetitions, %d samples per block; the empty block's row\n"
                 "is ns per call)\n",
                 repetitions,
                 blockSamples);
    std::printf ("%6s %s %s\n",
                 "",
                 "---- plug-in level ----",
                 "---------------------------------------------------------- host level "
                 "----------------------------------------------------------");
    std::printf ("%6s %11s %11s %11s %11s %12s %11s %14s %11s %15s %11s %11s\n",
                 "events",
                 "engine",
                 "floor",
                 "x42 peer",
                 "Veyrant.lv2",
                 "VST3 events",
                 "bypassed",
                 "VST3 CC param",
                 "bypassed",
                 "8 Transpose pts",
                 "Veyrant.clap",
                 "  named IDs");
    for (const auto n : peerBlockSizes)
    {
        if (n == 0)
            std::printf ("%6s", "empty");
        else
            std::printf ("%6d", n);
        for (const auto& [name, width] : columns)
        {
            const auto v = c.get (name, n);
            if (std::isnan (v))
                std::printf (" %*s", width, "-");
            else
                std::printf (" %*.2f", width, v);
        }
        std::printf ("\n");
    }

    std::printf ("\n%-58s %10s %10s\n", "ratio", "value", "target");
    const auto line = [] (const std::string& what, double value, const char* target, bool met)
    { std::printf ("%-58s %10.3f %10s  %s\n", what.c_str(), value, target, met ? "met" : "MISSED"); };

    const auto flat = c.get ("engine", 8192) / c.get ("engine", 256);
    line ("flat: engine at 8192 / at 256", flat, "<= 1.3", flat <= 1.3);

    const auto nearFloor = c.get ("engine", 2048) / c.get ("floor", 2048);
    line ("near floor: engine / floor at 2048", nearFloor, "<= 1.5", nearFloor <= 1.5);

    for (const auto n : { 16, 256, 2048 })
    {
        const auto vsPeer = c.get ("x42Peer", n) / c.get ("engine", n);
        line ("vs x42 peer: peer / engine at " + std::to_string (n), vsPeer, "> 1", vsPeer > 1.0);
    }

    // The LV2 flavour beside the peer, both called by lilv on the same sequences.
    const auto lv2Linear = c.get ("veyrantLv2", 2048) / c.get ("veyrantLv2", 256);
    line ("LV2 linear: Veyrant.lv2 at 2048 / at 256", lv2Linear, "<= 1.3", lv2Linear <= 1.3);
    for (const auto n : { 16, 256, 2048 })
    {
        const auto vsPeer = c.get ("veyrantLv2", n) / c.get ("x42Peer", n);
        line ("LV2 vs x42 peer: Veyrant.lv2 / peer at " + std::to_string (n), vsPeer, "<= 1.2", vsPeer <= 1.2);
    }

    // The host-level targets, for each way a host may send the controllers.
    const std::pair<const char*, std::string> deliveries[] { { "events", "vst3Events" },
                                                             { "CC params", "vst3CcParams" } };

    for (const auto& [label, name] : deliveries)
    {
        for (const auto& suffix : { std::string(), std::string ("Bypassed") })
        {
            const auto linear = c.get (name + suffix, 2048) / c.get (name + suffix, 256);
            line (std::string ("host linear: ") + label + (suffix.empty() ? "" : " bypassed") + " at 2048 / at 256",
                  linear,
                  "<= 1.3",
                  linear <= 1.3);
        }
    }

    for (const auto& [label, name] : deliveries)
    {
        for (const auto n : { 256, 2048 })
        {
            const auto vsPeer = c.get (name, n) / c.get ("x42Peer", n);
            line (std::string ("host vs x42 peer: ") + label + " / peer at " + std::to_string (n),
                  vsPeer,
                  "<= 1.5",
                  vsPeer <= 1.5);
        }
    }

    // The fixed part of a call: an empty block, per call.
    const auto emptyVsPeer = c.get ("vst3Events", 0) / c.get ("x42Peer", 0);
    line ("host vs x42 peer: empty call / peer's empty call", emptyVsPeer, "<= 2", emptyVsPeer <= 2.0);

    for (const auto& [label, name] : deliveries)
    {
        for (const auto n : { 256, 2048 })
        {
            const auto added = (c.get (name, n) - c.get (name + "Bypassed", n)) / c.get ("engine", n);
            line (std::string ("plug-in's part: (") + label + " - bypassed) / engine at " + std::to_string (n),
                  added,
                  "<= 1.25",
                  added <= 1.25);
        }
    }

    // Eight stretches a block: eight more calls of the processor, each with its part of the events.
    const auto emptyPoints = c.get ("vst3TransposePoints", 0) / c.get ("vst3Events", 0);
    line ("8 Transpose points: with points / events, empty call", emptyPoints, "<= 4", emptyPoints <= 4.0);
    for (const auto n : { 16, 256, 2048 })
    {
        const auto points = c.get ("vst3TransposePoints", n) / c.get ("vst3Events", n);
        if (n == 256)
            line ("8 Transpose points: with points / events at 256", points, "<= 1.15", points <= 1.15);
        else
            std::printf ("%-58s %10.3f\n",
                         ("8 Transpose points: with points / events at " + std::to_string (n)).c_str(),
                         points);
    }
    const auto pointsLinear = c.get ("vst3TransposePoints", 2048) / c.get ("vst3TransposePoints", 256);
    line ("host linear: 8 Transpose points at 2048 / at 256", pointsLinear, "<= 1.3", pointsLinear <= 1.3);

    // The CLAP flavour, called by its host with the same stream, costs no more than the VST 3 one.
    for (const auto n : { 16, 256, 2048 })
    {
        const auto vsVst3 = c.get ("clap", n) / c.get ("vst3Events", n);
        line ("CLAP vs VST 3: Veyrant.clap / VST3 events at " + std::to_string (n), vsVst3, "<= 1", vsVst3 <= 1.0);
    }
    const auto clapLinear = c.get ("clap", 2048) / c.get ("clap", 256);
    line ("CLAP linear: Veyrant.clap at 2048 / at 256", clapLinear, "<= 1.3", clapLinear <= 1.3);
    // What a note's ID costs on top, which the VST 3 build cannot carry.
    for (const auto n : { 16, 256, 2048 })
        std::printf ("%-58s %10.3f\n",
                     ("CLAP with note IDs / without at " + std::to_string (n)).c_str(),
                     c.get ("clapNamed", n) / c.get ("clap", n));

    if (baselineFolder().empty())
        return;

    std::printf ("\nagainst the baseline build in %s (ns per event, this build / baseline):\n",
                 baselineFolder().c_str());
    std::printf ("%-22s %6s %11s %11s %8s\n", "row", "events", "this build", "baseline", "ratio");
    for (const auto* name : { "veyrantLv2",
                              "vst3Events",
                              "vst3EventsBypassed",
                              "vst3CcParams",
                              "vst3CcParamsBypassed",
                              "vst3TransposePoints" })
    {
        for (const auto n : hostBlockSizes)
        {
            const auto now = c.get (name, n), before = c.get (std::string (name) + "Baseline", n);
            std::printf ("%-22s %6s %11.2f %11.2f %8.3f\n",
                         name,
                         n == 0 ? "empty" : std::to_string (n).c_str(),
                         now,
                         before,
                         now / before);
        }
    }
}
} // namespace
} // namespace veyrant::bench

int main (int argc, char** argv)
{
    using namespace veyrant::bench;

    // The framework's message thread machinery is not needed, but its singletons are.
    juce::ScopedJuceInitialiser_GUI juce;

    // Repetitions of all runs are interleaved in random order, so that a burst of other work on the
    // machine does not fall on one contender only; given flags still win.
    std::vector<char*> args (argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert (args.begin() + 1, interleave.data());
    auto numArgs = (int) args.size();

    benchmark::Initialize (&numArgs, args.data());
    if (benchmark::ReportUnrecognizedArguments (numArgs, args.data()))
        return 1;
    if (! checkContenders())
    {
        for (auto& hosted : hostedBuilds)
            hosted.release();
        hostedClap.release();
        return 1;
    }

    const auto add = [] (const char* name, auto function, const auto& sizes)
    {
        auto* b = benchmark::RegisterBenchmark (name, function);
        for (const auto n : sizes)
            b->Arg (n);
        b->Unit (benchmark::kNanosecond)->Repetitions (repetitions)->MinTime (minSecondsPerRepetition);
    };

    add ("engine", engine, blockSizes);
    add ("floor", passThroughFloor, blockSizes);
    add (
        "x42Peer", [] (benchmark::State& s) { lv2HostLevel (s, Lv2Contender::peer); }, peerBlockSizes);

    // The host-level rows, for this build and, when one is named, the baseline.
    for (const auto build : { Build::current, Build::baseline })
    {
        if (build == Build::baseline && baselineFolder().empty())
            break;

        const std::string suffix = build == Build::baseline ? "Baseline" : "";
        const auto vst3 = [&] (const char* name, Delivery delivery, bool bypassed)
        {
            add ((name + suffix).c_str(),
                 [=] (benchmark::State& s) { hostLevel (s, delivery, bypassed, build); },
                 hostBlockSizes);
        };

        add ((std::string ("veyrantLv2") + suffix).c_str(),
             [=] (benchmark::State& s)
             { lv2HostLevel (s, build == Build::current ? Lv2Contender::veyrant : Lv2Contender::veyrantBaseline); },
             hostBlockSizes);
        vst3 ("vst3Events", Delivery::events, false);
        vst3 ("vst3EventsBypassed", Delivery::events, true);
        vst3 ("vst3CcParams", Delivery::ccParameters, false);
        vst3 ("vst3CcParamsBypassed", Delivery::ccParameters, true);
        vst3 ("vst3TransposePoints", Delivery::transposePoints, false);
    }
    add (
        "clap", [] (benchmark::State& s) { clapHostLevel (s, false); }, hostBlockSizes);
    add (
        "clapNamed", [] (benchmark::State& s) { clapHostLevel (s, true); }, hostBlockSizes);

    Collector collector;
    benchmark::RunSpecifiedBenchmarks (&collector);
    printSummary (collector);
    benchmark::Shutdown();
    for (auto& hosted : hostedBuilds)
        hosted.release();
    hostedClap.release();
    return 0;
}
