// Preloaded into the tests' vsftpd, which runs as root of its own user namespace so that it can
// chroot() its sessions. When that namespace was made by a user other than root, the kernel refuses
// setgroups() in it, and vsftpd gives up when it cannot drop its supplementary groups. Those groups
// are the invoking user's own, so keeping them grants nothing: the refusal is reported as success.
// Nothing else changes.

#include <cerrno>
#include <dlfcn.h>
#include <sys/types.h>

namespace {

template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

int allowRefusal(int result)
{
    return result != 0 && errno == EPERM ? 0 : result;
}

} // namespace

extern "C" int setgroups(size_t size, const gid_t* list) noexcept
{
    static const auto real = next<int (*)(size_t, const gid_t*)>("setgroups");
    return allowRefusal(real(size, list));
}

extern "C" int initgroups(const char* user, gid_t group) noexcept
{
    static const auto real = next<int (*)(const char*, gid_t)>("initgroups");
    return allowRefusal(real(user, group));
}
