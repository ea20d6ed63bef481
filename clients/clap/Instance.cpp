#include "Instance.h"

#include "Editor.h"
#include "MessageLoop.h"
#include "Plugin.h"
#include "VeyrantFacts.h"

#include <juce_audio_plugin_client/detail/juce_CreatePluginFilter.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>

namespace veyrant::clap
{
namespace
{

// The room kept for events the host's queue refused, until the next call: hundreds of notes.
constexpr std::size_t waitingCapacity = 64 * 1024;

// The largest event of another kind the client passes on, or keeps for the next call.
constexpr std::uint32_t largestKeptEvent = 4096;

// A saved state longer than this is no state of this plug-in's: it holds a few hundred bytes, and
// a host's stream is read no further.
constexpr std::int64_t largestState = 16 * 1024 * 1024;

// The name of the framework's private data in a VST 3 component state, which ends it.
constexpr auto privateDataName = "JUCEPrivateData";

// How many events of a block the buffers are reserved for, so that the audio thread allocates
// nothing for any block VST 3 allows: the processor's own buffers hold as many.
constexpr int reservedEvents = 4096;

template <typename Event>
const Event* as (const clap_event_header& header) noexcept
{
    return header.space_id == CLAP_CORE_EVENT_SPACE_ID && header.size >= sizeof (Event)
               ? reinterpret_cast<const Event*> (&header)
               : nullptr;
}

// A CLAP velocity (0 to 1) as the nearest MIDI step, a half step up, limited to MIDI's range; a
// value that is no number or infinite is 0.
int midiValueOf (double value) noexcept
{
    const auto scaled = value * 127.0;
    if (! (scaled >= 0.5 && scaled <= std::numeric_limits<double>::max()))
        return 0;

    // What std::lround gives, without a call into the maths library for every note: from 0.5 up,
    // adding a half and cutting off the fraction rounds exactly.
    return scaled >= 127.0 ? 127 : (int) (scaled + 0.5);
}

void copyString (char* destination, std::size_t capacity, const char* text) noexcept
{
    if (capacity == 0)
        return;
    std::strncpy (destination, text, capacity - 1);
    destination[capacity - 1] = 0;
}
} // namespace

//==============================================================================
void OutputQueue::reserve()
{
    waiting.resize (waitingCapacity);
}

void OutputQueue::begin (const clap_output_events* outputEvents)
{
    out = outputEvents;
    if (out == nullptr || waitingBytes == 0)
        return;

    // Each waits as its size, then the event (its SysEx's bytes after it), and goes out at the
    // start of this call. One that the host refuses before it took anything of the call is one it
    // will never take, with nothing in its queue yet: it is dropped, rather than hold back all
    // behind it for ever.
    std::size_t pushed = 0;
    auto tookAny = false;
    while (pushed < waitingBytes)
    {
        std::uint32_t recordBytes = 0;
        std::memcpy (&recordBytes, waiting.data() + pushed, sizeof (recordBytes));
        auto* eventBytes = waiting.data() + pushed + sizeof (recordBytes);

        alignas (8) std::uint8_t copy[largestKeptEvent];
        clap_event_header header;
        std::memcpy (&header, eventBytes, sizeof (header));
        std::memcpy (copy, eventBytes, header.size);
        header.time = 0;
        std::memcpy (copy, &header, sizeof (header));

        if (header.space_id == CLAP_CORE_EVENT_SPACE_ID && header.type == CLAP_EVENT_MIDI_SYSEX)
        {
            clap_event_midi_sysex sysex;
            std::memcpy (&sysex, copy, sizeof (sysex));
            sysex.buffer = eventBytes + header.size;
            std::memcpy (copy, &sysex, sizeof (sysex));
        }

        if (out->try_push (out, reinterpret_cast<const clap_event_header*> (copy)))
            tookAny = true;
        else if (tookAny)
            break;

        pushed += sizeof (recordBytes) + recordBytes;
    }

    std::memmove (waiting.data(), waiting.data() + pushed, waitingBytes - pushed);
    waitingBytes -= pushed;
}

void OutputQueue::keep (const clap_event_header& event)
{
    const auto* sysex = event.type == CLAP_EVENT_MIDI_SYSEX ? as<clap_event_midi_sysex> (event) : nullptr;
    const std::uint32_t recordBytes = event.size + (sysex != nullptr ? sysex->size : 0);

    if (event.size > largestKeptEvent || waitingBytes + sizeof (recordBytes) + recordBytes > waiting.size())
        return;

    auto* record = waiting.data() + waitingBytes;
    std::memcpy (record, &recordBytes, sizeof (recordBytes));
    std::memcpy (record + sizeof (recordBytes), &event, event.size);
    if (sysex != nullptr)
        std::memcpy (record + sizeof (recordBytes) + event.size, sysex->buffer, sysex->size);
    waitingBytes += sizeof (recordBytes) + recordBytes;
}

//==============================================================================
bool EditorChanges::add (Change change) noexcept
{
    const auto scope = fifo.write (1);
    if (scope.blockSize1 + scope.blockSize2 == 0)
        return false;

    changes[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)] = change;
    return true;
}

