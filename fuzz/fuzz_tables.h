/* For the targets that build descriptors: the catalogue handed to the
 * framework, the descriptors built before the inputs, and their tables
 * freed at exit, as KRTinfo_fini frees them (the leak check does not see
 * pointers inside the packed descriptor records). */
#pragma once

#include "KRTinfo_object.h"
#include "KRTobject.h"

#include <cstdlib>
#include <utility>
#include <vector>

namespace krt_fuzz {

inline void free_tables()
{
    for (uint32_t id = 1; id < KRTINFO_CATALOGUE_LEN; ++id)
        if (const KRTinfo_type_entry_t *e = krt::catalogue_entry(id))
            KRTobject_reflection_clear(e->reflection_init());
}

/* Initialises one object of each type given (building its descriptors),
 * then registers free_tables: after the framework's own statics, so they
 * outlive it. */
inline void build_tables(const std::vector<std::pair<uint64_t, KRTinfo_init_fn>> &types)
{
    KRTinfo_callbacks_init();
    for (const auto &[size, init] : types) {
        std::vector<char> o(size);
        init(o.data(), nullptr);
        KRTobject_clear(o.data());
    }
    atexit(free_tables);
}

} // namespace krt_fuzz
