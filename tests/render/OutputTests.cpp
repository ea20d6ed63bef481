// What veyrant-render writes: the built tool run as a process on MIDI files the tests write, its
// output read back and checked tick by tick against what the plug-in's rules make of the input, and
// once against the host layer fed the same events directly.
#include "ExpectedOutput.h"
#include "HostParameters.h"
#include "MidiFiles.h"
#include "ToolRun.h"
#include "VstHost.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace veyrant::test::render;
using namespace veyrant::test;

// Runs the tool once for each case and compares its output with the input through
// expectTracksRendered, which is given the amount expected at a tick. Here constant gives one
// amount for the whole file.
TEST (Render, WritesEveryEventAtItsTickTransposedOrAsItWas)
{
    struct Case
    {
        int type;
        std::vector<std::string> options;
        // The transposition the options should lead to. Cases without --transpose expect 12, so
        // they also pin the tool's default.
        int semitones;
    };

    // Besides the amounts, the cases vary the file type, a block of a single sample, a rate and
    // block that do not divide evenly (44100 / 100 is 441 blocks a second, but ticks fall between
    // samples), and an amount written with a plus sign.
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
        // A type 0 file holds a single track, so the song's three tracks are merged first. The
        // merge sorts stably by tick, so events sharing a tick keep the order of their tracks.
        writeBytes (in, midiFileBytes (c.type == 0 ? mergedIntoOne (song()) : song(), c.type));
        // Taken before the run, so that the last check can show that the tool left its input byte
        // for byte as it was.
        const auto before = readBytes (in);

        auto args = std::vector<std::string> { in.string(), out.string() };
        args.insert (args.end(), c.options.begin(), c.options.end());
        const auto run = runTool (args);

        ASSERT_EQ (run.status, 0) << run.err;
        EXPECT_EQ (run.err, "");
        expectTracksRendered (in, out, c.type, constant (c.semitones));
        EXPECT_EQ (readBytes (in), before);
    }
}

// Checks the counts in the printed summary. Only channel messages and SysEx count as events: the
// conductor track holds nothing but meta events and so reports 0 in and 0 out.
TEST (Render, SummarisesEachTrack)
{
    const Folder folder;
    writeBytes (folder / "in.mid", midiFileBytes (song(), 1));

    const auto run = runTool ({ (folder / "in.mid").string(), (folder / "out.mid").string() });

    ASSERT_EQ (run.status, 0) << run.err;
    // No --transpose is passed, so this is the default amount, and the drop counts below depend on
    // it: 120 + 12 = 132 and 127 + 12 = 139 exceed 127, while key 2 becomes 14 and stays.
    EXPECT_NE (run.out.find ("Transpose +12"), std::string::npos) << run.out;
    EXPECT_NE (run.out.find ("track 1 \"Conductor\": 0 events in, 0 out, 0 notes dropped"), std::string::npos)
        << run.out;
    // 20 events, the note at 120 and the note at 127 gone with their note-offs.
    EXPECT_NE (run.out.find ("track 2 \"Lead\": 20 events in, 16 out, 2 notes dropped as out of range"),
               std::string::npos)
        << run.out;
    // The track name and the text "fill" are left out of the 10. Its all-notes-off at tick 3500
    // comes after key 40 was released at 2500 and before key 43 is struck at 3840, so it leaves no
    // note-off without its note.
    EXPECT_NE (run.out.find ("track 3 \"Drums and bass\": 10 events in, 10 out, 0 notes dropped"), std::string::npos)
        << run.out;
}

