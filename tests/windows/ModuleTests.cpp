// The module files as Windows reads them, under Wine: their version resource, as Explorer and
// hosts show it, and their manifest.
#include "ClapHost.h"
#include "VstHost.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace
{
// A shipped module: Veyrant's VST 3 module or its companion's with audio buses, each named as its
// bundle is, or Veyrant.clap; named for what it holds, and where it is.
struct Shipped
{
    std::string name, path;
};

void PrintTo (const Shipped& shipped, std::ostream* out)
{
    *out << shipped.path;
}

// Each char becomes one wchar_t, which is right for ASCII only: a UTF-8 sequence of two bytes
// would give two wrong characters.
std::wstring wide (const std::string& text)
{
    return { text.begin(), text.end() };
}

Shipped inBundle (const std::string& name, const std::string& bundle)
{
    return { name, bundle + "/Contents/x86_64-win/" + name + ".vst3" };
}

std::wstring modulePath (const Shipped& shipped)
{
    return wide (shipped.path);
}

// The size comes first, then the copy into a buffer that large. If either call fails the result is
// empty, which the test reports as a missing resource.
std::vector<std::uint8_t> versionInfo (const Shipped& shipped)
{
    DWORD handle = 0;
    const auto size = GetFileVersionInfoSizeW (modulePath (shipped).c_str(), &handle);
    std::vector<std::uint8_t> data (size);
    if (size == 0 || ! GetFileVersionInfoW (modulePath (shipped).c_str(), 0, size, data.data()))
        return {};
    return data;
}

// One block of a version resource: a length, a value's length, a type, a key, then the value and
// the child blocks, each aligned to 32 bits.
struct Block
{
    std::wstring key;
    const std::uint8_t* value = nullptr;
    std::uint16_t valueLength = 0;
    std::vector<Block> children;
};

// Calls itself for the child blocks. Offsets are rounded up from this block's own start; a child
// starts on a 32-bit boundary of its parent, so that agrees with the alignment of the whole
// resource. Value pointers lead into the caller's buffer, which must outlive the tree.
Block readBlock (const std::uint8_t* start)
{
    const auto align = [start] (const std::uint8_t* p) { return start + ((p - start + 3) & ~std::ptrdiff_t (3)); };
    const auto* words = reinterpret_cast<const std::uint16_t*> (start);
    const auto length = words[0];

    Block block;
    block.valueLength = words[1];
    const auto* key = reinterpret_cast<const wchar_t*> (start + 6);
    block.key = key;
    // The header takes 6 bytes and the key ends in a null. VS_VERSION_INFO has 15 characters, so
    // what follows it would start at 6 + 32 = 38, rounded up to 40.
    const auto* p = align (reinterpret_cast<const std::uint8_t*> (key + block.key.size() + 1));
    block.value = p;
    const auto valueBytes = words[2] == 1 ? block.valueLength * 2 : block.valueLength; // text or binary
    p = align (p + valueBytes);

    while (p < start + length)
    {
        block.children.push_back (readBlock (p));
        // A child's own length leaves out the padding after it, so the step to its sibling is
        // rounded up too.
        p = align (p + *reinterpret_cast<const std::uint16_t*> (p));
    }
    return block;
}

const Block* child (const Block& block, const std::wstring& key)
{
    for (const auto& c : block.children)
        if (c.key == key)
            return &c;
    return nullptr;
}
class Module : public ::testing::TestWithParam<Shipped>
{
};
} // namespace

INSTANTIATE_TEST_SUITE_P (Shipped,
                          Module,
                          ::testing::Values (inBundle ("Veyrant", veyrant::host::defaultBundlePath()),
                                             inBundle (veyrant::facts::audioThruName,
                                                       veyrant::host::audioThruBundlePath()),
                                             Shipped { "Veyrant", veyrant::host::defaultClapPath() }));

