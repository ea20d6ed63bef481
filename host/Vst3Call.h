// What a host hands IAudioProcessor::process, on the VST 3 interfaces directly: the input events
// and parameter changes of a block are built beforehand and only read during the call, and the
// output lists write into storage reserved up front. A call therefore allocates nothing on the
// host's side, as in a host's audio thread: what the benchmark times and the realtime tests count
// is the plug-in's alone.
#pragma once

#include "VstHost.h"
#include "pluginterfaces/base/funknownimpl.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace veyrant::host
{
// Reads a block of events prepared beforehand; the same list object serves every block.
class InputEvents final :
    public Steinberg::U::ImplementsNonDestroyable<Steinberg::U::Directly<Steinberg::Vst::IEventList>>
{
public:
    const std::vector<Steinberg::Vst::Event>* block = nullptr;

    Steinberg::int32 PLUGIN_API getEventCount() override
    {
        return block != nullptr ? (Steinberg::int32) block->size() : 0;
    }

    Steinberg::tresult PLUGIN_API getEvent (Steinberg::int32 index, Steinberg::Vst::Event& e) override
    {
        if (block == nullptr || index < 0 || index >= (Steinberg::int32) block->size())
            return Steinberg::kInvalidArgument;
        e = (*block)[(std::size_t) index];
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API addEvent (Steinberg::Vst::Event&) override { return Steinberg::kResultFalse; }
};

// Takes the plug-in's output events into reserved storage, refusing any beyond it rather than
// allocating.
class OutputEvents final :
    public Steinberg::U::ImplementsNonDestroyable<Steinberg::U::Directly<Steinberg::Vst::IEventList>>
{
public:
    explicit OutputEvents (std::size_t capacity) { events.reserve (capacity); }

    Steinberg::int32 PLUGIN_API getEventCount() override { return (Steinberg::int32) events.size(); }

    Steinberg::tresult PLUGIN_API getEvent (Steinberg::int32 index, Steinberg::Vst::Event& e) override
    {
        if (index < 0 || index >= (Steinberg::int32) events.size())
            return Steinberg::kInvalidArgument;
        e = events[(std::size_t) index];
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API addEvent (Steinberg::Vst::Event& e) override
    {
        if (events.size() == events.capacity())
            return Steinberg::kOutOfMemory;
        events.push_back (e);
        return Steinberg::kResultOk;
    }

    std::vector<Steinberg::Vst::Event> events;
};

// The points of one parameter within a block. Input queues are filled beforehand; output queues
// have their room reserved.
class ParamQueue final :
    public Steinberg::U::ImplementsNonDestroyable<Steinberg::U::Directly<Steinberg::Vst::IParamValueQueue>>
{
public:
    explicit ParamQueue (Steinberg::Vst::ParamID idIn) : id (idIn) {}

    Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    Steinberg::int32 PLUGIN_API getPointCount() override { return (Steinberg::int32) points.size(); }

    Steinberg::tresult PLUGIN_API getPoint (Steinberg::int32 index,
                                            Steinberg::int32& sampleOffset,
                                            Steinberg::Vst::ParamValue& value) override
    {
        if (index < 0 || index >= (Steinberg::int32) points.size())
            return Steinberg::kInvalidArgument;
        std::tie (sampleOffset, value) = points[(std::size_t) index];
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API addPoint (Steinberg::int32 sampleOffset,
                                            Steinberg::Vst::ParamValue value,
                                            Steinberg::int32& index) override
    {
        if (points.size() == points.capacity())
            return Steinberg::kOutOfMemory;
        index = (Steinberg::int32) points.size();
        points.emplace_back (sampleOffset, value);
        return Steinberg::kResultOk;
    }

    Steinberg::Vst::ParamID id;
    std::vector<std::pair<Steinberg::int32, Steinberg::Vst::ParamValue>> points;
};

// A block's parameter changes: queues added beforehand for the input, and for the output a fixed
// number of queues whose room is reserved (the plug-in reports a handful of its own parameters at
// most).
class ParamChanges final :
    public Steinberg::U::ImplementsNonDestroyable<Steinberg::U::Directly<Steinberg::Vst::IParameterChanges>>
{
public:
    ParamChanges() = default;
    ParamChanges (std::size_t maxQueues, std::size_t pointsPerQueue)
    {
        spare.assign (maxQueues, ParamQueue (0));
        for (auto& queue : spare)
            queue.points.reserve (pointsPerQueue);
        queues.reserve (maxQueues);
    }

    // The queue pointers point into this object's own storage: a copy's would still point into the original.
    ParamChanges (const ParamChanges&) = delete;
    ParamChanges& operator= (const ParamChanges&) = delete;

    Steinberg::int32 PLUGIN_API getParameterCount() override { return (Steinberg::int32) queues.size(); }

    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData (Steinberg::int32 index) override
    {
        return index >= 0 && index < (Steinberg::int32) queues.size() ? queues[(std::size_t) index] : nullptr;
    }

    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData (const Steinberg::Vst::ParamID& id,
                                                                   Steinberg::int32& index) override
    {
        const auto found = std::find_if (queues.begin(), queues.end(), [&] (auto* q) { return q->id == id; });
        index = (Steinberg::int32) (found - queues.begin());
        if (found != queues.end())
            return *found;
        if (queues.size() == spare.size())
            return nullptr;

        auto* queue = &spare[queues.size()];
        queue->id = id;
        queue->points.clear();
        queues.push_back (queue);
        return queue;
    }

    void clear() { queues.clear(); }

    // The storage that addParameterData hands out, one queue per parameter in the order added.
    std::vector<ParamQueue> spare;
    std::vector<ParamQueue*> queues;
};

// The host's side of a call, set up once and reused for every block: the context, the input lists
// pointed at the block's prepared events and changes, and output lists with their room reserved.
class Vst3Call
{
public:
    Vst3Call (Steinberg::Vst::IAudioProcessor& processorIn, int blockSamplesIn, double sampleRate = 48000.0)
        : processor (processorIn), blockSamples (blockSamplesIn)
    {
        using namespace Steinberg::Vst;
        context.sampleRate = sampleRate;
        context.tempo = 120.0;
        context.state = ProcessContext::kPlaying | ProcessContext::kTempoValid;

        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = blockSamples;
        data.inputParameterChanges = &noChanges;
        data.outputParameterChanges = &outputChanges;
        data.inputEvents = &input;
        data.outputEvents = &output;
        data.processContext = &context;
    }

    Steinberg::tresult run (const std::vector<Steinberg::Vst::Event>& events, ParamChanges* changes = nullptr)
    {
        input.block = &events;
        data.inputParameterChanges = changes != nullptr ? changes : &noChanges;
        output.events.clear();
        outputChanges.clear();
        const auto result = processor.process (data);
        context.projectTimeSamples += blockSamples;
        return result;
    }

    void setBypass (bool bypassed)
    {
        ParamChanges changes (1, 1);
        Steinberg::int32 index = 0;
        changes.addParameterData (veyrant::facts::bypassParamId, index)->addPoint (0, bypassed ? 1.0 : 0.0, index);
        run ({}, &changes);
    }

    OutputEvents output { 4096 };

private:
    Steinberg::Vst::IAudioProcessor& processor;
    int blockSamples;
    Steinberg::Vst::ProcessContext context {};
    Steinberg::Vst::ProcessData data;
    InputEvents input;
    ParamChanges noChanges;
    ParamChanges outputChanges { 16, 4 };
};
} // namespace veyrant::host
