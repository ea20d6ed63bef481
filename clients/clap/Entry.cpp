// The module's entry, as a CLAP host finds it: clap_entry and its factory of one plug-in.
#include "Plugin.h"

#include <cstring>

#if defined(_WIN32)
#include <juce_core/juce_core.h>
#include <windows.h>

// The module's own handle, under which the framework registers its windows' class, as the
// framework's own clients give it.
extern "C" BOOL WINAPI DllMain (HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        juce::Process::setCurrentModuleInstanceHandle (instance);
    return TRUE;
}
#endif

namespace
{
bool init (const char*)
{
    return true;
}

void deinit() {}

std::uint32_t getPluginCount (const clap_plugin_factory*)
{
    return 1;
}

const clap_plugin_descriptor* getPluginDescriptor (const clap_plugin_factory*, std::uint32_t index)
{
    return index == 0 ? &veyrant::clap::descriptor() : nullptr;
}

const clap_plugin* createPlugin (const clap_plugin_factory*, const clap_host* host, const char* pluginId)
{
    if (host == nullptr || pluginId == nullptr || std::strcmp (pluginId, veyrant::clap::descriptor().id) != 0)
        return nullptr;

    return veyrant::clap::createPlugin (*host);
}

const clap_plugin_factory factory { getPluginCount, getPluginDescriptor, createPlugin };

const void* getFactory (const char* factoryId)
{
    return factoryId != nullptr && std::strcmp (factoryId, CLAP_PLUGIN_FACTORY_ID) == 0 ? &factory : nullptr;
}
} // namespace

extern "C" CLAP_EXPORT const clap_plugin_entry clap_entry { CLAP_VERSION_INIT, init, deinit, getFactory };
