// veyrant-render interrupted: stopped by a signal, out of disk space or out of memory part-way
// through writing.
#include "MidiFiles.h"
#include "ToolRun.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace veyrant::test::render;

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VEYRANT_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(VEYRANT_SANITIZED)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// The tool stopped by SIGTERM or a full disk part-way through writing, or out of memory: no file of
// its own left behind, and the reason said in words. Interpose.cpp makes each happen at a known point.
TEST (Render, LeavesNothingBehindWhenStoppedOrOutOfSpace)
{
    if (sanitized)
        GTEST_SKIP() << "the sanitizers' runtimes interpose write and malloc themselves";

    struct Case
    {
        std::string what;
        Bytes input;
        std::string environment; // @folder stands for the test's folder
        int status;
        std::string err; // empty: not checked
    };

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
        if (const auto p = environment.find ("@folder"); p != std::string::npos)
            environment.replace (p, 7, fs::canonical (folder.path).string());

        const auto run =
            runTool ({ in.string(), (folder / "out.mid").string(), "--piano-roll", (folder / "roll.png").string() },
                     { "LD_PRELOAD=" VEYRANT_INTERPOSE, environment });

        EXPECT_EQ (run.status, c.status) << run.err;
        if (! c.err.empty())
        {
            EXPECT_EQ (run.err, c.err);
        }
        EXPECT_EQ (folder.names(), std::vector<std::string> { "in.mid" });
    }
}
