// Linked into every test program of the sanitizer build.
//
// Chromium inside QtWebEngine frees some of its objects with a size other than the one they were
// made with, which ASan reports as new-delete-type-mismatch. That report is made by ASan's allocator,
// which does not consult the suppressions file, and ASan's only other control
// (new_delete_type_mismatch=0) would switch the check off for our code as well. So the sized delete
// is replaced here: called from libQt6WebEngineCore it frees without the size; called from anywhere
// else it goes on to ASan's own, which checks the size.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <new>

namespace {

struct AddressRange
{
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    bool contains(std::uintptr_t address) const { return address >= begin && address < end; }
};

// Where libQt6WebEngineCore is loaded; empty when the program does not use it.
AddressRange webEngineCore()
{
    AddressRange range;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            if (!info->dlpi_name || !std::strstr(info->dlpi_name, "/libQt6WebEngineCore.so"))
                return 0;
            auto* r = static_cast<AddressRange*>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                if (segment.p_type != PT_LOAD)
                    continue;
                const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
                if (r->begin == 0 || begin < r->begin)
                    r->begin = begin;
                if (begin + segment.p_memsz > r->end)
                    r->end = begin + segment.p_memsz;
            }
            return 1;
        },
        &range);
    return range;
}

} // namespace

// Only the sized one is replaced: the plain one stays ASan's.
#pragma GCC diagnostic ignored "-Wsized-deallocation"

void operator delete(void* pointer, std::size_t size) noexcept
{
    static const AddressRange chromium = webEngineCore();
    static const auto checkedDelete = reinterpret_cast<void (*)(void*, std::size_t)>(::dlsym(RTLD_NEXT, "_ZdlPvm"));
    if (chromium.contains(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0))))
        ::operator delete(pointer);
    else
        checkedDelete(pointer, size);
}
