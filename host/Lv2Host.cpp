#include "Lv2Host.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace veyrant::host
{
namespace
{
// In bytes: 1,048,576, allocated as 131,072 words of 64 bits so that the atoms in it are 8-byte
// aligned.
constexpr std::size_t outputCapacity = 1 << 20;

// Two-way table between URIs and numbers, in which an entry, once made, stays. Both feature
// structs hold this object's address, so it must not be copied or moved while a plug-in uses them.
class UridMap
{
public:
    LV2_URID map (const char* uri)
    {
        // IDs count up from 1, as LV2 reserves 0 for "no URID". The first URI gets 1 and sits at
        // uris[0], the second gets 2; asking for the first again inserts nothing and returns 1.
        const auto [it, inserted] = ids.try_emplace (uri, (LV2_URID) uris.size() + 1);
        if (inserted)
            uris.push_back (it->first);
        return it->second;
    }

    const char* unmap (LV2_URID id) const { return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr; }

    // LV2 wants plain C function pointers, so the lambdas capture nothing and receive the object
    // through the handle.
    LV2_URID_Map mapFeature { this, [] (LV2_URID_Map_Handle self, const char* uri) {
                                 return static_cast<UridMap*> (self)->map (uri);
                             } };
    LV2_URID_Unmap unmapFeature { this, [] (LV2_URID_Unmap_Handle self, LV2_URID id) {
                                     return static_cast<UridMap*> (self)->unmap (id);
                                 } };

private:
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;
};

// The host's log, which keeps what the plug-in writes to it.
struct Log
{
    static int vprint (LV2_Log_Handle self, LV2_URID, const char* format, va_list args)
    {
        char text[1024];
        const auto length = std::vsnprintf (text, sizeof (text), format, args);
        static_cast<Log*> (self)->text += text;
        return length;
    }

    static int print (LV2_Log_Handle self, LV2_URID type, const char* format, ...)
    {
        va_list args;
        va_start (args, format);
        const auto length = vprint (self, type, format, args);
        va_end (args);
        return length;
    }

    std::string text;
    LV2_Log_Log feature { this, print, vprint };
};

// For nodes the host owns. Nodes that lilv merely lends, such as a port's symbol, must not be put
// in one.
struct NodeDeleter
{
    void operator() (LilvNode* node) const { lilv_node_free (node); }
};
using Node = std::unique_ptr<LilvNode, NodeDeleter>;
} // namespace

// Makes just one bundle and the LV2 specification bundles known to the world, so that the result
// does not depend on what is installed. The bundle path must not be empty, since its last
// character is looked at; create takes its other branch in that case.
void loadBundleWithTheStandard (LilvWorld* world, const std::string& bundle)
{
    const auto load = [world] (std::string folder)
    {
        // A bundle URI has to end in a slash, or names inside the bundle would resolve against its
        // parent folder.
        if (folder.back() != '/')
            folder += '/';
        const Node uri { lilv_new_file_uri (world, nullptr, folder.c_str()) };
        lilv_world_load_bundle (world, uri.get());
    };

    // The names are separated by white space; a name x is loaded from x.lv2 in the standard
    // directory.
    std::istringstream names (VEYRANT_LV2_STANDARD_BUNDLES);
    for (std::string name; names >> name;)
        load (std::string (VEYRANT_LV2_STANDARD_DIR) + "/" + name + ".lv2");
    load (bundle);

    // What lilv_world_load_all does once it has read every bundle's manifest.
    lilv_world_load_specifications (world);
    lilv_world_load_plugin_classes (world);
}

struct Lv2Plugin::Impl
{
    // Also cleans up after a create that failed midway, when there may be no instance or it was
    // never activated. The world goes last, because the plug-in description belongs to it.
    ~Impl()
    {
        if (instance != nullptr)
        {
            if (active)
                lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
        lilv_world_free (world);
    }

    LilvWorld* world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    bool active = false;
    UridMap urids;
    LV2_URID sequenceType = urids.map (LV2_ATOM__Sequence);
    LV2_URID chunkType = urids.map (LV2_ATOM__Chunk);
    LV2_URID intType = urids.map (LV2_ATOM__Int);
    LV2_URID midiType = urids.map (LV2_MIDI__MidiEvent);
    std::uint32_t inputPort = 0, outputPort = 0;
    std::vector<float> controls;
    std::map<std::string, std::uint32_t> controlPorts; // by symbol
    std::vector<std::uint64_t> output = std::vector<std::uint64_t> (outputCapacity / sizeof (std::uint64_t));
    std::size_t outputBytes = outputCapacity;
    std::int32_t minBlockSize = 1, maxBlockSize = 4096, nominalBlockSize = 4096;
    Log log;
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> features;
};

Lv2Plugin::Lv2Plugin (std::unique_ptr<Impl> implIn) : impl (std::move (implIn)) {}
Lv2Plugin::~Lv2Plugin() = default;

std::unique_ptr<Lv2Plugin> Lv2Plugin::create (const std::string& uri,
                                              const std::string& bundle,
                                              const std::map<std::string, float>& controls,
                                              std::string& error,
                                              double sampleRate,
                                              int maxBlockSize,
                                              const BlockLengths& blockLengths)
{
    auto impl = std::make_unique<Impl>();
    auto* world = impl->world;

    if (bundle.empty())
        lilv_world_load_all (world);
    else
        loadBundleWithTheStandard (world, bundle);

    const Node uriNode { lilv_new_uri (world, uri.c_str()) };
    impl->plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uriNode.get());
    if (impl->plugin == nullptr)
    {
        error = "no LV2 plug-in " + uri + (bundle.empty() ? " installed" : " in " + bundle);
        return nullptr;
    }

    // What a JUCE plug-in asks of its host: a URID map, and how long the host's blocks run.
    impl->maxBlockSize = impl->nominalBlockSize = maxBlockSize;
    const auto option = [&] (const char* key, const std::int32_t& value)
    {
        return LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0,     impl->urids.map (key), sizeof (value),
                                    impl->intType,        &value };
    };
    impl->options = { option (LV2_BUF_SIZE__minBlockLength, impl->minBlockSize) };
    if (blockLengths.maxOption)
        impl->options.push_back (option (LV2_BUF_SIZE__maxBlockLength, impl->maxBlockSize));
    if (blockLengths.nominalOption)
        impl->options.push_back (option (LV2_BUF_SIZE__nominalBlockLength, impl->nominalBlockSize));
    impl->options.push_back ({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });
    impl->features = { { LV2_URID__map, &impl->urids.mapFeature },
                       { LV2_URID__unmap, &impl->urids.unmapFeature },
                       { LV2_OPTIONS__options, impl->options.data() },
                       { LV2_LOG__log, &impl->log.feature } };
    if (blockLengths.boundedFeature)
        impl->features.push_back ({ LV2_BUF_SIZE__boundedBlockLength, nullptr });
    std::vector<const LV2_Feature*> features;
    for (const auto& f : impl->features)
        features.push_back (&f);
    features.push_back (nullptr);

    impl->instance = lilv_plugin_instantiate (impl->plugin, sampleRate, features.data());
    if (impl->instance == nullptr)
    {
        error = "could not instantiate " + uri + (impl->log.text.empty() ? "" : ": " + impl->log.text);
        return nullptr;
    }

    const Node atomPort { lilv_new_uri (world, LV2_ATOM__AtomPort) };
    const Node controlPort { lilv_new_uri (world, LV2_CORE__ControlPort) };
    const Node inputClass { lilv_new_uri (world, LV2_CORE__InputPort) };
    const auto numPorts = lilv_plugin_get_num_ports (impl->plugin);
    impl->controls.resize (numPorts);
    bool haveInput = false, haveOutput = false;

    for (std::uint32_t i = 0; i < numPorts; ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index (impl->plugin, i);
        const auto isInput = lilv_port_is_a (impl->plugin, port, inputClass.get());

        if (lilv_port_is_a (impl->plugin, port, atomPort.get()))
        {
            (isInput ? impl->inputPort : impl->outputPort) = i;
            (isInput ? haveInput : haveOutput) = true;
        }
        else if (lilv_port_is_a (impl->plugin, port, controlPort.get()))
        {
            LilvNode* defaultValue = nullptr;
            lilv_port_get_range (impl->plugin, port, &defaultValue, nullptr, nullptr);
            impl->controls[i] = defaultValue != nullptr ? lilv_node_as_float (defaultValue) : 0.0f;
            lilv_node_free (defaultValue);
            impl->controlPorts[lilv_node_as_string (lilv_port_get_symbol (impl->plugin, port))] = i;
            lilv_instance_connect_port (impl->instance, i, &impl->controls[i]);
        }
    }

    if (! haveInput || ! haveOutput)
    {
        error = uri + " has no atom input and output port";
        return nullptr;
    }

    std::unique_ptr<Lv2Plugin> result (new Lv2Plugin (std::move (impl)));
    for (const auto& [symbol, value] : controls)
    {
        if (! result->setControl (symbol, value))
        {
            error = uri + " has no control port " + symbol;
            return nullptr;
        }
    }

    lilv_instance_connect_port (result->impl->instance, result->impl->outputPort, result->impl->output.data());
    result->activate();
    return result;
}

