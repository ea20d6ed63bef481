#include "ClapHost.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <poll.h>
#endif

namespace veyrant::host
{
ClapEvent clapNote (std::uint16_t type, std::uint32_t time, int channel, int key, std::int32_t noteId, double velocity)
{
    ClapEvent e;
    e.type = type;
    e.time = time;
    e.noteId = noteId;
    e.channel = (std::int16_t) channel;
    e.key = (std::int16_t) key;
    e.value = velocity;
    return e;
}

ClapEvent clapNoteOn (std::uint32_t time, int channel, int key, std::int32_t noteId, double velocity)
{
    return clapNote (CLAP_EVENT_NOTE_ON, time, channel, key, noteId, velocity);
}

ClapEvent clapNoteOff (std::uint32_t time, int channel, int key, std::int32_t noteId, double velocity)
{
    return clapNote (CLAP_EVENT_NOTE_OFF, time, channel, key, noteId, velocity);
}

ClapEvent clapExpression (std::uint32_t time, int expression, int channel, int key, std::int32_t noteId, double value)
{
    auto e = clapNote (CLAP_EVENT_NOTE_EXPRESSION, time, channel, key, noteId, value);
    e.expression = expression;
    return e;
}

ClapEvent clapMidi (std::uint32_t time, std::vector<std::uint8_t> bytes)
{
    ClapEvent e;
    e.type = bytes.size() > 3 || (! bytes.empty() && bytes[0] == 0xf0) ? CLAP_EVENT_MIDI_SYSEX : CLAP_EVENT_MIDI;
    e.time = time;
    e.midi = std::move (bytes);
    return e;
}

ClapEvent clapParameter (std::uint32_t time, clap_id parameter, double value)
{
    ClapEvent e;
    e.type = CLAP_EVENT_PARAM_VALUE;
    e.time = time;
    e.parameter = parameter;
    e.value = value;
    return e;
}

ClapEvent clapRaw (std::vector<std::uint8_t> bytes)
{
    ClapEvent e;
    clap_event_header h {};
    std::memcpy (&h, bytes.data(), std::min (sizeof (h), bytes.size()));
    e.type = h.type;
    e.time = h.time;
    e.flags = h.flags;
    e.raw = std::move (bytes);
    return e;
}

namespace
{
// A ClapEvent as the bytes of its CLAP struct.
void toClap (const ClapEvent& e, std::vector<std::uint8_t>& bytes)
{
    if (! e.raw.empty())
    {
        bytes = e.raw;
        return;
    }

    const auto header = [&] (std::uint32_t size) {
        return clap_event_header { size, e.time, CLAP_CORE_EVENT_SPACE_ID, e.type, e.flags };
    };
    const auto put = [&] (const auto& event)
    {
        bytes.resize (sizeof (event));
        std::memcpy (bytes.data(), &event, sizeof (event));
    };

    switch (e.type)
    {
        case CLAP_EVENT_NOTE_ON:
        case CLAP_EVENT_NOTE_OFF:
        case CLAP_EVENT_NOTE_CHOKE:
        case CLAP_EVENT_NOTE_END:
        {
            clap_event_note note {};
            note.header = header (sizeof (note));
            note.note_id = e.noteId;
            note.port_index = e.port;
            note.channel = e.channel;
            note.key = e.key;
            note.velocity = e.value;
            put (note);
            return;
        }
        case CLAP_EVENT_NOTE_EXPRESSION:
        {
            clap_event_note_expression x {};
            x.header = header (sizeof (x));
            x.expression_id = e.expression;
            x.note_id = e.noteId;
            x.port_index = e.port;
            x.channel = e.channel;
            x.key = e.key;
            x.value = e.value;
            put (x);
            return;
        }
        case CLAP_EVENT_PARAM_VALUE:
        {
            clap_event_param_value p {};
            p.header = header (sizeof (p));
            p.param_id = e.parameter;
            p.note_id = -1;
            p.port_index = -1;
            p.channel = -1;
            p.key = -1;
            p.value = e.value;
            put (p);
            return;
        }
        case CLAP_EVENT_PARAM_GESTURE_BEGIN:
        case CLAP_EVENT_PARAM_GESTURE_END:
        {
            clap_event_param_gesture g {};
            g.header = header (sizeof (g));
            g.param_id = e.parameter;
            put (g);
            return;
        }
        case CLAP_EVENT_MIDI_SYSEX:
        {
            clap_event_midi_sysex s {};
            s.header = header (sizeof (s));
            s.port_index = (std::uint16_t) e.port;
            s.buffer = e.midi.data();
            s.size = (std::uint32_t) e.midi.size();
            put (s);
            return;
        }
        default:
        {
            clap_event_midi m {};
            m.header = header (sizeof (m));
            m.port_index = (std::uint16_t) e.port;
            std::copy_n (e.midi.begin(), std::min<std::size_t> (3, e.midi.size()), m.data);
            put (m);
            return;
        }
    }
}

// What a host reads of a CLAP event the plug-in pushed.
ClapEvent fromClap (const clap_event_header& h, const std::uint8_t* sysexBytes)
{
    ClapEvent e;
    e.type = h.type;
    e.time = h.time;
    e.flags = h.flags;
    const auto asRaw = [&]
    {
        const auto* bytes = reinterpret_cast<const std::uint8_t*> (&h);
        e.raw.assign (bytes, bytes + h.size);
        return e;
    };
    if (h.space_id != CLAP_CORE_EVENT_SPACE_ID)
        return asRaw();

    switch (h.type)
    {
        case CLAP_EVENT_NOTE_ON:
        case CLAP_EVENT_NOTE_OFF:
        case CLAP_EVENT_NOTE_CHOKE:
        case CLAP_EVENT_NOTE_END:
        {
            clap_event_note n;
            std::memcpy (&n, &h, sizeof (n));
            e.noteId = n.note_id;
            e.port = n.port_index;
            e.channel = n.channel;
            e.key = n.key;
            e.value = n.velocity;
            return e;
        }
        case CLAP_EVENT_NOTE_EXPRESSION:
        {
            clap_event_note_expression x;
            std::memcpy (&x, &h, sizeof (x));
            e.expression = x.expression_id;
            e.noteId = x.note_id;
            e.port = x.port_index;
            e.channel = x.channel;
            e.key = x.key;
            e.value = x.value;
            return e;
        }
        case CLAP_EVENT_PARAM_VALUE:
        {
            clap_event_param_value p;
            std::memcpy (&p, &h, sizeof (p));
            e.parameter = p.param_id;
            e.value = p.value;
            return e;
        }
        case CLAP_EVENT_PARAM_GESTURE_BEGIN:
        case CLAP_EVENT_PARAM_GESTURE_END:
        {
            clap_event_param_gesture g;
            std::memcpy (&g, &h, sizeof (g));
            e.parameter = g.param_id;
            return e;
        }
        case CLAP_EVENT_MIDI:
        {
            clap_event_midi m;
            std::memcpy (&m, &h, sizeof (m));
            e.port = (std::int16_t) m.port_index;
            // As many bytes as the message has.
            const auto status = m.data[0];
            const auto length = status >= 0xf0            ? (status == 0xf2                       ? 3
                                                             : (status == 0xf1 || status == 0xf3) ? 2
                                                                                                  : 1)
                                : (status & 0xe0) == 0xc0 ? 2
                                                          : 3;
            e.midi.assign (m.data, m.data + length);
            return e;
        }
        case CLAP_EVENT_MIDI_SYSEX:
        {
            clap_event_midi_sysex s;
            std::memcpy (&s, &h, sizeof (s));
            e.port = (std::int16_t) s.port_index;
            e.midi.assign (sysexBytes, sysexBytes + s.size);
            return e;
        }
        default:
            return asRaw();
    }
}
} // namespace

//==============================================================================
ClapInput::ClapInput (const std::vector<ClapEvent>& input)
    : events { this,
               [] (const clap_input_events* l) -> std::uint32_t
               { return (std::uint32_t) static_cast<const ClapInput*> (l->ctx)->headers.size(); },
               [] (const clap_input_events* l, std::uint32_t i) -> const clap_event_header*
               {
                   const auto& headers = static_cast<const ClapInput*> (l->ctx)->headers;
                   return i < headers.size() ? headers[i] : nullptr;
               } }
{
    // One after the other in one piece of memory, as a host keeps a block's events.
    std::vector<std::size_t> offsets;
    std::vector<std::uint8_t> one;
    for (const auto& e : input)
    {
        toClap (e, one);

        // A SysEx event points at its bytes, which the input keeps as long as it lives.
        if (e.type == CLAP_EVENT_MIDI_SYSEX)
        {
            const auto& kept = sysex.emplace_back (e.midi);
            clap_event_midi_sysex event;
            std::memcpy (&event, one.data(), sizeof (event));
            event.buffer = kept.data();
            std::memcpy (one.data(), &event, sizeof (event));
        }

        offsets.push_back (storage.size());
        storage.resize (storage.size() + (one.size() + sizeof (std::uint64_t) - 1) / sizeof (std::uint64_t));
        std::memcpy (storage.data() + offsets.back(), one.data(), one.size());
    }

    for (const auto at : offsets)
        headers.push_back (reinterpret_cast<const clap_event_header*> (storage.data() + at));
}

//==============================================================================
struct ClapModule::Impl
{
    ~Impl()
    {
        if (entry != nullptr)
            entry->deinit();
#ifdef _WIN32
        if (library != nullptr)
            FreeLibrary ((HMODULE) library);
#else
        if (library != nullptr)
            dlclose (library);
#endif
    }

