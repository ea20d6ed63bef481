// The Windows SDK's uiautomation.h, as MinGW-w64 14 has it, and what it lacks of it that the
// framework uses.
#pragma once
#include_next <uiautomation.h>

typedef enum CaretPosition
{
    CaretPosition_Unknown = 0,
    CaretPosition_EndOfLine = 1,
    CaretPosition_BeginningOfLine = 2
} CaretPosition;