// Takes effect at the next run. The value is stored as given, without being limited to the port's
// range; an unknown symbol changes nothing and returns false.
bool Lv2Plugin::setControl (const std::string& symbol, float value)
{
    const auto port = impl->controlPorts.find (symbol);
    if (port == impl->controlPorts.end())
        return false;

    impl->controls[port->second] = value;
    return true;
}

// The flag keeps activate and deactivate strictly paired towards the plug-in, so repeated calls do
// nothing.
void Lv2Plugin::activate()
{
    if (! impl->active)
        lilv_instance_activate (impl->instance);
    impl->active = true;
}

void Lv2Plugin::deactivate()
{
    if (impl->active)
        lilv_instance_deactivate (impl->instance);
    impl->active = false;
}

// Serialises the events into one atom sequence. They are written in the order given, and LV2
// expects times that do not decrease, so the caller must pass them sorted by sampleOffset.
std::vector<std::uint64_t> Lv2Plugin::makeSequence (const std::vector<MidiEvent>& events) const
{
    // Each event takes its header and its padded body.
    std::size_t bytes = sizeof (LV2_Atom_Sequence);
    for (const auto& e : events)
        bytes += sizeof (LV2_Atom_Event) + lv2_atom_pad_size ((std::uint32_t) e.bytes.size());
    // One 3-byte message needs 16 bytes of sequence header, 16 of event header and 8 of padded
    // body: 40 bytes, so 40 / 8 + 1 = 6 words, one of them spare. Words rather than bytes give the
    // alignment atoms need.
    std::vector<std::uint64_t> storage (bytes / sizeof (std::uint64_t) + 1);

    auto& urids = impl->urids;
    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, &urids.mapFeature);
    lv2_atom_forge_set_buffer (&forge, reinterpret_cast<std::uint8_t*> (storage.data()), storage.size() * 8);

    // While this frame is open, the forge adds each write to the sequence's size; the last
    // argument, 0, means that times count in audio frames.
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head (&forge, &sequence, 0);

    for (const auto& e : events)
    {
        // The forge expects exactly this order: time, then atom header, then body. The write also
        // pads the body to 8 bytes, as counted above.
        lv2_atom_forge_frame_time (&forge, e.sampleOffset);
        lv2_atom_forge_atom (&forge, (std::uint32_t) e.bytes.size(), impl->midiType);
        lv2_atom_forge_write (&forge, e.bytes.data(), (std::uint32_t) e.bytes.size());
    }

    lv2_atom_forge_pop (&forge, &sequence);
    return storage;
}

