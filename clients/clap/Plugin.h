// The CLAP client's entry into the plug-in: what the factory describes and creates. The instance
// itself is in Instance.h.
#pragma once

#include <clap/clap.h>

namespace veyrant::clap
{
// What hosts find in the factory: the plug-in's ID, name, vendor, version and features.
const clap_plugin_descriptor& descriptor();

// A new instance of the processor that createPluginFilter() makes, for `host`, which owns it from
// then on and calls its destroy() when done. Null when the host is of a CLAP version this client
// cannot serve.
const clap_plugin* createPlugin (const clap_host& host);
} // namespace veyrant::clap
