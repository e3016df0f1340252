/*
 * Placeholders for the types whose family is not built yet.
 *
 * Each line of KRTinfo_placeholders.def gives a type's kind, capacity,
 * element or members, so that the root stands at its full layout and
 * KRTinfo_init runs. The functions here are weak: a family's own
 * KRTinfo_<name>_reflection_init and KRTinfo_init_<name> replace them at
 * link time, and the family removes the type's line from the list.
 * krt::placeholder_ids() tells which placeholders are still in use.
 */
#include "KRTinfo_object.h"

#include <bitset>

namespace krt {
namespace {
std::bitset<KRTINFO_CATALOGUE_LEN> g_placeholders;
}

void placeholder_mark(uint32_t id) noexcept
{
    if (id < KRTINFO_CATALOGUE_LEN)
        g_placeholders.set(id);
}

size_t placeholder_ids(uint32_t *out, size_t max) noexcept
{
    size_t n = 0;
    for (uint32_t i = 0; i < KRTINFO_CATALOGUE_LEN; ++i)
        if (g_placeholders.test(i)) {
            if (out && n < max)
                out[n] = i;
            ++n;
        }
    return n;
}

} // namespace krt

#define KRT_PH_FUNCS(name)                                                                        \
    KRT_EXPORT __attribute__((weak)) KRTobject_reflection_t *KRTinfo_##name##_reflection_init(    \
        void) noexcept                                                                            \
    {                                                                                             \
        static ::krt::Descriptor d_;                                                              \
        if (!d_.built)                                                                            \
            ::krt::placeholder_mark(KRTinfo_type__##name);                                        \
        return ::krt::build_descriptor(d_, ph_##name);                                            \
    }                                                                                             \
    KRT_EXPORT __attribute__((weak)) void KRTinfo_init_##name(void *o, void *parent) noexcept     \
    {                                                                                             \
        ::krt::standard_init(ph_##name, KRTinfo_##name##_reflection_init, o, parent, __func__);   \
    }

#define KRT_M(mname, type, off)                                                                   \
    {mname, off, KRTinfo_##type##_reflection_init, KRTinfo_init_##type, KRTinfo_type__##type},

#define KRT_PH_OBJECT(name, active)                                                               \
    namespace {                                                                                   \
    const ::krt::TypeDecl ph_##name{                                                              \
        .id = KRTinfo_type__##name, .tag = #name, .kind = OBJECT, .init_active = active};         \
    }                                                                                             \
    KRT_PH_FUNCS(name)

#define KRT_PH_MAP(name, active, ...)                                                             \
    namespace {                                                                                   \
    constexpr ::krt::MemberDecl ph_members_##name[] = {__VA_ARGS__};                              \
    const ::krt::TypeDecl ph_##name{.id = KRTinfo_type__##name,                                   \
                                    .tag = #name,                                                 \
                                    .kind = MAP,                                                  \
                                    .members = ph_members_##name,                                 \
                                    .init_active = active};                                       \
    }                                                                                             \
    KRT_PH_FUNCS(name)

#define KRT_PH_MAP0(name, active)                                                                 \
    namespace {                                                                                   \
    const ::krt::TypeDecl ph_##name{                                                              \
        .id = KRTinfo_type__##name, .tag = #name, .kind = MAP, .init_active = active};            \
    }                                                                                             \
    KRT_PH_FUNCS(name)

#define KRT_PH_CONTAINER(name, active, kind_, cap, elem)                                          \
    namespace {                                                                                   \
    const ::krt::TypeDecl ph_##name{                                                              \
        .id = KRTinfo_type__##name,                                                               \
        .tag = #name,                                                                             \
        .kind = kind_,                                                                            \
        .capacity = cap,                                                                          \
        .element = {KRTinfo_##elem##_reflection_init, KRTinfo_init_##elem, ::krt::size_##elem},   \
        .init_active = active};                                                                   \
    static_assert(kind_ != ARRAY || 13 + (cap) * ::krt::size_##elem <= ::krt::size_##name);       \
    static_assert(kind_ == ARRAY || 13 + (cap) * 8 <= ::krt::size_##name);                        \
    }                                                                                             \
    KRT_PH_FUNCS(name)

#include "KRTinfo_placeholders.def"
