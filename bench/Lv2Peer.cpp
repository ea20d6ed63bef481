/*
 * Hosts one LV2 plug-in so that blocks of MIDI can be timed through it. Creation finds the plug-in
 * by URI, ties its control ports to floats kept in the shared state, and activates it. For a
 * block, the caller builds an input sequence first, runs it, then reads the output back. One
 * output buffer serves all runs, so results must be read before the next run overwrites them.
 */
#include "Lv2Peer.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>

#include <cstring>

namespace veyrant::bench
{
namespace
{
constexpr std::size_t outputCapacity = 1 << 20;

class UridMap
{
public:
    LV2_URID map (const char* uri)
    {
        // The size is read before the insertion, so ids count up from 1 and 0, which LV2 reserves,
        // is never given out. A URI seen before keeps its first id.
        const auto [it, inserted] = ids.try_emplace (uri, (LV2_URID) ids.size() + 1);
        return it->second;
    }

    // The handle is this object's own address, so a UridMap must not be moved or copied once a
    // plug-in has the feature.
    LV2_URID_Map feature { this, [] (LV2_URID_Map_Handle self, const char* uri) {
                              return static_cast<UridMap*> (self)->map (uri);
                          } };

private:
    std::map<std::string, LV2_URID> ids;
};
} // namespace

struct Lv2Peer::Impl
{
    ~Impl()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
        // The world goes after the instance, because it owns the plug-in data the instance was
        // made from.
        lilv_world_free (world);
    }

    LilvWorld* world = lilv_world_new();
    LilvInstance* instance = nullptr;
    // Must stay above the three ids, whose initialisers call it in declaration order: they become
    // 1, 2 and 3.
    UridMap urids;
    LV2_URID sequenceType = urids.map (LV2_ATOM__Sequence);
    LV2_URID chunkType = urids.map (LV2_ATOM__Chunk);
    LV2_URID midiType = urids.map (LV2_MIDI__MidiEvent);
    std::uint32_t inputPort = 0, outputPort = 0;
    std::vector<float> controls;
    // Held as 64-bit words because atoms need 8-byte alignment.
    std::vector<std::uint64_t> output = std::vector<std::uint64_t> (outputCapacity / sizeof (std::uint64_t));
};

Lv2Peer::Lv2Peer (std::unique_ptr<Impl> implIn) : impl (std::move (implIn)) {}
Lv2Peer::~Lv2Peer() = default;

std::unique_ptr<Lv2Peer>
Lv2Peer::create (const std::string& uri, const std::map<std::string, float>& controls, std::string& error)
{
    auto impl = std::make_unique<Impl>();
    lilv_world_load_all (impl->world);

    auto* uriNode = lilv_new_uri (impl->world, uri.c_str());
    const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (impl->world), uriNode);
    lilv_node_free (uriNode);
    if (plugin == nullptr)
    {
        error = "no LV2 plug-in " + uri + " installed";
        return nullptr;
    }

    const LV2_Feature mapFeature { LV2_URID__map, &impl->urids.feature };
    const LV2_Feature* features[] { &mapFeature, nullptr };
    impl->instance = lilv_plugin_instantiate (plugin, 48000.0, features);
    if (impl->instance == nullptr)
    {
        error = "could not instantiate " + uri;
        return nullptr;
    }

    auto* atomPort = lilv_new_uri (impl->world, LV2_ATOM__AtomPort);
    auto* controlPort = lilv_new_uri (impl->world, LV2_CORE__ControlPort);
    auto* inputClass = lilv_new_uri (impl->world, LV2_CORE__InputPort);
    const auto numPorts = lilv_plugin_get_num_ports (plugin);
    // Sized once, before any port is connected: the plug-in keeps pointers to these elements,
    // which a later resize could leave dangling. The index is the port number.
    impl->controls.resize (numPorts);
    bool haveInput = false, haveOutput = false;

    for (std::uint32_t i = 0; i < numPorts; ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, i);
        const auto isInput = lilv_port_is_a (plugin, port, inputClass);

        if (lilv_port_is_a (plugin, port, atomPort))
        {
            (isInput ? impl->inputPort : impl->outputPort) = i;
            (isInput ? haveInput : haveOutput) = true;
        }
        else if (lilv_port_is_a (plugin, port, controlPort))
        {
            LilvNode* defaultValue = nullptr;
            lilv_port_get_range (plugin, port, &defaultValue, nullptr, nullptr);
            impl->controls[i] = defaultValue != nullptr ? lilv_node_as_float (defaultValue) : 0.0f;
            lilv_node_free (defaultValue);

            const auto* symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));
            // A value from the caller replaces the port's default; a symbol that matches no port
            // is ignored.
            if (const auto it = controls.find (symbol); it != controls.end())
                impl->controls[i] = it->second;
            lilv_instance_connect_port (impl->instance, i, &impl->controls[i]);
        }
    }

    lilv_node_free (atomPort);
    lilv_node_free (controlPort);
    lilv_node_free (inputClass);

    if (! haveInput || ! haveOutput)
    {
        error = uri + " has no atom input and output port";
        return nullptr;
    }

    lilv_instance_connect_port (impl->instance, impl->outputPort, impl->output.data());
    lilv_instance_activate (impl->instance);
    return std::unique_ptr<Lv2Peer> (new Lv2Peer (std::move (impl)));
}

