// veyrant-render run as a process on MIDI files that the tests write with the framework's MidiFile,
// its output read back the same way and checked tick by tick against the input, and once against
// the host layer fed the same events directly.
#include "VstHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>

// The tests put their input in a temporary folder, start the tool through runTool() and then judge
// the exit status, the captured stdout and stderr and what lies on disk. Expected values come from
// two models kept in this code. The first, expectedTrack(), replays an input track of framework
// messages and works out each event the tool should write, for songs built as Tracks. The second,
// Raw and its helpers, encodes and decodes chunks by hand where the order within a tick or the
// exact bytes matter. Tests share no mutable state, since each works in its own Folder that is
// deleted when it goes out of scope. Where a test checks that nothing was added, it lists the
// folder after its fixtures are in place and before the tool starts.
extern char** environ;

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace
{
//==============================================================================
struct Run
{
    // Stays -1 when the process could not be started, a value no exit code (0 to 255) or 128 +
    // signal can take, so a failed spawn is never mistaken for a result of the tool.
    int status = -1;
    std::string out, err;
};

// A file that cannot be opened reads as an empty string, so a caller that must tell a missing file
// from an empty one has to check for it separately.
std::string slurp (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

// Owns one temporary directory for the lifetime of the object. The destructor deletes it with all
// it contains, which also happens when a failed ASSERT returns from the test early.
class Folder
{
public:
    Folder()
    {
        // mkdtemp() writes the unique suffix over the six X characters in place, so the pattern
        // has to be a writable string and not a literal.
        auto pattern = (fs::temp_directory_path() / "veyrant-render-test-XXXXXX").string();
        path = mkdtemp (pattern.data());
    }

    ~Folder() { fs::remove_all (path); }

    fs::path operator/ (const std::string& name) const { return path / name; }

    // Lists the direct entries only, not what lies in subfolders. Directory iteration has no
    // defined order, so the names are sorted to let two listings be compared with ==.
    std::vector<std::string> names() const
    {
        std::vector<std::string> result;
        for (const auto& entry : fs::directory_iterator (path))
            result.push_back (entry.path().filename().string());
        std::sort (result.begin(), result.end());
        return result;
    }

    fs::path path;
};

// Runs the tool with `args`, its environment this process's plus `extraEnvironment` (NAME=VALUE).
Run runTool (const std::vector<std::string>& args, const std::vector<std::string>& extraEnvironment = {})
{
    // The captured streams go to a folder of their own, so they never show up in a test's listing
    // of its own folder.
    const Folder logs;
    const auto out = (logs / "out").string(), err = (logs / "err").string();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // Descriptors 1 and 2 go to files rather than pipes. The parent can therefore wait for the
    // child first and read afterwards, and the child never blocks on a full pipe however much it
    // prints.
    posix_spawn_file_actions_addopen (&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    // Holds the argument strings that argv points into, the tool's path first as argv[0]. It must
    // not change once the pointers are taken, as a reallocation would leave them dangling.
    std::vector<std::string> all { VEYRANT_RENDER };
    all.insert (all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back (a.data());
    // posix_spawn() is given no count: the null pointer marks the end of the list, and the same
    // goes for envp below.
    argv.push_back (nullptr);

    // A copy, because envp takes char* and the parameter is const. It has to live until the spawn,
    // as envp points into it.
    std::vector<std::string> extra = extraEnvironment;
    std::vector<char*> envp;
    for (auto** e = environ; *e != nullptr; ++e)
        envp.push_back (*e);
    for (auto& e : extra)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    pid_t pid = 0;
    Run run;
    // Returns 0 on success and an error number otherwise. On failure run.status keeps its -1,
    // which the tests then report as an unexpected status.
    if (posix_spawn (&pid, VEYRANT_RENDER, &actions, nullptr, argv.data(), envp.data()) == 0)
    {
        int status = 0;
        waitpid (pid, &status, 0);
        // A child ended by a signal is reported as shells do it: SIGTERM, number 15, gives 143. A
        // normal exit gives its own code.
        run.status = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }
    posix_spawn_file_actions_destroy (&actions);
    run.out = slurp (out);
    run.err = slurp (err);
    return run;
}

//==============================================================================
juce::MidiMessage at (double tick, juce::MidiMessage m)
{
    m.setTimeStamp (tick);
    return m;
}

juce::MidiMessage on (double tick, int channel, int note, int velocity = 100)
{
    // The cast picks the overload that takes a velocity of 0 to 127. A plain int would be
    // ambiguous with the overload that takes a float from 0 to 1. Channels count from 1 here,
    // unlike in rawOn() and rawOff().
    return at (tick, juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity));
}

juce::MidiMessage off (double tick, int channel, int note, int velocity = 64)
{
    return at (tick, juce::MidiMessage::noteOff (channel, note, (juce::uint8) velocity));
}

// The file stores microseconds per quarter note, so 120 bpm becomes 500000 and 90 bpm becomes
// 666667 after rounding.
juce::MidiMessage tempo (double tick, double bpm)
{
    return at (tick, juce::MidiMessage::tempoMetaEvent (juce::roundToInt (60.0e6 / bpm)));
}

// Meta event type 3 is the track name, which the tool's summary shows in quotes.
juce::MidiMessage name (const juce::String& text)
{
    return at (0, juce::MidiMessage::textMetaEvent (3, text));
}

// The payload goes in without F0 and F7, as the framework adds both.
juce::MidiMessage sysex (double tick, std::initializer_list<juce::uint8> payload)
{
    const std::vector<juce::uint8> data (payload);
    return at (tick, juce::MidiMessage::createSysExMessage (data.data(), (int) data.size()));
}

using Tracks = std::vector<std::vector<juce::MidiMessage>>;

// Serialises in memory, each inner vector as one track. A type 0 file holds a single track, so
// callers that ask for type 0 pass the song through mergedIntoOne() first.
Bytes midiFileBytes (const Tracks& tracks, int type, int ticksPerQuarter = 480)
{
    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerQuarter);
    for (const auto& events : tracks)
    {
        juce::MidiMessageSequence sequence;
        for (const auto& m : events)
            sequence.addEvent (m);
        file.addTrack (sequence);
    }

    juce::MemoryOutputStream stream;
    file.writeTo (stream, type);
    const auto* data = static_cast<const std::uint8_t*> (stream.getData());
    return { data, data + stream.getDataSize() };
}

void writeBytes (const fs::path& path, const Bytes& bytes)
{
    // Replaces the content of an existing file. The stream is a temporary that closes at the end
    // of this statement, so the bytes are flushed before a tool started next can read them.
    std::ofstream (path, std::ios::binary).write ((const char*) bytes.data(), (std::streamsize) bytes.size());
}

// Gives empty bytes for a missing file as well as for an empty one, as slurp() does.
Bytes readBytes (const fs::path& path)
{
    const auto text = slurp (path);
    return { text.begin(), text.end() };
}

juce::MidiFile readMidi (const fs::path& path, int* type = nullptr)
{
    juce::MidiFile file;
    juce::FileInputStream stream (juce::File (path.string()));
    // The false stops the framework from matching note-ons with note-offs and adding note-offs of
    // its own, which would put events into the comparison that the file does not hold. A file that
    // cannot be parsed fails the test but does not stop it here.
    EXPECT_TRUE (file.readFrom (stream, false, type)) << path;
    return file;
}

// One event as compared here: its tick and bytes, a velocity-0 note-on written as the note-off it is.
struct Event
{
    int tick;
    Bytes bytes;

    bool operator== (const Event&) const = default;
};

// Lets a failed comparison print readable events: a note-on at tick 480 shows as "@480: 90 3c 64".
// The switch back to decimal after each byte keeps the tick of the next event from being printed
// in hex.
std::ostream& operator<< (std::ostream& os, const Event& e)
{
    os << "@" << e.tick << ":";
    for (const auto b : e.bytes)
        os << " " << std::hex << (int) b << std::dec;
    return os;
}

Event eventOf (const juce::MidiMessage& m)
{
    Bytes bytes (m.getRawData(), m.getRawData() + m.getRawDataSize());
    // isNoteOff() is also true for a note-on of velocity 0, so the status byte tells the two
    // apart. The bytes 90 40 00 become 80 40 00: channel, key and the velocity of 0 are kept.
    if (m.isNoteOff() && (bytes[0] & 0xf0) == 0x90)
        bytes[0] = (std::uint8_t) (0x80 | (bytes[0] & 0x0f));
    return { juce::roundToInt (m.getTimeStamp()), bytes };
}

// Copies the events out in the order of the sequence, so the result does not depend on the
// sequence staying alive.
std::vector<Event> eventsOf (const juce::MidiMessageSequence& sequence)
{
    std::vector<Event> events;
    for (const auto* holder : sequence)
        events.push_back (eventOf (holder->message));
    return events;
}

// What the track should become: every note moved by the transpose in force at its note-on, its
// note-off on the same pitch, notes that leave 0-127 gone with their note-offs, a channel's notes
// forgotten on controllers 120 and 123-127, key pressure on each pitch its key sounds at (or where a
// note-on would go), everything else as it was.
std::vector<Event> expectedTrack (const juce::MidiMessageSequence& input, const std::function<int (int)>& transposeAt)
{
    std::vector<Event> expected;
    // For each channel and key, the pitches its held notes sound at, oldest first, with -1 for a
    // note that was dropped. The map key is channel * 128 + note, which is unique as notes stay
    // below 128: channel 1, note 60 is 188.
    std::map<int, std::deque<int>> held;

    for (const auto* holder : input)
    {
        const auto& m = holder->message;
        auto e = eventOf (m);
        if (m.isNoteOn())
        {
            const auto pitch = m.getNoteNumber() + transposeAt (e.tick);
            const auto valid = pitch >= 0 && pitch <= 127;
            // A dropped note is queued too. Without the -1, its note-off would be paired with
            // another note held on the same key, or be taken for one that never had a note-on.
            held[m.getChannel() * 128 + m.getNoteNumber()].push_back (valid ? pitch : -1);
            if (! valid)
                continue;
            // Only byte 1, the key, changes. Status, velocity and tick stay as eventOf() gave
            // them.
            e.bytes[1] = (std::uint8_t) pitch;
        }
        else if (m.isNoteOff())
        {
            auto& queue = held[m.getChannel() * 128 + m.getNoteNumber()];
            // Two kinds of note-off vanish here: one with no note waiting for it, and one whose
            // note was dropped as out of range. The second must take its -1 off the queue so that
            // later note-offs pair correctly.
            if (queue.empty() || queue.front() < 0)
            {
                if (! queue.empty())
                    queue.pop_front();
                continue;
            }
            // First in, first out: if a key was struck at +12 and again at -5, its first note-off
            // ends the pitch from +12 and its second the one from -5. The transpose in force at
            // the note-off plays no part.
            e.bytes[1] = (std::uint8_t) queue.front();
            queue.pop_front();
        }
        else if (m.isAftertouch())
        {
            const auto& queue = held[m.getChannel() * 128 + m.getNoteNumber()];
            // The distinct pitches the key sounds at. Dropped notes are skipped, and two held
            // notes that share a pitch give one event. If all held notes were dropped the list
            // stays empty and the key pressure disappears.
            std::vector<int> pitches;
            for (const auto pitch : queue)
                if (pitch >= 0 && std::find (pitches.begin(), pitches.end(), pitch) == pitches.end())
                    pitches.push_back (pitch);
            // Applies only when nothing is held on the key: the pressure then moves by the
            // transpose in force now, and is dropped if that leaves 0 to 127. With 12 in force,
            // pressure on an unheld key 64 goes to 76.
            if (const auto pitch = m.getNoteNumber() + transposeAt (e.tick);
                queue.empty() && pitch >= 0 && pitch <= 127)
                pitches.push_back (pitch);

            // One input event can become several, all on the same tick and in the order their
            // notes were struck.
            for (const auto pitch : pitches)
            {
                e.bytes[1] = (std::uint8_t) pitch;
                expected.push_back (e);
            }
            continue;
        }
        else if (m.isController() &&
                 (m.getControllerNumber() == 120 || (m.getControllerNumber() >= 123 && m.getControllerNumber() <= 127)))
        {
            // Clears this channel's queues, so the note-offs that come later for those notes find
            // nothing and are dropped. The controller itself falls through and is kept.
            for (int note = 0; note < 128; ++note)
                held.erase (m.getChannel() * 128 + note);
        }
        expected.push_back (e);
    }

    return expected;
}

// Checks file type, time format, track count and then every track against expectedTrack(). The
// ASSERT on the track count only returns from this helper, which is enough to keep the loop from
// indexing a missing output track.
void expectTracksRendered (const fs::path& inputPath,
                           const fs::path& outputPath,
                           int expectedType,
                           const std::function<int (int)>& transposeAt)
{
    int inType = -1, outType = -1;
    const auto input = readMidi (inputPath, &inType);
    const auto output = readMidi (outputPath, &outType);

    EXPECT_EQ (outType, expectedType);
    // Also shows that the input really was written as the type the caller expects, not just that
    // both files agree.
    EXPECT_EQ (inType, outType);
    EXPECT_EQ (output.getTimeFormat(), input.getTimeFormat());
    ASSERT_EQ (output.getNumTracks(), input.getNumTracks());

    // Tracks are compared one by one, so an event that moved to another track fails even if the
    // whole set is right. The printed number counts from 1.
    for (int t = 0; t < input.getNumTracks(); ++t)
        EXPECT_EQ (eventsOf (*output.getTrack (t)), expectedTrack (*input.getTrack (t), transposeAt))
            << "track " << t + 1;
}

// A type 1 song: a conductor track with tempos and a time signature, and two tracks of notes on
// several channels with everything else a file carries between them.
Tracks song()
{
    // The notes are chosen so that every transpose used on this song drops something: 120 and 127
    // go at +12, while 0 goes at -2. The pressure at tick 1200 falls on key 64 after its release
    // at 480, so it takes the path for unheld keys. Key 72, held from 2000 to 4000, spans the
    // changes at 3.3 seconds and at bar 2 beat 3. The all notes off at 3500 finds nothing held on
    // channel 16, so it takes no later note-off with it.
    return {
        { name ("Conductor"),
          tempo (0, 120),
          at (0, juce::MidiMessage::timeSignatureMetaEvent (4, 4)),
          tempo (1920, 100),
          at (2880, juce::MidiMessage::textMetaEvent (6, "Bridge")),
          tempo (3840, 90) },
        { name ("Lead"),
          at (0, juce::MidiMessage::programChange (1, 5)),
          on (0, 1, 60),
          on (0, 1, 64),
          off (480, 1, 60),
          at (480, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 0)), // a velocity-0 note-off
          on (480, 1, 120, 90),                                         // leaves the top at +12
          on (500, 1, 2, 80),                                           // leaves the bottom below -2
          at (600, juce::MidiMessage::controllerEvent (1, 7, 99)),
          sysex (700, { 0x7e, 0x7f, 0x09, 0x01 }),
          off (960, 1, 120),
          off (960, 1, 2),
          at (1000, juce::MidiMessage::pitchWheel (1, 9000)),
          at (1100, juce::MidiMessage::channelPressureChange (1, 40)),
          at (1200, juce::MidiMessage::aftertouchChange (1, 64, 33)),
          on (1440, 1, 127, 127),
          on (1440, 1, 0, 1),
          off (1920, 1, 127, 0),
          off (1920, 1, 0),
          on (2000, 1, 72),
          off (4000, 1, 72) },
        { name ("Drums and bass"),
          on (0, 10, 36),
          off (120, 10, 36),
          on (1, 16, 40),
          at (2000, juce::MidiMessage::controllerEvent (16, 64, 127)),
          off (2500, 16, 40),
          at (2600, juce::MidiMessage::textMetaEvent (1, "fill")),
          on (3000, 10, 38),
          off (3001, 10, 38),
          at (3500, juce::MidiMessage::allNotesOff (16)),
          on (3840, 16, 43),
          off (4300, 16, 43) },
    };
}

Tracks mergedIntoOne (const Tracks& tracks)
{
    std::vector<juce::MidiMessage> all;
    for (const auto& track : tracks)
        all.insert (all.end(), track.begin(), track.end());
    // The sort has to be stable: events on the same tick keep the order of their tracks, so the
    // conductor's tempo at tick 0 stays ahead of the notes there.
    std::stable_sort (all.begin(), all.end(), [] (auto& a, auto& b) { return a.getTimeStamp() < b.getTimeStamp(); });
    return { all };
}

// A transpose that ignores the tick, for runs without a change.
std::function<int (int)> constant (int semitones)
{
    return [semitones] (int) { return semitones; };
}
} // namespace

