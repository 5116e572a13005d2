// The library's one way to obtain memory: malloc-backed arrays of at least
// one element (so that null always means failure), owned by a Buffer that
// frees them when it goes out of scope unless they are released to a
// caller.  malloc and free, rather than new, because the arrays handed out
// belong to hosts who release them with free.  Internal to the library.
#ifndef ALG_COMMON_MEMORY_H
#define ALG_COMMON_MEMORY_H

#include <cstdlib>
#include <cstring>
#include <memory>

namespace alg {

struct FreeDeleter {
    void operator()(void *p) const noexcept { std::free(p); }
};

// An array from malloc, freed with free when the Buffer ends.
template <typename T>
using Buffer = std::unique_ptr<T[], FreeDeleter>;

// n elements of T (at least one; n <= 0 asks for one), zero-filled when
// zero is set.  Null if memory runs out.
template <typename T>
Buffer<T> allocate(long long n, bool zero = false) {
    const size_t count = n > 0 ? static_cast<size_t>(n) : 1;
    T *p = static_cast<T *>(std::malloc(sizeof(T) * count));
    if (p != nullptr && zero) std::memset(p, 0, sizeof(T) * count);
    return Buffer<T>(p);
}

}  // namespace alg

#endif
