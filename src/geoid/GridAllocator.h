#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>

namespace Halvorn::GeophysicalModel {

// Allocator of grid values. A block of 2 MiB or more starts on a 2 MiB boundary and the kernel is asked to back
// it with huge pages, so filling a 75 MB grid takes a few dozen page faults instead of some 18000, which on a
// virtual machine cost many times the read itself. Smaller blocks come from operator new.
template <class T>
class GridAllocator {
public:
    using value_type = T;

    static constexpr std::size_t hugePageSize = std::size_t{2} << 20;

    GridAllocator() = default;
    template <class U>
    GridAllocator(const GridAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T) - hugePageSize)
            throw std::bad_array_new_length();
        const std::size_t bytes = count * sizeof(T);
        if (bytes < hugePageSize) return static_cast<T*>(::operator new(bytes));
        const std::size_t rounded = (bytes + hugePageSize - 1) / hugePageSize * hugePageSize;
        void* block = std::aligned_alloc(hugePageSize, rounded);
        if (block == nullptr) throw std::bad_alloc();
        // Advice only: without transparent huge pages the block is used as it is.
        ::madvise(block, rounded, MADV_HUGEPAGE);
        return static_cast<T*>(block);
    }

    void deallocate(T* block, std::size_t count) noexcept {
        if (count * sizeof(T) < hugePageSize) {
            ::operator delete(block);
        } else {
            std::free(block);
        }
    }

    template <class U>
    friend bool operator==(const GridAllocator&, const GridAllocator<U>&) noexcept {
        return true;
    }
};

}  // namespace Halvorn::GeophysicalModel
