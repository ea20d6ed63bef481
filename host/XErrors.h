// How a host meets the X protocol errors of the windows it shows: many install a handler that
// carries on, some keep Xlib's default, which ends the process at the first error.
#pragma once

namespace veyrant::host
{
enum class XErrors
{
    carryOn,
    endProcess
};
} // namespace veyrant::host
