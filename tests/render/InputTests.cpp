// What veyrant-render reads: files and calls it must refuse, each with one line and no output, and
// files as other programs write them.
#include "MidiFiles.h"
#include "ToolRun.h"
#include "VstHost.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>

using namespace veyrant::test::render;

namespace
{
// Gives the architecture part of the folder that holds a Linux module inside a VST 3 bundle, such
// as "x86_64" in "x86_64-linux".
std::string machineName()
{
    utsname u {};
    uname (&u);
    return u.machine;
}

// Takes the bytes by value, so the caller's file stays intact for the other cases. The index must
// lie inside the file.
Bytes withByte (Bytes bytes, size_t index, std::uint8_t value)
{
    bytes[index] = value;
    return bytes;
}

// Returns the offset just past the first track. The header chunk takes 14 bytes (tag 4, length 4,
// body 6), and the track's big-endian length follows its own 4-byte tag. A track with a body of 6
// bytes gives 14 + 8 + 6 = 28. The bytes must hold a whole header and the first track's tag and
// length.
size_t secondTrackChunk (const Bytes& bytes)
{
    const size_t first = 14;
    const auto length =
        (size_t) ((bytes[first + 4] << 24) | (bytes[first + 5] << 16) | (bytes[first + 6] << 8) | bytes[first + 7]);
    return first + 8 + length;
}
} // namespace

// Every row runs the tool once in a fresh folder and checks the exit status, the single line on
// stderr, the file or option it names, and that the folder holds the same names as before.
TEST (Render, RefusesBadInputWithOneLineAndNoOutput)
{
    struct Case
    {
        std::string what;
        std::optional<Bytes> input; // none: no input file at all
        // May hold the tokens "@folder" and "@in", which become real paths once the row's folder
        // exists. An entry that starts with "@out=" is not passed on but replaces the output path.
        std::vector<std::string> options;
        // In the table, 2 goes with a call that makes no sense as given, and 1 with a file, folder
        // or bundle that cannot be used.
        int status;
        std::string message;
        std::string named; // which file the message names: in, out, plugin or an option
    };

    const auto valid = validFile();
    const auto second = secondTrackChunk (valid);
    // Built through the framework so that everything except the frame rate is well formed; 23 is
    // not one of the SMPTE rates 24, 25, 29 and 30.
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

    // The damaged files differ in what gives them away. A cut 20 bytes into the second track
    // leaves its 8-byte chunk head and 12 bytes of body, so its length points past the end. A cut
    // exactly at the second track leaves whole chunks, and just the header's track count shows the
    // loss. Byte 18 is the top byte of the first track's length (14 + 4), so 0x7f there claims
    // about two billion bytes.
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
        auto out = (folder / "out.mid").string();
        if (c.input)
            writeBytes (in, *c.input);

        // Hollow.vst3 has the outer shape of a bundle but no module in it, and "taken" is a folder
        // standing where a file should go.
        fs::create_directories (folder / "Hollow.vst3/Contents");
        fs::create_directories (folder / "taken");
        const auto empty = folder / "Empty.vst3/Contents" / (machineName() + "-linux");
        fs::create_directories (empty);
        // This bundle has its module in the proper place, so the refusal has to come from the
        // missing class and not from the layout.
        fs::copy_file (VEYRANT_EMPTY_MODULE, empty / "Empty.so");
        writeBytes (folder / "old.mid", valid);
        // Two names for one existing file. Comparing path text cannot show that they are the same,
        // so the row that writes to old.mid and draws to old-hard.png needs a check of file
        // identity.
        fs::create_hard_link (folder / "old.mid", folder / "old-hard.png");
        // The row without an input has nothing to link to, and create_hard_link throws when its
        // target does not exist.
        if (c.input)
        {
            fs::create_symlink (in, folder / "in-link.png");
            fs::create_hard_link (in, folder / "in-hard.png");
        }

        std::vector<std::string> options;
        std::string plugin;
        for (auto option : c.options)
        {
            // Tokens are replaced before the "@out=" test below, so "@out=@in" first becomes
            // "@out=" plus the input path and then sets the output to the input.
            for (const auto& [token, value] : std::vector<std::pair<std::string, std::string>> {
                     { "@folder", folder.path.string() }, { "@in", in } })
                if (const auto p = option.find (token); p != std::string::npos)
                    option.replace (p, token.size(), value);
            if (option.starts_with ("@out="))
                out = option.substr (5);
            else
                options.push_back (option);
            // Remembers the value that follows "--plugin", with its tokens already replaced, so
            // that the message can be searched for the real path.
            if (options.size() >= 2 && options[options.size() - 2] == "--plugin")
                plugin = option;
        }

        // Taken after all helper files are in place, so any difference later comes from the tool's
        // run.
        const auto namesBefore = folder.names();
        std::vector<std::string> args { in, out };
        args.insert (args.end(), options.begin(), options.end());
        const auto run = runTool (args);

        EXPECT_EQ (run.status, c.status) << run.err;
        EXPECT_EQ (run.out, "");
        // Must come before the newline check: on an empty string find gives npos and size() - 1
        // wraps round to the same value, so that check would pass.
        ASSERT_FALSE (run.err.empty());
        // The first newline is also the last character, which means exactly one finished line.
        EXPECT_EQ (run.err.find ('\n'), run.err.size() - 1) << run.err;
        EXPECT_TRUE (run.err.starts_with ("veyrant-render: ")) << run.err;
        EXPECT_NE (run.err.find (c.message), std::string::npos) << run.err;

        // The words "in", "out" and "plugin" stand for this run's paths; anything else is looked
        // for as written, such as "25" or "--block".
        const auto named = c.named == "in" ? in : c.named == "out" ? out : c.named == "plugin" ? plugin : c.named;
        EXPECT_NE (run.err.find (named), std::string::npos) << run.err;

        // Nothing written, not even a temporary file, and the input as it was.
        EXPECT_EQ (folder.names(), namesBefore);
        // Matters above all for the rows where the output or picture is the input itself or a link
        // to it: an overwrite would leave the folder's names unchanged.
        if (c.input)
        {
            EXPECT_EQ (readBytes (in), *c.input);
        }
    }
}

