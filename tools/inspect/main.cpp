// veyrant-inspect: loads a VST 3 bundle as a host does and prints what the host sees in it: the
// factory and its classes, the buses and the first parameters.
#include "VstHost.h"

#include "pluginterfaces/base/funknownimpl.h"

#include <cstdio>
#include <iostream>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{
// Keeps ASCII and puts a '?' for each other UTF-16 unit, so a character outside the basic plane
// prints as two. The text must end in a null.
std::string utf8 (const TChar* text)
{
    std::string result;
    for (; *text != 0; ++text)
        result += *text < 0x80 ? (char) *text : '?';
    return result;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc > 2 || (argc == 2 && std::string (argv[1]) == "--help"))
    {
        std::cout << "usage: veyrant-inspect [BUNDLE.vst3]\n";
        // With one argument this can only be --help, a success; more arguments are a usage error.
        return argc == 2 ? 0 : 2;
    }

    const auto path = argc == 2 ? std::string (argv[1]) : veyrant::host::defaultBundlePath();
    std::string error;
    const auto module = veyrant::host::Module::load (path, error);
    if (module == nullptr)
    {
        std::cerr << "veyrant-inspect: " << path << ": " << error << "\n";
        return 1;
    }

    auto* factory = module->factory();
    PFactoryInfo factoryInfo;
    factory->getFactoryInfo (&factoryInfo);
    std::cout << path << "\n  vendor \"" << factoryInfo.vendor << "\", flags " << factoryInfo.flags << "\n";

    // Sub-categories, version and SDK version are in PClassInfo2, which the base factory interface
    // does not give.
    IPtr<IPluginFactory2> factory2 = U::cast<IPluginFactory2> (factory);
    for (int32 i = 0; i < factory->countClasses(); ++i)
    {
        PClassInfo2 info;
        factory2->getClassInfo2 (i, &info);
        std::cout << "  class " << i << ": \"" << info.category << "\" \"" << info.name << "\", sub-categories \""
                  << info.subCategories << "\", version " << info.version << ", " << info.sdkVersion << "\n";
    }

    // Declared after the module, so it is destroyed before the module it was created from.
    const auto plugin = veyrant::host::Plugin::create (*module, error, "");
    if (plugin == nullptr)
    {
        std::cerr << "veyrant-inspect: " << path << ": " << error << "\n";
        return 1;
    }

    // The order of the output: audio inputs, audio outputs, event inputs, event outputs.
    for (const auto type : { kAudio, kEvent })
    {
        for (const auto direction : { kInput, kOutput })
        {
            for (int32 i = 0; i < plugin->component()->getBusCount (type, direction); ++i)
            {
                BusInfo bus;
                plugin->component()->getBusInfo (type, direction, i, bus);
                std::cout << "  " << (type == kAudio ? "audio" : "event") << " "
                          << (direction == kInput ? "input" : "output") << " bus \"" << utf8 (bus.name) << "\", "
                          << bus.channelCount << " channels\n";
            }
        }
    }

    const auto count = plugin->controller()->getParameterCount();
    std::cout << "  " << count << " parameters, the first:\n";
    // Lists at most four: a plug-in with one parameter gives one line, one with 200 gives four,
    // under the full count.
    for (int32 i = 0; i < std::min<int32> (count, 4); ++i)
    {
        ParameterInfo info;
        plugin->controller()->getParameterInfo (i, info);
        // Zeroed, so that it prints as empty if the controller writes nothing.
        String128 text {};
        // The default is normalized, from 0 to 1; the controller turns it into the text a user
        // would see.
        plugin->controller()->getParamStringByValue (info.id, info.defaultNormalizedValue, text);
        std::cout << "    " << info.id << " \"" << utf8 (info.title) << "\", default " << utf8 (text) << "\n";
    }
    return 0;
}
