// Saved states as byte lists: as the framework writes them, and damaged or crafted ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veyrant::test
{
// The text that a default instance saves.
inline const std::string defaultStateXml = R"(<?xml version="1.0" encoding="UTF-8"?> )"
                                           R"(<VeyrantState><PARAM id="transpose" value="12.0"/></VeyrantState>)";

// The framework's header of a state block: "VC2!" and a 32-bit little-endian length.
inline std::vector<std::uint8_t> stateHeader (std::uint32_t declaredLength)
{
    std::vector<std::uint8_t> b { 'V', 'C', '2', '!' };
    for (int shift = 0; shift < 32; shift += 8)
        b.push_back ((std::uint8_t) (declaredLength >> shift));
    return b;
}

// A state block as the framework writes it: the header with the text's length, the text and a
// zero byte. `declaredLength` puts another length in the header.
inline std::vector<std::uint8_t> stateBlock (std::string_view xml, std::optional<std::uint32_t> declaredLength = {})
{
    auto b = stateHeader (declaredLength.value_or ((std::uint32_t) xml.size()));
    b.insert (b.end(), xml.begin(), xml.end());
    b.push_back (0);
    return b;
}

// The name that ends a component state which carries the framework's private data.
inline const std::string privateDataId = "JUCEPrivateData";

// A component state as the framework's VST 3 client saves it, with `block` in front: 8 zero bytes,
// the private data, its 64-bit length (`declaredLength`, which need not fit) and the name.
inline std::vector<std::uint8_t> withPrivateData (std::vector<std::uint8_t> block,
                                                  std::uint64_t declaredLength,
                                                  const std::vector<std::uint8_t>& privateData = {})
{
    block.insert (block.end(), 8, 0);
    block.insert (block.end(), privateData.begin(), privateData.end());
    for (int shift = 0; shift < 64; shift += 8)
        block.push_back ((std::uint8_t) (declaredLength >> shift));
    block.insert (block.end(), privateDataId.begin(), privateDataId.end());
    return block;
}
} // namespace veyrant::test
