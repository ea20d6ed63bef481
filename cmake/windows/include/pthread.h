// winpthreads' pthread.h as the compiler's own MinGW-w64 (Debian 12's) has it: the later
// headers in .deps/ declare functions (pthread_cond_timedwait64, ...) that the compiler's
// libwinpthread lacks.
#pragma once
#include "/usr/x86_64-w64-mingw32/include/pthread.h"
