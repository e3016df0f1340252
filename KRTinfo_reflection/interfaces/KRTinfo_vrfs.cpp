/*
 * VRFs: the network namespaces named by the files under /var/run/netns.
 */
#include "KRTinfo_vrfs.h"

#include "KRTinfo_netns.h"
#include "KRTinfo_object.h"
#include "lh.h"

#include <cstring>

// Lists the network namespaces found by vrf_dir_walk as named records in a fixed array of 34
// inline elements. One callback, fill_one, stores each name for two users: the framework's
// prepare, which takes the first inactive slot, and KRTinfo_vrfs_get_vrfs, which clears a caller's
// array and fills it in turn. A Fill record carries the target and the slot policy through the
// walk. The filter matches a VRF name against a comma-separated list of whole names.
static_assert(sizeof(vrf_t) == krt::size_vrf);
static_assert(offsetof(vrf_t, name) == 13);
static_assert(sizeof(vrfs_t) == krt::size_vrfs);

namespace
{

// Must equal the length of vrfs_t::element; fill_one also uses it as the index meaning "no slot".
constexpr size_t kVrfs = 34;
// Room for 1155 characters of filter text plus the terminator.
constexpr size_t kFilterCopy = 1156;

KRTinfo_iface_filter_t g_vrfs_filter;
const krt::FilterRegistrar reg_vrfs(KRTinfo_type__vrfs, &g_vrfs_filter);

} // namespace


/* ---- vrf ---------------------------------------------------------------------------- */

namespace
{
void vrf_defaults(void *o)
{
    static_cast<vrf_t *>(o)->name[0] = '\0';
}
const krt::TypeDecl kVrf{.id = KRTinfo_type__vrf,
                         .tag = "vrf",
                         .kind = OBJECT,
                         .init_active = false,
                         .payload_init = vrf_defaults};
} // namespace

KRT_DEFINE_TYPE(vrf, kVrf);

KRT_EXPORT char *KRTinfo_vrf_name_get(void *o) noexcept
{
    static char buf[33];
    KRT_ARG(o, nullptr);
    // Copies the full 32 bytes and ends the text at index 32, so a name that fills its field is
    // still terminated. The buffer is static and the next call overwrites it.
    memcpy(buf, static_cast<vrf_t *>(o)->name, 32);
    buf[32] = '\0';
    return buf;
}

/* ---- vrfs --------------------------------------------------------------------------- */

namespace
{
constexpr int kFull = 2; /* a VRF found no slot */

// State passed through the directory walk as its opaque argument. first_free selects the slot
// policy, and next is used only when it is false.
struct Fill {
    vrfs_t *v;
    size_t next;     /* get_vrfs: the next slot in turn */
    bool first_free; /* prepare: the first free slot */
    // Names stored so far; get_vrfs reads it to tell an empty result from a filled one.
    size_t found;
};

int fill_one(const char *name, void *arg)
{
    auto *f = static_cast<Fill *>(arg);
    size_t idx = kVrfs;
    if (f->first_free) {
        for (size_t i = 0; i < kVrfs; ++i)
            if (!krt::hdr_active(&f->v->element[i])) {
                // Active flags decide here, so records already in the container are kept and gaps
                // are reused.
                idx = i;
                break;
            }
    } else if (f->next < kVrfs) {
        idx = f->next++;
    }
    if (idx == kVrfs) {
        // The limit texts belong to the prepare path; the get_vrfs path reports a full array
        // through the result alone.
        if (f->first_free) {
            krt::trace(krt::Trace::Debug, "KRTinfo_vrfs_create_vrf",
                       "reached the limit of the number of vrfs");
            krt::trace(krt::Trace::Debug, "KRTinfo_vrfs_prepare", "KRTinfo_vrfs_create_vrf failed");
        }
        return kFull;
    }
    vrf_t *e = &f->v->element[idx];
    krt::str_store(e->name, sizeof e->name, name);
    // Marked active after the name is stored; an inactive slot counts as free.
    krt::hdr_set_active(e, true);
    ++f->found;
    return 0;
}

} // namespace

