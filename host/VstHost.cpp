#include "VstHost.h"

#include "pluginterfaces/base/funknownimpl.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "public.sdk/source/common/memorystream.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "public.sdk/source/vst/hosting/module.h"

#include <cmath>
#include <cstdlib>
#include <deque>
#include <mutex>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace veyrant::host
{
namespace
{
// Clamps to 0..127 and rounds to the nearest step, so a byte that toVstEvent divided by 127 comes
// back unchanged: 100 becomes about 0.787 and returns as 100. A value of 0.5 gives 63.5, which
// rounds up to 64.
int velocityOf (float normalised)
{
    const auto v = normalised * 127.0f;
    return v <= 0.0f ? 0 : v >= 127.0f ? 127 : (int) (v + 0.5f);
}

// Serves as both the input and the output list of Plugin::process. It grows as needed, where
// OutputEvents in Vst3Call.h refuses events beyond its capacity, so adding an event here may
// allocate.
class EventList final : public U::ImplementsNonDestroyable<U::Directly<IEventList>>
{
public:
    int32 PLUGIN_API getEventCount() override { return (int32) events.size(); }

    tresult PLUGIN_API getEvent (int32 index, Event& e) override
    {
        if (index < 0 || index >= (int32) events.size())
            return kInvalidArgument;
        e = events[(size_t) index];
        return kResultOk;
    }

    tresult PLUGIN_API addEvent (Event& e) override
    {
        events.push_back (e);
        return kResultOk;
    }

    // Both go together, since the input's data events point into `sysex`.
    void clear()
    {
        events.clear();
        sysex.clear();
    }

    // Keeps the bytes of a system-exclusive event alive for as long as the list holds it.
    const uint8* keep (const std::vector<std::uint8_t>& bytes) { return sysex.emplace_back (bytes).data(); }

    std::vector<Event> events;

private:
    // A deque leaves its elements in place as it grows, so the pointers that keep() gave out hold
    // until clear().
    std::deque<std::vector<std::uint8_t>> sysex;
};

// The growing counterpart of ParamQueue in Vst3Call.h: no room is reserved and no point is
// refused.
class ParamValueQueue final : public U::ImplementsNonDestroyable<U::Directly<IParamValueQueue>>
{
public:
    explicit ParamValueQueue (ParamID idIn) : id (idIn) {}

    ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return (int32) points.size(); }

    tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, ParamValue& value) override
    {
        if (index < 0 || index >= (int32) points.size())
            return kInvalidArgument;
        sampleOffset = points[(size_t) index].first;
        value = points[(size_t) index].second;
        return kResultOk;
    }

    // Appends in the order of the calls, without sorting by offset or merging points at the same
    // offset. A caller that wants ascending offsets has to add the points that way.
    tresult PLUGIN_API addPoint (int32 sampleOffset, ParamValue value, int32& index) override
    {
        index = (int32) points.size();
        points.emplace_back (sampleOffset, value);
        return kResultOk;
    }

    ParamID id;
    std::vector<std::pair<int32, ParamValue>> points;
};

class ParameterChanges final : public U::ImplementsNonDestroyable<U::Directly<IParameterChanges>>
{
public:
    int32 PLUGIN_API getParameterCount() override { return (int32) queues.size(); }

    IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        return index >= 0 && index < (int32) queues.size() ? &queues[(size_t) index] : nullptr;
    }

    // Keeps one queue per parameter: adding IDs 7, 9 and 7 again gives the indices 0, 1 and 0, and
    // the third call returns the first queue with its points intact.
    IParamValueQueue* PLUGIN_API addParameterData (const ParamID& id, int32& index) override
    {
        for (size_t i = 0; i < queues.size(); ++i)
        {
            if (queues[i].id == id)
            {
                index = (int32) i;
                return &queues[i];
            }
        }

        index = (int32) queues.size();
        return &queues.emplace_back (id);
    }

    void clear() { queues.clear(); }

    // A deque, because addParameterData and getParameterData hand out pointers to the queues,
    // which must survive another queue being added.
    std::deque<ParamValueQueue> queues;
};

