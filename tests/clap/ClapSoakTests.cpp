// The soak's random performances through the built Veyrant.clap, checked block by block against the
// model of the note memory that the VST 3 and LV2 soaks use: each note and key pressure goes to the
// plug-in now as a CLAP event (note-ons with IDs of their own, key pressure as an expression of
// pressure), now as MIDI, and each note-off the plug-in sends with an ID must end a note it sent
// with that ID, at that pitch.
//
// VEYRANT_SOAK_SEED replays a run (the seed is printed); VEYRANT_SOAK_EVENTS sets its length.
#include "ClapFixture.h"
#include "NotePerformance.h"

#include <cmath>
#include <map>
#include <random>
#include <set>

using veyrant::host::ClapEvent;
using veyrant::host::MidiEvent;
using namespace veyrant::test;

namespace
{
class ClapPerformer
{
public:
    explicit ClapPerformer (veyrant::host::ClapPlugin& p) : plugin (p) {}

    std::vector<MidiEvent>
    process (int numSamples, const std::vector<MidiEvent>& input, const std::vector<Player::Move>& moves, bool bypassed)
    {
        std::vector<ClapEvent> events;
        if (bypassed != wasBypassed)
            events.push_back (veyrant::host::clapParameter (0, veyrant::facts::bypassParamId, bypassed ? 1.0 : 0.0));
        wasBypassed = bypassed;

        auto move = moves.begin();
        for (const auto& e : input)
        {
            for (; move != moves.end() && move->sampleOffset <= e.sampleOffset; ++move)
                events.push_back (transposeEvent (move->semitones + move->offStep, (std::uint32_t) move->sampleOffset));
            events.push_back (asClap (e));
        }
        for (; move != moves.end(); ++move)
            events.push_back (transposeEvent (move->semitones + move->offStep, (std::uint32_t) move->sampleOffset));

        std::vector<MidiEvent> output;
        for (const auto& e : plugin.process ((std::uint32_t) numSamples, events))
            output.push_back (asMidi (e));
        return output;
    }

    ::testing::AssertionResult lastCallSucceeded()
    {
        if (plugin.lastStatus() != CLAP_PROCESS_CONTINUE)
            return ::testing::AssertionFailure() << "process() answered " << plugin.lastStatus();
        if (! mismatch.empty())
            return ::testing::AssertionFailure() << std::exchange (mismatch, {});
        return ::testing::AssertionSuccess();
    }

    // Each way a CLAP host resets a plug-in, in turn.
    void restart()
    {
        switch (restarts++ % 3)
        {
            case 0:
                plugin.reset();
                break;
            case 1:
                plugin.stopProcessing();
                ASSERT_TRUE (plugin.startProcessing());
                break;
            default:
                plugin.deactivate();
                ASSERT_TRUE (plugin.start (48000.0, veyrant::test::maxBlockSize));
                break;
        }
    }

    // A CLAP host takes what it is given, and each parameter event takes effect at its sample;
    // its events never lie before the block.
    static constexpr bool movesAtTheirSample = true;
    static constexpr bool takesNegativeOffsets = false;
    static int roomInFront (const std::vector<MidiEvent>&, int) { return 1 << 20; }
    static std::vector<MidiEvent> asHostReadsIt (std::vector<MidiEvent> events) { return events; }

private:
    ClapEvent asClap (const MidiEvent& e)
    {
        const auto& b = e.bytes;
        const auto time = (std::uint32_t) e.sampleOffset;
        if (b.size() == 3 && b[1] < 128 && b[2] < 128 && chance (rng))
        {
            const auto channel = b[0] & 0x0f;
            switch (b[0] & 0xf0)
            {
                case 0x90:
                    if (b[2] == 0)
                        break;
                    sentOn[nextId] = channel;
                    return veyrant::host::clapNoteOn (time, channel, b[1], nextId++, b[2] / 127.0);
                case 0x80:
                    return veyrant::host::clapNoteOff (time, channel, b[1], -1, b[2] / 127.0);
                case 0xa0:
                    return veyrant::host::clapExpression (
                        time, CLAP_NOTE_EXPRESSION_PRESSURE, channel, b[1], -1, b[2] / 127.0);
                default:
                    break;
            }
        }
        return veyrant::host::clapMidi (time, b);
    }

    MidiEvent asMidi (const ClapEvent& e)
    {
        const auto byte = [] (double v) { return (std::uint8_t) std::lround (v * 127.0); };
        const auto status = [&] (int type) { return (std::uint8_t) (type | e.channel); };
        const auto at = (int) e.time;
        const auto pitch = std::pair { (int) e.channel, (int) e.key };

        switch (e.type)
        {
            case CLAP_EVENT_NOTE_ON:
                if (e.noteId >= 0)
                {
                    if (sentOn.count (e.noteId) == 0 || sentOn[e.noteId] != e.channel)
                        mismatch = "a note-on went out with an ID the host never gave on its channel";
                    sounding[pitch].insert (e.noteId);
                }
                return { at, { status (0x90), (std::uint8_t) e.key, byte (e.value) } };
            case CLAP_EVENT_NOTE_OFF:
                if (e.noteId >= 0 && sounding[pitch].erase (e.noteId) == 0)
                    mismatch = "a note-off went out with the ID of no note sounding at its pitch";
                return { at, { status (0x80), (std::uint8_t) e.key, byte (e.value) } };
            case CLAP_EVENT_NOTE_EXPRESSION:
                return { at, { status (0xa0), (std::uint8_t) e.key, byte (e.value) } };
            case CLAP_EVENT_MIDI:
            case CLAP_EVENT_MIDI_SYSEX:
                return { at, e.midi };
            default:
                mismatch = "the plug-in sent an event of type " + std::to_string (e.type);
                return { at, {} };
        }
    }

    veyrant::host::ClapPlugin& plugin;
    bool wasBypassed = false;
    int restarts = 0;
    std::int32_t nextId = 0;
    std::map<std::int32_t, int> sentOn;
    std::map<std::pair<int, int>, std::set<std::int32_t>> sounding;
    std::string mismatch;
    std::mt19937 rng { 41 };
    std::bernoulli_distribution chance { 0.5 };
};
} // namespace

TEST (ClapSoak, RandomPerformancesOfClapAndMidiEventsMatchTheModelAndEveryIdEndsItsOwnNote)
{
    const auto plugin = newClapInstance (false);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->start (48000.0, veyrant::test::maxBlockSize));

    ClapPerformer performer (*plugin);
    veyrant::test::soak (performer, 1'000'000);
}
