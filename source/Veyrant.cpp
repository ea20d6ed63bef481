#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

namespace
{
// The companion build for hosts that open no plug-in without audio buses: the same plug-in with a
// main stereo input and output, whose audio it leaves as it is.
#if VEYRANT_AUDIO_THRU
constexpr bool audioThru = true;
#else
constexpr bool audioThru = false;
#endif

constexpr int slotCapacity = 32;

// The framework's VST 3 client reserves each buffer a block's MIDI passes through for 4,096 short
// messages (the 2,048 events a host may send and as many MIDI controller points), and the engine's
// buffers take turns with those: they hold as much, so that no block of short messages allocates.
constexpr int scratchBytes = 4096 * (int) (sizeof (juce::int32) + sizeof (juce::uint16) + 3);

// As many events of a block as the framework's VST 3 client hands a host: what the engine counts on
// where no plug-in client says how much its host takes.
constexpr int maxEventsPerBlock = 2048;

// The memory of one (channel, incoming note) pair: the output notes sent for note-ons that still
// wait for their note-off, oldest first. -1 marks a note-on that was dropped as out of range, so
// that its note-off is dropped too.
struct NoteSlot
{
    std::array<juce::int8, slotCapacity> sent;
    juce::uint32 readIndex;
    juce::int32 count;
    juce::int64 overflow;
};

using NoteTable = std::array<std::array<NoteSlot, 128>, 16>;

// The host's IDs of the notes of one slot's ring, where a plug-in client gives them.
using NoteIds = std::array<juce::int32, slotCapacity>;

// No state this plug-in writes holds more than a few elements. The framework's XML reader recurses
// once per level, so a crafted project file nested many thousands deep would overflow the host's
// stack; a block that could hold more elements than this, and so nest deeper, is refused before it
// is parsed.
constexpr int maxStateElements = 256;

// Appends an event behind the last one, in the framework's own layout (sample position, size,
// bytes). Events arrive in time order and are never moved earlier, so this gives exactly the buffer
// that MidiBuffer::addEvent would, without its search from the start on every call.
forcedinline void appendEvent (juce::MidiBuffer& buffer, const juce::uint8* bytes, int numBytes, int samplePosition)
{
    const auto start = buffer.data.size();
    buffer.data.insertMultiple (start, 0, (int) (sizeof (juce::int32) + sizeof (juce::uint16)) + numBytes);

    auto* d = buffer.data.begin() + start;
    juce::writeUnaligned<juce::int32> (d, samplePosition);
    juce::writeUnaligned<juce::uint16> (d + sizeof (juce::int32), (juce::uint16) numBytes);
    std::memcpy (d + sizeof (juce::int32) + sizeof (juce::uint16), bytes, (size_t) numBytes);
}

// Appends an event to a block's output: behind the last one, or, for an event earlier than the last
// (only a buffer not built in time order has one), where the framework's own search puts it.
forcedinline void
appendInOrder (juce::MidiBuffer& buffer, int& lastPosition, const juce::uint8* bytes, int numBytes, int position)
{
    if (position < lastPosition)
    {
        buffer.addEvent (bytes, numBytes, position);
        return;
    }

    appendEvent (buffer, bytes, numBytes, position);
    lastPosition = position;
}

// An upper bound on the number of elements the framework's reader can build from a state block's
// text: every element starts with a '<' that is not followed by '/', '!' or '?'. Nothing is
// subtracted, so no markup, quoting or entity can hide a level from the count.
int countElementStarts (const char* text, int numBytes)
{
    int count = 0;

    for (int i = 0; i < numBytes && text[i] != 0; ++i)
    {
        if (text[i] != '<')
            continue;

        auto next = i + 1;
        while (next < numBytes && juce::CharacterFunctions::isWhitespace (text[next]))
            ++next;

        if (next < numBytes && text[next] != '/' && text[next] != '!' && text[next] != '?')
            ++count;
    }

    return count;
}

int countNodes (const juce::ValueTree& tree)
{
    int count = 1;
    for (const auto& child : tree)
        count += countNodes (child);
    return count;
}

// True when the XML text of a state block declares a document type. This plug-in never writes one,
// and the framework's reader expands the entities that one declares by recursion without a limit,
// so a crafted project file with an entity that refers to itself would overflow the host's stack.
bool declaresDocumentType (const char* text, int numBytes)
{
    const auto length = numBytes > 0 ? ::strnlen (text, (size_t) numBytes) : 0;
    return std::string_view (text, length).find ("<!DOCTYPE") != std::string_view::npos;
}

// True when a node of the tree carries one property name twice, which only XML that repeats an
// attribute gives. The tree reads the first and writes the last, so a project would reopen with
// another value than the one it was restored with.
bool repeatsAProperty (const juce::ValueTree& tree)
{
    std::vector<juce::String> names;
    for (int i = 0; i < tree.getNumProperties(); ++i)
        names.push_back (tree.getPropertyName (i).toString());

    std::sort (names.begin(), names.end());
    if (std::adjacent_find (names.begin(), names.end()) != names.end())
        return true;

    for (const auto& child : tree)
        if (repeatsAProperty (child))
            return true;

    return false;
}

// Reads a typed number of semitones as the framework does (leading blanks, a sign, then digits up to
// the first other character, 0 when there are none), but saturates instead of wrapping: the
// framework's reader overflows, so "3000000000" became -24 and "4294967308" +12. Whatever lies
// beyond the range is limited to its ends by the parameter.
int semitonesFromText (const juce::String& text)
{
    constexpr juce::int64 beyondTheRange = 1000;

    auto s = text.getCharPointer().findEndOfWhitespace();
    const auto negative = *s == '-';
    if (negative || *s == '+')
        ++s;

    juce::int64 magnitude = 0;
    for (; *s >= '0' && *s <= '9'; ++s)
        magnitude = std::min (magnitude * 10 + (juce::int64) (*s - '0'), beyondTheRange);

    return (int) (negative ? -magnitude : magnitude);
}

//==============================================================================
class Veyrant final : public juce::AudioProcessor
{
public:
    Veyrant()
        : AudioProcessor (audioThru ? BusesProperties()
                                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                                    : BusesProperties())
        , parameters (*this, nullptr, "VeyrantState", createParameterLayout())
        , transposeValue (parameters.getRawParameterValue ("transpose"))
    {
        std::memset (&noteSlots, 0, sizeof (noteSlots));
        std::memset (&owedNoteOffs, 0, sizeof (owedNoteOffs));
    }

