/* Offsets of the remote-access records, for the tests. */
#pragma once

#include "KRTinfo_object.h"
#include "KRTobject.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
int KRTinfo_remote_accesses_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_remote_accesses_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_remote_accesses_clear(void *o, int index, KRTinfo_err_t *err) noexcept;
int KRTinfo_remote_accesses_filter_init(void *filter, char *str) noexcept;
int KRTinfo_remote_accesses_filter_is_filtered_object(void *filter, void *o) noexcept;
char *KRTinfo_remote_access_name_get(void *o) noexcept;
int KRTinfo_remote_access_convert_byteorder(void *o, int order) noexcept;
}

namespace ra {

constexpr size_t kElem = 525, kSession = 13, kIfname = 17, kKind = 37, kServer = 53, kUser = 85, kClient = 117,
                 kCurrent = 153, kBaseline = 337, kAllowed = 521;

struct Container {
    std::vector<char> b = std::vector<char>(krt::size_remote_accesses);
    KRTinfo_err_t err{};
    Container()
    {
        krt::err_reset(&err);
        KRTinfo_init_remote_accesses(b.data(), nullptr);
    }
    char *elem(size_t i) { return b.data() + 13 + kElem * i; }
    int prepare() { return KRTinfo_remote_accesses_prepare(b.data(), &err, nullptr); }
    int gc() { return KRTinfo_remote_accesses_gc(b.data(), &err, nullptr); }
    /* Index of the element in use with this kind and user (-1: none). */
    int find(const std::string &kind, const std::string &user)
    {
        for (size_t i = 0; i < 1024; ++i)
            if (krt::hdr_active(elem(i)) && kind == elem(i) + kKind && user == elem(i) + kUser)
                return static_cast<int>(i);
        return -1;
    }
    int in_use()
    {
        int n = 0;
        for (size_t i = 0; i < 1024; ++i)
            n += krt::hdr_active(elem(i));
        return n;
    }
};

inline uint32_t u32(const char *p, size_t off)
{
    uint32_t v;
    std::memcpy(&v, p + off, 4);
    return v;
}
inline uint64_t counter(const char *e, size_t block, int i)
{
    uint64_t v;
    std::memcpy(&v, e + block + 8 * i, 8);
    return v;
}

/* Frees the descriptors' attribute tables at the end, as KRTinfo_fini does,
 * so the leak check sees only real leaks. */
class DescriptorTables : public ::testing::Environment {
public:
    void TearDown() override
    {
        KRTobject_reflection_clear(KRTinfo_remote_accesses_reflection_init());
        KRTobject_reflection_clear(KRTinfo_remote_access_reflection_init());
    }
};
inline ::testing::Environment *const kDescriptorTables = ::testing::AddGlobalTestEnvironment(new DescriptorTables);

} // namespace ra