//==============================================================================
// The C functions of clap_plugin and of the plug-in's extensions, each calling its instance.
struct Callbacks
{
    static bool init (const clap_plugin* p) { return Instance::of (p).init(); }
    static void destroy (const clap_plugin* p) { delete &Instance::of (p); }

    static bool activate (const clap_plugin* p, double sampleRate, std::uint32_t, std::uint32_t maxFrames)
    {
        return Instance::of (p).activate (sampleRate, maxFrames);
    }

    static void deactivate (const clap_plugin* p) { Instance::of (p).deactivate(); }
    static bool startProcessing (const clap_plugin*) { return true; }

    // As a VST 3 host's switching processing off does: the notes sounding are owed their
    // note-offs, which go out when it processes again.
    static void stopProcessing (const clap_plugin* p) { Instance::of (p).reset(); }
    static void reset (const clap_plugin* p) { Instance::of (p).reset(); }

    // CLAP forbids a call of process() before activate(), and of get_extension() before init():
    // a host that makes one gets an error, or no extension, rather than a crash.
    static clap_process_status process (const clap_plugin* p, const clap_process* process)
    {
        auto& instance = Instance::of (p);
        return process != nullptr && instance.active ? instance.process (*process) : CLAP_PROCESS_ERROR;
    }

    static const void* getExtension (const clap_plugin* p, const char* id)
    {
        auto& instance = Instance::of (p);
        return id != nullptr && instance.audioProcessor != nullptr ? instance.getExtension (id) : nullptr;
    }

    static void onMainThread (const clap_plugin*) {}

    static std::uint32_t notePortCount (const clap_plugin*, bool) { return 1; }

    static bool notePortInfo (const clap_plugin*, std::uint32_t index, bool isInput, clap_note_port_info* info)
    {
        if (index != 0 || info == nullptr)
            return false;

        *info = {};
        info->id = isInput ? 0 : 1;
        info->supported_dialects = CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI;
        info->preferred_dialect = CLAP_NOTE_DIALECT_CLAP;
        copyString (info->name, sizeof (info->name), isInput ? "MIDI Input" : "MIDI Output");
        return true;
    }

    static std::uint32_t parameterCount (const clap_plugin* p) { return Instance::of (p).parameterCount(); }

    static bool parameterInfo (const clap_plugin* p, std::uint32_t index, clap_param_info* info)
    {
        return info != nullptr && Instance::of (p).parameterInfo (index, *info);
    }

    static bool parameterValue (const clap_plugin* p, clap_id id, double* value)
    {
        return value != nullptr && Instance::of (p).parameterValue (id, *value);
    }

    static bool valueToText (const clap_plugin* p, clap_id id, double value, char* text, std::uint32_t capacity)
    {
        return text != nullptr && Instance::of (p).valueToText (id, value, text, capacity);
    }

    static bool textToValue (const clap_plugin* p, clap_id id, const char* text, double* value)
    {
        return text != nullptr && value != nullptr && Instance::of (p).textToValue (id, text, *value);
    }

    static void flush (const clap_plugin* p, const clap_input_events* in, const clap_output_events* out)
    {
        Instance::of (p).flush (in, out);
    }

    static bool save (const clap_plugin* p, const clap_ostream* stream)
    {
        return stream != nullptr && Instance::of (p).save (*stream);
    }

    static bool load (const clap_plugin* p, const clap_istream* stream)
    {
        return stream != nullptr && Instance::of (p).load (*stream);
    }

    static std::uint32_t latency (const clap_plugin*) { return 0; }

    static constexpr clap_plugin_note_ports notePorts { notePortCount, notePortInfo };
    static constexpr clap_plugin_params params { parameterCount, parameterInfo, parameterValue,
                                                 valueToText,    textToValue,   flush };
    static constexpr clap_plugin_state state { save, load };
    static constexpr clap_plugin_latency latencyExtension { latency };
};

//==============================================================================
Instance::Instance (const clap_host& hostIn)
    : host (hostIn)
    , clapPlugin { &descriptor(),
                   this,
                   Callbacks::init,
                   Callbacks::destroy,
                   Callbacks::activate,
                   Callbacks::deactivate,
                   Callbacks::startProcessing,
                   Callbacks::stopProcessing,
                   Callbacks::reset,
                   Callbacks::process,
                   Callbacks::getExtension,
                   Callbacks::onMainThread }
{
}