// Changes are given as seconds or as bar:beat, and each case states the ticks they should land on.
// The notes are then laid so that some end before a change, some start exactly on it and one is
// held across it.
TEST (Render, NotesHeldAcrossAChangeEndOnTheirOwnPitch)
{
    struct Case
    {
        std::vector<juce::MidiMessage> conductor;
        // Values for --change, in the order they are passed, which need not be the order in time:
        // the last case gives 2.75 s before bar 1 beat 3, though the latter comes first.
        std::vector<std::string> changes;
        std::vector<std::pair<int, int>> fromTick; // (tick, semitones), in order
    };

    // With 480 ticks a quarter, a 3/4 bar is 1440 ticks, so bar 2 starts at 1440. Beat 2.5 lies
    // one and a half beats further on: 1440 + 720 = 2160.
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
        // Short notes of 90 ticks, one every 120, on keys 60 to 71. A key comes round again only
        // after 1440 ticks, so these never overlap on a key, and even at +24 the highest is 95.
        for (int tick = 0; tick < 4000; tick += 120)
        {
            notes.push_back (on (tick, 1 + tick % 3, 60 + tick / 120 % 12));
            notes.push_back (off (tick + 90, 1 + tick % 3, 60 + tick / 120 % 12));
        }
        // Held from the start past every change, and one that starts on the change tick.
        notes.push_back (on (0, 4, 48));
        // The latest change in the cases is at tick 2280, so a release at 3900 is past them all.
        notes.push_back (off (3900, 4, 48));
        // Struck on the very tick of the last change, this note must already take the new amount:
        // the boundary belongs to what follows it.
        notes.push_back (on (c.fromTick.back().first, 4, 50));
        notes.push_back (off (c.fromTick.back().first + 1000, 4, 50));
        // Key 48 struck again after the last change sounds at two pitches, and its key pressure
        // reaches both.
        notes.push_back (on (c.fromTick.back().first + 10, 4, 48));
        // In the first case key 48 is then sounding at 60 from its first strike and at 43 from its
        // second, so this single event should come out twice.
        notes.push_back (at (c.fromTick.back().first + 20, juce::MidiMessage::aftertouchChange (4, 48, 70)));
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
                                  // The last entry starting at or before the tick wins, which is
                                  // why fromTick must be in ascending order. In the last case tick
                                  // 1000 passes 0 and 960 but not 2280, giving 24. The starting 0
                                  // is always replaced, as each case has an entry at tick 0.
                                  int semitones = 0;
                                  for (const auto& [from, value] : c.fromTick)
                                      if (tick >= from)
                                          semitones = value;
                                  return semitones;
                              });
    }
}

