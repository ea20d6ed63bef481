// The Windows SDK's d2d1effects.h, as MinGW-w64 14 has it, and what it lacks of it that the
// framework uses.
#pragma once
#include_next <d2d1effects.h>

typedef enum D2D1_SATURATION_PROP
{
    D2D1_SATURATION_PROP_SATURATION = 0,
    D2D1_SATURATION_PROP_FORCE_DWORD = 0xffffffff
} D2D1_SATURATION_PROP;