// Collects the controller's edits, as a host does, to deliver them with the next block.
class ComponentHandler final : public U::ImplementsNonDestroyable<U::Directly<IComponentHandler>>
{
public:
    tresult PLUGIN_API beginEdit (ParamID) override { return kResultOk; }
    tresult PLUGIN_API endEdit (ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent (int32) override { return kResultOk; }

    // Takes the lock because an edit may come from a user interface's thread while another thread
    // collects the edits in take(). The offset is 0, so the edit applies from the start of the
    // block that delivers it.
    tresult PLUGIN_API performEdit (ParamID id, ParamValue value) override
    {
        const std::lock_guard lock (mutex);
        pending.push_back ({ id, 0, value });
        return kResultOk;
    }

    // Leaves `pending` empty under the same lock, so an edit is delivered once and one that
    // arrives later waits for the block after.
    std::vector<ParamPoint> take()
    {
        const std::lock_guard lock (mutex);
        return std::exchange (pending, {});
    }

private:
    std::mutex mutex;
    std::vector<ParamPoint> pending;
};
} // namespace

// Returns no bytes for an event that has no MIDI form here, such as a data event that is not
// system exclusive. Channels are masked to four bits and data values to seven or clamped, so a
// value out of range cannot turn into another status byte.
std::vector<std::uint8_t> toMidiBytes (const Event& e)
{
    const auto channel = [] (int c) { return (std::uint8_t) (c & 0x0f); };

    switch (e.type)
    {
        case Event::kNoteOnEvent:
            return { (std::uint8_t) (0x90 | channel (e.noteOn.channel)),
                     (std::uint8_t) (e.noteOn.pitch & 0x7f),
                     (std::uint8_t) velocityOf (e.noteOn.velocity) };
        case Event::kNoteOffEvent:
            return { (std::uint8_t) (0x80 | channel (e.noteOff.channel)),
                     (std::uint8_t) (e.noteOff.pitch & 0x7f),
                     (std::uint8_t) velocityOf (e.noteOff.velocity) };
        case Event::kPolyPressureEvent:
            return { (std::uint8_t) (0xa0 | channel (e.polyPressure.channel)),
                     (std::uint8_t) (e.polyPressure.pitch & 0x7f),
                     (std::uint8_t) velocityOf (e.polyPressure.pressure) };
        case Event::kDataEvent:
            if (e.data.type != DataEvent::kMidiSysEx)
                return {};
            // The bytes are taken as they are, with the framing 0xf0 and 0xf7 expected to be among
            // them, just as toVstEvent passes them in.
            return { e.data.bytes, e.data.bytes + e.data.size };
        case Event::kLegacyMIDICCOutEvent:
        {
            const auto& cc = e.midiCCOut;
            const auto ch = channel (cc.channel);
            const auto value = (std::uint8_t) (cc.value & 0x7f);
            const auto value2 = (std::uint8_t) (cc.value2 & 0x7f);

            // Numbers up to 127 are real controllers. VST 3 gives the numbers above them to
            // messages that are not control changes, and the switch below restores the status byte
            // of each.
            if (cc.controlNumber <= 127)
                return { (std::uint8_t) (0xb0 | ch), cc.controlNumber, value };

            switch (cc.controlNumber)
            {
                case kAfterTouch:
                    return { (std::uint8_t) (0xd0 | ch), value };
                // `value` is the low seven bits and `value2` the high seven, the order of the MIDI
                // message: a centred bend on the first channel is 0xe0, 0, 64.
                case kPitchBend:
                    return { (std::uint8_t) (0xe0 | ch), value, value2 };
                case kCtrlProgramChange:
                    return { (std::uint8_t) (0xc0 | ch), value };
                case kCtrlPolyPressure:
                    return { (std::uint8_t) (0xa0 | ch), value, value2 };
                case kCtrlQuarterFrame:
                    return { 0xf1, value };
                default:
                    return {};
            }
        }
        default:
            return {};
    }
}

