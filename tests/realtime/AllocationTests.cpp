// Counts the heap allocations made on the calling thread while a flag is set. The framework's
// containers take their storage from malloc and realloc rather than operator new, so both are
// counted: the C allocation functions are replaced by ones that count and then call the C
// library's own, and operator new and delete are routed through them.
#include "ClapHost.h"
#include "HostFixture.h"
#include "MidiStreams.h"
#include "Vst3Call.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <new>

#include <dlfcn.h>
#include <pthread.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VEYRANT_SANITIZED_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VEYRANT_SANITIZED_ALLOCATOR 1
#endif

namespace
{
constinit thread_local bool counting = false;
constinit thread_local long allocations = 0;
constinit thread_local long locks = 0;
} // namespace

#if ! defined(VEYRANT_SANITIZED_ALLOCATOR) && defined(__GLIBC__)
#define VEYRANT_COUNTS_ALLOCATIONS 1

namespace
{
void noteAllocation() noexcept
{
    if (counting)
        ++allocations;
}
} // namespace

// The C library's allocator under its internal names; a sanitizer brings its own allocator, and
// then nothing is replaced and the counting tests are skipped.
extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);

    void* malloc (size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (size_t count, size_t size)
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* block, size_t size)
    {
        noteAllocation();
        return __libc_realloc (block, size);
    }

    void* memalign (size_t alignment, size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (size_t alignment, size_t size)
    {
        return memalign (alignment, size);
    }

    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        *result = memalign (alignment, size);
        return *result != nullptr ? 0 : ENOMEM;
    }

    void free (void* block)
    {
        __libc_free (block);
    }

    // A lock taken on the counting thread is a mutex locked: the framework's CriticalSection and
    // the C++ library's mutexes come to this, and then to the C library's own.
    int pthread_mutex_lock (pthread_mutex_t* mutex)
    {
        using Lock = int (*) (pthread_mutex_t*);
        static const auto cLibrarys = reinterpret_cast<Lock> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
        if (counting)
            ++locks;
        return cLibrarys (mutex);
    }
}

void* operator new (std::size_t size)
{
    if (auto* block = std::malloc (size != 0 ? size : 1))
        return block;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)
{
    return operator new (size);
}

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    return std::malloc (size != 0 ? size : 1);
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    return std::malloc (size != 0 ? size : 1);
}

void* operator new (std::size_t size, std::align_val_t alignment)
{
    if (auto* block = memalign ((size_t) alignment, size != 0 ? size : 1))
        return block;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    return operator new (size, alignment);
}

void operator delete (void* block) noexcept
{
    std::free (block);
}

void operator delete[] (void* block) noexcept
{
    std::free (block);
}

void operator delete (void* block, std::size_t) noexcept
{
    std::free (block);
}

void operator delete[] (void* block, std::size_t) noexcept
{
    std::free (block);
}

void operator delete (void* block, std::align_val_t) noexcept
{
    std::free (block);
}

void operator delete[] (void* block, std::align_val_t) noexcept
{
    std::free (block);
}

void operator delete (void* block, std::size_t, std::align_val_t) noexcept
{
    std::free (block);
}

void operator delete[] (void* block, std::size_t, std::align_val_t) noexcept
{
    std::free (block);
}
#endif

