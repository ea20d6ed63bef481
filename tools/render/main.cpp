// veyrant-render: transposes a Standard MIDI File through the built Veyrant.vst3, loaded and run
// through the project's VST 3 host layer exactly as a host would, and writes the result beside a
// summary per track and, when asked, a picture of the notes before and after.
#include "Demo.h"
#include "PianoRoll.h"
#include "Render.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <new>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace veyrant::render;

namespace
{
using veyrant::facts::defaultTranspose;
using veyrant::facts::maxTranspose;
using veyrant::facts::minTranspose;

// The transpose limits and default are built in from the same constants that parseArguments checks
// against, so the help text follows them when they change. The raw strings are printed as laid out
// here, so re-indenting them changes the output.
const std::string usage =
    R"(usage: veyrant-render IN.mid OUT.mid [options]
       veyrant-render --make-demo OUT.mid

Plays a Standard MIDI File through Veyrant.vst3, one plug-in instance per track, and writes what it
sends back as a Standard MIDI File with every event at its original tick and in its original order.
A velocity-0 note-on comes back as the note-off (8n) that a host gets for it. Chunks other than
tracks are kept as they were. SysEx longer than 65535 bytes (F0 and F7 included) cannot be given to
a plug-in and is refused; nothing is written unless the plug-in sent back all that its rules say.

options:
)"
    "  --transpose N          semitones, " +
    std::to_string (minTranspose) + " to " + std::to_string (maxTranspose) + " (default " +
    std::to_string (defaultTranspose) + ")\n" +
    R"(  --change TIME=N        set Transpose to N from TIME on: seconds (2.5) or bar:beat (3:1) within the
                         file, repeatable
  --plugin PATH          the VST 3 bundle (default: the one this build made, else ~/.vst3/)" +
    veyrant::facts::vst3BundleName + R"()
  --sample-rate HZ       sample rate to run the plug-in at (default 48000)
  --block SAMPLES        block size to run the plug-in with (default 512)
  --piano-roll PNG       also draw the notes before and after
  --make-demo OUT.mid    write a small demo file to try it on
  --help                 show this
)";

// A problem with how the tool was called (exit status 2) or with a file or the plug-in (1).
struct Failure
{
    int status;
    std::string message;
};

Failure usageError (const std::string& message)
{
    return { 2, message + " (see --help)" };
}

Failure fileError (const std::string& path, const std::string& message)
{
    // One line, whatever the message says.
    auto line = path + ": " + message;
    // Messages can come from the plug-in loader or a library with line breaks in them. Breaks
    // become spaces and the loop below trims those left at the end, so "bad\n" ends up as "bad".
    std::replace (line.begin(), line.end(), '\n', ' ');
    while (! line.empty() && line.back() == ' ')
        line.pop_back();
    return { 1, line };
}

// Accepts the text only if from_chars consumes all of it: "12x" and "3.5" stop early, so p differs
// from end and they are refused. Both limits are inclusive, and a number too large for int is
// reported through ec.
int parseInt (const std::string& text, const std::string& what, int low, int high)
{
    int value = 0;
    const auto* end = text.data() + text.size();
    // from_chars takes a minus sign but not a plus, so a leading '+' is stepped over: "+7" is
    // parsed from its second character and gives 7.
    const auto [p, ec] = std::from_chars (text.data() + (text.starts_with ('+') ? 1 : 0), end, value);
    if (text.empty() || ec != std::errc() || p != end || value < low || value > high)
        throw usageError (what + " must be a whole number from " + std::to_string (low) + " to " +
                          std::to_string (high) + ", not \"" + text + "\"");
    return value;
}

double parseNumber (const std::string& text, const std::string& what, double low)
{
    double value = 0.0;
    const auto* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars (text.data(), end, value);
    // from_chars also reads "nan" and "inf". The negated comparison refuses NaN, which a plain
    // value < low would let through, and isfinite refuses infinity. The message casts low to int
    // because the callers pass whole numbers, 0 and 1.
    if (text.empty() || ec != std::errc() || p != end || ! (value >= low) || ! std::isfinite (value))
        throw usageError (what + " must be a finite number of at least " + std::to_string ((int) low) + ", not \"" +
                          text + "\"");
    return value;
}

