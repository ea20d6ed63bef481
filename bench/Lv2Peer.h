// The peer plug-in the benchmark compares with: an LV2 MIDI plug-in hosted through lilv, with one
// atom-sequence input and output port.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace veyrant::bench
{
struct RawEvent
{
    int sampleOffset = 0;
    std::vector<std::uint8_t> bytes;
};

class Lv2Peer
{
public:
    // Loads and activates the plug-in with `uri` and sets its control inputs by symbol. On failure
    // returns null and says why in `error`.
    static std::unique_ptr<Lv2Peer>
    create (const std::string& uri, const std::map<std::string, float>& controls, std::string& error);
    ~Lv2Peer();

    // An input port buffer holding `events` as an atom sequence of MIDI events.
    std::vector<std::uint64_t> makeSequence (const std::vector<RawEvent>& events) const;

    // Runs one block on a sequence made by makeSequence; the output stays in outputEvents().
    void run (std::vector<std::uint64_t>& sequence, int numSamples);
    std::vector<RawEvent> outputEvents() const;

    struct Impl;

private:
    explicit Lv2Peer (std::unique_ptr<Impl>);
    std::unique_ptr<Impl> impl;
};
} // namespace veyrant::bench