namespace veyrant::realtime
{
namespace
{
// The allocations made on this thread while running `work`.
long allocationsDuring (const std::function<void()>& work)
{
    allocations = 0;
    counting = true;
    work();
    counting = false;
    return allocations;
}

// The mutexes locked on this thread while running `work`.
long locksDuring (const std::function<void()>& work)
{
    locks = 0;
    counting = true;
    work();
    counting = false;
    return locks;
}

#if defined(VEYRANT_COUNTS_ALLOCATIONS)
constexpr bool countsAllocations = true;
#else
constexpr bool countsAllocations = false;
#endif

constexpr auto notCounted = "allocations are not counted in a sanitized build";

juce::MidiBuffer blockOf (std::initializer_list<std::vector<juce::uint8>> events, int position = 0)
{
    juce::MidiBuffer buffer;
    for (const auto& bytes : events)
        buffer.addEvent (bytes.data(), (int) bytes.size(), position);
    return buffer;
}

// A block of random events of about `numBytes` bytes in the framework's layout.
juce::MidiBuffer randomBlockOfBytes (RandomMidi& random, int numBytes, int numSamples)
{
    juce::MidiBuffer buffer;
    for (int position = 0; buffer.data.size() < numBytes - 64; position = (position + random.below (3)) % numSamples)
    {
        const auto bytes = random.event();
        buffer.addEvent (bytes.data(), (int) bytes.size(), position);
    }
    return buffer;
}

// The block kinds an allocation must not appear in, all within the storage reserved in
// prepareToPlay (36,864 bytes, 4,096 short messages); the smallest also fit 2,048 bytes.
std::vector<std::pair<std::string, juce::MidiBuffer>> blocksWithinStorage()
{
    RandomMidi random (6);
    std::vector<std::pair<std::string, juce::MidiBuffer>> blocks {
        { "empty", {} },
        { "one note-on", blockOf ({ { 0x90, 60, 100 } }) },
        { "chord at one position", blockOf ({ { 0x90, 60, 100 }, { 0x91, 64, 90 }, { 0x92, 67, 80 } }) },
        { "note-offs of the chord", blockOf ({ { 0x80, 60, 0 }, { 0x91, 64, 0 }, { 0x82, 67, 64 } }, 7) },
        { "notes leaving the range", blockOf ({ { 0x90, 120, 1 }, { 0x80, 120, 0 } }) },
        { "all notes off", blockOf ({ { 0x90, 60, 100 }, { 0xb0, 123, 0 } }) },
        { "every clearing controller",
          blockOf ({ { 0xb3, 120, 0 },
                     { 0xb3, 123, 0 },
                     { 0xb3, 124, 0 },
                     { 0xb3, 125, 0 },
                     { 0xb3, 126, 1 },
                     { 0xb3, 127, 0 } }) },
        { "controllers, bend, pressure, program",
          blockOf ({ { 0xb0, 1, 64 }, { 0xe5, 0, 64 }, { 0xd2, 30 }, { 0xa1, 60, 20 }, { 0xc9, 5 } }) },
        { "sysex", blockOf ({ { 0xf0, 0x7e, 0x7f, 0x09, 0x01, 0xf7 } }) },
        { "system messages", blockOf ({ { 0xf8 }, { 0xfa }, { 0xf2, 1, 2 }, { 0xf1, 3 }, { 0xfe } }) },
        { "33 note-ons of one key", {} },
        { "256 random events", random.block (256, 512) },
        { "1000 random events at four positions", random.block (1000, 4) },
        { "about 8 KiB of random events", randomBlockOfBytes (random, 8000, 512) },
        { "about 16 KiB of random events", randomBlockOfBytes (random, 16300, 512) },
        { "about 4 KiB of random events", randomBlockOfBytes (random, 4000, 64) },
        { "about 12 KiB of random events", randomBlockOfBytes (random, 12000, 1) },
        { "about 16 KiB again", randomBlockOfBytes (random, 16300, 512) },
        { "about 36 KiB of random events", randomBlockOfBytes (random, 36800, 512) },
    };

    for (int i = 0; i < 33; ++i)
        blocks[10].second.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), i);

    return blocks;
}

// How the host keeps its MidiBuffer: reserved once and reused, as the framework's VST 3 client
// keeps one reserved for 36,864 bytes (and a client that reserves little would). The processor
// hands its output back by exchanging storage with that buffer, so the two storages take turns as
// output storage.
struct HostBuffer
{
    const char* name;
    int reservedBytes;
};

void PrintTo (const HostBuffer& value, std::ostream* os)
{
    *os << value.name;
}

class NoAllocationInProcessBlock : public testing::TestWithParam<HostBuffer>
{
};

