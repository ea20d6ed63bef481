// veyrant-render run as a process, and the scratch folders the tests give it files in.
#pragma once

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

// Starts the tool as a child process, waits for it to end and hands back its exit status with
// everything it wrote. Both output streams go to files in a scratch folder, not pipes, so a child
// that writes a lot can't block on a full pipe while the parent sits in waitpid. The same folder
// type gives tests a directory that is deleted with its object.
extern char** environ;

namespace veyrant::test::render
{
namespace fs = std::filesystem;

struct Run
{
    // Stays -1 when the process could not be spawned, a value no exit code or signal yields.
    int status = -1;
    std::string out, err;
};

inline std::string slurp (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

class Folder
{
public:
    Folder()
    {
        // mkdtemp overwrites the six X's in place, so the string has to be mutable.
        auto pattern = (fs::temp_directory_path() / "veyrant-render-test-XXXXXX").string();
        path = mkdtemp (pattern.data());
    }

    ~Folder() { fs::remove_all (path); }

    fs::path operator/ (const std::string& name) const { return path / name; }

    std::vector<std::string> names() const
    {
        std::vector<std::string> result;
        for (const auto& entry : fs::directory_iterator (path))
            result.push_back (entry.path().filename().string());
        // Directory iteration has no set order; sorting makes the result comparable with a fixed
        // list.
        std::sort (result.begin(), result.end());
        return result;
    }

    fs::path path;
};

// Runs the tool with `args`, its environment this process's plus `extraEnvironment` (NAME=VALUE).
inline Run runTool (const std::vector<std::string>& args, const std::vector<std::string>& extraEnvironment = {})
{
    const Folder logs;
    const auto out = (logs / "out").string(), err = (logs / "err").string();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    std::vector<std::string> all { VEYRANT_RENDER };
    all.insert (all.end(), args.begin(), args.end());
    // These pointers point into the strings of `all`, which must not change until the spawn.
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    std::vector<std::string> extra = extraEnvironment;
    std::vector<char*> envp;
    for (auto** e = environ; *e != nullptr; ++e)
        envp.push_back (*e);
    for (auto& e : extra)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    pid_t pid = 0;
    Run run;
    if (posix_spawn (&pid, VEYRANT_RENDER, &actions, nullptr, argv.data(), envp.data()) == 0)
    {
        int status = 0;
        waitpid (pid, &status, 0);
        // A child killed by SIGABRT (6) gives 134.
        run.status = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }
    posix_spawn_file_actions_destroy (&actions);
    run.out = slurp (out);
    run.err = slurp (err);
    return run;
}
} // namespace veyrant::test::render