std::vector<std::uint64_t> Lv2Peer::makeSequence (const std::vector<RawEvent>& events) const
{
    // Two 3-byte events need 16 + 2 * (16 + 8) = 64 bytes, as each payload is padded to 8. The
    // storage then has 64 / 8 + 1 = 9 words.
    std::size_t bytes = sizeof (LV2_Atom_Sequence);
    for (const auto& e : events)
        bytes += sizeof (LV2_Atom_Event) + lv2_atom_pad_size ((std::uint32_t) e.bytes.size());

    std::vector<std::uint64_t> storage (bytes / sizeof (std::uint64_t) + 1);
    auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (storage.data());
    sequence->atom.type = impl->sequenceType;
    sequence->atom.size = sizeof (LV2_Atom_Sequence_Body);
    // Unit 0 means that time stamps count frames, as written below.
    sequence->body.unit = 0;
    sequence->body.pad = 0;

    for (const auto& e : events)
    {
        // The atom's size counts from the start of the body, so it is also the offset of the next
        // event: 8, then 32 after a 3-byte one. Events keep the caller's order, which must already
        // be ascending in time.
        auto* event =
            reinterpret_cast<LV2_Atom_Event*> (reinterpret_cast<std::uint8_t*> (&sequence->body) + sequence->atom.size);
        event->time.frames = e.sampleOffset;
        event->body.type = impl->midiType;
        event->body.size = (std::uint32_t) e.bytes.size();
        std::memcpy (event + 1, e.bytes.data(), e.bytes.size());
        sequence->atom.size += sizeof (LV2_Atom_Event) + lv2_atom_pad_size (event->body.size);
    }

    return storage;
}

void Lv2Peer::run (std::vector<std::uint64_t>& sequence, int numSamples)
{
    // An output sequence port is handed over as an empty chunk of the space the plug-in may fill.
    auto* out = reinterpret_cast<LV2_Atom*> (impl->output.data());
    // Set again before each run, since the plug-in replaces this header with that of its own
    // output.
    out->type = impl->chunkType;
    out->size = (std::uint32_t) (outputCapacity - sizeof (LV2_Atom));

    lilv_instance_connect_port (impl->instance, impl->inputPort, sequence.data());
    lilv_instance_run (impl->instance, (std::uint32_t) numSamples);
}

std::vector<RawEvent> Lv2Peer::outputEvents() const
{
    std::vector<RawEvent> events;
    const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*> (impl->output.data());
    // The type is still the chunk's if the plug-in wrote no sequence, and 0 before the first run;
    // both give an empty list.
    if (sequence->atom.type != impl->sequenceType)
        return events;

    LV2_ATOM_SEQUENCE_FOREACH (sequence, event)
    {
        if (event->body.type != impl->midiType)
            continue;
        const auto* bytes = reinterpret_cast<const std::uint8_t*> (event + 1);
        events.push_back ({ (int) event->time.frames, { bytes, bytes + event->body.size } });
    }
    return events;
}
} // namespace veyrant::bench