// Splits TIME=SEMITONES and sets either seconds or bar and beat, never both. For "3:1=-5" the
// equals sign is at index 3, so semitones is -5 and the time "3:1" becomes bar 3, beat 1. For
// "2.5=7" there is no colon, so seconds is 2.5.
TransposeChange parseChange (const std::string& text)
{
    const auto equals = text.rfind ('=');
    if (equals == std::string::npos)
        throw usageError ("--change wants TIME=SEMITONES, not \"" + text + "\"");

    TransposeChange change;
    change.semitones = parseInt (text.substr (equals + 1), "the transpose of --change", minTranspose, maxTranspose);

    const auto time = text.substr (0, equals);
    if (const auto colon = time.find (':'); colon != std::string::npos)
    {
        change.bar = parseInt (time.substr (0, colon), "the bar of --change", 1, 100000);
        change.beat = parseNumber (time.substr (colon + 1), "the beat of --change", 1.0);
    }
    else
    {
        // Only this branch sets seconds; checkChanges takes a change without seconds to be one
        // given in bars.
        change.seconds = parseNumber (time, "the time of --change", 0.0);
    }
    return change;
}

// Whether two paths name one file: by name, or through a link or a hard link.
bool samePlace (const std::string& a, const std::string& b)
{
    // equivalent fails when a path does not exist, as an output often does not yet, so its error
    // is ignored and the names are compared instead. weakly_canonical accepts a path whose last
    // parts do not exist, and makes "a/../out.mid" and "out.mid" equal.
    std::error_code ec;
    if (fs::equivalent (a, b, ec))
        return true;
    const auto ca = fs::weakly_canonical (a, ec);
    if (ec)
        return false;
    const auto cb = fs::weakly_canonical (b, ec);
    return ! ec && ca == cb;
}

// What the command line asked for. An empty path means the option was not given, which is how run
// chooses between the demo, the default plug-in and drawing no picture.
struct Arguments
{
    std::string input, output, plugin, pianoRoll, demo;
    RenderOptions options;
    // The --change values as typed, index for index with options.changes. checkChanges and run
    // rely on that pairing to quote the user's own text in errors and in the summary.
    std::vector<std::string> changeTexts;
    bool help = false;
};

// Reads all the arguments first and only then judges them together, so options may stand before,
// between or after the two file names. A malformed option throws even when --help is also present.
Arguments parseArguments (int argc, char** argv)
{
    Arguments a;
    std::vector<std::string> positional;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // Captures i by reference and advances it, so the loop does not see the value again as an
        // argument. This also lets a value begin with a dash, as in "--transpose -5".
        const auto value = [&]() -> std::string
        {
            if (i + 1 >= argc)
                throw usageError (arg + " needs a value");
            return argv[++i];
        };

        if (arg == "--help" || arg == "-h")
            a.help = true;
        else if (arg == "--transpose")
            a.options.transpose = parseInt (value(), "--transpose", minTranspose, maxTranspose);
        else if (arg == "--change")
        {
            // The text is stored before it is parsed; if parsing throws, the whole Arguments
            // object is dropped, so the two lists cannot come out with different lengths.
            a.changeTexts.push_back (value());
            a.options.changes.push_back (parseChange (a.changeTexts.back()));
        }
        else if (arg == "--plugin")
            a.plugin = value();
        else if (arg == "--sample-rate")
            a.options.sampleRate = parseInt (value(), "--sample-rate", 1000, 1000000);
        else if (arg == "--block")
            a.options.blockSize = parseInt (value(), "--block", 1, 65536);
        else if (arg == "--piano-roll")
            a.pianoRoll = value();
        else if (arg == "--make-demo")
            a.demo = value();
        else if (arg.starts_with ("-") && arg != "-")
            throw usageError ("unknown option " + arg);
        else
            positional.push_back (arg);
    }

    // Help and the demo return before the file names are counted, since neither needs an input and
    // an output.
    if (a.help)
        return a;

    if (! a.demo.empty())
    {
        if (! positional.empty())
            throw usageError ("--make-demo takes no other files");
        return a;
    }

    if (positional.size() != 2)
        throw usageError (positional.size() < 2 ? "needs an input and an output file" : "too many files");

    a.input = positional[0];
    a.output = positional[1];

    // The three paths are compared here, before anything is read or written, because committing a
    // PendingFile replaces whatever its destination holds.
    if (samePlace (a.input, a.output))
        throw usageError (a.output + ": is the input file; the input is never overwritten");
    if (! a.pianoRoll.empty() && samePlace (a.pianoRoll, a.input))
        throw usageError ("--piano-roll " + a.pianoRoll + ": is the input file; the input is never overwritten");
    if (! a.pianoRoll.empty() && samePlace (a.pianoRoll, a.output))
        throw usageError ("--piano-roll " + a.pianoRoll + ": is the output file");

    // A bundle named with a trailing slash, as shells complete a folder, is the same bundle.
    while (a.plugin.size() > 1 && a.plugin.back() == '/')
        a.plugin.pop_back();

    return a;
}