    void* library = nullptr;
    const clap_plugin_entry* entry = nullptr;
    const clap_plugin_factory* factory = nullptr;
    std::string path;
};

ClapModule::ClapModule (std::unique_ptr<Impl> i) : impl (std::move (i)) {}
ClapModule::~ClapModule() = default;

std::unique_ptr<ClapModule> ClapModule::load (const std::string& path, std::string& error)
{
    auto impl = std::make_unique<Impl>();
    impl->path = path;
#ifdef _WIN32
    impl->library = (void*) LoadLibraryA (path.c_str());
    if (impl->library == nullptr)
    {
        error = "cannot load " + path;
        return nullptr;
    }
    const auto* entry = (const clap_plugin_entry*) (void*) GetProcAddress ((HMODULE) impl->library, "clap_entry");
#else
    impl->library = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (impl->library == nullptr)
    {
        const auto* why = dlerror();
        error = why != nullptr ? why : "cannot load " + path;
        return nullptr;
    }
    const auto* entry = static_cast<const clap_plugin_entry*> (dlsym (impl->library, "clap_entry"));
#endif
    if (entry == nullptr || ! clap_version_is_compatible (entry->clap_version))
    {
        error = path + " has no clap_entry of a compatible CLAP version";
        return nullptr;
    }
    if (! entry->init (path.c_str()))
    {
        error = path + ": the entry's init() failed";
        return nullptr;
    }
    impl->entry = entry;
    impl->factory = static_cast<const clap_plugin_factory*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
    if (impl->factory == nullptr)
    {
        error = path + " has no plug-in factory";
        return nullptr;
    }
    return std::unique_ptr<ClapModule> (new ClapModule (std::move (impl)));
}

const clap_plugin_factory& ClapModule::factory() const
{
    return *impl->factory;
}

const std::string& ClapModule::path() const
{
    return impl->path;
}

//==============================================================================
struct ClapPlugin::Impl
{
    struct Timer
    {
        clap_id id;
        std::chrono::milliseconds period;
        std::chrono::steady_clock::time_point due;
    };