TEST_P (NoAllocationInProcessBlock, ForBlocksThatFitBothStorages)
{
    if (! countsAllocations)
        GTEST_SKIP() << notCounted;

    const auto& hostBuffer = GetParam();
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    processor->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> audio (0, 512);

    juce::MidiBuffer host;
    host.ensureSize ((size_t) hostBuffer.reservedBytes);
    int tried = 0;

    // Twice over, so that every block also follows every other kind of block.
    for (int pass = 0; pass < 2; ++pass)
    {
        for (const auto& [name, block] : blocksWithinStorage())
        {
            if (block.data.size() > hostBuffer.reservedBytes)
                continue;

            host.clear();
            host.addEvents (block, 0, -1, 0);
            setTranspose (*processor, pass == 0 ? 12 : -24);

            EXPECT_EQ (allocationsDuring ([&] { processor->processBlock (audio, host); }), 0)
                << "block \"" << name << "\", pass " << pass;
            ++tried;
        }
    }

    EXPECT_GE (tried, 2 * 11);
    processor->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (HostBuffers,
                          NoAllocationInProcessBlock,
                          testing::Values (HostBuffer { "ReservedForAFewEvents", 2048 },
                                           HostBuffer { "ReservedLikeTheVst3Client", 36864 }),
                          [] (const auto& param) { return std::string (param.param.name); });

// A block larger than the host's reservation grows the storage it lands in, once: each storage
// keeps the larger size, so the same blocks never allocate again.
TEST (NoAllocationInProcessBlock, AfterBothStoragesHaveGrownToALargeBlock)
{
    if (! countsAllocations)
        GTEST_SKIP() << notCounted;

    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    processor->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> audio (0, 512);
    juce::MidiBuffer host;
    host.ensureSize (2048);

    RandomMidi random (9);
    const auto small = random.block (16, 512);
    const auto large = randomBlockOfBytes (random, 60000, 512);

    const auto run = [&] (const juce::MidiBuffer& block)
    {
        host.clear();
        host.addEvents (block, 0, -1, 0);
        return allocationsDuring ([&] { processor->processBlock (audio, host); });
    };

    run (small);
    run (large);
    run (large);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ (run (i % 2 == 0 ? large : small), 0) << i;
    }
}

// A block of random MIDI as a host's VST 3 events. SysEx is left out: its event would point at bytes
// that are gone once the block is made.
std::vector<Steinberg::Vst::Event> hostEvents (RandomMidi& random, int numEvents)
{
    std::vector<Steinberg::Vst::Event> events;
    for (const auto event : random.block (numEvents, 512))
    {
        Steinberg::Vst::Event e;
        if (event.data[0] != 0xf0 &&
            host::toVstEvent ({ event.samplePosition, { event.data, event.data + event.numBytes } }, e))
            events.push_back (e);
    }
    return events;
}

// The whole plug-in as a VST 3 host calls it, with "Transpose" and "Bypass" points inside every
// block, so that the framework's client runs each block in stretches: from the first block on,
// process() allocates nothing.
TEST (NoAllocationInVst3Process, WithParameterPointsInsideEveryBlock)
{
    if (! countsAllocations)
        GTEST_SKIP() << notCounted;

    const auto plugin = test::newInstance (false);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->start (48000.0, 512));

    RandomMidi random (11);
    std::vector<std::vector<Steinberg::Vst::Event>> blocks;
    std::vector<std::unique_ptr<host::ParamChanges>> points;

    for (int b = 0; b < 64; ++b)
    {
        blocks.push_back (hostEvents (random, b % 4 == 0 ? 200 : 24));

        // Eight points of "Transpose" and, now and then, a bypass from the middle of the block.
        auto& changes = *points.emplace_back (std::make_unique<host::ParamChanges> (2, 8));
        Steinberg::int32 index = 0;
        auto* transpose = changes.addParameterData (veyrant::facts::transposeParamId, index);
        for (int i = 1; i <= 8; ++i)
            transpose->addPoint (i * 56, veyrant::facts::normalisedTranspose (random.anyTranspose()), index);
        if (b % 8 == 3)
            changes.addParameterData (veyrant::facts::bypassParamId, index)->addPoint (256, (b / 8) % 2, index);
    }

    host::Vst3Call call (*plugin->processor(), 512);
    for (size_t b = 0; b < blocks.size(); ++b)
    {
        Steinberg::tresult result = Steinberg::kResultOk;
        EXPECT_EQ (allocationsDuring ([&] { result = call.run (blocks[b], points[b].get()); }), 0) << "block " << b;
        EXPECT_EQ (result, Steinberg::kResultOk);
    }
}

