// What the controller family tests share: a temporary root with the fake
// controller, a log capture, one container laid out by its init and emptied
// by its gc, and the descriptors' tables freed at the end (as KRTinfo_fini
// frees them).
#pragma once

#include "KRTinfo_object.h"
#include "KRTobject.h"
#include "fake_wlc.h"
#include "krt_test_log.h"
#include "krt_test_object.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace krt_wlc_test {

/* Registers, once per test program, the descriptors to free at its end. */
inline void free_descriptors_at_end(std::initializer_list<KRTinfo_reflection_init_fn> fns)
{
    class Env : public ::testing::Environment {
    public:
        explicit Env(std::vector<KRTinfo_reflection_init_fn> f) : fns_(std::move(f)) {}
        void TearDown() override
        {
            for (auto *f : fns_)
                KRTobject_reflection_clear(f());
        }

    private:
        std::vector<KRTinfo_reflection_init_fn> fns_;
    };
    ::testing::AddGlobalTestEnvironment(new Env(fns));
}

using GcFn = int (*)(void *o, KRTinfo_err_t *err, char *str) noexcept;

/* A pointer container of `Cap` slots against the fake controller. */
template <uint64_t Size, KRTinfo_init_fn Init, GcFn Gc, size_t Cap> class ListTest : public ::testing::Test {
public:
    void SetUp() override { krt::err_reset(&err); }
    void TearDown() override { Gc(o.get(), &err, nullptr); }
    char *at(size_t i) const { return static_cast<char *>(krt::slot_get(o.get(), i)); }
    size_t count() const
    {
        size_t n = 0;
        for (size_t i = 0; i < Cap; ++i)
            n += at(i) != nullptr;
        return n;
    }
    void gc() { Gc(o.get(), &err, nullptr); }
    krt_peers::TempRoot root;
    krt_test::LogCapture log{"12:1"};
    krt_peers::FakeWlcController wlc;
    krt_test::Mem o = krt_test::object(Size, Init);
    KRTinfo_err_t err;
};

} // namespace krt_wlc_test
