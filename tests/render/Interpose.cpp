// Preloaded into veyrant-render by the render tests to make what cannot be arranged from outside
// happen at a known point:
//   VEYRANT_TERM_ON_WRITE_TO=PREFIX          a write to a file whose path starts with PREFIX first
//                                            raises SIGTERM, as a kill arriving mid-write would
//   VEYRANT_FAIL_WRITE_TO=PREFIX             such a write fails as on a full disk
//   VEYRANT_FAIL_ALLOCATIONS_OVER=BYTES      any allocation of more than BYTES fails, as when
//                                            memory runs out
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

extern "C"
{
    void* __libc_malloc (size_t size);

    static bool writesTo (int fd, const char* variable)
    {
        const auto* prefix = std::getenv (variable);
        if (prefix == nullptr || *prefix == 0)
            return false;

        char link[64], path[PATH_MAX];
        std::snprintf (link, sizeof link, "/proc/self/fd/%d", fd);
        const auto n = readlink (link, path, sizeof path - 1);
        if (n <= 0)
            return false;
        path[n] = 0;
        return std::strncmp (path, prefix, std::strlen (prefix)) == 0;
    }

    ssize_t write (int fd, const void* data, size_t size)
    {
        using Write = ssize_t (*) (int, const void*, size_t);
        static const auto real = reinterpret_cast<Write> (dlsym (RTLD_NEXT, "write"));

        if (writesTo (fd, "VEYRANT_TERM_ON_WRITE_TO"))
            std::raise (SIGTERM);
        if (writesTo (fd, "VEYRANT_FAIL_WRITE_TO"))
        {
            errno = ENOSPC;
            return -1;
        }
        return real (fd, data, size);
    }

    void* malloc (size_t size)
    {
        static const auto limit = []
        {
            const auto* text = std::getenv ("VEYRANT_FAIL_ALLOCATIONS_OVER");
            return text != nullptr ? std::strtoull (text, nullptr, 10) : 0ull;
        }();

        if (limit != 0 && size > limit)
        {
            errno = ENOMEM;
            return nullptr;
        }
        return __libc_malloc (size);
    }
}