// A SysEx in every block, as a host hands on a controller's dumps: the client passes its bytes on
// both ways without copying them into a MidiMessage, so nothing is allocated for it either.
TEST (NoAllocationInVst3Process, WithASysExInEveryBlock)
{
    if (! countsAllocations)
        GTEST_SKIP() << notCounted;

    const auto plugin = test::newInstance (false);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->start (48000.0, 512));

    // Made first and kept: each block's SysEx event points at its bytes.
    std::vector<host::MidiEvent> sysExes;
    for (int b = 0; b < 64; ++b)
    {
        auto& sysEx = sysExes.emplace_back (
            host::MidiEvent { 300, std::vector<juce::uint8> ((size_t) (8 + b * 4), (juce::uint8) b) });
        sysEx.bytes.front() = 0xf0;
        sysEx.bytes.back() = 0xf7;
    }

    RandomMidi random (12);
    std::vector<std::vector<Steinberg::Vst::Event>> blocks;
    for (const auto& sysEx : sysExes)
    {
        auto& events = blocks.emplace_back (hostEvents (random, 24));
        Steinberg::Vst::Event e;
        ASSERT_TRUE (host::toVstEvent (sysEx, e));
        events.push_back (e);
        std::stable_sort (events.begin(),
                          events.end(),
                          [] (const auto& x, const auto& y) { return x.sampleOffset < y.sampleOffset; });
    }

    host::Vst3Call call (*plugin->processor(), 512);
    for (size_t b = 0; b < blocks.size(); ++b)
    {
        Steinberg::tresult result = Steinberg::kResultOk;
        EXPECT_EQ (allocationsDuring ([&] { result = call.run (blocks[b]); }), 0) << "block " << b;
        EXPECT_EQ (result, Steinberg::kResultOk);
        const auto sysExOut = std::count_if (call.output.events.begin(),
                                             call.output.events.end(),
                                             [&] (const auto& e) {
                                                 return e.type == Steinberg::Vst::Event::kDataEvent &&
                                                        e.data.size == sysExes[b].bytes.size();
                                             });
        EXPECT_EQ (sysExOut, 1) << "block " << b;
    }
}

// A host may send any number of points in a block: an automation curve drawn sample by sample in
// a block of 8,192 samples brings thousands. Beyond the room the client reserves when it is
// prepared, it keeps them without growing: as many points as it reserves, then more than that.
TEST (NoAllocationInVst3Process, WithMorePointsInABlockThanTheClientReserves)
{
    if (! countsAllocations)
        GTEST_SKIP() << notCounted;

    constexpr int blockSamples = 8192;
    const auto plugin = test::newInstance (false);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->start (48000.0, blockSamples));

    for (const auto numPoints : { 2040, 2100, 8000 })
    {
        SCOPED_TRACE (std::to_string (numPoints) + " points");

        host::ParamChanges changes (2, (std::size_t) numPoints);
        Steinberg::int32 index = 0;
        auto* transpose = changes.addParameterData (veyrant::facts::transposeParamId, index);
        for (int i = 0; i < numPoints; ++i)
            transpose->addPoint (i * blockSamples / numPoints, veyrant::facts::normalisedTranspose (i % 7 - 3), index);
        changes.addParameterData (veyrant::facts::bypassParamId, index)->addPoint (blockSamples / 2, 0.0, index);

        std::vector<Steinberg::Vst::Event> events (64);
        for (int i = 0; i < (int) events.size(); ++i)
            ASSERT_TRUE (host::toVstEvent (test::noteOn (0, 40 + i % 32, 100, i * 128), events[(size_t) i]));

        host::Vst3Call call (*plugin->processor(), blockSamples);
        Steinberg::tresult result = Steinberg::kResultOk;
        EXPECT_EQ (allocationsDuring ([&] { result = call.run (events, &changes); }), 0);
        EXPECT_EQ (result, Steinberg::kResultOk);
    }
}

// The events a host sends for `midi`, in time order as hosts send them.
std::vector<Steinberg::Vst::Event> hostEventsFor (const std::vector<host::MidiEvent>& midi)
{
    std::vector<Steinberg::Vst::Event> events (midi.size());
    for (size_t i = 0; i < midi.size(); ++i)
        EXPECT_TRUE (host::toVstEvent (midi[i], events[i]));
    return events;
}