    const juce::String getName() const override { return audioThru ? "Veyrant Audio Thru" : "Veyrant"; }

    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    bool isMidiEffect() const override { return ! audioThru; }
    double getTailLengthSeconds() const override { return 0.0; }

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        if constexpr (audioThru)
        {
            // Audio goes out as it came in: as many channels out as in, stereo, mono or none.
            if (layouts.inputBuses.size() != 1 || layouts.outputBuses.size() != 1)
                return false;

            const auto in = layouts.getMainInputChannelSet();
            return in == layouts.getMainOutputChannelSet() &&
                   (in == juce::AudioChannelSet::stereo() || in == juce::AudioChannelSet::mono() || in.isDisabled());
        }

        return layouts.inputBuses.isEmpty() && layouts.outputBuses.isEmpty();
    }

    void prepareToPlay (double, int) override
    {
        reset();
        scratchMidi.ensureSize (scratchBytes);
        owedMidi.ensureSize (scratchBytes);
        outputNotes.reserve (maxEventsPerBlock * 2);
        owedOutputNotes.reserve (maxEventsPerBlock * 2);
    }

    void releaseResources() override { reset(); }

    // The host clears the note memory when it stops, deactivates or prepares the plug-in, but an
    // instrument after it (hardware, a synth in another chain) is not always reset with it: every
    // note still sounding is owed a note-off, sent at the start of the next block.
    void reset() override
    {
        for (size_t channel = 0; channel < noteSlots.size(); ++channel)
        {
            for (auto& slot : noteSlots[channel])
            {
                for (juce::int32 i = 0; i < slot.count; ++i)
                {
                    if (const auto note = slot.sent[(slot.readIndex + (juce::uint32) i) % slotCapacity]; note >= 0)
                    {
                        ++owedNoteOffs[channel][(size_t) note];
                        ++numNoteOffsOwed;
                    }
                }

                forget (slot);
            }
        }

        scratchMidi.clear();
    }

