// What the plug-in does to a performance, written from its rules independently of its code, and a
// random player to perform with: the soak tests of both formats hold the plug-in to the same model.
//
// VEYRANT_SOAK_SEED replays a run (the seed is printed); VEYRANT_SOAK_EVENTS sets its length.
#pragma once

#include "MidiEvents.h"
#include "VeyrantFacts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace veyrant::test
{
using host::MidiEvent;

using Bytes = std::vector<std::uint8_t>;

// The framework's VST 3 client hands a host at most this many events per block; the performances
// keep to it in either format.
constexpr int maxEventsPerBlock = facts::maxEventsPerBlock;
constexpr int maxBlockSize = 4096;
constexpr int waitingPerKey = facts::notesRememberedPerKey;

//==============================================================================
// What each (channel, key) remembers: the output notes still owed a note-off, oldest first (-1 for
// one shifted out of range), and how many note-ons were swallowed because the key was full. When
// the host resets the plug-in, every note still sounding gets its note-off at the start of the
// next block.
class NoteMemoryModel
{
public:
    void reset()
    {
        for (int channel = 0; channel < 16; ++channel)
            for (const auto& key : keys[(size_t) channel])
                for (const auto note : key.waiting)
                    if (note >= 0)
                        owed.push_back ({ channel, note });

        for (int channel = 0; channel < 16; ++channel)
            forgetChannel (channel);
    }

    void forgetChannel (int channel)
    {
        for (auto& key : keys[(size_t) channel])
            key = {};
    }

    // The block the plug-in should output for `input` with the parameter at `transpose`. Bypassed,
    // the memory works as if the parameter were 0, and a note-off it knows nothing of passes unless
    // a note at its pitch still sounds on its channel (another key holds it, or it is owed). The
    // note-offs owed since a reset come first, by channel and then pitch, ahead of everything (at
    // sample 0, or at the output's first event where that lies before the block), as many as
    // `roomInFront` of the block's own output says the host takes in front of it; the rest wait,
    // and so do those at a pitch that a key holds as the block begins.
    template <typename RoomInFront>
    std::vector<MidiEvent>
    run (const std::vector<MidiEvent>& input, int transpose, bool bypassed, const RoomInFront& roomInFront)
    {
        std::set<std::pair<int, int>> held;
        for (int channel = 0; channel < 16; ++channel)
            for (const auto& key : keys[(size_t) channel])
                for (const auto note : key.waiting)
                    if (note >= 0)
                        held.insert ({ channel, note });

        auto output = ownOutput (input, bypassed ? 0 : transpose, bypassed);

        std::sort (owed.begin(), owed.end());
        auto room = roomInFront (output);
        const auto at = output.empty() ? 0 : std::min (0, output.front().sampleOffset);
        std::vector<MidiEvent> offs;
        for (auto o = owed.begin(); o != owed.end() && room > 0;)
        {
            if (held.count (*o) != 0)
            {
                ++heldBack;
                ++o;
                continue;
            }
            offs.push_back ({ at, { (std::uint8_t) (0x80 | o->first), (std::uint8_t) o->second, 0 } });
            o = owed.erase (o);
            --room;
        }

        output.insert (output.begin(), offs.begin(), offs.end());
        return output;
    }

    // The same in a block the host takes whole, as a VST 3 host takes maxEventsPerBlock events.
    std::vector<MidiEvent> run (const std::vector<MidiEvent>& input, int transpose, bool bypassed = false)
    {
        return run (input, transpose, bypassed, [] (const auto& own) { return maxEventsPerBlock - (int) own.size(); });
    }

    int owedCount() const { return (int) owed.size(); }

    // How many events of output the plug-in counts for the events a block's later stretches bring:
    // one each, but key pressure as many as the pitches its key can hold by then, what it holds
    // now and the note-ons before it, up to a key's capacity.
    template <typename Iterator>
    int laterOutput (Iterator first, Iterator last) const
    {
        std::map<std::pair<int, int>, int> noteOns;
        auto count = 0;
        for (; first != last; ++first)
        {
            const auto& b = first->bytes;
            ++count;
            const auto where = std::pair { b[0] & 0x0f, b.size() == 3 ? (int) b[1] : 0 };
            if (isNoteOn (b))
                ++noteOns[where];
            else if (isKeyPressure (b))
                count += std::max (
                    0,
                    std::min ((int) keys[(size_t) where.first][(size_t) where.second].waiting.size() + noteOns[where],
                              (int) waitingPerKey) -
                        1);
        }
        return count;
    }

    // How many times a note-off owed waited, with room for it, because a key held its pitch.
    std::int64_t heldBack = 0;

    // Every note-off that a bypassed run passed as it came because no note of its key was held,
    // in order; for the caller to read and clear.
    std::vector<MidiEvent> passedUnknown;

    std::int64_t swallowedNoteOns = 0;

private:
    struct Key
    {
        std::deque<int> waiting;
        std::int64_t swallowed = 0;
    };

    bool sounds (int channel, int pitch) const
    {
        if (std::find (owed.begin(), owed.end(), std::pair { channel, pitch }) != owed.end())
            return true;
        for (const auto& key : keys[(size_t) channel])
            if (std::find (key.waiting.begin(), key.waiting.end(), pitch) != key.waiting.end())
                return true;
        return false;
    }

    std::vector<MidiEvent> ownOutput (const std::vector<MidiEvent>& input, int transpose, bool bypassed)
    {
        std::vector<MidiEvent> output;

        for (const auto& event : input)
        {
            const auto& b = event.bytes;

            // Key pressure goes to each pitch its key still holds, once, oldest first; for a key
            // that holds nothing, to the pitch a note-on would have.
            if (isKeyPressure (b))
            {
                const auto& key = keys[(size_t) (b[0] & 0x0f)][b[1]];
                for (const auto note : keyPressurePitches (key.waiting, b[1], transpose))
                    output.push_back ({ event.sampleOffset, { b[0], (std::uint8_t) note, b[2] } });
                continue;
            }

            if (isNote (b))
            {
                auto& key = keys[(size_t) (b[0] & 0x0f)][b[1]];
                const auto send = [&] (int note)
                {
                    if (note >= 0)
                        output.push_back ({ event.sampleOffset, { b[0], (std::uint8_t) note, b[2] } });
                };

                if (isNoteOn (b))
                {
                    if (key.waiting.size() == waitingPerKey || key.swallowed > 0)
                    {
                        ++key.swallowed;
                        ++swallowedNoteOns;
                        continue;
                    }

                    const auto shifted = b[1] + transpose;
                    key.waiting.push_back (shifted >= 0 && shifted < 128 ? shifted : -1);
                    send (key.waiting.back());
                }
                else if (! key.waiting.empty())
                {
                    send (key.waiting.front());
                    key.waiting.pop_front();
                }
                else if (key.swallowed > 0)
                {
                    --key.swallowed;
                }
                else if (bypassed && ! sounds (b[0] & 0x0f, b[1]))
                {
                    output.push_back (event);
                    passedUnknown.push_back (event);
                }

                continue;
            }

            if (clearsChannel (b))
                forgetChannel (b[0] & 0x0f);

            output.push_back (event);
        }

        return output;
    }

    std::array<std::array<Key, 128>, 16> keys;
    std::vector<std::pair<int, int>> owed; // channel and pitch of each note-off owed
};

inline std::string describe (const MidiEvent& e)
{
    return ::testing::PrintToString (e);
}

inline ::testing::AssertionResult sameEvents (const std::vector<MidiEvent>& expected,
                                              const std::vector<MidiEvent>& actual)
{
    for (size_t i = 0; i < std::max (expected.size(), actual.size()); ++i)
    {
        if (i < expected.size() && i < actual.size() && expected[i] == actual[i])
            continue;

        return ::testing::AssertionFailure()
               << "event " << i << " of " << actual.size() << " (expected " << expected.size() << "): expected "
               << (i < expected.size() ? describe (expected[i]) : "nothing") << ", got "
               << (i < actual.size() ? describe (actual[i]) : "nothing");
    }

    return ::testing::AssertionSuccess();
}

// Whatever the note memory holds: after the `owed` note-offs that a reset left, the output is the
// input with some note and key-pressure events left out, the key numbers of the others changed and
// a key pressure perhaps repeated for other keys, in the same order and at the same sample positions.
inline ::testing::AssertionResult onlyNotesChangeOrVanish (const std::vector<MidiEvent>& input,
                                                           const std::vector<MidiEvent>& output,
                                                           std::size_t owed = 0)
{
    const auto mayChange = [] (const Bytes& b) { return isNote (b) || isKeyPressure (b); };
    const auto from = [&] (const MidiEvent& in, const MidiEvent& out)
    {
        if (in.sampleOffset != out.sampleOffset || in.bytes.size() != out.bytes.size())
            return false;
        if (! mayChange (in.bytes))
            return in.bytes == out.bytes;
        if (isKeyPressure (in.bytes))
            return in.bytes[0] == out.bytes[0] && out.bytes[1] < 128 && in.bytes[2] == out.bytes[2];
        return isNote (out.bytes) && in.bytes[0] == out.bytes[0] && in.bytes[2] == out.bytes[2];
    };

    const auto owedAt = output.size() > owed ? std::min (0, output[owed].sampleOffset) : 0;
    for (std::size_t i = 0; i < owed; ++i)
        if (i >= output.size() || output[i].sampleOffset != owedAt || ! isNoteOff (output[i].bytes))
            return ::testing::AssertionFailure() << "event " << i << " is not one of the " << owed << " note-offs owed";

    size_t next = 0;
    for (auto o = output.begin() + (std::ptrdiff_t) owed; o != output.end(); ++o)
    {
        const auto& out = *o;
        if (next > 0 && isKeyPressure (input[next - 1].bytes) && from (input[next - 1], out))
            continue;

        while (next < input.size() && ! from (input[next], out))
        {
            if (! mayChange (input[next].bytes))
                return ::testing::AssertionFailure() << describe (input[next]) << " vanished";
            ++next;
        }

        if (next == input.size())
            return ::testing::AssertionFailure() << describe (out) << " is no input event in its place";
        ++next;
    }

    for (; next < input.size(); ++next)
        if (! mayChange (input[next].bytes))
            return ::testing::AssertionFailure() << describe (input[next]) << " vanished at the end";

    return ::testing::AssertionSuccess();
}

//==============================================================================
// A random player: chords, repeated and hammered keys, notes near the ends of the keyboard, the
// other channel messages, and parameter moves. In a balanced round every note-on gets its note-off
// and no key holds more than the plug-in can remember; a wild round also sends stray note-offs,
// overfills keys and clears channels.
class Player
{
public:
    explicit Player (std::uint64_t seed) : rng (seed) {}

    bool chance (int percent) { return pick (0, 99) < percent; }
    int pick (int low, int high) { return std::uniform_int_distribution<int> (low, high) (rng); }

    void beginRound (bool isBalanced)
    {
        balanced = isBalanced;
        held.clear();
        for (auto& key : hotKeys)
            key = pick (0, 127);
    }

    int blockSize()
    {
        const auto r = pick (0, 99);
        return r < 8 ? 1 : r < 16 ? maxBlockSize : r < 40 ? pick (1, 64) : pick (1, maxBlockSize);
    }

    int eventCount()
    {
        const auto r = pick (0, 99);
        return r < 8 ? 0 : r < 12 ? maxEventsPerBlock : r < 30 ? pick (1, 4) : pick (1, 400);
    }

    // A move of the parameter inside a block: to `semitones`, or as a host may send it, up to
    // 0.3 of a step beside it (`offStep`), where the nearest step counts.
    struct Move
    {
        int sampleOffset = 0;
        int semitones = 0;
        double offStep = 0.0;
    };

    // Parameter moves for one block, and the semitones that the last of them sets.
    std::vector<Move> parameterMoves (int numSamples, int& semitones)
    {
        std::vector<Move> points;
        if (! chance (15))
            return points;

        for (int i = pick (1, 3), offset = 0; i > 0; --i)
        {
            offset = pick (offset, numSamples - 1);
            semitones = chance (10) ? (chance (50) ? facts::minTranspose : facts::maxTranspose)
                                    : pick (facts::minTranspose, facts::maxTranspose);

            const auto offStep = chance (30) ? pick (-30, 30) / 100.0 : 0.0;
            points.push_back ({ offset, semitones, offStep });
        }

        return points;
    }

    // A block whose output cannot exceed `numEvents` events: a key pressure may go out once for
    // each pitch its key holds, so it leaves room for as many. Its events start at `earliest`, which
    // a host may put before the block.
    std::vector<MidiEvent> block (int numSamples, int numEvents, int earliest = 0)
    {
        std::vector<MidiEvent> events;
        int position = earliest, fanOut = 0;

        while ((int) events.size() + fanOut < numEvents)
        {
            if (! chance (40))
                position = std::min (numSamples - 1, position + pick (0, 2 * numSamples / std::max (1, numEvents)));

            const auto room = numEvents - (int) events.size() - fanOut;
            const auto r = pick (0, 99);

            if (r < 40)
                pressKeys (events, position, room);
            else if (r < 80)
                releaseKeys (events, position, room);
            else if (auto message = otherMessage(); ! isKeyPressure (message) || room >= waitingPerKey)
            {
                fanOut += isKeyPressure (message) ? waitingPerKey - 1 : 0;
                events.push_back ({ position, std::move (message) });
            }
        }

        return events;
    }

    // The note-offs for everything still held, in random order, in blocks the host can carry.
    std::vector<std::vector<MidiEvent>> releaseAll()
    {
        std::shuffle (held.begin(), held.end(), rng);
        std::vector<std::vector<MidiEvent>> blocks;

        for (size_t i = 0; i < held.size(); ++i)
        {
            if (i % maxEventsPerBlock == 0)
                blocks.emplace_back();
            blocks.back().push_back ({ 0, noteOff (held[i].first, held[i].second) });
        }

        held.clear();
        return blocks;
    }

private:
    int key()
    {
        const auto r = pick (0, 99);
        if (r < 50)
            return hotKeys[(size_t) pick (0, (int) hotKeys.size() - 1)];
        if (r < 70) // where a shift of up to two octaves leaves the keyboard
            return chance (50) ? pick (0, 23) : pick (104, 127);
        return pick (0, 127);
    }

    int heldOn (int channel, int k) const
    {
        return (int) std::count (held.begin(), held.end(), std::pair { channel, k });
    }

    Bytes noteOff (int channel, int k)
    {
        if (chance (40))
            return { (std::uint8_t) (0x90 | channel), (std::uint8_t) k, 0 };
        return { (std::uint8_t) (0x80 | channel), (std::uint8_t) k, (std::uint8_t) pick (0, 127) };
    }

    void pressKeys (std::vector<MidiEvent>& events, int position, int room)
    {
        const auto channel = pick (0, 15);
        const auto hammer = chance (3);
        const auto count = std::min (room, hammer ? pick (2, balanced ? waitingPerKey : 40) : pick (1, 6));
        const auto hammered = key();

        if (balanced && held.size() > 600)
            return;

        for (int i = 0; i < count; ++i)
        {
            const auto k = hammer ? hammered : key();
            if (balanced && heldOn (channel, k) >= waitingPerKey)
                continue;

            events.push_back (
                { position, { (std::uint8_t) (0x90 | channel), (std::uint8_t) k, (std::uint8_t) pick (1, 127) } });
            held.emplace_back (channel, k);
        }
    }

    void releaseKeys (std::vector<MidiEvent>& events, int position, int room)
    {
        if (! balanced && chance (20))
        {
            events.push_back ({ position, noteOff (pick (0, 15), key()) });
            return;
        }

        for (int i = std::min (room, pick (1, 6)); i > 0 && ! held.empty(); --i)
        {
            const auto index = (size_t) pick (0, (int) held.size() - 1);
            events.push_back ({ position, noteOff (held[index].first, held[index].second) });
            held[index] = held.back();
            held.pop_back();
        }
    }

    Bytes otherMessage()
    {
        const auto channel = (std::uint8_t) pick (0, 15);
        const auto data = [this] { return (std::uint8_t) pick (0, 127); };

        switch (pick (0, 7))
        {
            case 0:
                // Key pressure, mostly on a key that is held.
                if (! held.empty() && chance (70))
                {
                    const auto& [heldChannel, heldKey] = held[(size_t) pick (0, (int) held.size() - 1)];
                    return { (std::uint8_t) (0xa0 | heldChannel), (std::uint8_t) heldKey, data() };
                }
                return { (std::uint8_t) (0xa0 | channel), (std::uint8_t) key(), data() };
            case 1:
                return { (std::uint8_t) (0xc0 | channel), data() };
            case 2:
                return { (std::uint8_t) (0xd0 | channel), data() };
            case 3:
                return { (std::uint8_t) (0xe0 | channel), data(), data() };
            case 4:
            {
                Bytes sysex { 0xf0 };
                for (int i = pick (0, 12); i > 0; --i)
                    sysex.push_back (data());
                sysex.push_back (0xf7);
                return sysex;
            }
            case 5:
                if (! balanced && chance (10))
                {
                    const std::uint8_t clearing[] { 120, 123, 124, 125, 126, 127 };
                    return { (std::uint8_t) (0xb0 | channel), clearing[pick (0, 5)], data() };
                }
                [[fallthrough]];
            default:
            {
                // Any controller but those that clear a channel, 121 (reset controllers) among them.
                auto controller = (std::uint8_t) pick (0, 121);
                if (controller == 120)
                    controller = 121;
                return { (std::uint8_t) (0xb0 | channel), controller, data() };
            }
        }
    }

    std::mt19937_64 rng;
    bool balanced = true;
    std::array<int, 8> hotKeys {};
    std::vector<std::pair<int, int>> held;
};

inline std::uint64_t seedFromEnvironment()
{
    if (const auto* text = std::getenv ("VEYRANT_SOAK_SEED"); text != nullptr && *text != 0)
        return std::strtoull (text, nullptr, 0);
    return std::random_device {}();
}

inline std::int64_t eventsFromEnvironment (std::int64_t otherwise)
{
    if (const auto* text = std::getenv ("VEYRANT_SOAK_EVENTS"); text != nullptr && *text != 0)
        return std::strtoll (text, nullptr, 0);
    return otherwise;
}

// Output note-ons minus note-offs per channel and pitch, as a host counts what it plays.
class Sounding
{
public:
    // `strays` are the note-offs of the output, in order, that the plug-in passed as they came while
    // bypassed because it held no note of their key (one forgotten by a reset, say). Such a note-off
    // must end nothing: no note may sound at its pitch. The first `owed` events are the note-offs a
    // reset owed, which may look the same, and so may a key's own note-off before it in the block.
    ::testing::AssertionResult
    add (const std::vector<MidiEvent>& output, const std::vector<MidiEvent>& strays = {}, std::size_t owed = 0)
    {
        auto stray = strays.begin();

        for (std::size_t i = 0; i < output.size(); ++i)
        {
            const auto& e = output[i];
            if (! isNote (e.bytes))
                continue;

            auto& count = counts[{ e.bytes[0] & 0x0f, (int) e.bytes[1] }];

            const auto sameLater = [&]
            { return std::find (output.begin() + (std::ptrdiff_t) i + 1, output.end(), e) != output.end(); };
            if (i >= owed && stray != strays.end() && e == *stray && (count == 0 || ! sameLater()))
            {
                ++stray;
                if (count > 0)
                    return ::testing::AssertionFailure()
                           << describe (e) << ", passed while bypassed, cuts a note short";
                continue;
            }

            count += isNoteOn (e.bytes) ? 1 : -1;
            if (count < 0)
                return ::testing::AssertionFailure() << describe (e) << " ends a note that is not sounding";
        }

        return ::testing::AssertionSuccess();
    }

    // `output`, counted as add() counts it, as a test expects it to be: for checks on a block's
    // output that also keep count of what it leaves sounding.
    std::vector<MidiEvent> counted (std::vector<MidiEvent> output)
    {
        EXPECT_TRUE (add (output));
        return output;
    }

    ::testing::AssertionResult nothingStuck() const
    {
        for (const auto& [where, count] : counts)
            if (count != 0)
                return ::testing::AssertionFailure()
                       << count << " note(s) stuck on channel " << where.first << " pitch " << where.second;
        return ::testing::AssertionSuccess();
    }

private:
    std::map<std::pair<int, int>, int> counts;
};

//==============================================================================
// A long random performance through `host`, checked block by block against the model: the output
// of every block, that only notes and key pressure change or vanish, and that a balanced round
// leaves nothing sounding. Now and then the host restarts the plug-in (which ends every note at the
// next block), also while keys are held, or toggles its bypass. `Host` provides
//   std::vector<MidiEvent> process (int numSamples, const std::vector<MidiEvent>& input,
//                                   const std::vector<Player::Move>& moves, bool bypassed);
//   ::testing::AssertionResult lastCallSucceeded();
//   void restart();
//   std::vector<MidiEvent> asHostReadsIt (std::vector<MidiEvent> events);  // how its format shows events
//   int roomInFront (const std::vector<MidiEvent>& own, int eventsToCome);  // how many more events the
//       // host takes in front of a call's own output `own`, where the block brings `eventsToCome`
//       // more events in later calls (a block run in stretches)
//   static constexpr bool movesAtTheirSample;  // a move inside a block takes effect where it falls,
//                                              // rather than the block's last move for all of it;
//                                              // the block then runs in stretches between them
//   static constexpr bool takesNegativeOffsets;  // events may lie before the block
template <typename Host>
void soak (Host& host, std::int64_t defaultEvents)
{
    const auto seed = seedFromEnvironment();
    const auto targetEvents = eventsFromEnvironment (defaultEvents);
    std::cout << "soak seed " << seed << " (VEYRANT_SOAK_SEED=" << seed << " replays it)" << std::endl;
    SCOPED_TRACE ("seed " + std::to_string (seed));

    Player player (seed);
    NoteMemoryModel model;
    int transpose = 12;
    bool bypassed = false;
    std::int64_t events = 0, blocks = 0, bypassedBlocks = 0, balancedRounds = 0, wildRounds = 0, notesOutOfRange = 0;
    std::int64_t resets = 0, notesEndedByResets = 0, owedWaited = 0, movesInside = 0, keyPressures = 0;

    // What the model makes of a block whose moves start from `before`: in stretches from each move
    // to the next where moves take effect at their sample, else all at the block's last move. What
    // a reset owes goes in front of the block's own events, in the room the whole block leaves: in
    // front of its first stretch, keeping one event for each of the later stretches', and never in
    // front of a later stretch, in the middle of the block.
    const auto modelled = [&] (const std::vector<MidiEvent>& input, const std::vector<Player::Move>& moves, int before)
    {
        if (! Host::movesAtTheirSample)
        {
            return model.run (input,
                              moves.empty() ? before : moves.back().semitones,
                              bypassed,
                              [&] (const auto& own) { return host.roomInFront (own, 0); });
        }

        std::vector<MidiEvent> output;
        auto value = before;
        auto move = moves.begin();
        auto event = input.begin();

        for (auto start = 0;;)
        {
            for (; move != moves.end() && move->sampleOffset <= start; ++move)
                value = move->semitones;

            const auto last = move == moves.end();
            std::vector<MidiEvent> stretch;
            for (; event != input.end() && (last || event->sampleOffset < move->sampleOffset); ++event)
                stretch.push_back (*event);

            const auto laterEvents = event;
            const auto part = model.run (
                stretch,
                value,
                bypassed,
                [&] (const auto& own)
                { return start == 0 ? host.roomInFront (own, model.laterOutput (laterEvents, input.end())) : 0; });
            output.insert (output.end(), part.begin(), part.end());
            if (last)
                return output;
            start = move->sampleOffset;
        }
    };

    const auto runBlock = [&] (int numSamples,
                               const std::vector<MidiEvent>& input,
                               const std::vector<Player::Move>& moves,
                               int before,
                               Sounding* sounding) -> ::testing::AssertionResult
    {
        const auto output = host.process (numSamples, input, moves, bypassed);
        model.passedUnknown.clear();
        ++blocks;
        bypassedBlocks += bypassed ? 1 : 0;
        events += (std::int64_t) input.size();

        if (auto succeeded = host.lastCallSucceeded(); ! succeeded)
            return succeeded;

        for (const auto& e : input)
        {
            if (! bypassed && isNoteOn (e.bytes) && (e.bytes[1] + transpose < 0 || e.bytes[1] + transpose > 127))
                ++notesOutOfRange;
            keyPressures += isKeyPressure (e.bytes) ? 1 : 0;
        }
        for (const auto& move : moves)
            movesInside += move.sampleOffset > 0 ? 1 : 0;

        // The note-offs owed since a reset, which the block sends first, as many as fit.
        const auto owedBefore = model.owedCount();
        const auto expected = host.asHostReadsIt (modelled (input, moves, before));
        const auto owedInBlock = (std::size_t) (owedBefore - model.owedCount());
        notesEndedByResets += (std::int64_t) owedInBlock;
        owedWaited += model.owedCount() > 0 ? 1 : 0;
        if (auto same = sameEvents (expected, output); ! same)
            return same << " in block " << blocks << " of " << numSamples << " samples, transpose " << before << " and "
                        << moves.size() << " move(s)" << (bypassed ? ", bypassed" : "");

        if (auto kept = onlyNotesChangeOrVanish (host.asHostReadsIt (input), output, owedInBlock); ! kept)
            return kept << " in block " << blocks;

        if (sounding != nullptr)
            if (auto balanced = sounding->add (output, host.asHostReadsIt (model.passedUnknown), owedInBlock);
                ! balanced)
                return balanced << " in block " << blocks;

        return ::testing::AssertionSuccess();
    };

    while (events < targetEvents)
    {
        const auto balanced = player.chance (60);
        player.beginRound (balanced);
        (balanced ? balancedRounds : wildRounds)++;

        // Deactivating and activating again, as a host's stop and start does, ends every note still
        // sounding at the next block: here an empty one, so that the round counts only its own.
        if (balanced || player.chance (30))
        {
            host.restart();
            model.reset();
            ++resets;
            ASSERT_TRUE (runBlock (player.blockSize(), {}, {}, transpose, nullptr));
        }

        const auto swallowedBefore = model.swallowedNoteOns;
        Sounding sounding;

        for (int i = player.pick (5, 80); i > 0; --i)
        {
            // Now and then while keys are held: the keys' own note-offs later find nothing.
            if (player.chance (3))
            {
                host.restart();
                model.reset();
                ++resets;
            }

            const auto numSamples = player.blockSize();
            const auto before = transpose;
            const auto moves = player.parameterMoves (numSamples, transpose);
            // What a VST 3 host gets back of a block stops at maxEventsPerBlock: the block's own
            // output stays within it, and the note-offs owed that do not fit in front of it wait for
            // the next block. Now and then a full block meets what is owed, and a block's first
            // events lie before it.
            const auto wanted = model.owedCount() > 0 && player.chance (20) ? maxEventsPerBlock : player.eventCount();
            const auto earliest = Host::takesNegativeOffsets && player.chance (5) ? -player.pick (1, 16) : 0;
            const auto input = player.block (numSamples, wanted, earliest);

            if (player.chance (bypassed ? 30 : 5))
                bypassed = ! bypassed;

            ASSERT_TRUE (runBlock (numSamples, input, moves, before, balanced ? &sounding : nullptr));
        }

        for (const auto& input : player.releaseAll())
        {
            const auto before = transpose;
            const auto moves = player.parameterMoves (1, transpose);
            ASSERT_TRUE (
                runBlock (player.pick (1, maxBlockSize), input, moves, before, balanced ? &sounding : nullptr));
        }

        if (balanced)
        {
            // A note-off owed that waited for a key to let go of its pitch goes with a later block.
            for (int i = 0; model.owedCount() > 0 && i < 64; ++i)
                ASSERT_TRUE (runBlock (512, {}, {}, transpose, &sounding));
            ASSERT_EQ (model.swallowedNoteOns, swallowedBefore) << "a balanced round overfilled a key";
            ASSERT_TRUE (sounding.nothingStuck());
        }
    }

    std::cout << "soaked " << events << " events in " << blocks << " blocks (" << bypassedBlocks << " bypassed; "
              << balancedRounds << " balanced and " << wildRounds << " wild rounds, " << notesOutOfRange
              << " note-ons shifted out of range, " << model.swallowedNoteOns << " swallowed by full keys; " << resets
              << " resets ending " << notesEndedByResets << " notes, " << owedWaited
              << " blocks that left something owed, " << model.heldBack
              << " owed note-offs held back for a key at their pitch; " << movesInside << " moves inside blocks; "
              << keyPressures << " key pressures)" << std::endl;
    EXPECT_GE (events, targetEvents);
}
} // namespace veyrant::test
