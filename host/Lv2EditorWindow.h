// Veyrant.lv2's editor opened as an LV2 host opens it: the UI from the bundle's own library, in an
// X11 window of the host's, with instance access to a plug-in run through the lilv host layer and
// the host's idle calls; every port write the UI makes is kept.
#pragma once

#include "Lv2Host.h"
#include "XErrors.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace veyrant::host
{
struct PortWrite
{
    std::uint32_t port, protocol;
    std::vector<std::uint8_t> bytes;
};

class Lv2EditorWindow
{
public:
    // Opens the UI of `plugin`, from `bundle`, on $DISPLAY, meeting X protocol errors as `xErrors`
    // says. On failure returns null and says why in `error`.
    static std::unique_ptr<Lv2EditorWindow>
    open (Lv2Plugin& plugin, const std::string& bundle, std::string& error, XErrors xErrors = XErrors::carryOn);
    ~Lv2EditorWindow(); // cleans the UI up and closes the window, as a host does

    // The host's idle calls, which run the editor's events on this, the UI thread.
    void runFor (int calls);

    std::vector<PortWrite> writes;

    struct Impl;

private:
    explicit Lv2EditorWindow (std::unique_ptr<Impl>);
    std::unique_ptr<Impl> impl;
};
} // namespace veyrant::host