    clap_host host {};
    ClapHostOffers offers;
    const clap_plugin* plugin = nullptr;
    bool active = false, processing = false;
    bool callbackRequested = false;
    int rescans = 0, flushRequests = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> resizeRequests;
    std::map<int, clap_posix_fd_flags_t> descriptors;
    std::vector<Timer> timers;
    clap_id nextTimer = 1;

    // The input made ready for the calls to come, and what the plug-in pushes; each call's events
    // are copied into storage reserved once.
    std::unique_ptr<ClapInput> prepared = std::make_unique<ClapInput> (std::vector<ClapEvent> {});
    std::vector<std::uint8_t> outputStorage, outputSysex;
    std::size_t outputUsed = 0;
    int outputCapacity = -1, pushesThisCall = 0;
    clap_process_status status = CLAP_PROCESS_CONTINUE;

    clap_output_events outputList { this, [] (const clap_output_events* l, const clap_event_header* e) -> bool {
                                       return static_cast<Impl*> (l->ctx)->push (*e);
                                   } };

    bool push (const clap_event_header& e)
    {
        if ((outputCapacity >= 0 && pushesThisCall >= outputCapacity) || e.size < sizeof (clap_event_header))
            return false;
        ++pushesThisCall;

        // Each at a multiple of 8 bytes, one after the other.
        const auto padded = (e.size + 7u) & ~7u;
        const auto at = outputUsed;
        if (at + padded > outputStorage.size())
            outputStorage.resize (std::max<std::size_t> (2 * outputStorage.size(), at + padded));
        auto* to = outputStorage.data() + at;
        const auto* from = reinterpret_cast<const std::uint8_t*> (&e);

        // The usual events, of 16 to 48 bytes, in three overlapping pieces of 16 bytes whatever
        // their size, so that a mix of sizes costs no guessing.
        if (const auto n = e.size; n <= 48)
        {
            for (const auto piece : { 0u, std::min (16u, n - 16), n - 16 })
                std::memcpy (to + piece, from + piece, 16);
        }
        else
        {
            std::memcpy (to, from, n);
        }
        outputUsed += padded;

        // A SysEx's bytes live only during try_push: the host copies them, and keeps where.
        if (e.space_id == CLAP_CORE_EVENT_SPACE_ID && e.type == CLAP_EVENT_MIDI_SYSEX)
        {
            clap_event_midi_sysex s;
            std::memcpy (&s, &e, sizeof (s));
            const auto sysexAt = outputSysex.size();
            outputSysex.insert (outputSysex.end(), s.buffer, s.buffer + s.size);
            s.buffer = reinterpret_cast<const std::uint8_t*> (sysexAt);
            std::memcpy (outputStorage.data() + at, &s, sizeof (s));
        }
        return true;
    }