// A host that plays sparse blocks and then, straight away, the densest blocks of short messages it
// may hand over: the 2,048 events VST 3 allows in a block with 2,048 points of the MIDI controllers
// the client stands in for with parameters, "Transpose" points inside the block so that it runs in
// stretches, notes owed since a reset, and key pressure for a key whose 32 notes sound at 32
// pitches, which would go out 32 times 2,048 times where the host takes 2,048. From the first block
// on, process() allocates nothing.
TEST (NoAllocationInVst3Process, FromSparseBlocksStraightToTheDensestBlocksOfShortMessages)
{
    if (! countsAllocations)
        GTEST_SKIP() << notCounted;

    constexpr int blockSamples = 512;
    const auto plugin = test::newInstance (false);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->start (48000.0, blockSamples));
    host::Vst3Call call (*plugin->processor(), blockSamples);
    const auto run = [&] (const std::vector<Steinberg::Vst::Event>& events, host::ParamChanges* changes = nullptr)
    {
        Steinberg::tresult result = Steinberg::kResultOk;
        const auto made = allocationsDuring ([&] { result = call.run (events, changes); });
        EXPECT_EQ (result, Steinberg::kResultOk);
        return made;
    };

    RandomMidi random (13);
    for (int b = 0; b < 8; ++b)
        EXPECT_EQ (run (hostEvents (random, 16)), 0) << "sparse block " << b;

    // Key 60 of channel 0 struck 32 times, each at another transpose, in stretches of one block.
    std::vector<host::MidiEvent> strikes;
    host::ParamChanges strikePoints (1, 32);
    Steinberg::int32 index = 0;
    auto* strikeTranspose = strikePoints.addParameterData (veyrant::facts::transposeParamId, index);
    for (int i = 0; i < 32; ++i)
    {
        strikes.push_back (test::noteOn (0, 60, 100, i * 8));
        strikeTranspose->addPoint (i * 8, veyrant::facts::normalisedTranspose (i - 16), index);
    }
    const auto strikeEvents = hostEventsFor (strikes);
    EXPECT_EQ (run (strikeEvents, &strikePoints), 0) << "the strikes";
    ASSERT_EQ (call.output.events.size(), 32u);

    // Notes on every channel, controllers, pressure and bend, and the emulated controllers' points.
    std::vector<host::MidiEvent> dense;
    for (int i = 0; i < veyrant::facts::maxEventsPerBlock; ++i)
    {
        const auto channel = 1 + i % 15, at = i / 4;
        switch (i % 6)
        {
            case 0:
                dense.push_back (test::noteOn (channel, 20 + i % 90, 100, at));
                break;
            case 1:
                dense.push_back (test::noteOff (channel, 20 + (i - 1) % 90, 64, at));
                break;
            case 2:
                dense.push_back (test::controller (channel, 1 + i % 100, i % 128, at));
                break;
            case 3:
                dense.push_back ({ at, { (std::uint8_t) (0xd0 | channel), (std::uint8_t) (i % 128) } });
                break;
            case 4:
                dense.push_back ({ at, { (std::uint8_t) (0xe0 | channel), 0, (std::uint8_t) (i % 128) } });
                break;
            default:
                dense.push_back (test::keyPressure (channel, 30, i % 128, at));
                break;
        }
    }
    host::ParamChanges controllers (17, 128);
    for (int channel = 0; channel < 16; ++channel)
    {
        auto* queue = controllers.addParameterData (0x6D636D00u + (Steinberg::Vst::ParamID) (130 * channel + 7), index);
        for (int i = 0; i < 128; ++i)
            queue->addPoint (i * 4, i / 127.0, index);
    }
    auto* transpose = controllers.addParameterData (veyrant::facts::transposeParamId, index);
    for (int i = 1; i <= 8; ++i)
        transpose->addPoint (i * 60, veyrant::facts::normalisedTranspose (i - 4), index);

    std::vector<host::MidiEvent> pressures;
    for (int i = 0; i < veyrant::facts::maxEventsPerBlock; ++i)
        pressures.push_back (test::keyPressure (0, 60, i % 128, i / 4));

    const auto denseEvents = hostEventsFor (dense), pressureEvents = hostEventsFor (pressures);
    for (int pass = 0; pass < 2; ++pass)
    {
        SCOPED_TRACE ("pass " + std::to_string (pass));
        EXPECT_EQ (run (denseEvents, &controllers), 0) << "the dense block with points";
        EXPECT_EQ (run (denseEvents), 0) << "the dense block whole";
        EXPECT_EQ (run (pressureEvents), 0) << "key pressure for 32 pitches";
        EXPECT_EQ (call.output.events.size(), (size_t) veyrant::facts::maxEventsPerBlock);

        // A reset while the key holds its 32 notes: they are owed beside the dense blocks.
        plugin->setProcessing (false);
        plugin->setProcessing (true);
        EXPECT_EQ (run (denseEvents, &controllers), 0) << "the dense block with points, after a reset";
        EXPECT_EQ (run (denseEvents), 0) << "the dense block whole, after a reset";
        EXPECT_EQ (run (strikeEvents, &strikePoints), 0) << "the strikes again";
    }
}