// Returns false for an empty message, for one that does not begin with a status byte and for
// system messages other than 0xf0; `e` is reset even then. A system-exclusive event only points
// into `midi.bytes`, so the caller must keep those bytes alive or point the event at a copy, as
// process() does.
bool toVstEvent (const MidiEvent& midi, Event& e)
{
    e = {};
    e.busIndex = 0;
    e.sampleOffset = midi.sampleOffset;

    const auto& b = midi.bytes;
    if (b.empty())
        return false;

    // Tested on the whole byte before the channel is masked off, because the other system messages
    // share its upper four bits and must fall through to the default case.
    if (b[0] == 0xf0)
    {
        e.type = Event::kDataEvent;
        e.data.type = DataEvent::kMidiSysEx;
        e.data.size = (uint32) b.size();
        e.data.bytes = b.data();
        return true;
    }

    const auto type = b[0] & 0xf0;
    const auto channel = (int16) (b[0] & 0x0f);
    // A data byte missing from a short message reads as 0, so 0x90 60 becomes a note-on of key 60
    // with velocity 0.
    const auto data1 = b.size() > 1 ? b[1] : 0;
    const auto data2 = b.size() > 2 ? b[2] : 0;

    switch (type)
    {
        // A note-on with velocity 0 stays a note-on here, so the plug-in itself meets MIDI's other
        // way of writing a note-off. The note ID of -1 means that there is none, which leaves
        // channel and pitch to pair a note's start with its end.
        case 0x90:
            e.type = Event::kNoteOnEvent;
            e.noteOn = { channel, (int16) data1, 0.0f, (float) data2 / 127.0f, 0, -1 };
            return true;
        case 0x80:
            e.type = Event::kNoteOffEvent;
            e.noteOff = { channel, (int16) data1, (float) data2 / 127.0f, -1, 0.0f };
            return true;
        case 0xa0:
            e.type = Event::kPolyPressureEvent;
            e.polyPressure = { channel, (int16) data1, (float) data2 / 127.0f, -1 };
            return true;
        case 0xb0:
        case 0xc0:
        case 0xd0:
        case 0xe0:
        {
            e.type = Event::kLegacyMIDICCOutEvent;
            auto& cc = e.midiCCOut;
            cc.channel = (int8) channel;
            // Only a control change carries its number in the message; the other three get the
            // special numbers that toMidiBytes reads back. Thus 0xb0 7 100 becomes controller 7
            // with value 100, while 0xc0 5 becomes kCtrlProgramChange with value 5.
            cc.controlNumber = type == 0xb0   ? (uint8) data1
                               : type == 0xc0 ? (uint8) kCtrlProgramChange
                               : type == 0xd0 ? (uint8) kAfterTouch
                                              : (uint8) kPitchBend;
            // The value is the second data byte for a control change but the first for the others.
            // Only a pitch bend fills `value2`, with its high seven bits.
            cc.value = (int8) (type == 0xb0 ? data2 : data1);
            cc.value2 = (int8) (type == 0xe0 ? data2 : 0);
            return true;
        }
        default:
            return false;
    }
}

//==============================================================================
struct Module::Impl
{
    VST3::Hosting::Module::Ptr module;
    std::string path;
};

Module::Module (std::unique_ptr<Impl> i) : impl (std::move (i)) {}
Module::~Module() = default;

// On failure returns null with a reason in `error`: the SDK's own where it gives one, otherwise a
// general one, so that a caller never reports an empty message.
std::unique_ptr<Module> Module::load (const std::string& bundlePath, std::string& error)
{
    auto module = VST3::Hosting::Module::create (bundlePath, error);
    if (module == nullptr)
    {
        if (error.empty())
            error = "not a loadable VST 3 module";
        return nullptr;
    }

    // Uses `new` because std::make_unique cannot reach a private constructor.
    return std::unique_ptr<Module> (new Module (std::make_unique<Impl> (Impl { std::move (module), bundlePath })));
}

IPluginFactory* Module::factory() const
{
    return impl->module->getFactory().get();
}

const std::string& Module::path() const
{
    return impl->path;
}

//==============================================================================
struct Plugin::Impl
{
    // Shares ownership of the loaded library, so a Plugin may outlive its Module. Members are
    // destroyed in reverse order: declared first, the library goes after the interface pointers
    // whose code lies in it, and the host context and handler below also outlast them.
    std::shared_ptr<VST3::Hosting::Module> module;
    HostApplication hostContext;
    ComponentHandler handler;
    IPtr<IComponent> component;
    IPtr<IAudioProcessor> processor;
    IPtr<IEditController> controller;
    IPtr<IConnectionPoint> componentConnection, controllerConnection;
    // True when the controller is an object of its own, which then needs its own connection and
    // terminate(). When the component is also the controller, a second terminate() would hit the
    // same object.
    bool separateController = false;
    // What the plug-in was last told, so that the destructor undoes only the steps that were
    // taken.
    bool active = false;
    bool processing = false;