void Lv2Plugin::run (std::vector<std::uint64_t>& sequence, int numSamples)
{
    // An output sequence port is handed over as an empty chunk of the space the plug-in may fill.
    auto* out = reinterpret_cast<LV2_Atom*> (impl->output.data());
    out->type = impl->chunkType;
    out->size = (std::uint32_t) (impl->outputBytes - sizeof (LV2_Atom));

    lilv_instance_connect_port (impl->instance, impl->inputPort, sequence.data());
    lilv_instance_run (impl->instance, (std::uint32_t) numSamples);
}

void Lv2Plugin::setOutputCapacity (std::size_t bytes)
{
    impl->outputBytes = std::clamp (bytes, sizeof (LV2_Atom_Sequence), outputCapacity);
}

// Copies the MIDI events of the last run out of the shared buffer, so the result stays valid after
// the next one.
std::vector<MidiEvent> Lv2Plugin::outputEvents() const
{
    std::vector<MidiEvent> events;
    const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*> (impl->output.data());
    // If the plug-in wrote no sequence, the type is still the chunk set by run, and there are no
    // events.
    if (sequence->atom.type != impl->sequenceType)
        return events;

    LV2_ATOM_SEQUENCE_FOREACH (sequence, event)
    {
        if (event->body.type != impl->midiType)
            continue;
        // An event's body follows directly after its header.
        const auto* bytes = reinterpret_cast<const std::uint8_t*> (event + 1);
        events.push_back ({ (int) event->time.frames, { bytes, bytes + event->body.size } });
    }
    return events;
}