    using AudioProcessor::processBlock;
    using AudioProcessor::processBlockBypassed;

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override
    {
        process (buffer, midiMessages, false);
    }

    // While the host bypasses the plug-in, events pass untransposed, but the note memory goes on as
    // if Transpose were 0: a note that went out transposed before the bypass still ends on the
    // pitch it went out on, and a note that starts during the bypass ends on its own pitch after
    // it. Otherwise toggling bypass while keys are held leaves notes sounding.
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override
    {
        process (buffer, midiMessages, true);
    }

    void getStateInformation (juce::MemoryBlock& destData) override
    {
        if (const auto xml = parameters.copyState().createXml())
            copyXmlToBinary (*xml, destData);
    }

    void setStateInformation (const void* data, int sizeInBytes) override
    {
        if (data == nullptr || sizeInBytes <= 0)
            return;

        if (sizeInBytes > 8)
        {
            const auto declaredLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
            const auto* text = static_cast<const char*> (data) + 8;

            const auto textLength = juce::jmin (sizeInBytes - 8, declaredLength);

            if (countElementStarts (text, textLength) > maxStateElements || declaresDocumentType (text, textLength))
                return;
        }

        const auto xml = getXmlFromBinary (data, sizeInBytes);

        if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
            return;

        const auto tree = juce::ValueTree::fromXml (*xml);

        // The tree gains a child for the parameter when it has none, and what is restored must
        // still be readable once saved again.
        const auto hasParameterChild = tree.getChildWithProperty ("id", "transpose").isValid();

        if (repeatsAProperty (tree) || countNodes (tree) + (hasParameterChild ? 0 : 1) > maxStateElements)
            return;

        parameters.replaceState (tree);
    }

private:
    using NoteIdentities = juce::AudioProcessor::NoteIdentities;

    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages, bool bypassed)
    {
        // Veyrant makes no sound, and silences whatever channels a host hands it; the companion's
        // audio passes through untouched.
        if constexpr (! audioThru)
            buffer.clear();

        // A host that names its notes (through a plug-in client that says so) gets each note's
        // name back on every event that belongs to it.
        identities = getNoteIdentities();
        outputNotes.clear();

        if (midiMessages.isEmpty() && numNoteOffsOwed == 0)
        {
            if (identities != nullptr)
                identities->setOutput (outputNotes.data(), 0);
            return;
        }

        const auto transpose = bypassed ? 0 : juce::roundToInt (transposeValue->load());
        scratchMidi.clear();

        // The host cuts what follows the most events it takes of this call, so they are left out
        // here: the output then never outgrows the storage reserved for it.
        const auto* room = getMidiOutputRoom();

        // Only a call with room in front of it sends what is owed: a later stretch of a block
        // never does.
        if (numNoteOffsOwed > 0 && (room == nullptr || room->getRoomAtStart (scratchMidi, 3) > 0))
            findHeldPitches();

        const auto maxOut =
            room != nullptr && room->getMaxEvents() >= 0 ? room->getMaxEvents() : std::numeric_limits<int>::max();
        auto numOut = 0;
        auto lastPosition = std::numeric_limits<int>::min();
        inputIndex = -1;
        const auto append = [&] (const juce::uint8* bytes, int numBytes, int position, juce::int32 noteId = -1)
        {
            if (numOut == maxOut)
                return;

            ++numOut;
            appendOutput (lastPosition, bytes, numBytes, position, noteId);
        };

        for (const auto event : midiMessages)
        {
            const auto* bytes = event.data;
            const auto position = event.samplePosition;
            ++inputIndex;

            if (event.numBytes != 3)
            {
                append (bytes, event.numBytes, position);
                continue;
            }

            const auto input = identities != nullptr ? identities->getInput (inputIndex) : NoteIdentities::Input {};

            const auto status = bytes[0];
            const auto type = status & 0xf0;
            const auto channel = status & 0x0f;

            if ((type == 0x80 || type == 0x90) && bytes[1] < 128)
            {
                auto& slot = noteSlots[(size_t) channel][bytes[1]];
                const auto isNoteOn = type == 0x90 && bytes[2] != 0;

                if (! isNoteOn && (input.anyChannel || input.anyKey))
                {
                    numOut += endEveryNoteAddressed (bytes, position, input, lastPosition, maxOut - numOut);
                    continue;
                }

                // Bypassed, a note-off that the memory knows nothing of passes as it came (its
                // note-on may have passed before the memory knew of it), unless another key of its
                // channel still sounds at that pitch: it would cut that note short.
                if (bypassed && ! isNoteOn && slot.count == 0 && slot.overflow == 0)
                {
                    if (! isSounding (channel, bytes[1]))
                        append (bytes, 3, position, input.noteId);
                    continue;
                }

                auto noteId = input.noteId;
                const auto out = identities != nullptr
                                     ? nextIdentifiedNote (channel, bytes[1], isNoteOn, bytes[1] + transpose, noteId)
                                     : nextOutputNote (slot, isNoteOn, bytes[1] + transpose);
                if (out >= 0)
                {
                    const juce::uint8 message[] { status, (juce::uint8) out, bytes[2] };
                    append (message, 3, position, noteId);
                }
                continue;
            }

            if (type == 0xa0 && bytes[1] < 128)
            {
                numOut += input.noteId >= 0 || input.anyChannel || input.anyKey
                              ? appendAddressedPressure (bytes, position, input, lastPosition, maxOut - numOut)
                              : appendKeyPressure (bytes, position, transpose, lastPosition, maxOut - numOut);
                continue;
            }

            if (type == 0xb0 && (bytes[1] == 120 || (bytes[1] >= 123 && bytes[1] <= 127)))
                clearChannel (channel);

            append (bytes, 3, position);
        }

        if (numNoteOffsOwed > 0)
            sendOwedNoteOffs (room != nullptr ? roomAtStart (*room) : maxEventsPerBlock - numOut);

        midiMessages.swapWith (scratchMidi);
        scratchMidi.clear();

        if (identities != nullptr)
            identities->setOutput (outputNotes.data(), (int) outputNotes.size());
    }

    // Appends an event to the block's output and, where the host names its notes, what it comes
    // from and the note it belongs to, in the same place.
    void appendOutput (int& lastPosition, const juce::uint8* bytes, int numBytes, int position, juce::int32 noteId)
    {
        if (identities != nullptr)
        {
            const NoteIdentities::Output output { inputIndex, noteId };

            if (position >= lastPosition)
            {
                outputNotes.push_back (output);
            }
            else
            {
                // Where the framework's search puts the event: behind every one at or before it.
                auto at = outputNotes.begin();
                for (const auto e : scratchMidi)
                {
                    if (e.samplePosition > position)
                        break;
                    ++at;
                }
                outputNotes.insert (at, output);
            }
        }

        appendInOrder (scratchMidi, lastPosition, bytes, numBytes, position);
    }

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { "transpose", 1 },
                                                               "Transpose",
                                                               -24,
                                                               24,
                                                               12,
                                                               juce::AudioParameterIntAttributes()
                                                                   .withValueFromStringFunction (semitonesFromText)
                                                                   .withLabel (unitLabel())));
        return layout;
    }

    // An LV2 host shows a control port's unit, semitones here; VST 3 hosts have always been shown
    // the parameter without a unit, and projects and host views may rely on that.
    static juce::String unitLabel()
    {
        return juce::PluginHostType::getPluginLoadedAs() == wrapperType_LV2 ? "semitones" : "";
    }

    static void forget (NoteSlot& slot) noexcept
    {
        slot.readIndex = 0;
        slot.count = 0;
        slot.overflow = 0;
    }

    // The output note for a note-on or note-off of this slot, or -1 when the event is dropped.
    static int nextOutputNote (NoteSlot& slot, bool isNoteOn, int shifted) noexcept
    {
        if (isNoteOn)
        {
            // Once a note-on has been swallowed, later ones are too until its note-off has come,
            // so that each note-off still ends the note-on it belongs to.
            if (slot.count == slotCapacity || slot.overflow != 0)
            {
                ++slot.overflow;
                return -1;
            }

            const auto target = juce::isPositiveAndBelow (shifted, 128) ? shifted : -1;
            slot.sent[(slot.readIndex + (juce::uint32) slot.count) % slotCapacity] = (juce::int8) target;
            ++slot.count;
            return target;
        }

        if (slot.count != 0)
        {
            const int out = slot.sent[slot.readIndex];
            slot.readIndex = (slot.readIndex + 1) % slotCapacity;
            --slot.count;
            return out;
        }

        if (slot.overflow != 0)
            --slot.overflow;

        return -1;
    }

    // Key pressure reaches the pitches its key sounds at: each pitch still held for the key, once,
    // oldest first, or, for a key that holds nothing, the pitch a note-on would go out at; no more
    // than `room` events, the most the host still takes. Returns how many went out. This and the
    // note-offs owed after a reset are kept out of line: the loop over a block's events runs faster
    // without them.
    [[gnu::noinline]] int
    appendKeyPressure (const juce::uint8* bytes, int position, int transpose, int& lastPosition, int room)
    {
        const auto& slot = noteSlots[(size_t) (bytes[0] & 0x0f)][bytes[1]];
        auto sentCount = 0;
        const auto send = [&] (int note)
        {
            if (sentCount == room)
                return;

            const juce::uint8 message[] { bytes[0], (juce::uint8) note, bytes[2] };
            appendOutput (lastPosition, message, 3, position, -1);
            ++sentCount;
        };

        if (slot.count == 0)
        {
            if (const auto shifted = bytes[1] + transpose; juce::isPositiveAndBelow (shifted, 128))
                send (shifted);
            return sentCount;
        }

        std::bitset<128> sent;
        for (juce::int32 i = 0; i < slot.count; ++i)
        {
            const auto note = slot.sent[(slot.readIndex + (juce::uint32) i) % slotCapacity];
            if (note < 0 || sent[(size_t) note])
                continue;

            sent[(size_t) note] = true;
            send (note);
        }

        return sentCount;
    }

    // The host's notes that a note-off or key pressure addresses beyond its bytes: the note of the ID
    // it names, or every note of each channel or key where it names all of them. Calls `visit` with
    // the slot, the ring's IDs and the ring's place of each such note, oldest first, by channel and
    // key; `visit` returns false to stop.
    template <typename Visit>
    void forEachAddressedNote (int channel, int key, const NoteIdentities::Input& input, Visit&& visit)
    {
        const auto channels = input.anyChannel ? std::pair { 0, 16 } : std::pair { channel, channel + 1 };
        const auto keys = input.anyKey ? std::pair { 0, 128 } : std::pair { key, key + 1 };

        for (auto c = channels.first; c < channels.second; ++c)
        {
            for (auto k = keys.first; k < keys.second; ++k)
            {
                auto& slot = noteSlots[(size_t) c][(size_t) k];
                auto& ids = slotNoteIds[(size_t) c][(size_t) k];

                for (juce::int32 i = 0; i < slot.count; ++i)
                {
                    const auto at = (slot.readIndex + (juce::uint32) i) % slotCapacity;
                    if (input.noteId < 0 || ids[at] == input.noteId)
                        if (! visit (c, slot, ids, i))
                            return;
                }
            }
        }
    }

    // A note-off (or a choke, which the client gives as one) for every note it addresses beyond its
    // bytes: each note goes out ended at its own pitch with its own ID, and the memory forgets it;
    // no more than `room` events, and what they leave unsent is still remembered. Returns how many
    // went out.
    [[gnu::noinline]] int endEveryNoteAddressed (
        const juce::uint8* bytes, int position, const NoteIdentities::Input& input, int& lastPosition, int room)
    {
        auto sentCount = 0;
        forEachAddressedNote (bytes[0] & 0x0f,
                              bytes[1],
                              input,
                              [&] (int channel, NoteSlot& slot, NoteIds& ids, juce::int32& i)
                              {
                                  const auto at = (slot.readIndex + (juce::uint32) i) % slotCapacity;
                                  if (const auto note = slot.sent[at]; note >= 0)
                                  {
                                      if (sentCount == room)
                                          return false;

                                      const juce::uint8 message[] { (juce::uint8) ((bytes[0] & 0xf0) | channel),
                                                                    (juce::uint8) note,
                                                                    bytes[2] };
                                      appendOutput (lastPosition, message, 3, position, ids[at]);
                                      ++sentCount;
                                  }

                                  removeNote (slot, ids, i);
                                  --i;
                                  return true;
                              });

        // Every note of a channel and key ended: those swallowed when its memory was full too.
        if (input.noteId < 0 && sentCount < room)
            forEachSlotAddressed (bytes[0] & 0x0f, bytes[1], input, [] (NoteSlot& slot) { slot.overflow = 0; });

        return sentCount;
    }

    // A key pressure that addresses the host's notes beyond its bytes, standing for any per-note
    // expression: it reaches the note of the ID it names, at that note's pitch; or, where it names
    // no ID but every channel or key, each pitch their notes sound at, once a channel. No more than
    // `room` events. Returns how many went out.
    [[gnu::noinline]] int appendAddressedPressure (
        const juce::uint8* bytes, int position, const NoteIdentities::Input& input, int& lastPosition, int room)
    {
        auto sentCount = 0;
        std::array<std::bitset<128>, 16> sent;
        forEachAddressedNote (
            bytes[0] & 0x0f,
            bytes[1],
            input,
            [&] (int channel, NoteSlot& slot, NoteIds& ids, juce::int32& i)
            {
                const auto at = (slot.readIndex + (juce::uint32) i) % slotCapacity;
                const auto note = slot.sent[at];
                if (note < 0 || sent[(size_t) channel][(size_t) note])
                    return true;
                if (sentCount == room)
                    return false;

                sent[(size_t) channel][(size_t) note] = true;
                const juce::uint8 message[] { (juce::uint8) (0xa0 | channel), (juce::uint8) note, bytes[2] };
                appendOutput (lastPosition, message, 3, position, input.noteId >= 0 ? ids[at] : -1);
                ++sentCount;
                return input.noteId < 0;
            });
        return sentCount;
    }

    template <typename Visit>
    void forEachSlotAddressed (int channel, int key, const NoteIdentities::Input& input, Visit&& visit)
    {
        for (auto c = input.anyChannel ? 0 : channel; c < (input.anyChannel ? 16 : channel + 1); ++c)
            for (auto k = input.anyKey ? 0 : key; k < (input.anyKey ? 128 : key + 1); ++k)
                visit (noteSlots[(size_t) c][(size_t) k]);
    }

    // As nextOutputNote, for a host that names its notes: a note-on keeps its ID beside its output
    // note, and a note-off that names an ID ends the note of that ID, wherever it waits in the
    // ring, one that names none the oldest. `noteId` becomes the ID of the note it goes out for.
    int nextIdentifiedNote (int channel, int key, bool isNoteOn, int shifted, juce::int32& noteId) noexcept
    {
        auto& slot = noteSlots[(size_t) channel][(size_t) key];
        auto& ids = slotNoteIds[(size_t) channel][(size_t) key];

        if (isNoteOn)
        {
            const auto at = (slot.readIndex + (juce::uint32) slot.count) % slotCapacity;
            const auto kept = slot.count < slotCapacity && slot.overflow == 0;
            const auto out = nextOutputNote (slot, true, shifted);
            if (kept)
                ids[at] = noteId;
            return out;
        }

        if (noteId < 0 || slot.count == 0)
        {
            if (slot.count != 0)
                noteId = ids[slot.readIndex];
            return nextOutputNote (slot, false, shifted);
        }

        for (juce::int32 i = 0; i < slot.count; ++i)
        {
            const auto at = (slot.readIndex + (juce::uint32) i) % slotCapacity;
            if (ids[at] != noteId)
                continue;

            const int out = slot.sent[at];
            removeNote (slot, ids, i);
            return out;
        }

        // No note of that ID waits: it was swallowed when the key's memory was full, or never came.
        if (slot.overflow != 0)
            --slot.overflow;
        return -1;
    }

    // Takes the note at place `i` of a slot's ring (0 the oldest) out of the ring; the younger ones
    // move up, keeping their order.
    static void removeNote (NoteSlot& slot, NoteIds& ids, juce::int32 i) noexcept
    {
        if (i == 0)
        {
            slot.readIndex = (slot.readIndex + 1) % slotCapacity;
        }
        else
        {
            for (auto k = i; k + 1 < slot.count; ++k)
            {
                const auto to = (slot.readIndex + (juce::uint32) k) % slotCapacity;
                const auto from = (to + 1) % slotCapacity;
                slot.sent[to] = slot.sent[from];
                ids[to] = ids[from];
            }
        }

        --slot.count;
    }

    // How many events the host takes in front of this call's output. The client counts each event
    // that its later calls of the block bring as one event out, but key pressure goes out once for
    // each pitch its key holds by then: at most what the key holds now and the note-ons that reach
    // it before, up to a key's capacity. What is owed must leave room for all of them.
    [[gnu::noinline]] int roomAtStart (const juce::AudioProcessor::MidiOutputRoom& room) const noexcept
    {
        auto free = room.getRoomAtStart (scratchMidi, 3);
        if (free <= 0)
            return 0;

        std::array<juce::uint8, 16 * 128> laterNoteOns {};
        for (const auto event : room.getLaterEvents())
        {
            if (event.numBytes != 3 || event.data[1] >= 128)
                continue;

            const auto type = event.data[0] & 0xf0;
            const auto channel = (size_t) (event.data[0] & 0x0f);
            auto& noteOns = laterNoteOns[channel * 128 + event.data[1]];

            if (type == 0x90 && event.data[2] != 0)
                noteOns = (juce::uint8) std::min (noteOns + 1, slotCapacity);
            else if (type == 0xa0)
                free -= std::max (0, std::min (noteSlots[channel][event.data[1]].count + noteOns, slotCapacity) - 1);
        }

        return std::max (0, free);
    }

    // One note-off for each note the host's last reset left sounding, by channel and pitch, ahead
    // of everything the block brings: at sample 0, or with the block's first event where that lies
    // before the block, since a note-off after it could end the very note it starts. The host takes
    // only so much of a block, and the block's own events must not be the ones cut: the note-offs
    // that do not fit in the room in front of them wait for the start of a later block. One whose
    // pitch a key holds as the block begins (started again while it waited) waits until the key
    // lets go: in front of the block it would end that key's note, and after it, it ends what is
    // left of the note the reset left sounding, on an instrument that sounds a pitch twice.
    [[gnu::noinline]] void sendOwedNoteOffs (int room)
    {
        if (room <= 0)
            return;

        const auto position = scratchMidi.isEmpty() ? 0 : std::min (0, scratchMidi.getFirstEventTime());
        const auto owedBefore = numNoteOffsOwed;
        owedMidi.clear();
        owedOutputNotes.clear();

        for (size_t channel = 0; channel < owedNoteOffs.size() && room > 0; ++channel)
        {
            for (size_t note = 0; note < 128 && room > 0; ++note)
            {
                if (heldAtStart[channel][note])
                    continue;

                const juce::uint8 noteOff[] { (juce::uint8) (0x80 | channel), (juce::uint8) note, 0 };
                for (auto& owed = owedNoteOffs[channel][note]; owed > 0 && room > 0; --owed, --room)
                {
                    appendEvent (owedMidi, noteOff, 3, position);
                    --numNoteOffsOwed;

                    // The host's names of the notes a reset left sounding are gone with them.
                    if (identities != nullptr)
                        owedOutputNotes.push_back ({ -1, -1 });
                }
            }
        }

        if (numNoteOffsOwed == owedBefore)
            return;

        for (const auto event : scratchMidi)
            appendEvent (owedMidi, event.data, event.numBytes, event.samplePosition);

        scratchMidi.swapWith (owedMidi);

        if (identities != nullptr)
        {
            owedOutputNotes.insert (owedOutputNotes.end(), outputNotes.begin(), outputNotes.end());
            outputNotes.swap (owedOutputNotes);
        }
    }

    // The pitches the keys hold, by channel, for the note-offs owed to leave alone.
    [[gnu::noinline]] void findHeldPitches() noexcept
    {
        for (size_t channel = 0; channel < noteSlots.size(); ++channel)
        {
            heldAtStart[channel].reset();
            for (const auto& slot : noteSlots[channel])
                for (juce::int32 i = 0; i < slot.count; ++i)
                    if (const auto note = slot.sent[(slot.readIndex + (juce::uint32) i) % slotCapacity]; note >= 0)
                        heldAtStart[channel][(size_t) note] = true;
        }
    }

    // True when a note that went out at this pitch on the channel still sounds: a key holds it, or
    // a reset left it owed a note-off.
    [[gnu::noinline]] bool isSounding (int channel, int pitch) const noexcept
    {
        if (owedNoteOffs[(size_t) channel][(size_t) pitch] > 0)
            return true;

        for (const auto& slot : noteSlots[(size_t) channel])
            for (juce::int32 i = 0; i < slot.count; ++i)
                if (slot.sent[(slot.readIndex + (juce::uint32) i) % slotCapacity] == pitch)
                    return true;

        return false;
    }

    void clearChannel (int channel) noexcept
    {
        for (auto& slot : noteSlots[(size_t) channel])
            forget (slot);
    }

    juce::AudioProcessorValueTreeState parameters;
    std::atomic<float>* transposeValue = nullptr;
    NoteTable noteSlots;

    // Where a plug-in client names the host's notes: the ID of each note in noteSlots, by channel,
    // incoming note and place in the slot's ring; what each event of a block's output comes from
    // and belongs to; and the client's account of the block in progress, and its input event.
    std::array<std::array<NoteIds, 128>, 16> slotNoteIds {};
    std::vector<NoteIdentities::Output> outputNotes, owedOutputNotes;
    NoteIdentities* identities = nullptr;
    int inputIndex = -1;

    std::array<std::array<juce::uint16, 128>, 16> owedNoteOffs; // by channel and output note
    int numNoteOffsOwed = 0;
    std::array<std::bitset<128>, 16> heldAtStart; // by channel and output note, as a block begins
    juce::MidiBuffer scratchMidi, owedMidi;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Veyrant)
};