    EventList inputEvents, outputEvents;
    ParameterChanges inputChanges, outputChanges;
    ProcessContext context {};
    tresult lastResult = kResultOk;
    int maxBlockSize = 1024;
    bool givesOutputEvents = true;

    // The channel pointers and buses that process() hands the plug-in, the audio of callers that give
    // none, and the buffers of buses other than the main ones.
    std::vector<std::vector<float*>> channelPointers;
    std::vector<AudioBusBuffers> buses;
    AudioBlock silence;
    std::deque<std::vector<float>> otherBuses;

    // The channels of the main audio buses that setMainAudioChannels() settled, or -1 for what
    // their arrangements say.
    int mainChannels = -1;
};

Plugin::Plugin (std::unique_ptr<Impl> i) : impl (std::move (i)) {}

// Takes the plug-in down in the reverse order of its start: processing stops before the component
// is deactivated, and both halves are disconnected before either is terminated. The interface
// pointers are released after this body, when `impl` is destroyed.
Plugin::~Plugin()
{
    if (impl->processing)
        impl->processor->setProcessing (false);
    if (impl->active)
        impl->component->setActive (false);

    if (impl->componentConnection && impl->controllerConnection)
    {
        impl->componentConnection->disconnect (impl->controllerConnection);
        impl->controllerConnection->disconnect (impl->componentConnection);
    }

    if (impl->controller)
    {
        // The handler is a member of `impl` and is about to go, so the controller must let go of
        // it first.
        impl->controller->setComponentHandler (nullptr);
        if (impl->separateController)
            impl->controller->terminate();
    }
    impl->component->terminate();
}

// Takes the first audio effect class in the factory, or the first one called `name` when that is
// not empty. The plug-in returned is initialised and connected but not yet active; start() does
// the rest. On failure returns null with the reason in `error`.
std::unique_ptr<Plugin> Plugin::create (Module& module, std::string& error, const std::string& name)
{
    auto impl = std::make_unique<Impl>();
    impl->module = module.impl->module;
    const auto& factory = impl->module->getFactory();

    for (const auto& info : factory.classInfos())
    {
        if (info.category() != kVstAudioEffectClass || (! name.empty() && info.name() != name))
            continue;

        impl->component = factory.createInstance<IComponent> (info.ID());
        break;
    }

    if (! impl->component)
    {
        error = "no audio module class" + (name.empty() ? std::string() : " named \"" + name + "\"");
        return nullptr;
    }

    if (impl->component->initialize (&impl->hostContext) != kResultOk)
    {
        error = "the component refused to initialise";
        return nullptr;
    }

    impl->processor = U::cast<IAudioProcessor> (impl->component);
    impl->controller = U::cast<IEditController> (impl->component);

    // A component that is its own controller was found by the cast above. Otherwise it names the
    // class of a separate one, which the same factory creates and which needs an initialize() of
    // its own; if that is refused the pointer is dropped, and the check below reports it.
    if (! impl->controller)
    {
        TUID controllerId;
        if (impl->component->getControllerClassId (controllerId) == kResultOk)
        {
            impl->controller = factory.createInstance<IEditController> (VST3::UID::fromTUID (controllerId));
            impl->separateController = impl->controller != nullptr;
            if (impl->controller && impl->controller->initialize (&impl->hostContext) != kResultOk)
                impl->controller = nullptr;
        }
    }

    if (! impl->processor || ! impl->controller)
    {
        error = "the plug-in has no audio processor or no controller";
        impl->component->terminate();
        return nullptr;
    }

    impl->controller->setComponentHandler (&impl->handler);

    // The two halves exchange messages only through these connection points, so each is given the
    // other. Both must offer the interface; a pair where one does not is left unconnected.
    if (impl->separateController)
    {
        impl->componentConnection = U::cast<IConnectionPoint> (impl->component);
        impl->controllerConnection = U::cast<IConnectionPoint> (impl->controller);
        if (impl->componentConnection && impl->controllerConnection)
        {
            impl->componentConnection->connect (impl->controllerConnection);
            impl->controllerConnection->connect (impl->componentConnection);
        }
    }

    auto plugin = std::unique_ptr<Plugin> (new Plugin (std::move (impl)));
    // The controller begins with the component's state, as a host arranges it, so that parameter()
    // reads the component's values before the first block. Writing leaves the stream at its end,
    // hence the seek back before the controller reads.
    const auto state = plugin->getState();
    MemoryStream stream;
    stream.write ((void*) state.data(), (int32) state.size(), nullptr);
    stream.seek (0, IBStream::kIBSeekSet, nullptr);
    plugin->controller()->setComponentState (&stream);
    return plugin;
}