Instance::~Instance()
{
    editor = nullptr;
    MessageLoop::get().detach (*this);

    if (audioProcessor != nullptr)
    {
        audioProcessor->removeListener (this);
        if (active)
            deactivate();
    }
}

bool Instance::init()
{
    const auto extension = [this] (const char* id) { return host.get_extension (&host, id); };
    hostParams = static_cast<const clap_host_params*> (extension (CLAP_EXT_PARAMS));
    hostGui = static_cast<const clap_host_gui*> (extension (CLAP_EXT_GUI));
    hostTimers = static_cast<const clap_host_timer_support*> (extension (CLAP_EXT_TIMER_SUPPORT));
    hostFds = static_cast<const clap_host_posix_fd_support*> (extension (CLAP_EXT_POSIX_FD_SUPPORT));

    // A host that takes no CLAP note events from the plug-in gets MIDI: as its note ports say, or
    // both where it says nothing.
    if (const auto* ports = static_cast<const clap_host_note_ports*> (extension (CLAP_EXT_NOTE_PORTS));
        ports != nullptr && ports->supported_dialects != nullptr)
        hostTakesClapNotes = (ports->supported_dialects (&host) & CLAP_NOTE_DIALECT_CLAP) != 0;

    // The host calls init(), and everything of the message thread, on its main thread.
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    MessageLoop::get().attach (*this);

    audioProcessor = juce::createPluginFilterOfType (juce::AudioProcessor::wrapperType_Undefined);
    if (audioProcessor == nullptr)
        return false;

    audioProcessor->addListener (this);
    return true;
}

bool Instance::activate (double sampleRate, std::uint32_t maxFrames)
{
    const auto blockSize = (int) std::min<std::uint32_t> (maxFrames, (std::uint32_t) std::numeric_limits<int>::max());
    audioProcessor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    audioProcessor->prepareToPlay (sampleRate, blockSize);

    // Room for the densest block of short messages a host sends, so that the audio thread
    // allocates nothing.
    const auto bytes = reservedEvents * (int) (sizeof (juce::int32) + sizeof (juce::uint16) + 3);
    blockMidi.ensureSize ((size_t) bytes);
    stretchMidi.ensureSize ((size_t) bytes);
    handed.reserve (reservedEvents);
    changes.reserve (reservedEvents);
    forwarded.reserve (reservedEvents);
    // What waits for the host's queue waits on across a deactivation: note-offs among it.
    output.reserve();

    audioProcessor->setMidiOutputRoom (&outputRoom);
    audioProcessor->setNoteIdentities (&hostNotes);
    active = true;
    return true;
}

void Instance::deactivate()
{
    audioProcessor->releaseResources();
    audioProcessor->setMidiOutputRoom (nullptr);
    audioProcessor->setNoteIdentities (nullptr);
    active = false;
}

void Instance::reset()
{
    audioProcessor->reset();
}

const void* Instance::getExtension (const char* id)
{
    if (std::strcmp (id, CLAP_EXT_NOTE_PORTS) == 0)
        return &Callbacks::notePorts;
    if (std::strcmp (id, CLAP_EXT_PARAMS) == 0)
        return &Callbacks::params;
    if (std::strcmp (id, CLAP_EXT_STATE) == 0)
        return &Callbacks::state;
    if (std::strcmp (id, CLAP_EXT_LATENCY) == 0)
        return &Callbacks::latencyExtension;
    if (std::strcmp (id, CLAP_EXT_GUI) == 0)
        return Editor::extension();
    return MessageLoop::extension (id);
}

//==============================================================================
juce::RangedAudioParameter* Instance::transposeParameter() const
{
    return dynamic_cast<juce::RangedAudioParameter*> (audioProcessor->getParameters()[0]);
}

std::uint32_t Instance::parameterCount() const
{
    return 2;
}

bool Instance::parameterInfo (std::uint32_t index, clap_param_info& info) const
{
    info = {};
    if (index == 0)
    {
        const auto* transpose = transposeParameter();
        const auto& range = transpose->getNormalisableRange();
        info.id = facts::transposeParamId;
        info.flags = CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_AUTOMATABLE;
        copyString (info.name, sizeof (info.name), transpose->getName (CLAP_NAME_SIZE).toRawUTF8());
        info.min_value = range.start;
        info.max_value = range.end;
        info.default_value = range.convertFrom0to1 (transpose->getDefaultValue());
        return true;
    }

    if (index == 1)
    {
        info.id = bypassParameterId;
        info.flags = CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_BYPASS;
        copyString (info.name, sizeof (info.name), "Bypass");
        info.min_value = 0.0;
        info.max_value = 1.0;
        info.default_value = 0.0;
        return true;
    }

    return false;
}

