/* Frees the tables of every descriptor built in the process at the end of
 * the run, as KRTinfo_fini does, so the leak check sees only real leaks
 * (the tables hang off packed records, where the check does not look). */
#pragma once

#include "KRTinfo_object.h"
#include "KRTobject.h"

#include <gtest/gtest.h>

namespace krt_test {
class DescriptorTables : public ::testing::Environment {
public:
    void TearDown() override
    {
        for (uint32_t id = 1; id < KRTINFO_CATALOGUE_LEN; ++id)
            if (const KRTinfo_type_entry_t *e = krt::catalogue_entry(id))
                KRTobject_reflection_clear(e->reflection_init());
    }
};
inline ::testing::Environment *const kDescriptorTables = ::testing::AddGlobalTestEnvironment(new DescriptorTables);
} // namespace krt_test