IComponent* Plugin::component() const
{
    return impl->component;
}

IAudioProcessor* Plugin::processor() const
{
    return impl->processor;
}

IEditController* Plugin::controller() const
{
    return impl->controller;
}

// VST 3 allows this only while the component is inactive, which is why start() calls it first. The
// sample rate goes into the process context too, so that each block reports the rate the plug-in
// was set up with.
bool Plugin::setupProcessing (double sampleRate, int maxBlockSize)
{
    ProcessSetup setup { kRealtime, kSample32, maxBlockSize, sampleRate };
    impl->maxBlockSize = maxBlockSize;
    impl->context.sampleRate = sampleRate;
    return impl->processor->setupProcessing (setup) == kResultOk;
}

// The flag changes only when the plug-in agrees, so a refused activation is not followed by a
// deactivation in the destructor.
bool Plugin::setActive (bool active)
{
    const auto ok = impl->component->setActive (active) == kResultOk;
    if (ok)
        impl->active = active;
    return ok;
}

// Unlike setActive, the flag follows the request whatever the answer, so a plug-in that answered
// kNotImplemented is still told to stop in the destructor.
bool Plugin::setProcessing (bool processing)
{
    // Plug-ins may answer kNotImplemented here, and hosts carry on.
    const auto result = impl->processor->setProcessing (processing);
    impl->processing = processing;
    return result == kResultOk || result == kNotImplemented;
}

// The order is that of VST 3: set up, switch the buses, activate, then process. A step that fails
// ends the sequence, so setProcessing is not called on a component that refused activation. Call
// setMainAudioChannels before this, since its count decides whether the main audio buses are
// switched on.
bool Plugin::start (double sampleRate, int maxBlockSize)
{
    if (! setupProcessing (sampleRate, maxBlockSize))
        return false;

    for (const auto direction : { kInput, kOutput })
    {
        for (int32 i = 0; i < impl->component->getBusCount (kEvent, direction); ++i)
            impl->component->activateBus (kEvent, direction, i, true);

        // A host that wants no audio of the plug-in switches its audio buses off.
        BusInfo info {};
        // Only 0 channels switches the bus off; the initial -1 means that nothing was settled and
        // leaves it on. An auxiliary bus in first place is not touched.
        if (impl->component->getBusInfo (kAudio, direction, 0, info) == kResultOk && info.busType == kMain)
            impl->component->activateBus (kAudio, direction, 0, impl->mainChannels != 0);
    }

    return setActive (true) && setProcessing (true);
}

// Asks for the same arrangement on the main input and output, from 0 to 3 channels:
// kStereoSurround is the one with three. When the plug-in refuses, the earlier count stays in
// force. Like setupProcessing, it belongs before activation.
bool Plugin::setMainAudioChannels (int channels)
{
    const SpeakerArrangement arrangement = channels == 0   ? SpeakerArr::kEmpty
                                           : channels == 1 ? SpeakerArr::kMono
                                           : channels == 2 ? SpeakerArr::kStereo
                                                           : SpeakerArr::kStereoSurround;
    auto in = arrangement, out = arrangement;
    if (impl->processor->setBusArrangements (&in, 1, &out, 1) != kResultTrue)
        return false;
    impl->mainChannels = channels;
    return true;
}

std::vector<MidiEvent>
Plugin::process (int numSamples, const std::vector<MidiEvent>& input, const std::vector<ParamPoint>& parameterChanges)
{
    // Emptied so that the resize in the other overload fills it with zeros again; samples left
    // from an earlier block would otherwise be kept and no longer be silence.
    impl->silence.in.clear();
    impl->silence.inPlace = false;
    return process (numSamples, input, parameterChanges, impl->silence);
}