std::vector<MidiEvent> Lv2Plugin::process (int numSamples, const std::vector<MidiEvent>& events)
{
    auto sequence = makeSequence (events);
    run (sequence, numSamples);
    return outputEvents();
}

namespace
{
// Null if the plug-in has no state extension; both callers check for that.
const LV2_State_Interface* stateInterface (LilvInstance* instance)
{
    return static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
}

// What the C callbacks get through their void handle. It is a template so that saving can append
// to a vector while restoring reads a const one. It holds references and is valid only during the
// call.
template <typename Properties>
struct StateHandle
{
    UridMap& urids;
    Properties& properties;
};
} // namespace

// The plug-in calls store once for each property. Keys and types are kept as URIs, not as numbers,
// because another instance has its own map and may number them differently. Without a save
// function the status is an error and the list is empty.
std::vector<StateProperty> Lv2Plugin::saveState (int& status)
{
    std::vector<StateProperty> properties;
    const auto* state = stateInterface (impl->instance);
    if (state == nullptr || state->save == nullptr)
    {
        status = LV2_STATE_ERR_UNKNOWN;
        return properties;
    }

    StateHandle<std::vector<StateProperty>> handle { impl->urids, properties };
    const auto store = [] (LV2_State_Handle h,
                           std::uint32_t key,
                           const void* value,
                           std::size_t size,
                           std::uint32_t type,
                           std::uint32_t flags) -> LV2_State_Status
    {
        auto& self = *static_cast<StateHandle<std::vector<StateProperty>>*> (h);
        const auto* bytes = static_cast<const std::uint8_t*> (value);
        const auto* keyUri = self.urids.unmap (key);
        const auto* typeUri = self.urids.unmap (type);
        // The bytes are copied, as the plug-in's value need not outlive the callback.
        self.properties.push_back (
            { keyUri != nullptr ? keyUri : "", typeUri != nullptr ? typeUri : "", { bytes, bytes + size }, flags });
        return LV2_STATE_SUCCESS;
    };

    const LV2_Feature* features[] { &impl->features[0], &impl->features[1], nullptr };
    status = state->save (lilv_instance_get_handle (impl->instance), store, &handle, LV2_STATE_IS_POD, features);
    return properties;
}

// The reverse of saveState: the plug-in asks for keys by number, and retrieve looks them up among
// the given properties. The status is the plug-in's own, or an error if it has no restore
// function.
int Lv2Plugin::restoreState (const std::vector<StateProperty>& properties)
{
    const auto* state = stateInterface (impl->instance);
    if (state == nullptr || state->restore == nullptr)
        return LV2_STATE_ERR_UNKNOWN;

    StateHandle<const std::vector<StateProperty>> handle { impl->urids, properties };
    const auto retrieve = [] (LV2_State_Handle h,
                              std::uint32_t key,
                              std::size_t* size,
                              std::uint32_t* type,
                              std::uint32_t* flags) -> const void*
    {
        auto& self = *static_cast<StateHandle<const std::vector<StateProperty>>*> (h);
        for (const auto& p : self.properties)
        {
            // The stored URI is mapped to this instance's number before comparing. If a key occurs
            // twice, the first property wins.
            if (self.urids.map (p.key.c_str()) != key)
                continue;
            *size = p.value.size();
            *type = self.urids.map (p.type.c_str());
            *flags = p.flags;
            // Points into the caller's properties without copying, which holds for the length of
            // the restore call.
            return p.value.data();
        }
        return nullptr;
    };

    const LV2_Feature* features[] { &impl->features[0], &impl->features[1], nullptr };
    return state->restore (lilv_instance_get_handle (impl->instance), retrieve, &handle, LV2_STATE_IS_POD, features);
}