// Each row must succeed, and the written file is compared at the level of raw chunks and events,
// so that changes to the header or to foreign chunks show up too.
TEST (Render, ReadsWhatOtherWritersWrite)
{
    struct Case
    {
        std::string what;
        Bytes input;
        std::vector<std::string> options;
        RawTrack expected;
        // When empty, stderr must be empty as well.
        std::string note; // on stderr
    };

    const RawTrack notes { rawOn (0, 60), rawOff (100, 60) };
    const auto plain = rawFile ({ notes });
    // The header chunk is 14 bytes long and the file has a single track, so the rest is exactly
    // one track chunk. The two parts can then be joined again with other chunks around them.
    const auto header = Bytes (plain.begin(), plain.begin() + 14);
    const auto track = Bytes (plain.begin() + 14, plain.end());
    const auto cat = [] (std::initializer_list<Bytes> parts)
    {
        Bytes all;
        for (const auto& p : parts)
            all.insert (all.end(), p.begin(), p.end());
        return all;
    };
    // One foreign chunk with a body goes before the track and one without goes after it, which
    // covers both places and a length of zero.
    const auto info = chunk ("XFIH", { 1, 2, 3, 0xff });
    const auto trailer = chunk ("XFKM", {});

    // SMPTE: frames per second negated in the high byte, ticks per frame in the low one. A change
    // at one second falls between the two notes only at the frame rate the file gives.
    const auto smpte = [] (int fps, std::int64_t beforeTick, std::int64_t afterTick)
    {
        // At 25 frames per second the division is (256 - 25) << 8 | 40 = 0xe728, which makes 25 *
        // 40 = 1000 ticks a second.
        return rawFile ({ { rawOn (beforeTick, 60),
                            rawOff (beforeTick + 1, 60),
                            rawOn (afterTick, 62),
                            rawOff (afterTick + 1, 62) } },
                        (std::uint16_t) (((256 - fps) << 8) | 40));
    };
    const auto smpteExpected = [] (std::int64_t beforeTick, std::int64_t afterTick)
    {
        // The first note comes before the change and moves by the default 12, from 60 to 72. The
        // second comes after the change to 0 and stays at 62.
        return RawTrack {
            rawOn (beforeTick, 72), rawOff (beforeTick + 1, 72), rawOn (afterTick, 62), rawOff (afterTick + 1, 62)
        };
    };

    // One second is 960 ticks at 24 fps, 1000 at 25 and 1200 at 30, and each pair of ticks lies on
    // either side of it. The rate stored as 29 means 29.97, so a second is 1198.8 ticks and 1199
    // falls just after it. Read as 30 fps, tick 1199 would come before the change; read as a plain
    // 29 (1160 ticks), tick 1190 would already come after it.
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

        // Stops here on failure, since the checks below read the output file.
        ASSERT_EQ (run.status, 0) << run.err;
        if (c.note.empty())
            EXPECT_EQ (run.err, "");
        else
            EXPECT_NE (run.err.find (c.note), std::string::npos) << run.err;

        const auto written = readBytes (out);
        // The whole header chunk must match, so the file type, track count and time division come
        // through unchanged.
        EXPECT_EQ (Bytes (written.begin(), written.begin() + 14), Bytes (c.input.begin(), c.input.begin() + 14));
        EXPECT_EQ (rawTracks (written).at (0), c.expected);

        // Everything but the header and tracks, in file order, so the comparison covers the tags,
        // bodies and sequence of foreign chunks.
        std::vector<std::pair<std::string, Bytes>> otherChunks;
        for (const auto& [tag, body] : chunksOf (c.input))
            if (tag != "MTrk" && tag != "MThd")
                otherChunks.emplace_back (tag, body);
        std::vector<std::pair<std::string, Bytes>> writtenChunks;
        for (const auto& [tag, body] : chunksOf (written))
            if (tag != "MTrk" && tag != "MThd")
                writtenChunks.emplace_back (tag, body);
        EXPECT_EQ (writtenChunks, otherChunks);
        // The lists above leave out the tracks and so cannot tell where a chunk stood among them.
        // The tag right after the header can: in the row with unknown chunks it must still be
        // "XFIH" and not "MTrk".
        EXPECT_EQ (chunksOf (written)[1].first, chunksOf (c.input)[1].first);
    }
}
