#include "devcsp/lib/core/local_memory.h"

#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include "devcsp/lib/core/leaks.h"

namespace devcsp {
namespace {

// Like the handle tables, the blocks still live when the process ends are freed with the
// library; the leak report has counted them by then.
struct LocalBlocks {
    LocalBlocks() = default;
    LocalBlocks(const LocalBlocks&) = delete;
    LocalBlocks& operator=(const LocalBlocks&) = delete;
    ~LocalBlocks() {
        for (void* p : live) {
            std::free(p);
        }
    }

    std::mutex mutex;
    std::unordered_set<void*> live;
};

LocalBlocks& blocks() {
    static LocalBlocks instance;
    return instance;
}

}  // namespace

void* allocateLocal(std::size_t size) noexcept {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        return nullptr;
    }
    try {
        LocalBlocks& all = blocks();
        const std::lock_guard lock(all.mutex);
        all.live.insert(p);
    } catch (...) {
        std::free(p);
        return nullptr;
    }
    countHandedOut(ObjectKind::Buffer);
    return p;
}

bool freeLocal(void* p) noexcept {
    LocalBlocks& all = blocks();
    {
        const std::lock_guard lock(all.mutex);
        if (all.live.erase(p) == 0) {
            return false;
        }
    }
    std::free(p);
    countGivenBack(ObjectKind::Buffer);
    return true;
}

}  // namespace devcsp