// Blocks of CLAP's events, as a CLAP host sends them to Veyrant.clap: notes with IDs, note-offs by ID
// and by key, wildcards and chokes, expressions, MIDI and SysEx, and parameter events inside.
std::vector<std::vector<host::ClapEvent>> clapBlocks (int count, bool withParameters)
{
    RandomMidi random (21);
    std::vector<std::vector<host::ClapEvent>> blocks;
    std::int32_t id = 0;
    for (int b = 0; b < count; ++b)
    {
        auto& events = blocks.emplace_back();
        for (std::uint32_t t = 0; t < 512; t += 8)
        {
            const auto channel = random.below (16), key = random.below (128);
            switch (random.below (8))
            {
                case 0:
                case 1:
                    events.push_back (host::clapNoteOn (t, channel, key, id++, random.below (128) / 127.0));
                    break;
                case 2:
                    events.push_back (host::clapNoteOff (t, channel, key, random.below (2) == 0 ? -1 : id - 1));
                    break;
                case 3:
                    events.push_back (
                        host::clapNote (random.below (2) == 0 ? CLAP_EVENT_NOTE_OFF : CLAP_EVENT_NOTE_CHOKE,
                                        t,
                                        random.below (4) == 0 ? -1 : channel,
                                        -1,
                                        -1,
                                        0.0));
                    break;
                case 4:
                    events.push_back (host::clapExpression (
                        t, random.below (7), channel, key, random.below (2) == 0 ? -1 : id - 1, 0.5));
                    break;
                case 5:
                    events.push_back (host::clapMidi (t, { (std::uint8_t) (0x90 | channel), (std::uint8_t) key, 64 }));
                    break;
                case 6:
                    events.push_back (host::clapMidi (t, { 0xf0, 0x7d, (std::uint8_t) b, 0xf7 }));
                    break;
                default:
                    if (withParameters)
                        events.push_back (
                            host::clapParameter (t, veyrant::facts::transposeParamId, random.anyTranspose()));
                    if (withParameters && t == 256 && b % 8 == 3)
                        events.push_back (host::clapParameter (t, veyrant::facts::bypassParamId, (b / 8) % 2));
                    break;
            }
        }
    }
    return blocks;
}

// Veyrant.clap as a CLAP host calls it: once it is active, process() allocates nothing, whatever
// its events, also in the blocks after a reset with notes held and a queue that refused events.
TEST (NoAllocationInClapProcess, WithNotesIdsExpressionsSysExAndParameterEventsInEveryBlock)
{
    if (! countsAllocations)
        GTEST_SKIP() << notCounted;

    std::string error;
    const auto module = host::ClapModule::load (host::defaultClapPath(), error);
    ASSERT_NE (module, nullptr) << error;
    const auto plugin = host::ClapPlugin::create (*module, error, veyrant::facts::clapId);
    ASSERT_NE (plugin, nullptr) << error;
    ASSERT_TRUE (plugin->start (48000.0, 512));

    const auto blocks = clapBlocks (64, true);
    for (size_t b = 0; b < blocks.size(); ++b)
    {
        plugin->prepare (blocks[b]);
        if (b % 16 == 15)
            plugin->reset();
        plugin->setOutputCapacity (b % 16 == 7 ? 10 : -1);
        EXPECT_EQ (allocationsDuring ([&] { plugin->processPrepared (512); }), 0) << "block " << b;
        EXPECT_EQ (plugin->lastStatus(), CLAP_PROCESS_CONTINUE);
    }
}