// The build's own bundle wins if it exists. The fallback under the home folder is returned without
// a check, as run tests whichever path it ends up with.
std::string defaultPlugin()
{
    const auto built = veyrant::host::defaultBundlePath();
    if (fs::exists (built))
        return built;
    const auto* home = std::getenv ("HOME");
    return (fs::path (home != nullptr ? home : "") / ".vst3" / veyrant::facts::vst3BundleName).string();
}

std::vector<std::uint8_t> readFile (const std::string& path)
{
    std::error_code ec;
    // Opening a folder as a stream can succeed on some systems and then yield no bytes, so folders
    // are refused by name first.
    if (fs::is_directory (path, ec))
        throw fileError (path, "is a folder, not a MIDI file");

    std::ifstream in (path, std::ios::binary);
    if (! in)
        throw fileError (path, std::string ("cannot read: ") + std::strerror (errno));
    // istreambuf_iterator reads raw bytes; istream_iterator would skip those that look like white
    // space and corrupt the MIDI data.
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

// The temporary files not yet renamed into place, for the signal handler to remove: it may only
// read these and call unlink.
std::array<std::atomic<const char*>, 2> pendingNames {};

void removePendingAndDie (int signal)
{
    // Runs inside a signal handler, so it must not allocate, lock or touch streams. The names are
    // pointers into the live PendingFile objects, which is why each object clears its slot before
    // its string changes.
    for (auto& name : pendingNames)
        if (const auto* path = name.load(); path != nullptr)
            ::unlink (path);
    // The default action is put back and the signal raised again so that the process ends by that
    // signal and its parent sees an interruption rather than an ordinary exit.
    std::signal (signal, SIG_DFL);
    std::raise (signal);
}

// Keeps SIGINT and SIGTERM out while a temporary file is created or renamed, so that the handler
// never misses one that exists.
class SignalsHeld
{
public:
    SignalsHeld()
    {
        // Blocked signals are not lost: one that arrives meanwhile stays pending and is delivered
        // when the destructor restores the mask.
        sigset_t set;
        sigemptyset (&set);
        sigaddset (&set, SIGINT);
        sigaddset (&set, SIGTERM);
        sigprocmask (SIG_BLOCK, &set, &previous);
    }

    // Puts back the mask that was in force before instead of unblocking both signals, so nested
    // holders work and the inner one does not let signals in early.
    ~SignalsHeld() { sigprocmask (SIG_SETMASK, &previous, nullptr); }

private:
    sigset_t previous;
};

// A file written beside its destination and renamed over it only once complete, so that the
// destination either stays as it was or gets the whole new content, and removed if the tool is
// interrupted first.
class PendingFile
{
public:
    // Creates and fills the temporary; the destination is untouched until commit. Every failure
    // after the file exists goes through fail, which removes it.
    PendingFile (const std::string& path, const std::vector<std::uint8_t>& content) : destination (path)
    {
        std::error_code ec;
        if (fs::is_directory (path, ec))
            throw fileError (path, "cannot write: is a folder");

        const auto folder = fs::path (path).parent_path();
        // The temporary sits in the destination's own folder because rename cannot cross file
        // systems. "out/song.mid" gives "out/.song.mid." followed by six characters that mkstemp
        // fills in, and a bare file name uses ".".
        auto name =
            ((folder.empty() ? fs::path (".") : folder) / ("." + fs::path (path).filename().string() + ".XXXXXX"))
                .string();
        int fd = -1;
        {
            const SignalsHeld held;
            fd = mkstemp (name.data());
            if (fd < 0)
                throw fileError (path, std::string ("cannot write there: ") + std::strerror (errno));
            // The member must be set before track, which publishes a pointer into this very
            // string. Both happen while signals are held, so the handler cannot run between the
            // creation of the file and its registration.
            temporary = name;
            track();
        }

        // umask can only be read by setting it, so it is set to 0 and put back at once. mkstemp
        // creates files readable by their owner alone; fchmod gives the usual mode instead, for
        // example 0644 with a mask of 022.
        const auto mask = umask (0);
        umask (mask);
        fchmod (fd, 0666 & ~mask);

        // A constructor that throws runs no destructor, so the temporary goes here.
        const auto fail = [&] (int error)
        {
            discard();
            return fileError (path, std::string ("cannot write: ") + std::strerror (error));
        };

        size_t written = 0;
        // write may take fewer bytes than it is offered, so the loop goes on from where it
        // stopped. Empty content skips the loop and leaves an empty file.
        while (written < content.size())
        {
            const auto n = ::write (fd, content.data() + written, content.size() - written);
            if (n <= 0)
            {
                // errno is saved first because close may overwrite it.
                const auto error = errno;
                ::close (fd);
                throw fail (error);
            }
            written += (size_t) n;
        }

        // Some file systems report a failed write only on close, so its result counts as part of
        // writing.
        if (::close (fd) != 0)
            throw fail (errno);
    }

    // Neither copied nor moved: pendingNames holds the address of this object's string, and two
    // owners would both remove the file.
    PendingFile (const PendingFile&) = delete;
    PendingFile& operator= (const PendingFile&) = delete;

    // Does nothing after a successful commit, which leaves temporary empty; otherwise the
    // unfinished file is removed, also when an exception unwinds past it.
    ~PendingFile() { discard(); }

    // To be called at most once. If rename fails, temporary keeps its name, so the destructor
    // still removes the file.
    void commit()
    {
        const SignalsHeld held;
        if (std::rename (temporary.c_str(), destination.c_str()) != 0)
            throw fileError (destination, std::string ("cannot write: ") + std::strerror (errno));
        // The slot is emptied before the string is cleared, as the handler would otherwise hold a
        // pointer to a name that is gone.
        untrack();
        temporary.clear();
    }

    static void removeOnSignals()
    {
        // Must be called before the first PendingFile is made, or an interruption would leave its
        // temporary behind.
        std::signal (SIGINT, removePendingAndDie);
        std::signal (SIGTERM, removePendingAndDie);
    }

private:
    void discard()
    {
        const SignalsHeld held;
        if (temporary.empty())
            return;
        ::unlink (temporary.c_str());
        untrack();
        temporary.clear();
    }

    // Claims the first free slot. The tool holds at most two pending files at once, the picture
    // and the MIDI file; holding more would need a larger pendingNames.
    void track()
    {
        for (auto& slot : pendingNames)
        {
            // Set afresh for each slot because a failed exchange writes the slot's current value
            // into it.
            const char* none = nullptr;
            if (slot.compare_exchange_strong (none, temporary.c_str()))
                return;
        }
    }

    void untrack()
    {
        for (auto& slot : pendingNames)
        {
            // Compares addresses, not text: only the slot holding this object's own pointer is
            // cleared, and the other file stays registered.
            const char* mine = temporary.c_str();
            slot.compare_exchange_strong (mine, nullptr);
        }
    }

    std::string destination, temporary;
};

// Every change must fall within the file: a later one would change nothing, and an unbounded time
// cannot be a sample position.
void checkChanges (const SmfFile& input, const Arguments& args)
{
    const auto length = lengthInSeconds (input);
    for (size_t i = 0; i < args.options.changes.size(); ++i)
    {
        const auto& change = args.options.changes[i];
        const auto& text = args.changeTexts[i];
        if (! change.seconds && input.framesPerSecond != 0)
            throw usageError ("--change " + text + ": " + args.input +
                              " is timed in SMPTE frames, which have no bars; give the time in seconds");

        // Each track is tried with its own tempo map, since in a type 2 file the same bar can fall
        // at a different second in each track. Without tracks the body still runs once, taking a
        // bar position as 0 seconds.
        for (size_t t = 0; t < std::max<size_t> (1, input.tracks.size()); ++t)
        {
            const auto seconds = input.tracks.empty() ? change.seconds.value_or (0.0)
                                                      : changeSeconds (TempoMap (input, (int) t), change);
            // A change exactly at the end is accepted, and the negated form also refuses NaN. With
            // a file of 12.5 s, "13=2" is refused and the message shows 12.500 s.
            if (! (seconds <= length))
            {
                std::ostringstream lengthText;
                lengthText << std::fixed << std::setprecision (3) << length;
                throw usageError ("--change " + text + ": falls after the end of " + args.input + " (" +
                                  lengthText.str() + " s)");
            }
        }
    }
}

// Gives "+7", "-5" and "0": to_string supplies the minus sign, and zero gets no sign.
std::string signedText (int semitones)
{
    std::string text = semitones > 0 ? "+" : "";
    text += std::to_string (semitones);
    return text;
}

// Does the cheap checks first: arguments, input, change times, destinations, then the plug-in, and
// only then the render. Output files are created after the render succeeds, so a failure before
// that leaves both destinations as they were.
int run (int argc, char** argv)
{
    const auto args = parseArguments (argc, argv);

    if (args.help)
    {
        std::cout << usage;
        return 0;
    }

    PendingFile::removeOnSignals();

    if (! args.demo.empty())
    {
        PendingFile demo (args.demo, writeSmf (makeDemo()));
        demo.commit();
        std::cout << "wrote " << args.demo << ": a scale, a chord, a note held across bar 3 and notes that "
                  << "leave the range at " << signedText (defaultTranspose) << "; try --change 3:1=-5\n";
        return 0;
    }

    SmfFile input;
    try
    {
        input = parseSmf (readFile (args.input));
    }
    catch (const SmfError& e)
    {
        throw fileError (args.input, e.what());
    }

    // Notes go to the error stream, which keeps the summary on standard output free of them.
    for (const auto& note : input.notes)
        std::cerr << "veyrant-render: " << args.input << ": " << note << "\n";

    try
    {
        // Refuses events the plug-in cannot be given before any plug-in is loaded, and blames the
        // input file; a RenderError from render below is blamed on the plug-in instead.
        checkCarriable (input);
    }
    catch (const RenderError& e)
    {
        throw fileError (args.input, std::string (e.what()) + "; nothing was written");
    }

    checkChanges (input, args);

    // Both destinations are checked before the run, so that a mistake costs no time.
    std::error_code ec;
    // PendingFile would also report these mistakes, but only after the whole render.
    for (const auto* path : { &args.output, &args.pianoRoll })
    {
        if (path->empty())
            continue;
        if (fs::is_directory (*path, ec))
            throw fileError (*path, "cannot write: is a folder");
        const auto folder = fs::path (*path).parent_path();
        if (! folder.empty() && ! fs::is_directory (folder, ec))
            throw fileError (*path, "cannot write there: no such folder");
    }

    const auto pluginPath = args.plugin.empty() ? defaultPlugin() : args.plugin;
    if (! fs::is_directory (pluginPath, ec) || fs::path (pluginPath).extension() != ".vst3")
        throw fileError (pluginPath,
                         fs::exists (pluginPath, ec) ? "not a VST 3 bundle (a folder named *.vst3)"
                                                     : "no such VST 3 bundle");

    std::string error;
    const auto module = veyrant::host::Module::load (pluginPath, error);
    if (module == nullptr)
        throw fileError (pluginPath, "not a loadable VST 3 bundle: " + error);

    RenderResult result;
    try
    {
        result = render (input, *module, args.options);
    }
    catch (const RenderError& e)
    {
        throw fileError (pluginPath, e.what());
    }

    // Built for both the picture and the summary: "--transpose 7 --change 3:1=-5" gives "Transpose
    // +7, -5 from 3:1". The text is cut at the last equals sign, just as parseChange splits it.
    auto settings = "Transpose " + signedText (args.options.transpose);
    for (size_t i = 0; i < args.changeTexts.size(); ++i)
        settings += ", " + signedText (args.options.changes[i].semitones) + " from " +
                    args.changeTexts[i].substr (0, args.changeTexts[i].rfind ('='));

    // Both are complete on disk before either is put in place.
    std::optional<PendingFile> picture;
    if (! args.pianoRoll.empty())
        picture.emplace (args.pianoRoll, drawPianoRoll (input, result, settings));
    // If this throws, the picture's destructor removes its temporary, so neither destination
    // changes. The MIDI file is committed first, so a failure there also keeps the picture from
    // being placed.
    PendingFile midi (args.output, writeSmf (result.output));
    midi.commit();
    if (picture)
        picture->commit();

    std::cout << args.input << " -> " << args.output << ": type " << input.format << ", ";
    // SMPTE files store 29 for drop-frame timing, which is shown as 29.97; other rates are printed
    // as they are.
    if (input.framesPerSecond != 0)
        std::cout << input.ticksPerFrame << " ticks per frame at "
                  << (input.framesPerSecond == 29 ? "29.97" : std::to_string (input.framesPerSecond)) << " fps, ";
    else
        std::cout << input.ticksPerQuarter << " ticks per quarter, ";
    std::cout << settings << "\n";

    for (size_t t = 0; t < result.tracks.size(); ++t)
    {
        const auto& r = result.tracks[t];
        std::cout << "  track " << t + 1 << (r.name.empty() ? "" : " \"" + r.name + "\"") << ": " << r.eventsIn
                  << " events in, " << r.eventsOut << " out, " << r.outOfRange << " notes dropped as out of range";
        // This and the next two counts appear only when they are not zero, so an ordinary track
        // stays on a short line.
        if (r.overLimit != 0)
            std::cout << ", " << r.overLimit << " swallowed by the limit of " << veyrant::facts::notesRememberedPerKey
                      << " held notes a key";
        if (r.forgotten != 0)
            std::cout << ", " << r.forgotten << " note-offs dropped as a clearing controller came after their note";
        if (r.unmatchedOffs != 0)
            std::cout << ", " << r.unmatchedOffs << " note-offs without a note-on";
        std::cout << "\n";
    }

    if (! args.pianoRoll.empty())
        std::cout << "  piano roll: " << args.pianoRoll << "\n";
    return 0;
}
} // namespace

// Catching here makes the stack unwind, so pending files are removed by their destructors before
// the process exits.
int main (int argc, char** argv)
{
    try
    {
        return run (argc, argv);
    }
    catch (const Failure& f)
    {
        // Failure does not derive from std::exception, so it needs this handler of its own;
        // without it a usage error would end in terminate.
        std::cerr << "veyrant-render: " << f.message << "\n";
        return f.status;
    }
    catch (const std::bad_alloc&)
    {
        // Has to come before the std::exception handler, which would otherwise take bad_alloc as
        // well and print its less helpful text.
        std::cerr << "veyrant-render: out of memory\n";
        return 1;
    }
    catch (const std::exception& e)
    {
        // Takes what run does not turn into a Failure, such as an error thrown by the filesystem
        // calls made without an error code.
        std::cerr << "veyrant-render: " << e.what() << "\n";
        return 1;
    }
}