// The first run's output is the reference and the later ones must match it byte for byte, so
// neither rounding to samples nor the place of a block boundary may show in the file.
TEST (Render, GivesTheSameFileWhateverTheBlockSizeAndSampleRate)
{
    const Folder folder;
    writeBytes (folder / "in.mid", midiFileBytes (song(), 1));

    std::optional<Bytes> first;
    // The change at bar 2 beat 3 is tick 2880, or 3.2 s with the song's tempos. At 48000 Hz that
    // is sample 153600, a multiple of both 512 and 3. At 44100 Hz it is 141120, which is 1856 past
    // a multiple of 4096, and at 96000 Hz 307200, 285 past a multiple of 777.
    for (const auto& [rate, block] : std::vector<std::pair<std::string, std::string>> {
             { "48000", "512" }, { "48000", "3" }, { "44100", "4096" }, { "96000", "777" } })
    {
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
    // Must stay equal to the time in the --change option below. It is sample 158400 at this rate,
    // and the lead's key 72 is held across it.
    constexpr double changeSeconds = 3.3;
    const Folder folder;
    const auto in = folder / "in.mid", out = folder / "out.mid";
    writeBytes (in, midiFileBytes (song(), 1));

    const auto run = runTool ({ in.string(), out.string(), "--transpose", "5", "--change", "3.3=-9" });
    ASSERT_EQ (run.status, 0) << run.err;

    // Both files are converted with their own tempo events, so a tempo lost or moved in the output
    // would shift its events and show up as a mismatch.
    auto input = readMidi (in), output = readMidi (out);
    input.convertTimestampTicksToSeconds();
    output.convertTimestampTicksToSeconds();
    // Takes the time stamp as seconds, so it may be used only after the conversion above. Before
    // it the stamps are ticks.
    const auto sampleOf = [] (const juce::MidiMessage& m) { return std::llround (m.getTimeStamp() * rate); };

    std::string error;
    const auto module = veyrant::host::Module::load (veyrant::host::defaultBundlePath(), error);
    ASSERT_NE (module, nullptr) << error;

    for (int t = 0; t < input.getNumTracks(); ++t)
    {
        // Meta events are left out because they are not fed to the plug-in. The conductor track
        // therefore gives an empty list.
        std::vector<veyrant::host::MidiEvent> events;
        for (const auto* holder : *input.getTrack (t))
            if (! holder->message.isMetaEvent())
                events.push_back ({ (int) sampleOf (holder->message), eventOf (holder->message).bytes });

        const auto changeSample = (int) std::llround (changeSeconds * rate);
        // One sample past the later of the change and the last event, so that the last event lies
        // inside the second block and that block is never empty. For a track without events the
        // end is 158401, which leaves a second block of one sample.
        const auto end = events.empty() ? changeSample + 1 : std::max (changeSample, events.back().sampleOffset) + 1;

        // A new instance for each track, so that notes held or amounts set in one track cannot
        // affect the next.
        const auto plugin = veyrant::host::Plugin::create (*module, error);
        ASSERT_NE (plugin, nullptr) << error;
        ASSERT_TRUE (plugin->start (rate, end));

        std::vector<veyrant::host::MidiEvent> first, second;
        for (auto e : events)
        {
            // An event exactly on the change sample goes to the second block at offset 0 and so
            // meets the new amount, the same boundary rule as for ticks.
            if (e.sampleOffset < changeSample)
                first.push_back (e);
            else
            {
                // Offsets count from the start of the block they are passed in, so the change
                // sample is taken off here and added back to what the second call returns.
                e.sampleOffset -= changeSample;
                second.push_back (e);
            }
        }

        // Both calls go to the same instance, in this order: a note struck in the first block at
        // +5 must still be known when its note-off arrives in the second at -9.
        auto expected = plugin->process (changeSample, first, { transposeTo (5) });
        for (auto e : plugin->process (end - changeSample, second, { transposeTo (-9) }))
        {
            e.sampleOffset += changeSample;
            expected.push_back (e);
        }

        std::vector<veyrant::host::MidiEvent> actual;
        for (const auto* holder : *output.getTrack (t))
        {
            const auto& m = holder->message;
            if (! m.isMetaEvent())
                actual.push_back ({ (int) sampleOf (m), Bytes (m.getRawData(), m.getRawData() + m.getRawDataSize()) });
        }

        EXPECT_EQ (actual, expected) << "track " << t + 1;
        // Two empty lists would compare equal, so the note tracks must yield something. Track 0,
        // the conductor, is rightly empty.
        EXPECT_FALSE (expected.empty() && t > 0);
    }
}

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

    // Track index 1 is the one after the conductor.
    const auto melody = eventsOf (*readMidi (demo).getTrack (1));
    // Key 116 is the first that +12 takes out of range, as 116 + 12 = 128, so the demo must strike
    // at least two such keys.
    const auto notesAbove115 =
        std::count_if (melody.begin(),
                       melody.end(),
                       [] (const TickEvent& e) { return (e.bytes[0] & 0xf0) == 0x90 && e.bytes[1] >= 116; });
    EXPECT_GE (notesAbove115, 2);

    const auto image = juce::ImageFileFormat::loadFrom (juce::File (picture.string()));
    // An unreadable picture gives an invalid image, so this has to hold before the size means
    // anything.
    ASSERT_TRUE (image.isValid());
    EXPECT_GT (image.getWidth(), 600);
    EXPECT_GT (image.getHeight(), 400);
}

TEST (Render, PrintsUsageOnHelp)
{
    const auto run = runTool ({ "--help" });
    EXPECT_EQ (run.status, 0);
    EXPECT_NE (run.out.find ("usage: veyrant-render IN.mid OUT.mid"), std::string::npos);
    EXPECT_NE (run.out.find ("--change TIME=N"), std::string::npos);
    EXPECT_NE (run.out.find ("velocity-0 note-on comes back as the note-off (8n)"), std::string::npos);
}