bool Instance::parameterValue (clap_id id, double& value) const
{
    if (id == facts::transposeParamId)
    {
        const auto* transpose = transposeParameter();
        value = transpose->convertFrom0to1 (transpose->getValue());
        return true;
    }

    if (id == bypassParameterId)
    {
        value = bypassed.load() ? 1.0 : 0.0;
        return true;
    }

    return false;
}

bool Instance::valueToText (clap_id id, double value, char* text, std::uint32_t capacity) const
{
    if (! std::isfinite (value))
        return false;

    if (id == facts::transposeParamId)
    {
        const auto* transpose = transposeParameter();
        const auto normalised = transpose->convertTo0to1 ((float) value);
        copyString (text, capacity, transpose->getText (normalised, (int) capacity).toRawUTF8());
        return true;
    }

    if (id == bypassParameterId)
    {
        copyString (text, capacity, value >= 0.5 ? "On" : "Off");
        return true;
    }

    return false;
}

bool Instance::textToValue (clap_id id, const char* text, double& value) const
{
    const auto typed = juce::String::fromUTF8 (text).trim();

    if (id == facts::transposeParamId)
    {
        const auto* transpose = transposeParameter();
        value = transpose->convertFrom0to1 (transpose->getValueForText (typed));
        return true;
    }

    if (id == bypassParameterId)
    {
        if (typed.equalsIgnoreCase ("on") || typed == "1")
            value = 1.0;
        else if (typed.equalsIgnoreCase ("off") || typed == "0")
            value = 0.0;
        else
            return false;
        return true;
    }

    return false;
}

// A host's change reaches the processor's parameter as the framework's VST 3 client hands it on:
// without telling the host of it again.
void Instance::setParameter (clap_id id, double value)
{
    if (! std::isfinite (value))
        return;

    if (id == bypassParameterId)
    {
        bypassed = value >= 0.5;
        return;
    }

    if (id != facts::transposeParamId)
        return;

    auto* transpose = transposeParameter();
    const auto normalised = transpose->convertTo0to1 ((float) value);
    if (juce::exactlyEqual (normalised, transpose->getValue()))
        return;

    transpose->setValue (normalised);

    // The thread that hands it on is marked while the listeners hear it (a thread_local would be
    // allocated in this module on its first use by the audio thread).
    hostSettingThread = std::this_thread::get_id();
    transpose->sendValueChangedMessageToListeners (normalised);
    hostSettingThread = std::thread::id();
}

void Instance::flush (const clap_input_events* in, const clap_output_events* out)
{
    const auto numEvents = in != nullptr ? in->size (in) : 0;
    for (std::uint32_t i = 0; i < numEvents; ++i)
        if (const auto* e = in->get (in, i); e != nullptr)
            if (const auto* value = as<clap_event_param_value> (*e);
                value != nullptr && e->type == CLAP_EVENT_PARAM_VALUE)
                setParameter (value->param_id, value->value);

    output.begin (out);
    pushEditorChanges();
}

//==============================================================================
void Instance::addEditorChange (EditorChanges::Change change)
{
    // The processor tells its listeners of every change, the host's own too, which goes back to it
    // no more than a restored state does.
    if (loadingState || hostSettingThread.load() == std::this_thread::get_id() || ! editorChanges.add (change))
        return;

    if (hostParams != nullptr && hostParams->request_flush != nullptr)
        hostParams->request_flush (&host);
}

void Instance::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value)
{
    if (index == 0)
        addEditorChange (
            { EditorChanges::Kind::value, facts::transposeParamId, transposeParameter()->convertFrom0to1 (value) });
}

void Instance::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    if (index == 0)
        addEditorChange ({ EditorChanges::Kind::begin, facts::transposeParamId, 0.0 });
}

void Instance::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    if (index == 0)
        addEditorChange ({ EditorChanges::Kind::end, facts::transposeParamId, 0.0 });
}

