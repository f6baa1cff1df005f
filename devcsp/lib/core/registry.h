// Handle tables. Every object the library hands out is registered under its handle value, so
// that handles are validated on every call and live objects are counted for the leak report.
// A table is built only after OpenSSL and the GOST engine are up, so at process exit it is torn
// down before them and the objects it still holds release their OpenSSL parts in time.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

#include "devcsp/common/gost_engine.h"
#include "devcsp/lib/core/leaks.h"

namespace devcsp {

template <typename T, ObjectKind Kind>
class Registry {
public:
    Registry() { gostEngine(); }
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // Registers object under handle (an address inside the object).
    void add(const void* handle, std::shared_ptr<T> object) {
        const std::lock_guard lock(mutex_);
        objects_.emplace(handle, std::move(object));
        countHandedOut(Kind);
    }

    // The live object with this handle, or null.
    std::shared_ptr<T> find(const void* handle) const {
        const std::lock_guard lock(mutex_);
        const auto it = objects_.find(handle);
        return it == objects_.end() ? nullptr : it->second;
    }

    // Some live object that satisfies pred, or null.
    template <typename Pred>
    std::shared_ptr<T> findIf(Pred pred) const {
        const std::lock_guard lock(mutex_);
        for (const auto& [handle, object] : objects_) {
            if (pred(*object)) {
                return object;
            }
        }
        return nullptr;
    }

    // Unregisters the handle; the object goes when its last user lets go of it. False when the
    // handle is not live.
    bool remove(const void* handle) {
        std::shared_ptr<T> object;
        {
            const std::lock_guard lock(mutex_);
            const auto it = objects_.find(handle);
            if (it == objects_.end()) {
                return false;
            }
            object = std::move(it->second);
            objects_.erase(it);
            countGivenBack(Kind);
        }
        return true;
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<const void*, std::shared_ptr<T>> objects_;
};

}  // namespace devcsp
