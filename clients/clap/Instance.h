// One instance of the plug-in as a CLAP host drives it: the processor that createPluginFilter()
// makes, run on the host's events, with its parameters, state, note ports and editor. The CLAP
// functions of clap_plugin and of the extensions are in Instance.cpp; the editor is Editor.cpp's,
// and on Linux the framework's message loop runs on the host's main thread through MessageLoop.
#pragma once

#include <clap/clap.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace veyrant::clap
{
class Editor;

// The host's IDs of the parameters, which it keeps in its projects: those of the VST 3 build, where
// the framework's client names the host's bypass "byps".
constexpr clap_id bypassParameterId = 0x62797073;

// A CLAP note event's channel, key and note ID as the processor's MIDI carries them beside its
// bytes, and what the client needs of each event it hands the processor to give its output back
// in CLAP's terms.
using NoteIdentities = juce::AudioProcessor::NoteIdentities;

// The events of a call that the host's queue refused: they go out at the start of the next call,
// before anything else and in their order, so that no note-off is lost to a full queue. What does
// not fit in the room kept for them is lost, and so is an event the host refuses there before it
// took any of that call's, which it would never take.
class OutputQueue
{
public:
    void reserve();

    // Starts a call that pushes to `out`, with the events that wait from earlier calls.
    void begin (const clap_output_events* out);

    // Pushes a copy of `event` (in time order), or keeps it for the next call: when the host
    // refuses it, or while earlier ones still wait.
    void push (const clap_event_header& event)
    {
        if (out != nullptr && (waitingBytes > 0 || ! out->try_push (out, &event)))
            keep (event);
    }

    bool isWaiting() const noexcept { return waitingBytes > 0; }

private:
    void keep (const clap_event_header& event);

    const clap_output_events* out = nullptr;
    std::vector<std::uint8_t> waiting; // refused events, each its size, then the event, then a SysEx's bytes
    std::size_t waitingBytes = 0;
};

// Parameter changes made on the message thread (in the editor), for the host, which learns of them
// from the events of the next process() or flush().
class EditorChanges
{
public:
    enum class Kind : std::uint8_t
    {
        begin,
        value,
        end
    };

    struct Change
    {
        Kind kind;
        clap_id id;
        double value;
    };

    // On the message thread; false when the queue is full.
    bool add (Change change) noexcept;

    // On the thread that processes, or flushes.
    template <typename Fn>
    void takeAll (Fn&& fn)
    {
        const auto scope = fifo.read (fifo.getNumReady());
        for (auto i = scope.startIndex1; i < scope.startIndex1 + scope.blockSize1; ++i)
            fn (changes[(size_t) i]);
        for (auto i = scope.startIndex2; i < scope.startIndex2 + scope.blockSize2; ++i)
            fn (changes[(size_t) i]);
    }

private:
    static constexpr int capacity = 1024;
    juce::AbstractFifo fifo { capacity };
    std::array<Change, capacity> changes {};
};

class Instance final : private juce::AudioProcessorListener
{
public:
    explicit Instance (const clap_host& host);
    ~Instance() override;

    const clap_plugin* plugin() const noexcept { return &clapPlugin; }
    static Instance& of (const clap_plugin* p) noexcept { return *static_cast<Instance*> (p->plugin_data); }

    const clap_host& host;
    juce::AudioProcessor& processor() noexcept { return *audioProcessor; }

    // The host's extensions that the client uses, where it has them.
    const clap_host_params* hostParams = nullptr;
    const clap_host_gui* hostGui = nullptr;
    const clap_host_timer_support* hostTimers = nullptr;
    const clap_host_posix_fd_support* hostFds = nullptr;

private:
    // clap_plugin
    bool init();
    bool activate (double sampleRate, std::uint32_t maxFrames);
    void deactivate();
    void reset();
    clap_process_status process (const clap_process& process);
    const void* getExtension (const char* id);

    // clap_plugin_params
    std::uint32_t parameterCount() const;
    bool parameterInfo (std::uint32_t index, clap_param_info& info) const;
    bool parameterValue (clap_id id, double& value) const;
    bool valueToText (clap_id id, double value, char* text, std::uint32_t capacity) const;
    bool textToValue (clap_id id, const char* text, double& value) const;
    void flush (const clap_input_events* in, const clap_output_events* out);

    // clap_plugin_state
    bool save (const clap_ostream& stream);
    bool load (const clap_istream& stream);

    juce::RangedAudioParameter* transposeParameter() const;
    void setParameter (clap_id id, double value);
    void pushEditorChanges();

    // One block: the host's events as the processor's MIDI, run in stretches between the
    // parameter changes, and its output back to the host as CLAP events.
    void collect (const clap_event_header& event);
    void hand (const clap_event_header& event,
               const juce::uint8* bytes,
               int numBytes,
               NoteIdentities::Input input,
               double velocity = 0.0);
    void runStretch (int start, int end, bool last);
    void
    pushProcessed (const juce::MidiMessageMetadata& midi, std::uint32_t time, const NoteIdentities::Output* output);
    void pushForwardedUpTo (std::uint32_t time);

    // The processor tells the host's parameter changes from the editor's by this.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void addEditorChange (EditorChanges::Change change);

    // What a host that knows nothing of a MIDI output's size can take: as much as it is given.
    struct OutputRoom final : juce::AudioProcessor::MidiOutputRoom
    {
        int getMaxEvents() const noexcept override { return -1; }
        int getRoomAtStart (const juce::MidiBuffer&, int) const noexcept override;
        Events getLaterEvents() const noexcept override { return { laterEvents, blockEnd }; }

        bool atBlockStart = true;
        juce::MidiBufferIterator laterEvents, blockEnd;
    };

    // The host's notes behind the MIDI of one stretch, and what the processor said of its output.
    struct HostNotes final : NoteIdentities
    {
        void setOutput (const Output* o, int n) noexcept override
        {
            outputs = o;
            numOutputs = n;
        }

        const Output* outputs = nullptr;
        int numOutputs = -1;
    };

    struct ParameterChange
    {
        std::uint32_t time;
        clap_id id;
        double value;
    };

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    clap_plugin clapPlugin;
    std::unique_ptr<juce::AudioProcessor> audioProcessor;
    std::unique_ptr<Editor> editor;
    bool active = false;

    // The host's bypass, which the client keeps as the framework's VST 3 client does.
    std::atomic<bool> bypassed { false };

    // Whether the host takes CLAP's note events from the plug-in, or MIDI alone.
    bool hostTakesClapNotes = true;

    // The block in progress: the host's events handed to the processor, in the order its MIDI
    // holds them, the parameter changes that split it, and the events passed on untouched.
    juce::MidiBuffer blockMidi, stretchMidi;

    // Of each event handed to the processor, what the processor reads beside its MIDI and what
    // its output needs, kept as it is handed: the host's event itself (valid during the call) is
    // read again only for what is rare, an expression.
    struct Handed
    {
        NoteIdentities::Input input;
        std::uint32_t flags;
        std::uint16_t type;
        double velocity; // a note event's
        const clap_event_header* event;
    };
    std::vector<Handed> handed;
    std::vector<ParameterChange> changes;
    std::vector<const clap_event_header*> forwarded;
    std::size_t nextForwarded = 0;
    juce::MidiBufferIterator nextEvent;
    std::size_t nextHanded = 0, nextChange = 0;
    int lastHandedTime = 0;
    OutputRoom outputRoom;
    HostNotes hostNotes;
    OutputQueue output;

    EditorChanges editorChanges;
    std::atomic<bool> loadingState { false };
    std::atomic<std::thread::id> hostSettingThread {};

    friend struct Callbacks;
    friend class Editor;
};
} // namespace veyrant::clap