TEST_P (Module, CarriesItsVendorNameAndVersionInAUSEnglishVersionResource)
{
    const auto data = versionInfo (GetParam());
    ASSERT_FALSE (data.empty()) << "no version resource";

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedLength = 0;
    ASSERT_TRUE (VerQueryValueW (data.data(), L"\\", reinterpret_cast<void**> (&fixed), &fixedLength));
    unsigned major = 0, minor = 0, patch = 0;
    ASSERT_EQ (std::sscanf (veyrant::facts::version, "%u.%u.%u", &major, &minor, &patch), 3);
    // Packed as Windows stores it, 16 bits a part: 1.2.3 gives 0x00010002 and 0x00030000.
    const auto versionMS = (major << 16) | minor, versionLS = patch << 16;
    EXPECT_EQ (fixed->dwFileVersionMS, versionMS);
    EXPECT_EQ (fixed->dwFileVersionLS, versionLS);
    EXPECT_EQ (fixed->dwProductVersionMS, versionMS);
    EXPECT_EQ (fixed->dwProductVersionLS, versionLS);
    EXPECT_EQ (fixed->dwFileFlags, 0u);
    EXPECT_EQ (fixed->dwFileOS, 0u);
    EXPECT_EQ (fixed->dwFileType, 0u);
    EXPECT_EQ (fixed->dwFileSubtype, 0u);
    EXPECT_EQ (fixed->dwFileDateMS, 0u);
    EXPECT_EQ (fixed->dwFileDateLS, 0u);

    // VerQueryValueW looks up only names it is given; walking the blocks also shows strings the
    // test does not expect.
    const auto root = readBlock (data.data());
    ASSERT_EQ (root.key, L"VS_VERSION_INFO");

    const auto* strings = child (root, L"StringFileInfo");
    ASSERT_NE (strings, nullptr);
    ASSERT_EQ (strings->children.size(), 1u) << "one string table";
    EXPECT_EQ (strings->children[0].key, L"040904E4") << "US English, code page 1252";

    const std::string version = veyrant::facts::version;
    const std::wstring wideVersion (version.begin(), version.end());
    std::map<std::wstring, std::wstring> values;
    for (const auto& s : strings->children[0].children)
        values[s.key] = reinterpret_cast<const wchar_t*> (s.value);
    // Comparing whole maps fails on a string too many as well as on one missing or different.
    EXPECT_EQ (values,
               (std::map<std::wstring, std::wstring> { { L"CompanyName", L"Tolvane" },
                                                       { L"FileDescription", wide (GetParam().name) },
                                                       { L"FileVersion", wideVersion },
                                                       { L"ProductName", wide (GetParam().name) },
                                                       { L"ProductVersion", wideVersion } }));

    const auto* variables = child (root, L"VarFileInfo");
    ASSERT_NE (variables, nullptr);
    const auto* translation = child (*variables, L"Translation");
    ASSERT_NE (translation, nullptr);
    // 4 bytes hold the two 16-bit words read below. They must say the same as the string table's
    // key: 1252 is 0x04E4.
    ASSERT_EQ (translation->valueLength, 4);
    const auto* languageAndCodePage = reinterpret_cast<const std::uint16_t*> (translation->value);
    EXPECT_EQ (languageAndCodePage[0], 0x409);
    EXPECT_EQ (languageAndCodePage[1], 1252);
}

TEST_P (Module, AsksForTheInvokersRightsAndVersion6OfTheCommonControls)
{
    // As a data file the module is mapped without running its DllMain, which is enough to read its
    // resources.
    auto* module = LoadLibraryExW (modulePath (GetParam()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE (module, nullptr);

    auto* resource = FindResourceW (module, MAKEINTRESOURCEW (2), MAKEINTRESOURCEW (24));
    ASSERT_NE (resource, nullptr) << "no manifest where Windows looks for a DLL's";
    const auto* text = static_cast<const char*> (LockResource (LoadResource (module, resource)));
    // Copied by size, as a resource need not end in a null, and before FreeLibrary, which ends the
    // use of the memory that text points to.
    const std::string manifest (text, SizeofResource (module, resource));
    FreeLibrary (module);

    EXPECT_NE (manifest.find (R"(requestedExecutionLevel level="asInvoker")"), std::string::npos) << manifest;
    EXPECT_NE (manifest.find (R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"), std::string::npos)
        << manifest;
}