void* Lv2Plugin::instanceHandle() const
{
    return lilv_instance_get_handle (impl->instance);
}

// Anything that exchanges URIDs with this instance must use this map, since the numbers mean
// nothing in another one.
const LV2_URID_Map& Lv2Plugin::uridMap() const
{
    return impl->urids.mapFeature;
}

// Searches ports of all kinds, unlike setControl, which knows just the control ports.
std::uint32_t Lv2Plugin::portIndex (const std::string& symbol) const
{
    const Node node { lilv_new_string (impl->world, symbol.c_str()) };
    const auto* port = lilv_plugin_get_port_by_symbol (impl->plugin, node.get());
    return port != nullptr ? lilv_port_get_index (impl->plugin, port) : LV2UI_INVALID_PORT_INDEX;
}

// Has lilv collect the plug-in's state and its port values and write them to state.ttl in the
// directory, which also serves for any files the state refers to. Returns false if either step
// fails.
bool Lv2Plugin::saveStateFiles (const std::string& directory)
{
    // lilv asks for port values by symbol; a symbol that is no control port gets null, meaning no
    // value.
    const auto getValue = [] (const char* symbol, void* self, std::uint32_t* size, std::uint32_t* type) -> const void*
    {
        auto& impl = *static_cast<Impl*> (self);
        const auto port = impl.controlPorts.find (symbol);
        if (port == impl.controlPorts.end())
            return nullptr;
        *size = sizeof (float);
        *type = impl.urids.map (LV2_ATOM__Float);
        return &impl.controls[port->second];
    };

    const LV2_Feature* features[] { &impl->features[0], &impl->features[1], nullptr };
    auto* state = lilv_state_new_from_instance (impl->plugin,
                                                impl->instance,
                                                &impl->urids.mapFeature,
                                                nullptr,
                                                directory.c_str(),
                                                directory.c_str(),
                                                directory.c_str(),
                                                getValue,
                                                impl.get(),
                                                LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                                                features);
    if (state == nullptr)
        return false;

    const auto saved = lilv_state_save (impl->world,
                                        &impl->urids.mapFeature,
                                        &impl->urids.unmapFeature,
                                        state,
                                        nullptr,
                                        directory.c_str(),
                                        "state.ttl");
    lilv_state_free (state);
    return saved == 0;
}

// Returns true once the file has been read as a state; port values that do not fit are passed over
// without changing the result.
bool Lv2Plugin::restoreStateFile (const std::string& stateFile)
{
    auto* state = lilv_state_new_from_file (impl->world, &impl->urids.mapFeature, nullptr, stateFile.c_str());
    if (state == nullptr)
        return false;

    const auto setValue = [] (const char* symbol, void* self, const void* value, std::uint32_t size, std::uint32_t type)
    {
        auto& impl = *static_cast<Impl*> (self);
        const auto port = impl.controlPorts.find (symbol);
        // Only a float for a known control port is accepted. It goes into the connected element,
        // so the plug-in sees it at the next run.
        if (port != impl.controlPorts.end() && size == sizeof (float) && type == impl.urids.map (LV2_ATOM__Float))
            std::memcpy (&impl.controls[port->second], value, sizeof (float));
    };

    const LV2_Feature* features[] { &impl->features[0], &impl->features[1], nullptr };
    lilv_state_restore (state, impl->instance, setValue, impl.get(), 0, features);
    lilv_state_free (state);
    return true;
}
} // namespace veyrant::host