    void clearOutput()
    {
        outputUsed = 0;
        outputSysex.clear();
        pushesThisCall = 0;
    }

    std::vector<ClapEvent> output() const
    {
        std::vector<ClapEvent> events;
        clap_event_header h;
        for (std::size_t at = 0; at < outputUsed; at += (h.size + 7u) & ~7u)
        {
            std::memcpy (&h, outputStorage.data() + at, sizeof (h));
            const std::uint8_t* sysex = nullptr;
            if (h.space_id == CLAP_CORE_EVENT_SPACE_ID && h.type == CLAP_EVENT_MIDI_SYSEX)
            {
                clap_event_midi_sysex s;
                std::memcpy (&s, outputStorage.data() + at, sizeof (s));
                sysex = outputSysex.data() + reinterpret_cast<std::uintptr_t> (s.buffer);
            }
            events.push_back (
                fromClap (*reinterpret_cast<const clap_event_header*> (outputStorage.data() + at), sysex));
        }
        return events;
    }

    void prepare (const std::vector<ClapEvent>& input) { prepared = std::make_unique<ClapInput> (input); }

    // The host's extensions, each reaching this Impl through the clap_host it is asked with.
    static Impl& of (const clap_host* h) { return *static_cast<Impl*> (h->host_data); }

    static const void* getExtension (const clap_host* h, const char* id)
    {
        static constexpr clap_host_params params {
            [] (const clap_host* h, clap_param_rescan_flags) { ++of (h).rescans; },
            [] (const clap_host*, clap_id, clap_param_clear_flags) {},
            [] (const clap_host* h) { ++of (h).flushRequests; },
        };
        static constexpr clap_host_note_ports notePorts {
            [] (const clap_host* h) -> std::uint32_t
            { return CLAP_NOTE_DIALECT_MIDI | (of (h).offers.clapNotes ? CLAP_NOTE_DIALECT_CLAP : 0u); },
            [] (const clap_host*, std::uint32_t) {},
        };
        static constexpr clap_host_state state { [] (const clap_host*) {} };
        static constexpr clap_host_latency latency { [] (const clap_host*) {} };
        static constexpr clap_host_gui gui {
            [] (const clap_host*) {},
            [] (const clap_host* h, std::uint32_t width, std::uint32_t height)
            {
                of (h).resizeRequests.emplace_back (width, height);
                return true;
            },
            [] (const clap_host*) { return false; },
            [] (const clap_host*) { return false; },
            [] (const clap_host*, bool) {},
        };
        static constexpr clap_host_timer_support timerSupport {
            [] (const clap_host* h, std::uint32_t period, clap_id* id)
            {
                auto& self = of (h);
                const auto ms = std::chrono::milliseconds (std::max<std::uint32_t> (1, period));
                *id = self.nextTimer++;
                self.timers.push_back ({ *id, ms, std::chrono::steady_clock::now() + ms });
                return true;
            },
            [] (const clap_host* h, clap_id id)
            {
                auto& timers = of (h).timers;
                const auto before = timers.size();
                std::erase_if (timers, [id] (const Timer& t) { return t.id == id; });
                return timers.size() != before;
            },
        };
        static constexpr clap_host_posix_fd_support fdSupport {
            [] (const clap_host* h, int fd, clap_posix_fd_flags_t flags)
            { return of (h).descriptors.emplace (fd, flags).second; },
            [] (const clap_host* h, int fd, clap_posix_fd_flags_t flags)
            {
                auto& fds = of (h).descriptors;
                const auto it = fds.find (fd);
                if (it == fds.end())
                    return false;
                it->second = flags;
                return true;
            },
            [] (const clap_host* h, int fd) { return of (h).descriptors.erase (fd) == 1; },
        };

        const auto& offers = of (h).offers;
        if (std::strcmp (id, CLAP_EXT_PARAMS) == 0)
            return &params;
        if (std::strcmp (id, CLAP_EXT_NOTE_PORTS) == 0)
            return &notePorts;
        if (std::strcmp (id, CLAP_EXT_STATE) == 0)
            return &state;
        if (std::strcmp (id, CLAP_EXT_LATENCY) == 0)
            return &latency;
        if (std::strcmp (id, CLAP_EXT_GUI) == 0)
            return &gui;
        if (std::strcmp (id, CLAP_EXT_TIMER_SUPPORT) == 0 && offers.timers)
            return &timerSupport;
        if (std::strcmp (id, CLAP_EXT_POSIX_FD_SUPPORT) == 0 && offers.descriptors)
            return &fdSupport;
        return nullptr;
    }
};

ClapPlugin::ClapPlugin (std::unique_ptr<Impl> i) : impl (std::move (i)) {}

ClapPlugin::~ClapPlugin()
{
    if (impl->processing)
        stopProcessing();
    if (impl->active)
        deactivate();
    impl->plugin->destroy (impl->plugin);
}

std::unique_ptr<ClapPlugin>
ClapPlugin::create (ClapModule& module, std::string& error, const std::string& id, const ClapHostOffers& offers)
{
    auto impl = std::make_unique<Impl>();
    impl->offers = offers;
    impl->host = { CLAP_VERSION_INIT,
                   impl.get(),
                   "Veyrant test host",
                   "Tolvane",
                   "",
                   "1.0.0",
                   Impl::getExtension,
                   [] (const clap_host*) {},
                   [] (const clap_host*) {},
                   [] (const clap_host* h) { Impl::of (h).callbackRequested = true; } };

    const auto& factory = module.factory();
    std::string wanted = id;
    if (wanted.empty())
    {
        if (factory.get_plugin_count (&factory) == 0)
        {
            error = module.path() + " has no plug-ins";
            return nullptr;
        }
        wanted = factory.get_plugin_descriptor (&factory, 0)->id;
    }

    impl->plugin = factory.create_plugin (&factory, &impl->host, wanted.c_str());
    if (impl->plugin == nullptr)
    {
        error = module.path() + " made no plug-in " + wanted;
        return nullptr;
    }
    if (! impl->plugin->init (impl->plugin))
    {
        impl->plugin->destroy (impl->plugin);
        error = wanted + ": init() failed";
        return nullptr;
    }

    // Room for the densest block, so that a call allocates nothing on the host's side.
    impl->outputStorage.resize (1 << 20);
    impl->outputSysex.reserve (1 << 20);
    return std::unique_ptr<ClapPlugin> (new ClapPlugin (std::move (impl)));
}

const clap_plugin& ClapPlugin::plugin() const
{
    return *impl->plugin;
}

bool ClapPlugin::activate (double sampleRate, std::uint32_t maxFrames)
{
    impl->active = impl->plugin->activate (impl->plugin, sampleRate, 1, maxFrames);
    return impl->active;
}

void ClapPlugin::deactivate()
{
    if (impl->processing)
        stopProcessing();
    impl->plugin->deactivate (impl->plugin);
    impl->active = false;
}

bool ClapPlugin::startProcessing()
{
    impl->processing = impl->plugin->start_processing (impl->plugin);
    return impl->processing;
}

void ClapPlugin::stopProcessing()
{
    impl->plugin->stop_processing (impl->plugin);
    impl->processing = false;
}

void ClapPlugin::reset()
{
    impl->plugin->reset (impl->plugin);
}

bool ClapPlugin::start (double sampleRate, std::uint32_t maxFrames)
{
    return activate (sampleRate, maxFrames) && startProcessing();
}

void ClapPlugin::prepare (const std::vector<ClapEvent>& input)
{
    impl->prepare (input);
}

void ClapPlugin::processPrepared (std::uint32_t numFrames)
{
    processPrepared (numFrames, *impl->prepared);
}

void ClapPlugin::processPrepared (std::uint32_t numFrames, const ClapInput& input)
{
    impl->clearOutput();
    clap_process process {};
    process.steady_time = -1;
    process.frames_count = numFrames;
    process.in_events = input.list();
    process.out_events = &impl->outputList;
    impl->status = impl->plugin->process (impl->plugin, &process);
}

std::vector<ClapEvent> ClapPlugin::process (std::uint32_t numFrames, const std::vector<ClapEvent>& input)
{
    prepare (input);
    processPrepared (numFrames);
    return lastOutput();
}

std::vector<ClapEvent> ClapPlugin::lastOutput() const
{
    return impl->output();
}

clap_process_status ClapPlugin::lastStatus() const
{
    return impl->status;
}

void ClapPlugin::setOutputCapacity (int events)
{
    impl->outputCapacity = events;
}

std::vector<ClapEvent> ClapPlugin::flush (const std::vector<ClapEvent>& input)
{
    const auto* params = extension<clap_plugin_params> (CLAP_EXT_PARAMS);
    if (params == nullptr)
        return {};
    impl->prepare (input);
    impl->clearOutput();
    params->flush (impl->plugin, impl->prepared->list(), &impl->outputList);
    return impl->output();
}

double ClapPlugin::parameter (clap_id id) const
{
    const auto* params = extension<clap_plugin_params> (CLAP_EXT_PARAMS);
    double value = 0.0;
    if (params == nullptr || ! params->get_value (impl->plugin, id, &value))
        return std::nan ("");
    return value;
}

std::string ClapPlugin::text (clap_id id, double value) const
{
    const auto* params = extension<clap_plugin_params> (CLAP_EXT_PARAMS);
    char text[CLAP_NAME_SIZE] {};
    if (params == nullptr || ! params->value_to_text (impl->plugin, id, value, text, sizeof (text)))
        return {};
    return text;
}

std::vector<std::uint8_t> ClapPlugin::save()
{
    const auto* state = extension<clap_plugin_state> (CLAP_EXT_STATE);
    std::vector<std::uint8_t> bytes;
    const clap_ostream stream { &bytes,
                                [] (const clap_ostream* s, const void* buffer, std::uint64_t size) -> std::int64_t
                                {
                                    auto& out = *static_cast<std::vector<std::uint8_t>*> (s->ctx);
                                    const auto* b = static_cast<const std::uint8_t*> (buffer);
                                    out.insert (out.end(), b, b + size);
                                    return (std::int64_t) size;
                                } };
    if (state == nullptr || ! state->save (impl->plugin, &stream))
        return {};
    return bytes;
}

bool ClapPlugin::load (const std::vector<std::uint8_t>& state, std::size_t piece, long long failAfter)
{
    struct Reader
    {
        const std::vector<std::uint8_t>& bytes;
        std::size_t at, piece;
        long long failAfter;
    } reader { state, 0, std::max<std::size_t> (1, piece), failAfter };

    const clap_istream stream {
        &reader,
        [] (const clap_istream* s, void* buffer, std::uint64_t size) -> std::int64_t
        {
            auto& r = *static_cast<Reader*> (s->ctx);
            if (r.failAfter >= 0 && (long long) r.at >= r.failAfter)
                return -1;
            const auto n = std::min<std::size_t> ({ (std::size_t) size, r.piece, r.bytes.size() - r.at });
            if (n > 0)
                std::memcpy (buffer, r.bytes.data() + r.at, n);
            r.at += n;
            return (std::int64_t) n;
        }
    };
    const auto* ext = extension<clap_plugin_state> (CLAP_EXT_STATE);
    return ext != nullptr && ext->load (impl->plugin, &stream);
}

int ClapPlugin::rescans() const
{
    return impl->rescans;
}

int ClapPlugin::flushRequests() const
{
    return impl->flushRequests;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> ClapPlugin::resizeRequests() const
{
    return impl->resizeRequests;
}

std::size_t ClapPlugin::watchedDescriptors() const
{
    return impl->descriptors.size();
}

std::size_t ClapPlugin::timers() const
{
    return impl->timers.size();
}

void ClapPlugin::runMainThread (int milliseconds)
{
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds (milliseconds);
    const auto* fdExtension = extension<clap_plugin_posix_fd_support> (CLAP_EXT_POSIX_FD_SUPPORT);
    const auto* timerExtension = extension<clap_plugin_timer_support> (CLAP_EXT_TIMER_SUPPORT);

    for (auto now = Clock::now(); now < end; now = Clock::now())
    {
        if (std::exchange (impl->callbackRequested, false))
            impl->plugin->on_main_thread (impl->plugin);

        auto wake = end;
        for (const auto& t : impl->timers)
            wake = std::min (wake, t.due);
        const auto wait =
            (int) std::max<long long> (0, std::chrono::duration_cast<std::chrono::milliseconds> (wake - now).count());

#ifdef _WIN32
        // The host's message loop, which on Windows runs the plug-in's windows and its timers.
        MsgWaitForMultipleObjects (0, nullptr, FALSE, (DWORD) std::min (wait, 10), QS_ALLINPUT);
        for (MSG message; PeekMessageW (&message, nullptr, 0, 0, PM_REMOVE);)
        {
            TranslateMessage (&message);
            DispatchMessageW (&message);
        }
#else
        std::vector<pollfd> fds;
        for (const auto& [fd, flags] : impl->descriptors)
            fds.push_back ({ fd,
                             (short) (((flags & CLAP_POSIX_FD_READ) != 0 ? POLLIN : 0) |
                                      ((flags & CLAP_POSIX_FD_WRITE) != 0 ? POLLOUT : 0)),
                             0 });
        if (::poll (fds.data(), (nfds_t) fds.size(), std::min (wait, 10)) > 0 && fdExtension != nullptr)
        {
            for (const auto& p : fds)
            {
                if (p.revents == 0 || impl->descriptors.count (p.fd) == 0)
                    continue;
                clap_posix_fd_flags_t flags = 0;
                flags |= (p.revents & POLLIN) != 0 ? CLAP_POSIX_FD_READ : 0u;
                flags |= (p.revents & POLLOUT) != 0 ? CLAP_POSIX_FD_WRITE : 0u;
                flags |= (p.revents & (POLLERR | POLLHUP)) != 0 ? CLAP_POSIX_FD_ERROR : 0u;
                fdExtension->on_fd (impl->plugin, p.fd, flags);
            }
        }
#endif

        now = Clock::now();
        for (const auto& t : std::vector (impl->timers))
        {
            if (t.due > now)
                continue;
            for (auto& live : impl->timers)
                if (live.id == t.id)
                    live.due = now + live.period;
            if (timerExtension != nullptr)
                timerExtension->on_timer (impl->plugin, t.id);
        }
    }
}

std::string defaultClapPath()
{
    if (const auto* fromEnvironment = std::getenv ("VEYRANT_CLAP"); fromEnvironment != nullptr && *fromEnvironment)
        return fromEnvironment;
    return VEYRANT_BUILT_CLAP;
}
} // namespace veyrant::host
