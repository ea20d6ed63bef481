// A small CLAP host of the project's own, on the CLAP headers alone: it loads a .clap module, reads
// its factory, creates, activates and processes a plug-in with CLAP's events, moves its parameters
// and state, opens its editor in a window of its own, and runs the main thread's timers and file
// descriptors that the plug-in asks the host to watch. Tests, the scanner check and the benchmarks
// reach Veyrant.clap through it, as a host does.
#pragma once

#include "XErrors.h"

#include <clap/clap.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace veyrant::host
{
// One CLAP event as a host hands it over and reads it back: the fields of its kind, the rest left
// at their defaults, so that events compare whole.
struct ClapEvent
{
    std::uint16_t type = CLAP_EVENT_MIDI; // CLAP_EVENT_*
    std::uint32_t time = 0;
    std::uint32_t flags = 0;

    // Notes and note expressions: -1 for a wildcard, as CLAP has it.
    std::int32_t noteId = -1;
    std::int16_t port = 0, channel = 0, key = 0;

    // A note's velocity, an expression's value, a parameter's plain value.
    double value = 0.0;
    std::int32_t expression = 0;
    clap_id parameter = 0;

    // A MIDI event's bytes (one to three), or a SysEx's.
    std::vector<std::uint8_t> midi;

    // An event as its bytes, header first, for what the fields cannot say: one of another event
    // space, of a type CLAP does not define here, or a damaged one. Given, it is handed over as it
    // is; the plug-in's events of another space or type are read back as this.
    std::vector<std::uint8_t> raw;

    bool operator== (const ClapEvent&) const = default;
};

ClapEvent clapNote (std::uint16_t type, std::uint32_t time, int channel, int key, std::int32_t noteId, double velocity);
ClapEvent clapNoteOn (std::uint32_t time, int channel, int key, std::int32_t noteId, double velocity = 100.0 / 127.0);
ClapEvent clapNoteOff (std::uint32_t time, int channel, int key, std::int32_t noteId, double velocity = 0.0);
ClapEvent clapExpression (std::uint32_t time, int expression, int channel, int key, std::int32_t noteId, double value);
ClapEvent clapMidi (std::uint32_t time, std::vector<std::uint8_t> bytes);
ClapEvent clapParameter (std::uint32_t time, clap_id parameter, double value);
ClapEvent clapRaw (std::vector<std::uint8_t> bytes);

// A block's events made ready once for the host's calls, to run as often as wanted: a call on it
// allocates nothing on the host's side.
class ClapInput
{
public:
    explicit ClapInput (const std::vector<ClapEvent>& events);
    ClapInput (const ClapInput&) = delete;
    ClapInput& operator= (const ClapInput&) = delete;

    const clap_input_events* list() const noexcept { return &events; }

private:
    std::vector<std::uint64_t> storage; // the events, each at a multiple of 8 bytes
    std::vector<const clap_event_header*> headers;
    std::deque<std::vector<std::uint8_t>> sysex;
    clap_input_events events;
};

class ClapModule
{
public:
    // Loads a .clap file and calls its entry's init(). On failure returns null and says why in
    // `error`.
    static std::unique_ptr<ClapModule> load (const std::string& path, std::string& error);
    ~ClapModule(); // deinit(), and the file unloaded

    const clap_plugin_factory& factory() const;
    const std::string& path() const;

    struct Impl;

private:
    explicit ClapModule (std::unique_ptr<Impl>);
    std::unique_ptr<Impl> impl;
};

// What the host offers the plug-in, as hosts differ: by default every extension a host may give it.
struct ClapHostOffers
{
    bool clapNotes = true;   // the note ports' CLAP dialect beside MIDI (a host of MIDI alone says so)
    bool descriptors = true; // posix-fd-support
    bool timers = true;      // timer-support
};

class ClapPlugin
{
public:
    // Creates and initialises the plug-in `id` of `module` (the first when empty). On failure
    // returns null and says why in `error`.
    static std::unique_ptr<ClapPlugin>
    create (ClapModule& module, std::string& error, const std::string& id = {}, const ClapHostOffers& offers = {});
    ~ClapPlugin(); // stops, deactivates and destroys it, as a host does, whatever state it is in

    const clap_plugin& plugin() const;
    template <typename Extension>
    const Extension* extension (const char* id) const
    {
        return static_cast<const Extension*> (plugin().get_extension (&plugin(), id));
    }

    // The usual host sequence: activate, then start processing.
    bool start (double sampleRate = 48000.0, std::uint32_t maxFrames = 4096);
    bool activate (double sampleRate, std::uint32_t maxFrames);
    void deactivate();
    bool startProcessing();
    void stopProcessing();
    void reset();

    // Runs one block of `input` (in time order) and returns the events the plug-in pushed.
    std::vector<ClapEvent> process (std::uint32_t numFrames, const std::vector<ClapEvent>& input);

    // The same in two steps that allocate nothing on the host's side: the input made ready once,
    // then run as often as wanted; the output read after.
    void prepare (const std::vector<ClapEvent>& input);
    void processPrepared (std::uint32_t numFrames);
    void processPrepared (std::uint32_t numFrames, const ClapInput& input);
    std::vector<ClapEvent> lastOutput() const;
    clap_process_status lastStatus() const;

    // How many pushes of each later call the host's output queue takes before it refuses
    // (negative: all).
    void setOutputCapacity (int events);

    // The parameters' flush, outside processing or between blocks: `input` in, what the plug-in
    // pushes out.
    std::vector<ClapEvent> flush (const std::vector<ClapEvent>& input);
    double parameter (clap_id id) const;
    std::string text (clap_id id, double value) const;

    // State through the state extension. A load can be made to read in short pieces, or to fail
    // after `failAfter` bytes.
    std::vector<std::uint8_t> save();
    bool load (const std::vector<std::uint8_t>& state, std::size_t piece = 4096, long long failAfter = -1);

    // What the plug-in asked of the host: its sizes asked for by the gui's request_resize among
    // them, each as width and height, which the host accepts.
    int rescans() const;
    int flushRequests() const;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> resizeRequests() const;

    // The host's main thread: the timers and descriptors the plug-in registered, its callbacks on
    // the main thread, and on Windows the thread's messages, for about `milliseconds`.
    void runMainThread (int milliseconds);
    std::size_t watchedDescriptors() const;
    std::size_t timers() const;

    struct Impl;

private:
    explicit ClapPlugin (std::unique_ptr<Impl>);
    std::unique_ptr<Impl> impl;
};

// The plug-in's editor through the gui extension, in a window of the host's (on Linux an X11
// window on $DISPLAY, meeting X protocol errors as `xErrors` says; on Windows a Win32 window), with
// the host's main thread running; and what it shows.
class ClapEditorWindow
{
public:
    static std::unique_ptr<ClapEditorWindow>
    open (ClapPlugin& plugin, std::string& error, XErrors xErrors = XErrors::carryOn);
    ~ClapEditorWindow(); // hides and destroys the editor, and closes the window, as a host does

    std::uint32_t width() const;
    std::uint32_t height() const;
    void runFor (int milliseconds);

    // A mouse drag with the left button in the editor's window, from one point to the other (in
    // its pixels), as the window system hands the pointer's events to the window under it, with the
    // host's main thread running between them.
    void drag (int fromX, int fromY, int toX, int toY);

    // What the window shows, as 0xAARRGGBB pixels row by row.
    std::vector<std::uint32_t> capture (int& width, int& height) const;

    struct Impl;

private:
    explicit ClapEditorWindow (std::unique_ptr<Impl>);
    std::unique_ptr<Impl> impl;
};

// The built Veyrant.clap: VEYRANT_CLAP from the environment when set, else the path compiled in by
// the build.
std::string defaultClapPath();
} // namespace veyrant::host
