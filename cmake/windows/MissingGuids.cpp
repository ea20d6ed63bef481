// GUIDs that the framework's Windows code uses and that MinGW-w64 14's libuuid.a does not define.
#include <initguid.h>

// The speech synthesiser the framework's accessibility code speaks through (sapi.h).
DEFINE_GUID (CLSID_SpVoice, 0x96749377, 0x3391, 0x11d2, 0x9e, 0xe3, 0x00, 0xc0, 0x4f, 0x79, 0x73, 0x96);

// The Direct2D opacity effect (d2d1effects_2.h).
DEFINE_GUID (CLSID_D2D1Opacity, 0x811d79a4, 0xde28, 0x4454, 0x80, 0x94, 0xc6, 0x46, 0x85, 0xf8, 0xbd, 0x4c);