void Instance::pushEditorChanges()
{
    editorChanges.takeAll (
        [this] (const EditorChanges::Change& change)
        {
            if (change.kind == EditorChanges::Kind::value)
            {
                clap_event_param_value event {};
                event.header = { sizeof (event), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
                event.param_id = change.id;
                event.note_id = -1;
                event.port_index = -1;
                event.channel = -1;
                event.key = -1;
                event.value = change.value;
                output.push (event.header);
                return;
            }

            clap_event_param_gesture event {};
            event.header = { sizeof (event),
                             0,
                             CLAP_CORE_EVENT_SPACE_ID,
                             (std::uint16_t) (change.kind == EditorChanges::Kind::begin ? CLAP_EVENT_PARAM_GESTURE_BEGIN
                                                                                        : CLAP_EVENT_PARAM_GESTURE_END),
                             0 };
            event.param_id = change.id;
            output.push (event.header);
        });
}

//==============================================================================
// The state is the VST 3 build's component state, byte for byte: the processor's own block, then the
// trailer the framework's VST 3 client puts behind it (8 zero bytes, its private data, which holds
// the host's bypass, the data's 64-bit length and the name that ends it). A preset moves between the
// formats, bypass and all.
bool Instance::save (const clap_ostream& stream)
{
    juce::MemoryBlock block;
    audioProcessor->getStateInformation (block);

    juce::MemoryOutputStream trailer;
    trailer.writeInt64 (0);
    juce::ValueTree privateData (privateDataName);
    privateData.setProperty ("Bypass", juce::var (bypassed.load()), nullptr);
    privateData.writeToStream (trailer);
    trailer.writeInt64 ((juce::int64) (trailer.getDataSize() - sizeof (juce::int64)));
    trailer << privateDataName;
    block.append (trailer.getData(), trailer.getDataSize());

    const auto* bytes = static_cast<const std::uint8_t*> (block.getData());
    for (std::size_t written = 0; written < block.getSize();)
    {
        const auto n = stream.write (&stream, bytes + written, block.getSize() - written);
        if (n <= 0)
            return false;
        written += (std::size_t) n;
    }
    return true;
}

bool Instance::load (const clap_istream& stream)
{
    juce::MemoryOutputStream bytes;
    std::uint8_t chunk[4096];
    for (;;)
    {
        const auto n = stream.read (&stream, chunk, sizeof (chunk));
        if (n < 0 || n > (std::int64_t) sizeof (chunk))
            return false;
        if (n == 0)
            break;
        if ((std::int64_t) bytes.getDataSize() + n > largestState)
            return false;
        bytes.write (chunk, (size_t) n);
    }

    // The trailer, where there is one, as the framework's VST 3 client reads it: a state whose
    // trailer declares more than lies in front of it is damaged, and restores nothing.
    const auto* data = static_cast<const char*> (bytes.getData());
    auto size = bytes.getDataSize();
    const auto nameLength = std::strlen (privateDataName);
    std::optional<bool> bypass;
    if (size >= nameLength + sizeof (juce::uint64) &&
        std::memcmp (data + size - nameLength, privateDataName, nameLength) == 0)
    {
        juce::uint64 privateSize = 0;
        std::memcpy (&privateSize, data + size - nameLength - sizeof (privateSize), sizeof (privateSize));
        privateSize = juce::ByteOrder::swapIfBigEndian (privateSize);
        if (size < nameLength + 2 * sizeof (juce::uint64) ||
            privateSize > size - nameLength - 2 * sizeof (juce::uint64))
            return true;

        size -= privateSize + nameLength + sizeof (juce::uint64);
        if (privateSize > 0)
        {
            const auto privateData = juce::ValueTree::readFromData (data + size, (size_t) privateSize);
            if (privateData.hasProperty ("Bypass"))
                bypass = (bool) privateData.getProperty ("Bypass");
        }
        size -= sizeof (juce::uint64);
    }

    // The processor ignores what is not its own, and keeps its value; the host learns the values
    // held now rather than changes made by the user.
    loadingState = true;
    if (size > 0)
        audioProcessor->setStateInformation (data, (int) size);
    loadingState = false;
    if (bypass.has_value())
        bypassed = *bypass;

    if (hostParams != nullptr && hostParams->rescan != nullptr)
        hostParams->rescan (&host, CLAP_PARAM_RESCAN_VALUES);
    return true;
}

//==============================================================================
int Instance::OutputRoom::getRoomAtStart (const juce::MidiBuffer&, int) const noexcept
{
    return atBlockStart ? std::numeric_limits<int>::max() / 2 : 0;
}

clap_process_status Instance::process (const clap_process& process)
{
    output.begin (process.out_events);
    pushEditorChanges();

    blockMidi.clear();
    handed.clear();
    changes.clear();
    forwarded.clear();

    const auto* in = process.in_events;
    const auto numEvents = in != nullptr ? in->size (in) : 0;
    for (std::uint32_t i = 0; i < numEvents; ++i)
        if (const auto* e = in->get (in, i); e != nullptr)
            collect (*e);

    // The block runs in stretches, each from a parameter change to the next, so that every
    // change takes effect at its own sample; a call of no samples is one stretch.
    const auto numFrames =
        (int) std::min<std::uint32_t> (process.frames_count, (std::uint32_t) std::numeric_limits<int>::max());
    nextEvent = blockMidi.cbegin();
    nextHanded = 0;
    nextChange = 0;
    nextForwarded = 0;

    for (int start = 0;;)
    {
        for (; nextChange < changes.size() && (int) changes[nextChange].time <= start; ++nextChange)
            setParameter (changes[nextChange].id, changes[nextChange].value);

        const auto end = nextChange < changes.size() ? std::min (numFrames, (int) changes[nextChange].time) : numFrames;
        const auto last = end >= numFrames;
        runStretch (start, end, last);

        if (last)
            break;
        start = end;
    }

    for (; nextChange < changes.size(); ++nextChange)
        setParameter (changes[nextChange].id, changes[nextChange].value);
    pushForwardedUpTo (std::numeric_limits<std::uint32_t>::max());

    return CLAP_PROCESS_CONTINUE;
}

// Where each of the host's events goes: to the processor as MIDI, to the parameters, or on to
// the host untouched. This and hand() are made part of process(), which calls them for every event.
[[gnu::always_inline]] inline void Instance::collect (const clap_event_header& e)
{
    if (e.space_id != CLAP_CORE_EVENT_SPACE_ID)
    {
        if (e.size >= sizeof (clap_event_header) && e.size <= largestKeptEvent)
            forwarded.push_back (&e);
        return;
    }

    // The host's notes and MIDI, nearly all of a block, are handed on without a branch on which
    // of them each event is: in a block that mixes them, guessing which comes next would cost more
    // than reading each both ways. The other way reads a stand-in, never beyond the host's event.
    const auto isNote = e.type <= CLAP_EVENT_NOTE_CHOKE && e.size >= sizeof (clap_event_note);
    const auto isMidi = e.type == CLAP_EVENT_MIDI && e.size >= sizeof (clap_event_midi);
    if (isNote | isMidi)
    {
        static constexpr clap_event_note noNote {
            { sizeof (clap_event_note), 0, 0, CLAP_EVENT_NOTE_ON, 0 }, -1, 0, 0, 0, 0.5
        };
        static constexpr clap_event_midi noMidi { { sizeof (clap_event_midi), 0, 0, CLAP_EVENT_MIDI, 0 },
                                                  0,
                                                  { 0x90, 0, 0 } };
        const auto& note = *(isNote ? reinterpret_cast<const clap_event_note*> (&e) : &noNote);
        const auto& midi = *(isMidi ? reinterpret_cast<const clap_event_midi*> (&e) : &noMidi);

        // A note event names its port, channel and key, or (as -1) every channel or key, which a
        // note-on may not; a velocity of 0 is still a note-on, which a MIDI note-on can only be
        // with a velocity of 1 at least. MIDI comes on the one port, and begins with a status byte:
        // running status is no message the processor's MIDI can hold. (Each stand-in passes.)
        const auto isOn = note.header.type == CLAP_EVENT_NOTE_ON;
        const auto named = (note.channel >= 0) & (note.key >= 0);
        const auto noteFits = (note.port_index >= -1) & (note.port_index <= 0) & (note.channel >= -1) &
                              (note.channel <= 15) & (note.key >= -1) & (note.key <= 127) & (named | ! isOn);
        if (! (noteFits & (midi.port_index == 0) & (midi.data[0] >= 0x80)))
            return;

        const auto velocity = midiValueOf (note.velocity);
        const juce::uint8 noteBytes[] { (juce::uint8) (0x80 | ((int) isOn << 4) | std::max<int> (0, note.channel)),
                                        (juce::uint8) std::max<int> (0, note.key),
                                        (juce::uint8) std::max ((int) isOn, velocity) };
        const juce::uint8* const bytes[] { midi.data, noteBytes };
        hand (e,
              bytes[(int) isNote],
              3,
              { std::max (-1, note.note_id), ! isOn && note.channel < 0, ! isOn && note.key < 0 },
              note.velocity);
        return;
    }

    switch (e.type)
    {
        // A per-note expression reaches the processor as a key pressure that names its note, or
        // its key, and goes out where that note or key sounds.
        case CLAP_EVENT_NOTE_EXPRESSION:
        {
            const auto* expression = as<clap_event_note_expression> (e);
            if (expression == nullptr || expression->port_index > 0 || expression->port_index < -1 ||
                expression->channel < -1 || expression->channel > 15 || expression->key < -1 || expression->key > 127)
                return;

            const juce::uint8 bytes[] { (juce::uint8) (0xa0 | std::max<int> (0, expression->channel)),
                                        (juce::uint8) std::max<int> (0, expression->key),
                                        0 };
            hand (e,
                  bytes,
                  3,
                  { expression->note_id < 0 ? -1 : expression->note_id, expression->channel < 0, expression->key < 0 });
            return;
        }

        // A note or MIDI event too short for its type.
        case CLAP_EVENT_NOTE_ON:
        case CLAP_EVENT_NOTE_OFF:
        case CLAP_EVENT_NOTE_CHOKE:
        case CLAP_EVENT_MIDI:
            return;

        // A SysEx's bytes begin with its status byte: a later piece of a SysEx split into several
        // is no message the processor's MIDI can hold.
        case CLAP_EVENT_MIDI_SYSEX:
            if (const auto* sysex = as<clap_event_midi_sysex> (e);
                sysex != nullptr && sysex->port_index == 0 && sysex->buffer != nullptr && sysex->size > 0 &&
                sysex->size <= std::numeric_limits<juce::uint16>::max() && sysex->buffer[0] >= 0x80)
                hand (e, sysex->buffer, (int) sysex->size, {});
            return;

        case CLAP_EVENT_PARAM_VALUE:
            if (const auto* value = as<clap_event_param_value> (e))
                changes.push_back ({ e.time, value->param_id, value->value });
            return;

        // The host's to the plug-in alone: its time, its parameters' modulation and gestures.
        case CLAP_EVENT_TRANSPORT:
        case CLAP_EVENT_PARAM_MOD:
        case CLAP_EVENT_PARAM_GESTURE_BEGIN:
        case CLAP_EVENT_PARAM_GESTURE_END:
            return;

        default:
            if (e.size >= sizeof (clap_event_header) && e.size <= largestKeptEvent)
                forwarded.push_back (&e);
            return;
    }
}

[[gnu::always_inline]] inline void Instance::hand (
    const clap_event_header& e, const juce::uint8* bytes, int numBytes, NoteIdentities::Input input, double velocity)
{
    // In the order the processor's MIDI holds them, which is the host's as long as it sorts its
    // events by time, as CLAP asks; one out of order goes where the framework's search puts it.
    const auto time = (int) std::min<std::uint32_t> (e.time, (std::uint32_t) std::numeric_limits<int>::max());

    if (handed.empty() || time >= lastHandedTime)
    {
        if (! blockMidi.addEventAtEnd (bytes, numBytes, time))
            return;
        lastHandedTime = time;
        handed.push_back ({ input, e.flags, e.type, velocity, &e });
        return;
    }

    std::size_t at = 0;
    for (const auto m : blockMidi)
    {
        if (m.samplePosition > time)
            break;
        ++at;
    }
    if (! blockMidi.addEvent (bytes, numBytes, time))
        return;

    handed.insert (handed.begin() + (std::ptrdiff_t) at, { input, e.flags, e.type, velocity, &e });
}

void Instance::runStretch (int start, int end, bool last)
{
    // A block that no parameter change splits is run as it is; a stretch of one is a copy, its
    // times from the stretch's start.
    const auto firstHanded = nextHanded;
    const auto wholeBlock = start == 0 && last;
    auto& midi = wholeBlock ? blockMidi : stretchMidi;
    if (wholeBlock)
    {
        nextEvent = blockMidi.cend();
        nextHanded = handed.size();
    }
    else
    {
        stretchMidi.clear();
        for (; nextEvent != blockMidi.cend() && (last || (*nextEvent).samplePosition < end); ++nextEvent, ++nextHanded)
        {
            const auto m = *nextEvent;
            stretchMidi.addEventAtEnd (m.data, m.numBytes, m.samplePosition - start);
        }
    }

    hostNotes.setInputs (&handed[firstHanded].input, (int) (nextHanded - firstHanded), sizeof (Handed));
    hostNotes.outputs = nullptr;
    hostNotes.numOutputs = -1;
    outputRoom.atBlockStart = start == 0;
    outputRoom.laterEvents = nextEvent;
    outputRoom.blockEnd = blockMidi.cend();

    float* noChannels[1] {};
    juce::AudioBuffer<float> audio (noChannels, 0, std::max (0, end - start));
    if (bypassed.load (std::memory_order_relaxed))
        audioProcessor->processBlockBypassed (audio, midi);
    else
        audioProcessor->processBlock (audio, midi);

    auto index = 0;
    for (const auto m : midi)
    {
        const auto time = (std::uint32_t) std::max (0, m.samplePosition + start);
        if (nextForwarded < forwarded.size())
            pushForwardedUpTo (time);

        const auto known = index < hostNotes.numOutputs;
        auto noteOutput = known ? hostNotes.outputs[index] : NoteIdentities::Output {};
        if (known && noteOutput.inputIndex >= 0)
            noteOutput.inputIndex += (int) firstHanded;
        pushProcessed (m, time, known ? &noteOutput : nullptr);
        ++index;
    }
}

void Instance::pushForwardedUpTo (std::uint32_t time)
{
    for (; nextForwarded < forwarded.size() && forwarded[nextForwarded]->time <= time; ++nextForwarded)
        output.push (*forwarded[nextForwarded]);
}

// An event of the processor's output as the host takes it: a note event for one that comes from
// the host's note event, with the note's ID, where the host takes CLAP's notes; raw MIDI for the
// rest.
[[gnu::always_inline]] inline void
Instance::pushProcessed (const juce::MidiMessageMetadata& m, std::uint32_t time, const NoteIdentities::Output* o)
{
    // The client hands the processor no event of the host's of these types but one of their size;
    // what the processor makes of its own accord (a note-off owed since a reset) has no source.
    static constexpr Handed madeByTheProcessor { {}, 0, CLAP_EVENT_MIDI, 0.0, nullptr };
    const auto& source = o != nullptr && o->inputIndex >= 0 ? handed[(size_t) o->inputIndex] : madeByTheProcessor;
    const auto type = m.numBytes == 3 ? m.data[0] & 0xf0 : 0;
    const auto channel = (std::int16_t) (m.data[0] & 0x0f);
    const auto flags = source.flags;

    if (m.numBytes == 3 && m.data[0] != 0xf0 && source.type != CLAP_EVENT_NOTE_EXPRESSION)
    {
        // A note-on or note-off goes out as the host's note event moved, where the host takes
        // notes: what the host said of it stays (its velocity, a choke), but for where the note
        // now sounds and its ID. A note-off owed since a reset, of a note whose ID went with the
        // reset, ends any note of its key and channel. Everything else goes out as MIDI.
        //
        // Both are made and one is pushed, chosen without a branch: in a block that mixes notes and
        // other messages, guessing which comes next would cost more than making both.
        const auto fromNote = source.type <= CLAP_EVENT_NOTE_CHOKE;
        const auto owed = o != nullptr && o->inputIndex < 0;
        const auto noteType = 0x80 | ((int) (source.type == CLAP_EVENT_NOTE_ON) << 4);
        const auto asNote = hostTakesClapNotes & ((fromNote & (type == noteType)) | (owed & (type == 0x80)));
        const auto noteEventType = CLAP_EVENT_NOTE_OFF ^ ((source.type ^ CLAP_EVENT_NOTE_OFF) & -(int) fromNote);

        clap_event_note note;
        note.header = { sizeof (note), time, CLAP_CORE_EVENT_SPACE_ID, (std::uint16_t) noteEventType, flags };
        note.note_id = o != nullptr ? o->noteId : -1;
        note.port_index = 0;
        note.channel = channel;
        note.key = m.data[1];
        note.velocity = source.velocity;

        clap_event_midi midi;
        midi.header = { sizeof (midi), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, flags };
        midi.port_index = 0;
        std::memcpy (midi.data, m.data, 3);

        const clap_event_header* const made[] { &midi.header, &note.header };
        output.push (*made[(int) asNote]);
        return;
    }

    // A per-note expression goes out as the host's, moved, where the host takes notes; a host that
    // takes MIDI alone gets one of pressure as key pressure, and no other: MIDI has nothing for them.
    if (source.type == CLAP_EVENT_NOTE_EXPRESSION && type == 0xa0)
    {
        auto expression = *reinterpret_cast<const clap_event_note_expression*> (source.event);
        if (hostTakesClapNotes)
        {
            expression.header.size = sizeof (expression);
            expression.header.time = time;
            expression.note_id = o->noteId;
            expression.port_index = 0;
            expression.channel = channel;
            expression.key = m.data[1];
            output.push (expression.header);
            return;
        }

        if (expression.expression_id != CLAP_NOTE_EXPRESSION_PRESSURE)
            return;

        clap_event_midi event {};
        event.header = { sizeof (event), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, flags };
        event.data[0] = m.data[0];
        event.data[1] = m.data[1];
        event.data[2] = (std::uint8_t) midiValueOf (expression.value);
        output.push (event.header);
        return;
    }

    if (m.numBytes <= 3 && m.data[0] != 0xf0)
    {
        clap_event_midi event {};
        event.header = { sizeof (event), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, flags };
        std::memcpy (event.data, m.data, (size_t) m.numBytes);
        output.push (event.header);
        return;
    }

    clap_event_midi_sysex event {};
    event.header = { sizeof (event), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI_SYSEX, flags };
    event.buffer = m.data;
    event.size = (std::uint32_t) m.numBytes;
    output.push (event.header);
}

//==============================================================================
const clap_plugin_descriptor& descriptor()
{
    static const char* const features[] { CLAP_PLUGIN_FEATURE_NOTE_EFFECT, CLAP_PLUGIN_FEATURE_UTILITY, nullptr };
    static const clap_plugin_descriptor result { CLAP_VERSION_INIT,
                                                 facts::clapId,
                                                 JucePlugin_Name,
                                                 JucePlugin_Manufacturer,
                                                 "",
                                                 "",
                                                 "",
                                                 JucePlugin_VersionString,
                                                 "",
                                                 features };
    return result;
}

const clap_plugin* createPlugin (const clap_host& host)
{
    if (! clap_version_is_compatible (host.clap_version))
        return nullptr;

    return (new Instance (host))->plugin();
}
} // namespace veyrant::clap