//==============================================================================
class VeyrantEditor final : public juce::AudioProcessorEditor
{
public:
    VeyrantEditor (Veyrant& owner, juce::AudioProcessorValueTreeState& state) : AudioProcessorEditor (owner)
    {
        transposeSlider.setName ("Transpose in semitones");
        transposeSlider.setSliderStyle (juce::Slider::LinearHorizontal);
        transposeSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 58, 28);
        transposeSlider.setColour (juce::Slider::trackColourId, accent);
        transposeSlider.setColour (juce::Slider::thumbColourId, bright);
        transposeSlider.setColour (juce::Slider::textBoxTextColourId, bright);
        transposeSlider.setColour (juce::Slider::textBoxOutlineColourId, outline);
        addAndMakeVisible (transposeSlider);

        transposeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
            state, "transpose", transposeSlider);
        transposeSlider.setDoubleClickReturnValue (true, 12.0, juce::ModifierKeys::altModifier);

        setSize (344, 148);
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (background);

        g.setColour (accent);
        g.fillRoundedRectangle (18.0f, 18.0f, 4.0f, 31.0f, 2.0f);

        g.setColour (bright);
        g.setFont (juce::Font (juce::FontOptions (24.0f, juce::Font::bold)));
        g.drawText ("Veyrant", 31, 15, 198, 34, juce::Justification::centredLeft, true);

        g.setFont (juce::Font (juce::FontOptions (12.0f)));
        g.setColour (muted);
        g.drawText (audioThru ? "AUDIO THRU" : "MIDI ONLY", 244, 18, 82, 28, juce::Justification::centredRight, true);
        g.drawText ("TRANSPOSE / SEMITONES", 18, 58, 308, 19, juce::Justification::centredLeft, true);
        g.drawText ("-24  /  TWO OCTAVES DOWN", 18, 115, 158, 18, juce::Justification::centredLeft, true);
        g.drawText ("+24  /  TWO OCTAVES UP", 176, 115, 150, 18, juce::Justification::centredRight, true);
    }

    void resized() override { transposeSlider.setBounds (18, 79, getWidth() - 36, 32); }

private:
    inline static const juce::Colour background { 0xff142321 };
    inline static const juce::Colour accent { 0xff87edc4 };
    inline static const juce::Colour bright { 0xffecfff5 };
    inline static const juce::Colour muted { 0xffa8c6bb };
    inline static const juce::Colour outline { 0xff49635d };

    juce::Slider transposeSlider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> transposeAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeyrantEditor)
};

juce::AudioProcessorEditor* Veyrant::createEditor()
{
    return new VeyrantEditor (*this, parameters);
}
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new Veyrant();
}