// Nor does it lock: the client takes no lock of its own, and the framework's parameter takes its
// listeners' only when the host changes it, as in the VST 3 build.
TEST (NoLockInClapProcess, ForBlocksOfNotesExpressionsAndMidi)
{
    if (! countsAllocations)
        GTEST_SKIP() << notCounted;

    std::string error;
    const auto module = host::ClapModule::load (host::defaultClapPath(), error);
    ASSERT_NE (module, nullptr) << error;
    const auto plugin = host::ClapPlugin::create (*module, error, veyrant::facts::clapId);
    ASSERT_NE (plugin, nullptr) << error;
    ASSERT_TRUE (plugin->start (48000.0, 512));

    const auto blocks = clapBlocks (64, false);
    for (size_t b = 0; b < blocks.size(); ++b)
    {
        plugin->prepare (blocks[b]);
        if (b % 16 == 15)
            plugin->reset();
        EXPECT_EQ (locksDuring ([&] { plugin->processPrepared (512); }), 0) << "block " << b;
    }

    // The counter sees a lock the framework takes: a change of the host's.
    plugin->prepare ({ host::clapParameter (0, veyrant::facts::transposeParamId, -3) });
    EXPECT_GE (locksDuring ([&] { plugin->processPrepared (512); }), 1);
}

// The counter must see what the tests above rely on it to see.
TEST (AllocationCounter, CountsNewMallocAndGrowingMidiStorage)
{
    if (! countsAllocations)
        GTEST_SKIP() << notCounted;

    EXPECT_EQ (allocationsDuring ([] {}), 0);
    EXPECT_GE (allocationsDuring ([] { delete new int (1); }), 1);
    EXPECT_GE (allocationsDuring ([] { std::free (std::malloc (16)); }), 1);

    juce::MidiBuffer buffer;
    EXPECT_GE (allocationsDuring ([&] { buffer.ensureSize (100000); }), 1);
}

// The bundle's allocations are counted only while its malloc and operator new are the ones this
// program replaces: a SysEx longer than a MidiBuffer can hold, which the framework's client still
// copies into a MidiMessage before it refuses it, shows it.
TEST (AllocationCounter, SeesTheBundleAllocateForASysExLongerThanABufferHolds)
{
    if (! countsAllocations)
        GTEST_SKIP() << notCounted;

    const auto plugin = test::newInstance (false);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->start (48000.0, 512));

    host::MidiEvent sysEx { 10, std::vector<juce::uint8> (70000, 0x01) };
    sysEx.bytes.front() = 0xf0;
    sysEx.bytes.back() = 0xf7;
    std::vector<Steinberg::Vst::Event> events (1);
    ASSERT_TRUE (host::toVstEvent (sysEx, events[0]));

    host::Vst3Call call (*plugin->processor(), 512);
    Steinberg::tresult result = Steinberg::kResultOk;
    EXPECT_GE (allocationsDuring ([&] { result = call.run (events, nullptr); }), 1);
    EXPECT_EQ (result, Steinberg::kResultOk);
}

TEST (AllocationCounter, SeesABlockLargerThanTheReservedStorageGrowIt)
{
    if (! countsAllocations)
        GTEST_SKIP() << notCounted;

    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    processor->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> audio (0, 512);

    juce::MidiBuffer host;
    for (int i = 0; i < 10000; ++i) // 90000 bytes
        host.addEvent (juce::MidiMessage::controllerEvent (1, 1, i % 128), i % 512);

    EXPECT_GE (allocationsDuring ([&] { processor->processBlock (audio, host); }), 1);
    EXPECT_EQ (host.getNumEvents(), 10000);
}
} // namespace
} // namespace veyrant::realtime