//==============================================================================
TEST (Render, WritesEveryEventAtItsTickTransposedOrAsItWas)
{
    struct Case
    {
        int type;
        std::vector<std::string> options;
        int semitones;
    };

    // With no options the expected shift is 12, the tool's default. The last two cases also vary
    // the processing: blocks of 100 samples at 44100 Hz, and blocks of a single sample.
    const std::vector<Case> cases {
        { 1, {}, 12 },
        { 0, {}, 12 },
        { 1, { "--transpose", "-2" }, -2 },
        { 1, { "--transpose", "24" }, 24 },
        { 1, { "--transpose", "-24", "--sample-rate", "44100", "--block", "100" }, -24 },
        { 0, { "--transpose", "+7", "--block", "1" }, 7 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("type " + std::to_string (c.type) + ", " + std::to_string (c.semitones) + " semitones");
        const Folder folder;
        const auto in = folder / "in.mid", out = folder / "out.mid";
        writeBytes (in, midiFileBytes (c.type == 0 ? mergedIntoOne (song()) : song(), c.type));
        // Taken before the run, so the check at the end of the loop can show that the tool left
        // its input alone.
        const auto before = readBytes (in);

        auto args = std::vector<std::string> { in.string(), out.string() };
        args.insert (args.end(), c.options.begin(), c.options.end());
        const auto run = runTool (args);

        // An ASSERT, as there is no point in parsing an output file after a failed run. Its
        // message shows what the tool said on stderr.
        ASSERT_EQ (run.status, 0) << run.err;
        EXPECT_EQ (run.err, "");
        expectTracksRendered (in, out, c.type, constant (c.semitones));
        EXPECT_EQ (readBytes (in), before);
    }
}

// Runs with default options, so the counts follow from a shift of 12. Meta events are not counted,
// which is why the conductor track, made of nothing else, shows 0 events.
TEST (Render, SummarisesEachTrack)
{
    const Folder folder;
    writeBytes (folder / "in.mid", midiFileBytes (song(), 1));

    const auto run = runTool ({ (folder / "in.mid").string(), (folder / "out.mid").string() });

    ASSERT_EQ (run.status, 0) << run.err;
    EXPECT_NE (run.out.find ("Transpose +12"), std::string::npos) << run.out;
    EXPECT_NE (run.out.find ("track 1 \"Conductor\": 0 events in, 0 out, 0 notes dropped"), std::string::npos)
        << run.out;
    // 20 events, the note at 120 and the note at 127 gone with their note-offs.
    EXPECT_NE (run.out.find ("track 2 \"Lead\": 20 events in, 16 out, 2 notes dropped as out of range"),
               std::string::npos)
        << run.out;
    // Four notes make eight events and two controllers bring them to 10. The track name and the
    // text "fill" are meta events and left out of the count.
    EXPECT_NE (run.out.find ("track 3 \"Drums and bass\": 10 events in, 10 out, 0 notes dropped"), std::string::npos)
        << run.out;
}

TEST (Render, NotesHeldAcrossAChangeEndOnTheirOwnPitch)
{
    struct Case
    {
        // The tempos and time signature that the change times are measured against. They are
        // written as a track of their own, ahead of the notes.
        std::vector<juce::MidiMessage> conductor;
        std::vector<std::string> changes;
        std::vector<std::pair<int, int>> fromTick; // (tick, semitones), in order
    };

    // In 3/4 a bar is 1440 ticks, so bar 2 starts at 1440. Beat 2.5 of bar 2 lies 1.5 beats
    // further, 720 ticks, which gives the 2160 in the cases below. The last case gives its changes
    // out of time order on the command line, while fromTick lists them in order.
    const auto threeFour = at (0, juce::MidiMessage::timeSignatureMetaEvent (3, 4));
    const std::vector<Case> cases {
        // At 120 bpm a bar of 4/4 lasts 2 s: 2 s and bar 2 are both tick 1920.
        { { tempo (0, 120) }, { "2=-5" }, { { 0, 12 }, { 1920, -5 } } },
        { { tempo (0, 120) }, { "2:1=-5" }, { { 0, 12 }, { 1920, -5 } } },
        { { tempo (0, 120), threeFour }, { "2:1=-5" }, { { 0, 12 }, { 1440, -5 } } },
        { { tempo (0, 120), threeFour }, { "2:2.5=3" }, { { 0, 12 }, { 2160, 3 } } },
        // After a tempo change: 2 s at 120 bpm, then 0.75 s at 60 bpm is 360 ticks more.
        { { tempo (0, 120), tempo (1920, 60) }, { "2.75=0", "1:3=24" }, { { 0, 12 }, { 960, 24 }, { 2280, 0 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.changes.front());
        const Folder folder;
        const auto in = folder / "in.mid", out = folder / "out.mid";

        std::vector<juce::MidiMessage> notes { name ("Notes") };
        // Short notes of 90 ticks, one every 120, on keys 60 to 71 in turn. Even at +24 the
        // highest reaches 95, so none is dropped. The change ticks are multiples of 120, so a note
        // also starts right on each of them and must already take the new value.
        for (int tick = 0; tick < 4000; tick += 120)
        {
            notes.push_back (on (tick, 1 + tick % 3, 60 + tick / 120 % 12));
            notes.push_back (off (tick + 90, 1 + tick % 3, 60 + tick / 120 % 12));
        }
        // Held from the start past every change, and one that starts on the change tick.
        notes.push_back (on (0, 4, 48));
        // Channel 4 lies outside the channels of the loop above, whose expression is at most 3, so
        // the long notes pair only with one another.
        notes.push_back (off (3900, 4, 48));
        notes.push_back (on (c.fromTick.back().first, 4, 50));
        notes.push_back (off (c.fromTick.back().first + 1000, 4, 50));
        // Key 48 struck again after the last change sounds at two pitches, and its key pressure
        // reaches both.
        notes.push_back (on (c.fromTick.back().first + 10, 4, 48));
        // In the first case key 48 sounds at 60 from the start and at 43 from tick 1930, so this
        // one event must come out twice, on 60 and then on 43.
        notes.push_back (at (c.fromTick.back().first + 20, juce::MidiMessage::aftertouchChange (4, 48, 70)));
        // The second note-off for key 48. The one at 3900 ends the older note, at 60 in the first
        // case, and this one ends the newer, at 43.
        notes.push_back (off (3950, 4, 48));
        writeBytes (in, midiFileBytes ({ c.conductor, notes }, 1));

        std::vector<std::string> args { in.string(), out.string(), "--block", "256" };
        for (const auto& change : c.changes)
            args.insert (args.end(), { "--change", change });
        const auto run = runTool (args);
        ASSERT_EQ (run.status, 0) << run.err;

        expectTracksRendered (in,
                              out,
                              1,
                              [&] (int tick)
                              {
                                  // The last entry whose tick has been reached wins, which relies
                                  // on fromTick being in ascending order. In the last case tick
                                  // 2000 passes 0 and 960 but not 2280 and gives 24. An event on
                                  // the change tick itself gets the new value.
                                  int semitones = 0;
                                  for (const auto& [from, value] : c.fromTick)
                                      if (tick >= from)
                                          semitones = value;
                                  return semitones;
                              });
    }
}

TEST (Render, GivesTheSameFileWhateverTheBlockSizeAndSampleRate)
{
    const Folder folder;
    writeBytes (folder / "in.mid", midiFileBytes (song(), 1));

    // Holds the bytes of the first run, against which the later ones are compared in full. That
    // first run fixes no absolute truth: other tests check that the content is right.
    std::optional<Bytes> first;
    for (const auto& [rate, block] : std::vector<std::pair<std::string, std::string>> {
             { "48000", "512" }, { "48000", "3" }, { "44100", "4096" }, { "96000", "777" } })
    {
        // Each combination writes to a file of its own, so a run that wrote nothing cannot pass on
        // the file of an earlier one.
        const auto out = folder / ("out-" + rate + "-" + block + ".mid");
        const auto run = runTool ({ (folder / "in.mid").string(),
                                    out.string(),
                                    "--sample-rate",
                                    rate,
                                    "--block",
                                    block,
                                    "--change",
                                    "2:3=-3" });
        ASSERT_EQ (run.status, 0) << run.err;
        if (! first)
            first = readBytes (out);
        EXPECT_EQ (readBytes (out), *first) << rate << " Hz, blocks of " << block;
    }
}

// The host layer given each track's events at the sample positions that the framework's own tick
// conversion gives them, in one block up to the change and one after: the tool must give the same.
TEST (Render, AgreesWithTheHostLayerFedTheSameEventsDirectly)
{
    constexpr double rate = 48000.0;
    // Has to match the 3.3 in the tool's --change option below. At 48000 Hz it is sample 158400.
    // In this song it falls at tick 2960: 2 seconds to tick 1920, then 1.3 seconds at 100 bpm,
    // 1040 ticks more.
    constexpr double changeSeconds = 3.3;
    const Folder folder;
    const auto in = folder / "in.mid", out = folder / "out.mid";
    writeBytes (in, midiFileBytes (song(), 1));

    const auto run = runTool ({ in.string(), out.string(), "--transpose", "5", "--change", "3.3=-9" });
    ASSERT_EQ (run.status, 0) << run.err;

    auto input = readMidi (in), output = readMidi (out);
    // Replaces tick stamps by seconds, using the tempo events the file itself holds. Both files
    // must be converted before sampleOf() is used, as it multiplies the stamp by the rate.
    input.convertTimestampTicksToSeconds();
    output.convertTimestampTicksToSeconds();
    // Rounds to the nearest sample. At 120 bpm and 480 ticks per quarter a tick lasts 50 samples,
    // so events on different ticks do not fall together here.
    const auto sampleOf = [] (const juce::MidiMessage& m) { return std::llround (m.getTimeStamp() * rate); };

    std::string error;
    // Loaded once and kept for the whole loop, while each track gets a plug-in instance of its
    // own, so notes held in one track cannot affect another. Being declared outside the loop, it
    // is destroyed after all of them.
    const auto module = veyrant::host::Module::load (veyrant::host::defaultBundlePath(), error);
    ASSERT_NE (module, nullptr) << error;

    for (int t = 0; t < input.getNumTracks(); ++t)
    {
        std::vector<veyrant::host::MidiEvent> events;
        // Meta events are not given to the plug-in, while SysEx is. Going through eventOf() turns
        // velocity-0 note-ons into note-offs first.
        for (const auto* holder : *input.getTrack (t))
            if (! holder->message.isMetaEvent())
                events.push_back ({ (int) sampleOf (holder->message), eventOf (holder->message).bytes });

        const auto changeSample = (int) std::llround (changeSeconds * rate);
        // One sample past the change or the last event, whichever is later, so the second block
        // has at least one sample even for a track without events. Neither block is longer than
        // this, the size given to start().
        const auto end = events.empty() ? changeSample + 1 : std::max (changeSample, events.back().sampleOffset) + 1;

        const auto plugin = veyrant::host::Plugin::create (*module, error);
        ASSERT_NE (plugin, nullptr) << error;
        ASSERT_TRUE (plugin->start (rate, end));

        std::vector<veyrant::host::MidiEvent> first, second;
        for (auto e : events)
        {
            // The comparison is strict: an event exactly on the change belongs to the second block
            // and is transposed by the new value.
            if (e.sampleOffset < changeSample)
                first.push_back (e);
            else
            {
                // Offsets count from the start of their block, so sample 160000 becomes 1600 in
                // the second one. The loop takes events by value to allow this.
                e.sampleOffset -= changeSample;
                second.push_back (e);
            }
        }

        using veyrant::host::Plugin;
        // Both blocks must go through the same instance in this order, since the second one ends
        // notes that were struck in the first. The transposes of 5 and -9 mirror the options given
        // to the tool.
        auto expected =
            plugin->process (changeSample, first, { { Plugin::transposeId, 0, Plugin::normalisedTranspose (5) } });
        for (auto e : plugin->process (
                 end - changeSample, second, { { Plugin::transposeId, 0, Plugin::normalisedTranspose (-9) } }))
        {
            // Back to positions from the start of the song, as the tool's output is measured.
            e.sampleOffset += changeSample;
            expected.push_back (e);
        }

        std::vector<veyrant::host::MidiEvent> actual;
        for (const auto* holder : *output.getTrack (t))
        {
            const auto& m = holder->message;
            // The bytes are taken as stored and not through eventOf(), so a velocity-0 note-on
            // left in the output would count as a difference.
            if (! m.isMetaEvent())
                actual.push_back ({ (int) sampleOf (m), Bytes (m.getRawData(), m.getRawData() + m.getRawDataSize()) });
        }

        EXPECT_EQ (actual, expected) << "track " << t + 1;
        // Keeps the comparison from passing on two empty lists. Track 1 is exempt, as the
        // conductor holds only meta events.
        EXPECT_FALSE (expected.empty() && t > 0);
    }
}

// The input comes from the tool's own --make-demo, so this also covers a demo file being readable
// as input by the same program.
TEST (Render, MakesADemoThatShowsEveryCase)
{
    const Folder folder;
    const auto demo = folder / "demo.mid", out = folder / "out.mid", picture = folder / "roll.png";

    const auto made = runTool ({ "--make-demo", demo.string() });
    ASSERT_EQ (made.status, 0) << made.err;

    const auto run = runTool ({ demo.string(), out.string(), "--change", "3:1=-5", "--piano-roll", picture.string() });
    ASSERT_EQ (run.status, 0) << run.err;
    EXPECT_NE (run.out.find ("notes dropped"), std::string::npos);

    // Bar 3 at 120 bpm in 4/4 is tick 3840.
    expectTracksRendered (demo, out, 1, [] (int tick) { return tick < 3840 ? 12 : -5; });

    // The events are copied out within this line, which matters as the MidiFile read here is a
    // temporary that is gone after it.
    const auto melody = eventsOf (*readMidi (demo).getTrack (1));
    const auto notesAbove115 = std::count_if (
        melody.begin(), melody.end(), [] (const Event& e) { return (e.bytes[0] & 0xf0) == 0x90 && e.bytes[1] >= 116; });
    // Keys from 116 up leave the range at +12, as 116 + 12 is 128. Velocity-0 note-ons are not
    // counted, since eventOf() has turned them into note-offs.
    EXPECT_GE (notesAbove115, 2);

    const auto image = juce::ImageFileFormat::loadFrom (juce::File (picture.string()));
    // An ASSERT, since the size of an invalid image says nothing. The bounds below are minimums,
    // so the picture may grow without breaking the test.
    ASSERT_TRUE (image.isValid());
    EXPECT_GT (image.getWidth(), 600);
    EXPECT_GT (image.getHeight(), 400);
}

TEST (Render, PrintsUsageOnHelp)
{
    // Help is a successful run: status 0 and the text on stdout, where a bad option gives status 2
    // and a line on stderr.
    const auto run = runTool ({ "--help" });
    EXPECT_EQ (run.status, 0);
    EXPECT_NE (run.out.find ("usage: veyrant-render IN.mid OUT.mid"), std::string::npos);
    EXPECT_NE (run.out.find ("--change TIME=N"), std::string::npos);
    EXPECT_NE (run.out.find ("velocity-0 note-on comes back as the note-off (8n)"), std::string::npos);
}

//==============================================================================
namespace
{
// The processor name as the system reports it, such as x86_64. A VST 3 bundle on Linux keeps its
// module in Contents/x86_64-linux, so the fixture has to be built with the name of the machine it
// runs on.
std::string machineName()
{
    utsname u {};
    uname (&u);
    return u.machine;
}

Bytes validFile()
{
    return midiFileBytes (song(), 1);
}

// Works on its own copy, so the shared valid file stays intact for the other cases. The index must
// lie within the bytes.
Bytes withByte (Bytes bytes, size_t index, std::uint8_t value)
{
    bytes[index] = value;
    return bytes;
}

size_t secondTrackChunk (const Bytes& bytes)
{
    // The header chunk takes 14 bytes: a tag of 4, a length of 4 and a body of 6. The first
    // track's tag therefore starts at 14 and its length, high byte first, at 18. If that length is
    // 40, the second track starts at 14 + 8 + 40 = 62.
    const size_t first = 14;
    const auto length =
        (size_t) ((bytes[first + 4] << 24) | (bytes[first + 5] << 16) | (bytes[first + 6] << 8) | bytes[first + 7]);
    return first + 8 + length;
}
} // namespace

TEST (Render, RefusesBadInputWithOneLineAndNoOutput)
{
    struct Case
    {
        std::string what;
        std::optional<Bytes> input; // none: no input file at all
        std::vector<std::string> options;
        // The cases expect 1 for trouble with a file, folder or bundle, and 2 for a command line
        // that cannot be obeyed, which includes output paths that clash with the input or with
        // each other.
        int status;
        std::string message;
        std::string named; // which file the message names: in, out, plugin or an option
    };

    const auto valid = validFile();
    const auto second = secondTrackChunk (valid);
    // Built through the framework because the rest of the file is well formed: only the rate is
    // wrong, as 23 is not one of the SMPTE rates 24, 25, 29 and 30.
    const auto smpte = [&]
    {
        juce::MidiFile file;
        file.setSmpteTimeFormat (23, 40);
        juce::MidiMessageSequence s;
        s.addEvent (on (0, 1, 60));
        file.addTrack (s);
        juce::MemoryOutputStream stream;
        file.writeTo (stream, 1);
        const auto* d = static_cast<const std::uint8_t*> (stream.getData());
        return Bytes (d, d + stream.getDataSize());
    }();
    // A track whose meta event claims more bytes than its chunk holds.
    const Bytes overrun { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0,    0,    1,    1,   0xe0,
                          'M', 'T', 'r', 'k', 0, 0, 0, 6, 0, 0xff, 0x01, 0x40, 'a', 'b' };
    const std::string text = "this is not a MIDI file, it is text\n";

    // In the options, @in and @folder stand for this case's paths, and an entry starting with
    // @out= replaces the output path and is not passed on. The file cut inside a track keeps the
    // second track's 8 header bytes and 12 bytes of body, while the one with missing tracks ends
    // exactly where the second begins. Setting byte 18 to 0x7f makes the first track claim over
    // two billion bytes.
    const std::vector<Case> cases {
        { "missing input", std::nullopt, {}, 1, "cannot read", "in" },
        { "empty input", Bytes {}, {}, 1, "empty file", "in" },
        { "not MIDI", Bytes (text.begin(), text.end()), {}, 1, "not a Standard MIDI File", "in" },
        { "truncated header", Bytes (valid.begin(), valid.begin() + 10), {}, 1, "truncated header", "in" },
        { "cut inside a track",
          Bytes (valid.begin(), valid.begin() + (long) second + 20),
          {},
          1,
          "goes beyond the end",
          "in" },
        { "missing tracks",
          Bytes (valid.begin(), valid.begin() + (long) second),
          {},
          1,
          "truncated: 1 of 3 tracks",
          "in" },
        { "chunk length beyond the file", withByte (valid, 18, 0x7f), {}, 1, "chunk length", "in" },
        { "event beyond its chunk", overrun, {}, 1, "runs past its chunk", "in" },
        { "SMPTE division at 23 fps", smpte, {}, 1, "SMPTE time division of 23 frames per second", "in" },
        { "transpose too high",
          valid,
          { "--transpose", "25" },
          2,
          "--transpose must be a whole number from -24 to 24",
          "25" },
        { "transpose too low", valid, { "--transpose", "-25" }, 2, "--transpose", "-25" },
        { "transpose not a number", valid, { "--transpose", "up" }, 2, "--transpose", "up" },
        { "change out of range", valid, { "--change", "2=30" }, 2, "--change", "30" },
        { "change without a value", valid, { "--change", "2" }, 2, "--change", "2" },
        { "change at bar 0", valid, { "--change", "0:1=3" }, 2, "bar of --change", "0" },
        { "change at infinity", valid, { "--change", "inf=-5" }, 2, "time of --change must be a finite", "inf" },
        { "change at no number", valid, { "--change", "nan=-5" }, 2, "time of --change must be a finite", "nan" },
        { "change at a huge time", valid, { "--change", "1e300=-5" }, 2, "after the end of", "1e300" },
        { "change at a huge beat", valid, { "--change", "1:1e300=-5" }, 2, "after the end of", "1:1e300" },
        { "change at an infinite beat", valid, { "--change", "1:inf=-5" }, 2, "beat of --change", "inf" },
        { "change after the end", valid, { "--change", "40:1=-5" }, 2, "after the end of", "in" },
        { "unknown option", valid, { "--frobnicate" }, 2, "unknown option", "--frobnicate" },
        { "option without its value", valid, { "--block" }, 2, "needs a value", "--block" },
        { "plug-in is a plain file", valid, { "--plugin", "@in" }, 1, "not a VST 3 bundle", "plugin" },
        { "plug-in is a plain folder", valid, { "--plugin", "@folder" }, 1, "not a VST 3 bundle", "plugin" },
        { "plug-in missing", valid, { "--plugin", "@folder/Nothing.vst3" }, 1, "no such VST 3 bundle", "plugin" },
        { "bundle without a module",
          valid,
          { "--plugin", "@folder/Hollow.vst3" },
          1,
          "not a loadable VST 3 bundle",
          "plugin" },
        { "bundle without the class",
          valid,
          { "--plugin", "@folder/Empty.vst3" },
          1,
          "no audio module class named \"Veyrant\"",
          "plugin" },
        { "output folder missing", valid, { "@out=@folder/nowhere/out.mid" }, 1, "cannot write there", "out" },
        { "output is a folder", valid, { "@out=@folder/taken" }, 1, "cannot write", "out" },
        { "picture folder missing",
          valid,
          { "--piano-roll", "@folder/nowhere/roll.png" },
          1,
          "cannot write there",
          "nowhere/roll.png" },
        { "output is the input", valid, { "@out=@in" }, 2, "is the input file", "in" },
        { "picture is the input", valid, { "--piano-roll", "@in" }, 2, "is the input file", "in" },
        { "picture links to the input",
          valid,
          { "--piano-roll", "@folder/in-link.png" },
          2,
          "is the input file",
          "in-link.png" },
        { "picture is a hard link to the input",
          valid,
          { "--piano-roll", "@folder/in-hard.png" },
          2,
          "is the input file",
          "in-hard.png" },
        { "picture is the output",
          valid,
          { "@out=@folder/same.mid", "--piano-roll", "@folder/./same.mid" },
          2,
          "is the output file",
          "same.mid" },
        { "picture is a hard link to the output",
          valid,
          { "@out=@folder/old.mid", "--piano-roll", "@folder/old-hard.png" },
          2,
          "is the output file",
          "old-hard.png" },
        { "picture is a folder", valid, { "--piano-roll", "@folder/taken" }, 1, "is a folder", "taken" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const Folder folder;
        const auto in = (folder / "in.mid").string();
        // Not const, as an @out= entry may put another path here.
        auto out = (folder / "out.mid").string();
        if (c.input)
            writeBytes (in, *c.input);

        // One bundle has the outer folders but no module in them. The other, Empty.vst3, gets a
        // real module in the right place, so loading goes further and fails for want of the class.
        fs::create_directories (folder / "Hollow.vst3/Contents");
        fs::create_directories (folder / "taken");
        const auto empty = folder / "Empty.vst3/Contents" / (machineName() + "-linux");
        fs::create_directories (empty);
        fs::copy_file (VEYRANT_EMPTY_MODULE, empty / "Empty.so");
        // An output that exists before the run. Its hard link is the same file under an unrelated
        // name, so comparing path strings cannot reveal the clash.
        writeBytes (folder / "old.mid", valid);
        fs::create_hard_link (folder / "old.mid", folder / "old-hard.png");
        // Without an input there is nothing to link to, and creating the hard link would throw.
        if (c.input)
        {
            fs::create_symlink (in, folder / "in-link.png");
            fs::create_hard_link (in, folder / "in-hard.png");
        }

        std::vector<std::string> options;
        std::string plugin;
        for (auto option : c.options)
        {
            // Replaces the first occurrence of each token. "@out=@folder/same.mid" turns into
            // "@out=" and the full path, which is why the @out= test comes after this loop.
            for (const auto& [token, value] : std::vector<std::pair<std::string, std::string>> {
                     { "@folder", folder.path.string() }, { "@in", in } })
                if (const auto p = option.find (token); p != std::string::npos)
                    option.replace (p, token.size(), value);
            if (option.starts_with ("@out="))
                out = option.substr (5);
            else
                options.push_back (option);
            // Remembers the expanded value that follows --plugin, so the message can be checked
            // for the path of the bundle.
            if (options.size() >= 2 && options[options.size() - 2] == "--plugin")
                plugin = option;
        }

        // Has to come after all the fixtures and before the run, or the fixtures themselves would
        // count as files left behind.
        const auto namesBefore = folder.names();
        std::vector<std::string> args { in, out };
        args.insert (args.end(), options.begin(), options.end());
        const auto run = runTool (args);

        EXPECT_EQ (run.status, c.status) << run.err;
        EXPECT_EQ (run.out, "");
        // Must stop the case here if stderr is empty, as size() - 1 below would then wrap round to
        // the largest value.
        ASSERT_FALSE (run.err.empty());
        // The first line break is also the last character, so the message is exactly one complete
        // line.
        EXPECT_EQ (run.err.find ('\n'), run.err.size() - 1) << run.err;
        EXPECT_TRUE (run.err.starts_with ("veyrant-render: ")) << run.err;
        EXPECT_NE (run.err.find (c.message), std::string::npos) << run.err;

        // The words in, out and plugin stand for paths of this case. Anything else, such as "25"
        // or "nowhere/roll.png", is looked for as written.
        const auto named = c.named == "in" ? in : c.named == "out" ? out : c.named == "plugin" ? plugin : c.named;
        EXPECT_NE (run.err.find (named), std::string::npos) << run.err;

        // Nothing written, not even a temporary file, and the input as it was.
        EXPECT_EQ (folder.names(), namesBefore);
        // The case without an input has nothing to compare, and the listing above already shows
        // that no input was created.
        if (c.input)
        {
            EXPECT_EQ (readBytes (in), *c.input);
        }
    }
}

//==============================================================================
// Files written and read here byte for byte, with the order of events within a tick exactly as
// stored: the framework's MidiFile puts note-offs first within a tick, which would hide a fault.
namespace
{
// An event as stored: a channel message, F0 and the bytes after the length, or FF, the type and
// the bytes after the length.
struct Raw
{
    // Counted from the start of the track, not from the event before. trackChunk() and rawTracks()
    // convert to and from the differences that the file stores.
    std::int64_t tick;
    Bytes bytes;

    bool operator== (const Raw&) const = default;
};

// Shows at most four bytes and then the total, so a failed comparison of a SysEx of 65,535 bytes
// stays readable.
std::ostream& operator<< (std::ostream& os, const Raw& e)
{
    os << "@" << e.tick << ":";
    for (size_t i = 0; i < std::min<size_t> (e.bytes.size(), 4); ++i)
        os << " " << std::hex << (int) e.bytes[i] << std::dec;
    if (e.bytes.size() > 4)
        os << " ... (" << e.bytes.size() << " bytes)";
    return os;
}

using RawTrack = std::vector<Raw>;

// Writes the lowest n bytes of v, highest first: 480 in two bytes is 01 e0. Bits above those n
// bytes are lost.
void putBigEndian (Bytes& out, std::uint32_t v, int n)
{
    for (int i = n; --i >= 0;)
        out.push_back ((std::uint8_t) (v >> (8 * i)));
}

// Seven bits a byte, highest group first, with the top bit set on all but the last. For 480 the
// low group is 60 and the rest is 3, so the reversed bytes 60 83 go out as 83 60. Zero still gives
// one byte, 00.
void putVariableLength (Bytes& out, std::uint64_t v)
{
    Bytes reversed { (std::uint8_t) (v & 0x7f) };
    while ((v >>= 7) != 0)
        reversed.push_back ((std::uint8_t) (0x80 | (v & 0x7f)));
    out.insert (out.end(), reversed.rbegin(), reversed.rend());
}

// The tag must have four characters for the layout to hold. The length counts the body alone,
// without the 8 bytes in front.
Bytes chunk (const std::string& tag, const Bytes& body)
{
    Bytes out (tag.begin(), tag.end());
    putBigEndian (out, (std::uint32_t) body.size(), 4);
    out.insert (out.end(), body.begin(), body.end());
    return out;
}

// Events must come in tick order, since each one stores its distance from the last and a negative
// distance would be cast to a huge one. Every event gets its full status byte, and the end of
// track is added here, so callers leave it out.
Bytes trackChunk (const RawTrack& events)
{
    Bytes body;
    std::int64_t last = 0;
    for (const auto& e : events)
    {
        putVariableLength (body, (std::uint64_t) (e.tick - last));
        last = e.tick;
        // How many bytes stand before the length that the file needs and Raw leaves out: status
        // and type for a meta event, F0 for SysEx, none for a channel message, which has no
        // length. The marker ff 06 42 is written as ff 06 01 42.
        const auto skip = e.bytes[0] == 0xff ? 2u : e.bytes[0] == 0xf0 ? 1u : 0u;
        body.insert (body.end(), e.bytes.begin(), e.bytes.begin() + skip);
        // The length of a SysEx counts its closing F7 but not the F0: f0 01 f7 is written as f0 02
        // 01 f7.
        if (skip != 0)
            putVariableLength (body, e.bytes.size() - skip);
        body.insert (body.end(), e.bytes.begin() + skip, e.bytes.end());
    }
    body.insert (body.end(), { 0x00, 0xff, 0x2f, 0x00 });
    return chunk ("MTrk", body);
}

// A type 1 file, or type 0 with one track; `division` as stored in the header.
Bytes rawFile (const std::vector<RawTrack>& tracks, std::uint16_t division = 480)
{
    Bytes header;
    putBigEndian (header, tracks.size() == 1 ? 0 : 1, 2);
    putBigEndian (header, (std::uint32_t) tracks.size(), 2);
    putBigEndian (header, division, 2);
    auto out = chunk ("MThd", header);
    for (const auto& t : tracks)
    {
        const auto c = trackChunk (t);
        out.insert (out.end(), c.begin(), c.end());
    }
    return out;
}

// The chunks of a file by tag, in order, with their bodies.
std::vector<std::pair<std::string, Bytes>> chunksOf (const Bytes& file)
{
    std::vector<std::pair<std::string, Bytes>> chunks;
    // A chunk needs 8 bytes for tag and length, so up to 7 stray bytes at the end are ignored and
    // do not appear as a chunk.
    for (size_t pos = 0; pos + 8 <= file.size();)
    {
        const auto length =
            (size_t) ((file[pos + 4] << 24) | (file[pos + 5] << 16) | (file[pos + 6] << 8) | file[pos + 7]);
        // Cut to the file's size, so a chunk that claims too much gives a shorter body instead of
        // a read past the end. As end is at least pos + 8, the loop always moves on.
        const auto end = std::min (file.size(), pos + 8 + length);
        chunks.emplace_back (std::string (file.begin() + (long) pos, file.begin() + (long) pos + 4),
                             Bytes (file.begin() + (long) pos + 8, file.begin() + (long) end));
        pos = end;
    }
    return chunks;
}

// The events of each track as stored, end of track left out; the tool writes no running status.
std::vector<RawTrack> rawTracks (const Bytes& file)
{
    std::vector<RawTrack> tracks;
    for (const auto& chunk : chunksOf (file))
    {
        // Named without a structured binding: a lambda below reads the body, and clang 14 cannot
        // capture one.
        const auto& tag = chunk.first;
        const auto& body = chunk.second;
        if (tag != "MTrk")
            continue;
        RawTrack track;
        std::int64_t tick = 0;
        size_t p = 0;
        // Reads from p and moves it past the number, for delta times and lengths alike: 83 60
        // gives 3 * 128 + 96 = 480. It stops at the end of the body even if the last byte asks for
        // more.
        const auto variableLength = [&]
        {
            std::uint64_t v = 0;
            while (p < body.size())
            {
                const auto b = body[p++];
                v = (v << 7) | (b & 0x7f);
                if ((b & 0x80) == 0)
                    break;
            }
            return v;
        };
        while (p < body.size())
        {
            // Stored times are distances, so they are added up into the tick since the start of
            // the track.
            tick += (std::int64_t) variableLength();
            const auto status = body[p];
            Bytes bytes;
            if (status == 0xff || status == 0xf0)
            {
                const auto skip = status == 0xff ? 2u : 1u;
                // Takes the status, and the type for a meta event, then skips over the length and
                // appends the data. The result has the form of Raw, so events read back compare
                // directly with those given to rawFile().
                bytes.assign (body.begin() + (long) p, body.begin() + (long) (p + skip));
                p += skip;
                const auto length = variableLength();
                bytes.insert (bytes.end(), body.begin() + (long) p, body.begin() + (long) (p + length));
                p += length;
            }
            else
            {
                // Program change (c0) and channel pressure (d0) carry one data byte, the other
                // channel messages two. This works only because each event starts with its own
                // status byte.
                const auto size = (status & 0xf0) == 0xc0 || (status & 0xf0) == 0xd0 ? 2u : 3u;
                bytes.assign (body.begin() + (long) p, body.begin() + (long) (p + size));
                p += size;
            }
            // The end of track ends the list and is not part of it, just as trackChunk() adds it
            // without being asked.
            if (bytes.size() >= 2 && bytes[0] == 0xff && bytes[1] == 0x2f)
                break;
            track.push_back ({ tick, bytes });
        }
        tracks.push_back (track);
    }
    return tracks;
}

// Channels count from 0 here, as in the status byte, so channel 2 gives 92. The on() and off()
// helpers above count from 1.
Raw rawOn (std::int64_t tick, int key, int channel = 0, int velocity = 100)
{
    return { tick, { (std::uint8_t) (0x90 | channel), (std::uint8_t) key, (std::uint8_t) velocity } };
}

Raw rawOff (std::int64_t tick, int key, int channel = 0)
{
    return { tick, { (std::uint8_t) (0x80 | channel), (std::uint8_t) key, 64 } };
}

Raw rawTempo (std::int64_t tick, double bpm)
{
    const auto micros = (std::uint32_t) std::lround (60.0e6 / bpm);
    return { tick,
             { 0xff, 0x51, 0x03, (std::uint8_t) (micros >> 16), (std::uint8_t) (micros >> 8), (std::uint8_t) micros } };
}

// Holds no length, in the form that Raw prescribes. trackChunk() puts it in when writing.
Raw rawMarker (std::int64_t tick, const std::string& text)
{
    Bytes bytes { 0xff, 0x06 };
    bytes.insert (bytes.end(), text.begin(), text.end());
    return { tick, bytes };
}

// A SysEx message of `size` bytes, F0 and F7 included, its body counting up.
Raw rawSysEx (std::int64_t tick, size_t size)
{
    Bytes bytes (size, 0);
    bytes.front() = 0xf0;
    for (size_t i = 1; i + 1 < size; ++i)
        bytes[i] = (std::uint8_t) (i % 128);
    bytes.back() = 0xf7;
    return { tick, bytes };
}

// The input, its notes transposed by `semitones` and their note-offs moved with them: for files
// whose notes all stay in range and never overlap on a key.
RawTrack shifted (RawTrack track, int semitones)
{
    // Picks out note-offs and note-ons by status. Controllers and pitch wheel also have three
    // bytes but another high half, and so does a three-byte SysEx, so all of these stay as they
    // are. Key pressure is not moved either.
    for (auto& e : track)
        if (e.bytes.size() == 3 && ((e.bytes[0] & 0xf0) == 0x80 || (e.bytes[0] & 0xf0) == 0x90))
            e.bytes[1] = (std::uint8_t) (e.bytes[1] + semitones);
    return track;
}
} // namespace

TEST (Render, CarriesSysExUpToWhatTheFrameworkHoldsAndRefusesLonger)
{
    struct Case
    {
        size_t size;
        bool carried;
    };

    // Steps through the sizes one by one on both sides of the limit, the last carried size being
    // 65535, and adds one far above it.
    const std::vector<Case> cases {
        { 65529, true }, { 65530, true }, { 65531, true },  { 65532, true },        { 65533, true },
        { 65534, true }, { 65535, true }, { 65536, false }, { 1024 * 1024, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.size) + " bytes");
        const Folder folder;
        const auto in = folder / "in.mid", out = folder / "out.mid";
        // A note is held around both messages and the short SysEx comes first, so the refusal has
        // to name tick 480, where the long one stands, and not the first SysEx it meets.
        const RawTrack track { rawOn (0, 60), rawSysEx (240, 3), rawSysEx (480, c.size), rawOff (960, 60) };
        writeBytes (in, rawFile ({ { rawTempo (0, 120) }, track }));
        const auto namesBefore = folder.names();

        const auto run = runTool ({ in.string(), out.string() });

        if (c.carried)
        {
            ASSERT_EQ (run.status, 0) << run.err;
            // Index 1 is the second track, as the first holds only the tempo. The SysEx must come
            // back byte for byte while the note moves by the default 12.
            EXPECT_EQ (rawTracks (readBytes (out))[1], shifted (track, 12));
            continue;
        }

        EXPECT_EQ (run.status, 1);
        for (const auto& named : { in.string(),
                                   std::string ("track 2"),
                                   std::string ("tick 480"),
                                   std::string ("0.500 s"),
                                   std::to_string (c.size) + " bytes" })
            EXPECT_NE (run.err.find (named), std::string::npos) << run.err;
        // A refusal must happen without leaving an output or a temporary file, even though the
        // rest of the input could have been rendered.
        EXPECT_EQ (folder.names(), namesBefore);
    }
}

TEST (Render, NeverLosesEventsToWhatOneCallCanReturn)
{
    struct Case
    {
        std::string what;
        RawTrack track;
        std::vector<std::string> blockSizes;
    };

    // 1,500 notes on distinct keys and channels struck and released on one tick.
    RawTrack oneTick;
    // Key i % 100 on channel i / 100: note 1,499 is key 99 on channel 14, so no pair of key and
    // channel comes twice. The note-offs below follow in the same order.
    for (int i = 0; i < 1500; ++i)
        oneTick.push_back (rawOn (480, i % 100, i / 100));
    for (int i = 0; i < 1500; ++i)
        oneTick.push_back (rawOff (480, i % 100, i / 100));

    // A legato line of 1,500 notes a tick apart: 3,000 events in 1.56 s.
    RawTrack legato;
    for (int i = 0; i < 1500; ++i)
    {
        legato.push_back (rawOn (i, 40 + i % 48));
        legato.push_back (rawOff (i + 1, 40 + i % 48));
    }
    // Stable, so that on a shared tick the note-off of the last note stays ahead of the next
    // note-on, as they were added. A key comes back only after 48 ticks, long after its release.
    std::stable_sort (legato.begin(), legato.end(), [] (auto& a, auto& b) { return a.tick < b.tick; });

    const std::vector<Case> cases {
        { "3,000 events on one tick", oneTick, { "512", "1", "65536" } },
        { "a dense legato line", legato, { "32", "512", "4096", "65536" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const Folder folder;
        const auto in = folder / "in.mid";
        writeBytes (in, rawFile ({ { rawTempo (0, 120) }, c.track }));

        // The file from the first block size is the reference for the others, which must match it
        // byte for byte.
        std::optional<Bytes> first;
        for (const auto& block : c.blockSizes)
        {
            SCOPED_TRACE ("blocks of " + block);
            const auto out = folder / ("out-" + block + ".mid");
            // With a transpose of 0 nothing leaves the range, and the output track must equal the
            // input event for event, including the order of events on one tick.
            const auto run = runTool ({ in.string(), out.string(), "--transpose", "0", "--block", block });
            ASSERT_EQ (run.status, 0) << run.err;
            EXPECT_NE (run.out.find ("3000 events in, 3000 out, 0 notes dropped as out of range\n"), std::string::npos)
                << run.out;
            EXPECT_EQ (rawTracks (readBytes (out))[1], c.track);
            if (! first)
                first = readBytes (out);
            EXPECT_EQ (readBytes (out), *first);
        }
    }
}

// Notes held across a change whose note-offs share a tick with other events: each output stays
// where its input was, in the input's order within the tick.
TEST (Render, KeepsTheOrderWithinATickAcrossAChange)
{
    struct Case
    {
        std::string what;
        std::uint16_t division;
        // The expected track is written out by hand and not computed by shifted(), which moves all
        // notes by one amount and so cannot describe a change between them.
        RawTrack input, expected;
        std::vector<std::string> options;
    };

    // Key 48 held from bar 1 at +12 sounds as 60; key 60 struck in bar 2 at 0 sounds as 60 too.
    const std::vector<Case> cases {
        { "released where the key is struck again",
          480,
          { rawOn (0, 48),
            rawOn (1920, 60),
            rawOff (3840, 48),
            rawOff (3840, 60),
            rawOn (3840, 60),
            rawOff (4320, 60) },
          { rawOn (0, 60),
            rawOn (1920, 60),
            rawOff (3840, 60),
            rawOff (3840, 60),
            rawOn (3840, 60),
            rawOff (4320, 60) },
          { "--change", "2:1=0" } },
        { "released around a marker",
          480,
          { rawOn (0, 48), rawOn (1920, 60), rawOff (3840, 48), rawMarker (3840, "B"), rawOff (3840, 60) },
          { rawOn (0, 60), rawOn (1920, 60), rawOff (3840, 60), rawMarker (3840, "B"), rawOff (3840, 60) },
          { "--change", "2:1=0" } },
        // At 1000 Hz a tick of 960 per quarter is about half a sample: 7694 rounds to an earlier sample.
        { "released between samples",
          960,
          { rawOn (0, 48),
            rawOn (3840, 60),
            rawOff (7694, 48),
            rawOff (7694, 60),
            rawOn (7694, 60),
            rawOff (8000, 60) },
          { rawOn (0, 60),
            rawOn (3840, 60),
            rawOff (7694, 60),
            rawOff (7694, 60),
            rawOn (7694, 60),
            rawOff (8000, 60) },
          { "--change", "2:1=0", "--sample-rate", "1000" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const Folder folder;
        const auto in = folder / "in.mid", out = folder / "out.mid";
        writeBytes (in, rawFile ({ { rawTempo (0, 120) }, c.input }, c.division));

        std::vector<std::string> args { in.string(), out.string() };
        // The options must follow both file names here as they contain the change that each
        // expected track depends on.
        args.insert (args.end(), c.options.begin(), c.options.end());
        const auto run = runTool (args);

        ASSERT_EQ (run.status, 0) << run.err;
        EXPECT_EQ (rawTracks (readBytes (out))[1], c.expected);
    }
}

TEST (Render, CountsEachKindOfDroppedEvent)
{
    RawTrack track;
    for (int i = 0; i < 33; ++i)
        track.push_back (rawOn (i, 60)); // the 33rd is one too many for its key
    // Releases as many as were struck. The note-off that belongs to the swallowed 33rd note must
    // be left out as well.
    for (int i = 0; i < 33; ++i)
        track.push_back (rawOff (100 + i, 60));
    track.push_back (rawOn (200, 120)); // out of range at +12
    track.push_back (rawOff (210, 120));
    track.push_back (rawOn (300, 50, 2));
    track.push_back ({ 310, { 0xb2, 123, 0 } }); // all notes off: forgets the note
    track.push_back (rawOff (320, 50, 2));
    track.push_back (rawOff (400, 70, 3)); // nothing to end

    const Folder folder;
    const auto in = folder / "in.mid", out = folder / "out.mid";
    writeBytes (in, rawFile ({ track }));

    const auto run = runTool ({ in.string(), out.string() });

    ASSERT_EQ (run.status, 0) << run.err;
    // The input has 33 + 33 events on key 60, 2 on key 120, 3 around the controller and 1 stray
    // note-off, 72 in all. Six are missing from the output: the swallowed note and the note out of
    // range, each with its note-off, the note-off after the controller and the stray one. That
    // leaves 66.
    EXPECT_NE (run.out.find ("track 1: 72 events in, 66 out, 1 notes dropped as out of range, 1 swallowed by the limit "
                             "of 32 held notes a key, 1 note-offs dropped as a clearing controller came after their "
                             "note, 1 note-offs without a note-on\n"),
               std::string::npos)
        << run.out;
}

TEST (Render, ReadsWhatOtherWritersWrite)
{
    struct Case
    {
        std::string what;
        Bytes input;
        std::vector<std::string> options;
        RawTrack expected;
        std::string note; // on stderr
    };

    const RawTrack notes { rawOn (0, 60), rawOff (100, 60) };
    const auto plain = rawFile ({ notes });
    // The first 14 bytes are the whole header chunk and the rest is the one track, so the parts
    // can be put together again with other chunks between or after them.
    const auto header = Bytes (plain.begin(), plain.begin() + 14);
    const auto track = Bytes (plain.begin() + 14, plain.end());
    const auto cat = [] (std::initializer_list<Bytes> parts)
    {
        Bytes all;
        for (const auto& p : parts)
            all.insert (all.end(), p.begin(), p.end());
        return all;
    };
    // Chunks with tags other than MThd and MTrk, one with four bytes in it and one with an empty
    // body, to be carried over as they are.
    const auto info = chunk ("XFIH", { 1, 2, 3, 0xff });
    const auto trailer = chunk ("XFKM", {});

    // SMPTE: frames per second negated in the high byte, ticks per frame in the low one. A change
    // at one second falls between the two notes only at the frame rate the file gives.
    const auto smpte = [] (int fps, std::int64_t beforeTick, std::int64_t afterTick)
    {
        // With 40 ticks a frame, 24 fps gives 960 ticks a second, so a change at one second falls
        // between 950 and 970. The code 29 means 29.97 fps, 1198.8 ticks a second, so tick 1199 is
        // after the change there but before it at 30 fps, where a second is 1200 ticks. The
        // division for 24 fps is stored as e8 28.
        return rawFile ({ { rawOn (beforeTick, 60),
                            rawOff (beforeTick + 1, 60),
                            rawOn (afterTick, 62),
                            rawOff (afterTick + 1, 62) } },
                        (std::uint16_t) (((256 - fps) << 8) | 40));
    };
    const auto smpteExpected = [] (std::int64_t beforeTick, std::int64_t afterTick)
    {
        // The first note comes before the change and moves by the default 12, from 60 to 72. The
        // second comes after it, where the transpose is 0, and stays at 62.
        return RawTrack {
            rawOn (beforeTick, 72), rawOff (beforeTick + 1, 72), rawOn (afterTick, 62), rawOff (afterTick + 1, 62)
        };
    };

    const std::vector<Case> cases {
        { "padding after the last chunk", cat ({ plain, { 0, 0, 0 } }), {}, shifted (notes, 12), "left out 3 bytes" },
        { "unknown chunks", cat ({ header, info, track, trailer }), {}, shifted (notes, 12), "" },
        { "SMPTE at 24 fps", smpte (24, 950, 970), { "--change", "1=0" }, smpteExpected (950, 970), "" },
        { "SMPTE at 25 fps", smpte (25, 990, 1010), { "--change", "1=0" }, smpteExpected (990, 1010), "" },
        { "SMPTE at 29.97 fps", smpte (29, 1190, 1199), { "--change", "1=0" }, smpteExpected (1190, 1199), "" },
        { "SMPTE at 30 fps", smpte (30, 1199, 1210), { "--change", "1=0" }, smpteExpected (1199, 1210), "" },
        { "the bundle with a trailing slash",
          plain,
          { "--plugin", veyrant::host::defaultBundlePath() + "/" },
          shifted (notes, 12),
          "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const Folder folder;
        const auto in = folder / "in.mid", out = folder / "out.mid";
        writeBytes (in, c.input);

        std::vector<std::string> args { in.string(), out.string() };
        args.insert (args.end(), c.options.begin(), c.options.end());
        const auto run = runTool (args);

        ASSERT_EQ (run.status, 0) << run.err;
        // An empty note means that stderr must be silent, not that it is left unchecked.
        if (c.note.empty())
            EXPECT_EQ (run.err, "");
        else
            EXPECT_NE (run.err.find (c.note), std::string::npos) << run.err;

        const auto written = readBytes (out);
        // File type, track count and division must come through bit for bit, including the SMPTE
        // divisions.
        EXPECT_EQ (Bytes (written.begin(), written.begin() + 14), Bytes (c.input.begin(), c.input.begin() + 14));
        EXPECT_EQ (rawTracks (written).at (0), c.expected);

        // Compares the other chunks by tag, body and order. Padding of 3 bytes is too short for
        // chunksOf() to see, so it does not count as a chunk on either side.
        std::vector<std::pair<std::string, Bytes>> otherChunks;
        for (const auto& [tag, body] : chunksOf (c.input))
            if (tag != "MTrk" && tag != "MThd")
                otherChunks.emplace_back (tag, body);
        std::vector<std::pair<std::string, Bytes>> writtenChunks;
        for (const auto& [tag, body] : chunksOf (written))
            if (tag != "MTrk" && tag != "MThd")
                writtenChunks.emplace_back (tag, body);
        EXPECT_EQ (writtenChunks, otherChunks);
        // The lists above say nothing of where the chunks stand among the tracks. This checks that
        // what followed the header in the input, a track or an unknown chunk, follows it in the
        // output too.
        EXPECT_EQ (chunksOf (written)[1].first, chunksOf (c.input)[1].first);
    }
}

// The tool stopped by SIGTERM or a full disk part-way through writing, or out of memory: no file of
// its own left behind, and the reason said in words. Interpose.cpp makes each happen at a known point.
TEST (Render, LeavesNothingBehindWhenStoppedOrOutOfSpace)
{
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The feature tests sit inside the check for __has_feature because a preprocessor without it
// cannot parse the call, not even behind a defined() on the same line.
#define VEYRANT_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(VEYRANT_SANITIZED)
    // Returns from the test at once, while the code below is still compiled.
    GTEST_SKIP() << "the sanitizers' runtimes interpose write and malloc themselves";
#endif
    struct Case
    {
        std::string what;
        Bytes input;
        std::string environment; // @folder stands for the test's folder
        int status;
        std::string err; // empty: not checked
    };

    // The variables name the start of the hidden temporary files, which the tool puts next to
    // their targets. In the memory case the input of 20,000,000 bytes is larger than the
    // 16,000,000 allowed in one allocation. It is no MIDI file either, but the expected message is
    // the one about memory.
    const std::vector<Case> cases {
        { "SIGTERM while writing the picture",
          validFile(),
          "VEYRANT_TERM_ON_WRITE_TO=@folder/.roll.png.",
          128 + SIGTERM,
          "" },
        // The picture's temporary file is complete by then and must go too.
        { "SIGTERM while writing the MIDI file",
          validFile(),
          "VEYRANT_TERM_ON_WRITE_TO=@folder/.out.mid.",
          128 + SIGTERM,
          "" },
        { "disk full while writing the MIDI file", validFile(), "VEYRANT_FAIL_WRITE_TO=@folder/.out.mid.", 1, "" },
        { "out of memory while reading",
          Bytes (20'000'000, 0),
          "VEYRANT_FAIL_ALLOCATIONS_OVER=16000000",
          1,
          "veyrant-render: out of memory\n" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const Folder folder;
        const auto in = folder / "in.mid";
        writeBytes (in, c.input);

        auto environment = c.environment;
        // The 7 is the length of "@folder". The memory case has no such token and passes
        // unchanged. canonical() puts in the path with symbolic links resolved.
        if (const auto p = environment.find ("@folder"); p != std::string::npos)
            environment.replace (p, 7, fs::canonical (folder.path).string());

        // Both outputs are asked for, so each case can show that neither of them nor a temporary
        // file remains. The library is preloaded through the child's environment alone and does
        // not touch the test process.
        const auto run =
            runTool ({ in.string(), (folder / "out.mid").string(), "--piano-roll", (folder / "roll.png").string() },
                     { "LD_PRELOAD=" VEYRANT_INTERPOSE, environment });

        // For SIGTERM the expected value is 128 + 15 = 143, the form in which runTool() reports a
        // child ended by a signal.
        EXPECT_EQ (run.status, c.status) << run.err;
        if (! c.err.empty())
        {
            EXPECT_EQ (run.err, c.err);
        }
        // Compared with a fixed list, as the input is the only file the test made. Hidden names
        // are listed too, so a leftover temporary file would show.
        EXPECT_EQ (folder.names(), std::vector<std::string> { "in.mid" });
    }
}