// Finds the boundary from both sides: 65535 bytes, F0 and F7 included, is carried and 65536 is
// refused. A refusal must fail the whole run rather than drop the message.
TEST (Render, CarriesSysExUpToWhatTheFrameworkHoldsAndRefusesLonger)
{
    struct Case
    {
        size_t size;
        bool carried;
    };

    const std::vector<Case> cases {
        { 65529, true }, { 65530, true }, { 65531, true },  { 65532, true },        { 65533, true },
        { 65534, true }, { 65535, true }, { 65536, false }, { 1024 * 1024, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.size) + " bytes");
        const Folder folder;
        const auto in = folder / "in.mid", out = folder / "out.mid";
        // The long message sits between a short one and the note's release, so a carried case also
        // shows that what surrounds it survives in order.
        const RawTrack track { rawOn (0, 60), rawSysEx (240, 3), rawSysEx (480, c.size), rawOff (960, 60) };
        writeBytes (in, rawFile ({ { rawTempo (0, 120) }, track }));
        const auto namesBefore = folder.names();

        const auto run = runTool ({ in.string(), out.string() });

        if (c.carried)
        {
            ASSERT_EQ (run.status, 0) << run.err;
            // The tool's default amount is 12. Only note messages are shifted: the three-byte
            // SysEx F0 01 F7 has the length of a note but not its status, so it stays as it is.
            EXPECT_EQ (rawTracks (readBytes (out))[1], shifted (track, 12));
            continue;
        }

        EXPECT_EQ (run.status, 1);
        // The message must let a user find the event. The long SysEx is in the second track at
        // tick 480, which at 120 bpm and 480 ticks a quarter is 0.5 s.
        for (const auto& named : { in.string(),
                                   std::string ("track 2"),
                                   std::string ("tick 480"),
                                   std::string ("0.500 s"),
                                   std::to_string (c.size) + " bytes" })
            EXPECT_NE (run.err.find (named), std::string::npos) << run.err;
        // Neither an output file nor a temporary one may remain after the refusal.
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
    // Keys 0 to 99 on channels 0 to 14 make 1,500 different pairs, so no note shares a key with
    // another and the limit on held notes a key plays no part.
    for (int i = 0; i < 1500; ++i)
        oneTick.push_back (rawOn (480, i % 100, i / 100));
    for (int i = 0; i < 1500; ++i)
        oneTick.push_back (rawOff (480, i % 100, i / 100));

    // A legato line of 1,500 notes a tick apart: 3,000 events in 1.56 s.
    RawTrack legato;
    for (int i = 0; i < 1500; ++i)
    {
        // Keys run from 40 to 87 and return after 48 ticks, long after their one-tick note has
        // ended.
        legato.push_back (rawOn (i, 40 + i % 48));
        legato.push_back (rawOff (i + 1, 40 + i % 48));
    }
    // trackChunk stores differences between ticks, so the events must be in ascending order. The
    // sort is stable, so on a shared tick the release of one note stays ahead of the strike of the
    // next.
    std::stable_sort (legato.begin(), legato.end(), [] (auto& a, auto& b) { return a.tick < b.tick; });

    // With 3,000 events on one tick, even a block of one sample holds them all, so a smaller block
    // alone cannot thin them out.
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

        std::optional<Bytes> first;
        for (const auto& block : c.blockSizes)
        {
            SCOPED_TRACE ("blocks of " + block);
            const auto out = folder / ("out-" + block + ".mid");
            // At 0 the output must equal the input, so the track itself serves as the expected
            // result.
            const auto run = runTool ({ in.string(), out.string(), "--transpose", "0", "--block", block });
            ASSERT_EQ (run.status, 0) << run.err;
            // The newline straight after "out of range" matters: other kinds of dropped events
            // would be listed there, so this also says that there were none.
            EXPECT_NE (run.out.find ("3000 events in, 3000 out, 0 notes dropped as out of range\n"), std::string::npos)
                << run.out;
            EXPECT_EQ (rawTracks (readBytes (out))[1], c.track);
            if (! first)
                first = readBytes (out);
            EXPECT_EQ (readBytes (out), *first);
        }
    }
}

