/* A record of `size` bytes for a test, zeroed, set up by the type's init
 * and freed at the end of its scope. */
#pragma once

#include "KRTinfo.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace krt_test {

struct Free {
    void operator()(void *p) const { free(p); }
};
using Mem = std::unique_ptr<char, Free>;

inline Mem object(uint64_t size, KRTinfo_init_fn init)
{
    Mem m(static_cast<char *>(calloc(1, size)));
    init(m.get(), nullptr);
    return m;
}

} // namespace krt_test
