// What of Wine the Windows tests work around, shown on their own: the editor's tests read them
// beside what the editor draws.
#include <gtest/gtest.h>

#include <dwrite.h>
#include <dxgi.h>
#include <windows.h>

#include <restartmanager.h>

#include <initializer_list>
#include <string>

// The framework draws its default sans-serif text in Verdana on Windows; Wine has none of Windows'
// fonts, and without Verdana that text is not drawn at all. The tests' prefix maps Verdana to
// DejaVu Sans (cmake/windows/wine-prefix.sh).
TEST (Wine, HasNoneOfWindowsFontsButTheTestPrefixMapsVerdanaToDejaVuSans)
{
    IDWriteFactory* factory = nullptr;
    ASSERT_EQ (DWriteCreateFactory (
                   DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory), reinterpret_cast<IUnknown**> (&factory)),
               S_OK);
    IDWriteFontCollection* fonts = nullptr;
    ASSERT_EQ (factory->GetSystemFontCollection (&fonts, FALSE), S_OK);

    const auto has = [fonts] (const wchar_t* family)
    {
        UINT32 index = 0;
        BOOL exists = FALSE;
        return SUCCEEDED (fonts->FindFamilyName (family, &index, &exists)) && exists;
    };

    for (const auto* family : { L"Segoe UI", L"Tahoma", L"Arial", L"Times New Roman" })
        EXPECT_FALSE (has (family)) << "Wine now has a Windows font; the prefix's mapping may be unneeded";
    EXPECT_TRUE (has (L"DejaVu Sans"));
    EXPECT_TRUE (has (L"Verdana")) << "the prefix does not map Verdana: the editor would draw no text";

    fonts->Release();
    factory->Release();
}

// The framework repaints a window on the vertical blanks of its display; Wine's WaitForVBlank is a
// stub that always fails. The editor then paints when it is first shown and when it is exposed, and
// only the framework's fix for this case (patches/juce/0020-...) lets its window close at all.
TEST (Wine, CannotWaitForAVerticalBlank)
{
    IDXGIFactory1* factory = nullptr;
    ASSERT_EQ (CreateDXGIFactory1 (__uuidof(IDXGIFactory1), reinterpret_cast<void**> (&factory)), S_OK);
    IDXGIAdapter1* adapter = nullptr;
    ASSERT_EQ (factory->EnumAdapters1 (0, &adapter), S_OK);
    IDXGIOutput* output = nullptr;
    ASSERT_EQ (adapter->EnumOutputs (0, &output), S_OK);

    EXPECT_TRUE (FAILED (output->WaitForVBlank())) << "Wine now waits for vertical blanks";

    output->Release();
    adapter->Release();
    factory->Release();
}

// A musician's plug-in folder moved to another drive is a junction or a symbolic link, which
// Windows shows as a reparse point. Wine makes neither (CreateSymbolicLink does nothing), but shows
// a Linux symbolic link to a folder as one: the installer test links folders so, as the prefix's
// own dosdevices\c: is linked to drive_c.
TEST (Wine, ShowsALinuxSymbolicLinkAsAReparsePointButMakesNoLinkItself)
{
    wchar_t prefix[MAX_PATH] = {};
    ASSERT_NE (GetEnvironmentVariableW (L"WINEPREFIX", prefix, MAX_PATH), 0u);
    std::wstring drive = L"Z:" + std::wstring (prefix) + L"/dosdevices/c:";
    for (auto& c : drive)
        c = c == L'/' ? L'\\' : c;
    const auto attributes = GetFileAttributesW (drive.c_str());
    ASSERT_NE (attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_NE (attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_NE (attributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u) << "Wine no longer shows a Linux link as a reparse point";

    wchar_t temp[MAX_PATH] = {};
    ASSERT_NE (GetTempPathW (MAX_PATH, temp), 0u);
    const auto link = std::wstring (temp) + L"veyrant-wine-test-link";
    CreateSymbolicLinkW (link.c_str(), temp, SYMBOLIC_LINK_FLAG_DIRECTORY);
    EXPECT_EQ (GetFileAttributesW (link.c_str()), INVALID_FILE_ATTRIBUTES) << "Wine now makes symbolic links";
    RemoveDirectoryW (link.c_str());
}

// The installer asks Windows' Restart Manager which program holds a file that it cannot move, and
// names it. Wine's names none, even for a program holding the file itself: the installer test
// sees the message for an unnamed program.
TEST (Wine, RestartManagerNamesNoProgramThatHoldsAFile)
{
    wchar_t temp[MAX_PATH] = {}, path[MAX_PATH] = {};
    ASSERT_NE (GetTempPathW (MAX_PATH, temp), 0u);
    ASSERT_NE (GetTempFileNameW (temp, L"vey", 0, path), 0u);
    const auto file = CreateFileW (path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE (file, INVALID_HANDLE_VALUE);

    DWORD session = 0;
    wchar_t key[CCH_RM_SESSION_KEY + 1] = {};
    ASSERT_EQ (RmStartSession (&session, 0, key), static_cast<DWORD> (ERROR_SUCCESS));
    LPCWSTR files[] = { path };
    EXPECT_EQ (RmRegisterResources (session, 1, files, 0, nullptr, 0, nullptr), static_cast<DWORD> (ERROR_SUCCESS));
    UINT needed = 0, count = 4;
    RM_PROCESS_INFO programs[4] = {};
    DWORD reasons = 0;
    EXPECT_EQ (RmGetList (session, &needed, &count, programs, &reasons), static_cast<DWORD> (ERROR_SUCCESS));
    EXPECT_EQ (count, 0u) << "Wine's Restart Manager now names " << count << " programs";
    RmEndSession (session);

    CloseHandle (file);
    DeleteFileW (path);
}