// Key pressure goes out once for every pitch its key sounds at, so one event given to the plug-in
// can make it send back many: 300 pressures on one tick, on keys each held at eight amounts, come
// out as 2,400, which no single call could return.
TEST (Render, NeverLosesThePressuresAKeyHeldAtManyAmountsSendsBack)
{
    // Sixteen keys struck every 0.2 s, with Transpose one higher each time, then pressed and released.
    RawTrack track;
    std::vector<std::string> changes;
    // A round is 192 ticks, or 0.2 s at 120 bpm. Each change falls midway between two strikes:
    // round 3 is struck at 0.6 s and its change is "0.5=3". The keys are not released in between,
    // so each ends up held at amounts 0 to 7.
    for (int round = 0; round < 8; ++round)
    {
        for (int key = 60; key < 76; ++key)
            track.push_back (rawOn (192 * round, key));
        if (round > 0)
            changes.push_back (juce::String (0.2 * round - 0.1, 1).toStdString() + "=" + std::to_string (round));
    }
    // Tick 1536 is 1.6 s, after the last change at 1.3 s, so the eight notes of each key are
    // already sounding.
    for (int i = 0; i < 300; ++i)
        track.push_back ({ 192 * 8, { 0xa0, (std::uint8_t) (60 + i % 16), (std::uint8_t) (i % 128) } });
    for (int round = 0; round < 8; ++round)
        for (int key = 60; key < 76; ++key)
            track.push_back (rawOff (192 * 9, key));

    const Folder folder;
    const auto in = folder / "in.mid";
    writeBytes (in, rawFile ({ { rawTempo (0, 120) }, track }));

    std::optional<Bytes> first;
    for (const std::string block : { "1", "512", "65536" })
    {
        SCOPED_TRACE ("blocks of " + block);
        const auto out = folder / ("out-" + block + ".mid");
        std::vector<std::string> args { in.string(), out.string(), "--transpose", "0", "--block", block };
        for (const auto& change : changes)
            args.insert (args.end(), { "--change", change });
        const auto run = runTool (args);
        ASSERT_EQ (run.status, 0) << run.err;
        // In: 128 note-ons, 300 pressures and 128 note-offs make 556. Out: the notes are unchanged
        // in number and the pressures become 300 × 8 = 2,400, giving 2,656.
        EXPECT_NE (run.out.find ("556 events in, 2656 out, 0 notes dropped as out of range\n"), std::string::npos)
            << run.out;

        const auto output = rawTracks (readBytes (out))[1];
        EXPECT_EQ (std::count_if (output.begin(), output.end(), [] (const auto& e) { return e.bytes[0] == 0xa0; }),
                   2400);
        if (! first)
            first = readBytes (out);
        EXPECT_EQ (readBytes (out), *first);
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
        // Both are compared as raw events in stored order, so a swap within a tick fails even if
        // the same events are present.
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
        // The division also moves the change: bar 2 starts at tick 1920 with 480 ticks a quarter
        // and at 3840 with 960, where each case strikes key 60.
        writeBytes (in, rawFile ({ { rawTempo (0, 120) }, c.input }, c.division));

        std::vector<std::string> args { in.string(), out.string() };
        args.insert (args.end(), c.options.begin(), c.options.end());
        const auto run = runTool (args);

        ASSERT_EQ (run.status, 0) << run.err;
        // In the third case tick 7694 is 4.00729 s, sample 4007 at 1000 Hz, and that sample
        // converts back to tick 7693.44. The expected 7694 therefore cannot be had by rounding
        // sample positions back to ticks.
        EXPECT_EQ (rawTracks (readBytes (out))[1], c.expected);
    }
}

// One track holds one example of each reason for dropping an event, spaced apart in time so that
// they do not interfere, and the summary must count each under its own reason.
TEST (Render, CountsEachKindOfDroppedEvent)
{
    RawTrack track;
    for (int i = 0; i < 33; ++i)
        track.push_back (rawOn (i, 60)); // the 33rd is one too many for its key
    // These 33 releases meet only 32 held notes, so one of them goes along with the swallowed
    // note-on and is not reported as a note-off without a note.
    for (int i = 0; i < 33; ++i)
        track.push_back (rawOff (100 + i, 60));
    track.push_back (rawOn (200, 120)); // out of range at +12
    track.push_back (rawOff (210, 120));
    track.push_back (rawOn (300, 50, 2));
    // The controller itself is passed on and counts among the events out. Only the later note-off
    // for key 50 on the same channel is dropped.
    track.push_back ({ 310, { 0xb2, 123, 0 } }); // all notes off: forgets the note
    track.push_back (rawOff (320, 50, 2));
    track.push_back (rawOff (400, 70, 3)); // nothing to end

    const Folder folder;
    const auto in = folder / "in.mid", out = folder / "out.mid";
    // A single track makes rawFile write type 0, so the summary calls it track 1.
    writeBytes (in, rawFile ({ track }));

    const auto run = runTool ({ in.string(), out.string() });

    ASSERT_EQ (run.status, 0) << run.err;
    // Six of the 72 events are missing from the output: the 33rd strike of key 60 and a release,
    // both events of key 120, and the releases of keys 50 and 70. That leaves 66.
    EXPECT_NE (run.out.find ("track 1: 72 events in, 66 out, 1 notes dropped as out of range, 1 swallowed by the limit "
                             "of 32 held notes a key, 1 note-offs dropped as a clearing controller came after their "
                             "note, 1 note-offs without a note-on\n"),
               std::string::npos)
        << run.out;
}
