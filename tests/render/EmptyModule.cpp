// A VST 3 module that loads and answers as one, but whose factory offers no class at all.
#include "pluginterfaces/base/ipluginbase.h"

#include <cstring>

using namespace Steinberg;

namespace
{
class EmptyFactory final : public IPluginFactory
{
public:
    // Hands out the one static object for either interface; the output pointer is cleared on
    // refusal so that no caller keeps a stale one.
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, IPluginFactory::iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }

    // The factory is a static object and is never deleted, so the count is a constant.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override
    {
        // Zeroing first leaves every field but the vendor empty.
        std::memset (info, 0, sizeof (*info));
        std::strcpy (info->vendor, "Nobody");
        return kResultOk;
    }

    // With a count of zero there is no valid index, so getClassInfo refuses each one.
    int32 PLUGIN_API countClasses() override { return 0; }
    tresult PLUGIN_API getClassInfo (int32, PClassInfo*) override { return kInvalidArgument; }
    tresult PLUGIN_API createInstance (FIDString, FIDString, void** obj) override
    {
        *obj = nullptr;
        return kNotImplemented;
    }
};

EmptyFactory factory;
} // namespace

extern "C"
{
    // C linkage and default visibility keep the plain name findable by a host that looks it up in
    // the loaded module.
    __attribute__ ((visibility ("default"))) bool ModuleEntry (void*)
    {
        return true;
    }

    __attribute__ ((visibility ("default"))) bool ModuleExit()
    {
        return true;
    }

    __attribute__ ((visibility ("default"))) IPluginFactory* GetPluginFactory()
    {
        return &factory;
    }
}