KRT_EXPORT int KRTinfo_vrfs_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    Fill f{static_cast<vrfs_t *>(o), 0, true, 0};
    /* No directory is an empty list; a VRF with no free slot a failure. */
    return krt::vrf_dir_walk(__func__, fill_one, &f) == kFull ? -1 : 0;
}

extern "C" KRTINFO_EXPORT int KRTinfo_vrfs_get_vrfs(void *vrfs) noexcept
{
    KRT_ARG(vrfs, -1);
    // Clears the caller's memory, so slots beyond the last stored name have no flag set and the
    // array needs no initialisation beforehand.
    memset(vrfs, 0, sizeof(vrfs_t));
    Fill f{static_cast<vrfs_t *>(vrfs), 0, false, 0};
    const int rc = krt::vrf_dir_walk(__func__, fill_one, &f);
    // No VRF found gives -1 here, whereas prepare accepts that as an empty list.
    return rc == 0 && f.found > 0 ? 0 : -1;
}

KRT_EXPORT int KRTinfo_vrfs_gc(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    // The elements are part of the array, so the helper gets KRTinfo_init_vrf for them.
    return krt::fixed_array_gc<vrfs_t>(__func__, o, err, KRTinfo_init_vrf);
}

KRT_EXPORT int KRTinfo_vrfs_clear(void *o, int idx, KRTinfo_err_t *err) noexcept
{
    (void)idx;
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    return 0;
}

KRT_EXPORT int KRTinfo_vrfs_filter_init(void *filter, char *str) noexcept
{
    return krt::std_all_filter_init(__func__, filter, str);
}

KRT_EXPORT int KRTinfo_vrfs_filter_is_filtered_object(void *filter, void *o) noexcept
{
    KRT_ARG(filter, 0);
    KRT_ARG(o, 0);
    KRTinfo_iface_filter_t rec;
    memcpy(&rec, filter, sizeof rec);
    if (!rec.str)
        return 1;
    /* A longer text is cut at its last whole word: a cut word could name
     * another VRF. */
    char copy[kFilterCopy];
    // The length of the original text is kept, as the copy alone cannot show whether it was cut. A
    // 1200-character text leaves 1155 in the copy, cut back to the last comma; without a comma it
    // becomes empty and matches nothing.
    const size_t len = strlen(rec.str);
    krt::str_store(copy, sizeof copy, rec.str);
    if (len >= sizeof copy) {
        char *comma = strrchr(copy, ',');
        if (comma)
            *comma = '\0';
        else
            copy[0] = '\0';
    }
    char name[33];
    memcpy(name, static_cast<vrf_t *>(o)->name, 32);
    name[32] = '\0';
    char *save = nullptr;
    // strtok_r skips empty items, so ",,red" yields "red". The comparison takes the whole name:
    // "red" does not match "red1". A match returns 0, meaning the VRF is not filtered out.
    for (char *w = strtok_r(copy, ",", &save); w; w = strtok_r(nullptr, ",", &save))
        if (strcmp(w, name) == 0)
            return 0;
    return 1;
}

namespace
{
// Declared as ARRAY since the records lie inside the container, not behind pointers.
const krt::TypeDecl kVrfs_{
    .id = KRTinfo_type__vrfs,
    .tag = "vrfs",
    .kind = ARRAY,
    .capacity = kVrfs,
    .element = {KRTinfo_vrf_reflection_init, KRTinfo_init_vrf, sizeof(vrf_t), KRTinfo_vrf_name_get},
    .ops = {.container_gc = KRTinfo_vrfs_gc,
            .container_prepare = KRTinfo_vrfs_prepare,
            .clear = KRTinfo_vrfs_clear,
            .filter_init = KRTinfo_vrfs_filter_init,
            .filter_is_filtered_object = KRTinfo_vrfs_filter_is_filtered_object}};
} // namespace

KRT_DEFINE_TYPE(vrfs, kVrfs_);
