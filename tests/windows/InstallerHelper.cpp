// What the installer test (installer.sh) needs of Windows beside the installer, under Wine:
//   installer-helper hold NAME MODULE   loads MODULE as a VST 3 or a CLAP host does and keeps it
//                                       loaded
//   installer-helper open NAME FILE     keeps FILE open as a program that reads it does, sharing
//                                       reading only, as a virus scanner or a backup tool may
//   installer-helper release NAME       lets the holder of that NAME go
//   installer-helper run COMMAND-LINE   runs a program, waits for it and prints "exit N": Wine hands
//                                       only the low eight bits of an exit code on to Linux
//   installer-helper look TEXT BUTTON   waits for a window that shows TEXT and an enabled BUTTON,
//                                       and prints every text of that window, one a line
//   installer-helper press TEXT BUTTON  the same, then presses the button and waits until it has
//                                       taken the press
// A holder prints "holding" once it holds, and holds until it is released: by an event of its name,
// which no pipe that a program started since may have inherited keeps from coming.
#include <windows.h>

#include <clap/clap.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace
{
void say (const std::wstring& line)
{
    std::fputws ((line + L"\n").c_str(), stdout);
    std::fflush (stdout);
}

// Not std::to_wstring: its vswprintf resolves, with the later MinGW-w64 headers the build uses, to
// an older runtime's function that takes no buffer size, and crashes.
std::wstring number (unsigned long value)
{
    const auto digits = std::to_string (value);
    return { digits.begin(), digits.end() };
}

int fail (const std::wstring& why)
{
    std::fputws ((L"installer-helper: " + why + L"\n").c_str(), stderr);
    return 1;
}

std::wstring eventName (const std::wstring& name)
{
    return L"Local\\veyrant-installer-helper-" + name;
}

// Holds until released, with the event made before it says that it holds.
int holdUntilReleased (const std::wstring& name)
{
    const auto released = CreateEventW (nullptr, TRUE, FALSE, eventName (name).c_str());
    if (released == nullptr)
        return fail (L"cannot make the event " + eventName (name));
    say (L"holding");
    WaitForSingleObject (released, INFINITE);
    CloseHandle (released);
    return 0;
}

int release (const std::wstring& name)
{
    const auto released = OpenEventW (EVENT_MODIFY_STATE, FALSE, eventName (name).c_str());
    if (released == nullptr || ! SetEvent (released))
        return fail (L"no holder is named " + name);
    CloseHandle (released);
    return 0;
}

int hold (const std::wstring& name, const std::wstring& path)
{
    const auto module = LoadLibraryW (path.c_str());
    if (module == nullptr)
        return fail (L"cannot load " + path + L": error " + number (GetLastError()));

    // A CLAP module: its entry initialised with its path, as a CLAP host does, until released.
    if (const auto* clap = reinterpret_cast<const clap_plugin_entry*> (
            reinterpret_cast<void*> (GetProcAddress (module, "clap_entry"))))
    {
        const std::string narrowPath (path.begin(), path.end());
        if (! clap_version_is_compatible (clap->clap_version) || ! clap->init (narrowPath.c_str()))
            return fail (path + L" refused its CLAP entry's init()");
        const auto status = holdUntilReleased (name);
        clap->deinit();
        FreeLibrary (module);
        return status;
    }

    using Entry = bool (*)();
    const auto initDll = reinterpret_cast<Entry> (reinterpret_cast<void*> (GetProcAddress (module, "InitDll")));
    const auto exitDll = reinterpret_cast<Entry> (reinterpret_cast<void*> (GetProcAddress (module, "ExitDll")));
    if (GetProcAddress (module, "GetPluginFactory") == nullptr || initDll == nullptr || exitDll == nullptr)
        return fail (path + L" is no VST 3 or CLAP module");
    if (! initDll())
        return fail (path + L" refused InitDll");
    const auto status = holdUntilReleased (name);
    exitDll();
    FreeLibrary (module);
    return status;
}

int keepOpen (const std::wstring& name, const std::wstring& path)
{
    const auto file = CreateFileW (
        path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return fail (L"cannot open " + path + L": error " + number (GetLastError()));
    const auto status = holdUntilReleased (name);
    CloseHandle (file);
    return status;
}

int run (std::wstring commandLine)
{
    STARTUPINFOW startup {};
    startup.cb = sizeof (startup);
    PROCESS_INFORMATION process {};
    if (! CreateProcessW (
            nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return fail (L"cannot run " + commandLine + L": error " + number (GetLastError()));
    WaitForSingleObject (process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess (process.hProcess, &code);
    CloseHandle (process.hThread);
    CloseHandle (process.hProcess);
    say (L"exit " + number (code));
    return 0;
}

// A window's text, asked of the window itself: GetWindowText reads no control of another process.
std::wstring textOf (HWND window)
{
    wchar_t text[4096] = {};
    DWORD_PTR copied = 0;
    if (! SendMessageTimeoutW (
            window, WM_GETTEXT, std::size (text), reinterpret_cast<LPARAM> (text), SMTO_ABORTIFHUNG, 5000, &copied))
        return {};
    return text;
}

std::wstring classOf (HWND window)
{
    wchar_t name[64] = {};
    GetClassNameW (window, name, static_cast<int> (std::size (name)));
    return name;
}

struct Sought
{
    std::wstring text, button;
    std::vector<std::wstring> texts;
    bool shown = false;
    HWND pressable = nullptr;
};

BOOL CALLBACK lookAtControl (HWND control, LPARAM lParam)
{
    auto& sought = *reinterpret_cast<Sought*> (lParam);
    if (! IsWindowVisible (control))
        return TRUE;
    const auto text = textOf (control);
    if (text.empty())
        return TRUE;
    sought.texts.push_back (text);
    sought.shown = sought.shown || text.find (sought.text) != std::wstring::npos;
    if (text == sought.button && classOf (control) == L"Button" && IsWindowEnabled (control))
        sought.pressable = control;
    return TRUE;
}

BOOL CALLBACK lookAtWindow (HWND window, LPARAM lParam)
{
    auto& sought = *reinterpret_cast<Sought*> (lParam);
    if (! IsWindowVisible (window))
        return TRUE;
    Sought here { sought.text, sought.button, { textOf (window) } };
    here.shown = here.texts.front().find (sought.text) != std::wstring::npos;
    EnumChildWindows (window, lookAtControl, reinterpret_cast<LPARAM> (&here));
    if (! here.shown || here.pressable == nullptr)
        return TRUE;
    sought = here;
    return FALSE;
}

int find (const std::wstring& text, const std::wstring& button, bool pressIt)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes (2);
    Sought sought { text, button, {} };
    while (sought.pressable == nullptr)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return fail (L"no window shows \"" + text + L"\" with a button \"" + button + L"\"");
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        EnumWindows (lookAtWindow, reinterpret_cast<LPARAM> (&sought));
    }
    for (const auto& line : sought.texts)
        say (line);
    if (! pressIt)
        return 0;
    PostMessageW (sought.pressable, BM_CLICK, 0, 0);

    // Done once the button has gone, or no longer says BUTTON: until then the window may still be
    // the one pressed, and a second press would find it again.
    while (IsWindow (sought.pressable) && IsWindowVisible (sought.pressable) && IsWindowEnabled (sought.pressable) &&
           textOf (sought.pressable) == button)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return fail (L"the button \"" + button + L"\" did not take the press");
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
    return 0;
}
} // namespace

int main()
{
    int count = 0;
    const auto arguments = CommandLineToArgvW (GetCommandLineW(), &count);
    const std::vector<std::wstring> args (arguments, arguments + count);
    LocalFree (arguments);

    if (count == 4 && args[1] == L"hold")
        return hold (args[2], args[3]);
    if (count == 4 && args[1] == L"open")
        return keepOpen (args[2], args[3]);
    if (count == 3 && args[1] == L"release")
        return release (args[2]);
    if (count == 3 && args[1] == L"run")
        return run (args[2]);
    if (count == 4 && (args[1] == L"look" || args[1] == L"press"))
        return find (args[2], args[3], args[1] == L"press");
    return fail (L"usage: installer-helper hold NAME MODULE | open NAME FILE | release NAME | run COMMAND-LINE | "
                 L"look|press TEXT BUTTON");
}
