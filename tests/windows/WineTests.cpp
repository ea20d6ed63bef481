// What of Wine the Windows tests work around, shown on their own: the editor's tests read them
// beside what the editor draws.
#include <gtest/gtest.h>

#include <dwrite.h>
#include <dxgi.h>
#include <windows.h>

#include <initializer_list>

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