std::vector<MidiEvent> Plugin::process (int numSamples,
                                        const std::vector<MidiEvent>& input,
                                        const std::vector<ParamPoint>& parameterChanges,
                                        AudioBlock& audio)
{
    auto& in = impl->inputEvents;
    in.clear();

    for (const auto& midi : input)
    {
        Event e;
        if (! toVstEvent (midi, e))
            continue;
        if (e.type == Event::kDataEvent)
            e.data.bytes = in.keep (midi.bytes);
        in.events.push_back (e);
    }

    return runBlock (numSamples, parameterChanges, audio);
}

std::vector<MidiEvent> Plugin::processEvents (int numSamples, const std::vector<Event>& events)
{
    impl->inputEvents.clear();
    impl->inputEvents.events = events;
    impl->silence.in.clear();
    impl->silence.inPlace = false;
    return runBlock (numSamples, {}, impl->silence);
}

void Plugin::setGivesOutputEvents (bool gives)
{
    impl->givesOutputEvents = gives;
}

std::vector<MidiEvent>
Plugin::runBlock (int numSamples, const std::vector<ParamPoint>& parameterChanges, AudioBlock& audio)
{
    auto& in = impl->inputEvents;
    auto& out = impl->outputEvents;
    out.clear();
    impl->inputChanges.clear();
    impl->outputChanges.clear();

    auto addChange = [this] (const ParamPoint& point)
    {
        int32 index = 0;
        impl->inputChanges.addParameterData (point.id, index)->addPoint (point.sampleOffset, point.value, index);
    };

    for (const auto& point : impl->handler.take())
        addChange (point);
    for (const auto& point : parameterChanges)
        addChange (point);

    impl->context.state = ProcessContext::kPlaying | ProcessContext::kTempoValid;
    impl->context.tempo = 120.0;

    ProcessData data;
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = numSamples;

    // Every audio bus gets buffers for as many channels as its arrangement has, as hosts give them;
    // the main buses carry the caller's audio.
    const auto numInputBuses = impl->component->getBusCount (kAudio, kInput);
    const auto numOutputBuses = impl->component->getBusCount (kAudio, kOutput);
    impl->channelPointers.assign ((size_t) (numInputBuses + numOutputBuses), {});
    impl->buses.assign ((size_t) (numInputBuses + numOutputBuses), AudioBusBuffers {});
    audio.out.clear();
    impl->otherBuses.clear();

    auto channelsOf = [this] (BusDirection direction, int32 bus)
    {
        if (bus == 0 && impl->mainChannels >= 0)
            return impl->mainChannels;
        SpeakerArrangement arrangement = 0;
        impl->processor->getBusArrangement (direction, bus, arrangement);
        return SpeakerArr::getChannelCount (arrangement);
    };

    for (int32 bus = 0; bus < numInputBuses; ++bus)
    {
        auto& pointers = impl->channelPointers[(size_t) bus];
        const auto channels = channelsOf (kInput, bus);
        if (bus == 0)
        {
            audio.in.resize ((size_t) channels);
            for (auto& samples : audio.in)
                samples.resize ((size_t) numSamples, 0.0f);
            for (auto& samples : audio.in)
                pointers.push_back (samples.data());
        }
        else
        {
            for (int32 c = 0; c < channels; ++c)
                pointers.push_back (impl->otherBuses.emplace_back ((size_t) numSamples, 0.0f).data());
        }
        impl->buses[(size_t) bus].numChannels = channels;
        impl->buses[(size_t) bus].channelBuffers32 = pointers.data();
    }

    for (int32 bus = 0; bus < numOutputBuses; ++bus)
    {
        auto& pointers = impl->channelPointers[(size_t) (numInputBuses + bus)];
        const auto channels = channelsOf (kOutput, bus);
        if (bus == 0 && audio.inPlace)
        {
            for (int32 c = 0; c < channels; ++c)
                pointers.push_back (c < (int32) audio.in.size() ? audio.in[(size_t) c].data() : nullptr);
        }
        else if (bus > 0)
        {
            for (int32 c = 0; c < channels; ++c)
                pointers.push_back (impl->otherBuses.emplace_back ((size_t) numSamples, 0.0f).data());
        }
        else
        {
            // What the plug-in leaves unwritten shows as NaN.
            audio.out.assign ((size_t) channels, std::vector<float> ((size_t) numSamples, std::nanf ("")));
            for (auto& samples : audio.out)
                pointers.push_back (samples.data());
        }
        impl->buses[(size_t) (numInputBuses + bus)].numChannels = channels;
        impl->buses[(size_t) (numInputBuses + bus)].channelBuffers32 = pointers.data();
    }

    data.numInputs = audio.withoutBuses ? 0 : numInputBuses;
    data.numOutputs = audio.withoutBuses ? 0 : numOutputBuses;
    data.inputs = data.numInputs > 0 ? impl->buses.data() : nullptr;
    data.outputs = data.numOutputs > 0 ? impl->buses.data() + numInputBuses : nullptr;
    data.inputParameterChanges = &impl->inputChanges;
    data.outputParameterChanges = &impl->outputChanges;
    data.inputEvents = &in;
    data.outputEvents = impl->givesOutputEvents ? &out : nullptr;
    data.processContext = &impl->context;

    impl->lastResult = impl->processor->process (data);
    impl->context.projectTimeSamples += numSamples;

    if (audio.inPlace)
        audio.out = audio.in;

    // A host keeps the controller in step with the automation it sends.
    for (auto& queue : impl->inputChanges.queues)
        if (! queue.points.empty())
            impl->controller->setParamNormalized (queue.id, queue.points.back().second);

    std::vector<MidiEvent> result;
    result.reserve (out.events.size());
    for (const auto& e : out.events)
        result.push_back ({ e.sampleOffset, toMidiBytes (e) });
    return result;
}

// The events behind process()'s result, with what the bytes lose, such as a velocity's exact
// value. The reference shows the latest block and changes with the next call.
const std::vector<Event>& Plugin::lastOutputEvents() const
{
    return impl->outputEvents.events;
}

tresult Plugin::lastProcessResult() const
{
    return impl->lastResult;
}

// Returns an empty vector when the component fails to save. The bytes are copied out because the
// stream ends with this call.
std::vector<std::uint8_t> Plugin::getState()
{
    MemoryStream stream;
    if (impl->component->getState (&stream) != kResultOk)
        return {};
    const auto* begin = reinterpret_cast<const std::uint8_t*> (stream.getData());
    return { begin, begin + stream.getSize() };
}

// The component goes first, and the controller hears of the state only once the component has
// accepted it, so a refused state leaves the controller as it was.
bool Plugin::setState (const std::vector<std::uint8_t>& state)
{
    MemoryStream stream;
    stream.write ((void*) state.data(), (int32) state.size(), nullptr);
    stream.seek (0, IBStream::kIBSeekSet, nullptr);
    if (impl->component->setState (&stream) != kResultOk)
        return false;

    // The component's reading moved the position, so without this seek the controller would not
    // read from the start.
    stream.seek (0, IBStream::kIBSeekSet, nullptr);
    impl->controller->setComponentState (&stream);
    return true;
}

// Asks the controller, not the processor: the value is normalised and follows automation once
// process() has delivered it.
double Plugin::parameter (ParamID id) const
{
    return impl->controller->getParamNormalized (id);
}

// The environment variable lets another build be loaded without recompiling. One that is set but
// empty counts as unset, as in the two functions below.
std::string defaultBundlePath()
{
    if (const auto* fromEnvironment = std::getenv ("VEYRANT_VST3"); fromEnvironment != nullptr && *fromEnvironment)
        return fromEnvironment;
    return VEYRANT_BUILT_BUNDLE;
}

std::string defaultPluginName()
{
    if (const auto* fromEnvironment = std::getenv ("VEYRANT_VST3_NAME"); fromEnvironment != nullptr && *fromEnvironment)
        return fromEnvironment;
    return "Veyrant";
}

std::string audioThruBundlePath()
{
    if (const auto* fromEnvironment = std::getenv ("VEYRANT_AUDIO_THRU_VST3");
        fromEnvironment != nullptr && *fromEnvironment)
        return fromEnvironment;
    return VEYRANT_BUILT_AUDIO_THRU_BUNDLE;
}
} // namespace veyrant::host
