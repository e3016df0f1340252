/*
 * VRRP instances, as the VRRP daemon last wrote them into its state file:
 * an array of fixed 576-byte records and nothing else.
 */
#include "KRTinfo_vrrps.h"

#include "KRTconfig.h"
#include "KRTinfo_object.h"
#include "KRTnetwork.h"
#include "KRTinfo_owned.h"
#include "KRTinfo_packed.h"
#include "lh.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#pragma pack(push, 1)
// Turns the fixed-size records of the VRRP state file into an array object of up to 255 instances,
// a short heap list of instance and interface, or a snapshot file. The array and the list read
// through state_records, which returns the complete records it could get, so a missing or invalid
// file looks like no instances. KRTinfo_vrrps_prepare places records in free elements through
// vrrp_fill. Filtering is separate: filter_init parses keyword text into a packed record, and
// KRTinfo_vrrps_filter_is_filtered_object compares one object with it.
typedef struct vrrp_s {
    KRTinfo_object_hdr_t hdr;
    uint32_t instance;
    int32_t inherit_vrid;
    int32_t version;
    char description[256];
    uint8_t preempt;
    int32_t priority;
    int32_t adversity;
    int32_t state;
    int32_t sync_group;
    KRTconfig_iface_desc_t desc;
    network_ip_prefix_t vip[8];
    network_ip_address_t srcip;
    char vrf[32];
    int32_t preempt_delay;
    int32_t garp_delay;
    int32_t garp_repeat;
    int32_t garp_refresh;
    int32_t garp_refresh_repeat;
} vrrp_t;

// All 255 elements are stored inline and there is no count. An element is in use when its header
// is marked active, which vrrp_fill does.
typedef struct vrrps_s {
    KRTinfo_object_hdr_t hdr;
    vrrp_t element[255];
} vrrps_t;

// A zero criterion is not tested, so a zeroed record lets every object through. The comparison
// looks at the criteria themselves and does not consult active, which the parser sets when it
// accepts one.
typedef struct KRTinfo_vrrps_filter_s {
    uint8_t active;
    uint32_t instance;
    // Holds the bits of a signed group number. The object's field is read as unsigned too, so a
    // group of -1 compares as 0xFFFFFFFF on both sides.
    uint32_t sync_group;
    uint32_t ip_version;
    char vrf[32];
} KRTinfo_vrrps_filter_t;
#pragma pack(pop)

// The checks below fix the packed layout used by VRRP_AT and the attribute table. Inserting or
// resizing a field moves all later offsets and stops the build.
static_assert(sizeof(vrrp_t) == krt::size_vrrp);
static_assert(offsetof(vrrp_t, instance) == 13);
static_assert(offsetof(vrrp_t, inherit_vrid) == 17);
static_assert(offsetof(vrrp_t, version) == 21);
static_assert(offsetof(vrrp_t, description) == 25);
static_assert(offsetof(vrrp_t, preempt) == 281);
static_assert(offsetof(vrrp_t, priority) == 282);
static_assert(offsetof(vrrp_t, adversity) == 286);
static_assert(offsetof(vrrp_t, state) == 290);
static_assert(offsetof(vrrp_t, sync_group) == 294);
static_assert(offsetof(vrrp_t, desc) == 298);
// Eight prefixes of 40 bytes take 320 bytes, so srcip follows at 307 + 320 = 627. The literal 8
// and 320 in vrrp_defaults and vrrp_fill depend on this.
static_assert(offsetof(vrrp_t, vip) == 307);
static_assert(offsetof(vrrp_t, srcip) == 627);
static_assert(offsetof(vrrp_t, vrf) == 663);
static_assert(offsetof(vrrp_t, preempt_delay) == 695);
static_assert(offsetof(vrrp_t, garp_delay) == 699);
static_assert(offsetof(vrrp_t, garp_repeat) == 703);
static_assert(offsetof(vrrp_t, garp_refresh) == 707);
static_assert(offsetof(vrrp_t, garp_refresh_repeat) == 711);
static_assert(sizeof(vrrps_t) == krt::size_vrrps);
// Holds only while the struct is packed: 1 + 4 + 4 + 4 + 32 = 45, with no padding after the first
// byte.
static_assert(sizeof(KRTinfo_vrrps_filter_t) == 45);

namespace
{

// Must match the element array of vrrps_s. It also serves as the "no free slot" result that
// prepare tests for.
constexpr size_t kVrrps = 255;
constexpr size_t kRecord = sizeof(vrrp_data_t);
constexpr const char *kStateFile = "/var/cache/vrrp_data";
constexpr const char *kStateCopy = "/tmp/vrrp_data.copy";

KRTinfo_vrrps_filter_t g_vrrps_filter;
const krt::FilterRegistrar reg_vrrps(KRTinfo_type__vrrps, &g_vrrps_filter);

// Yields a char pointer to a field that may be unaligned. Read and write numbers behind it with
// packed_get and packed_put, and structs with memcpy, not through a cast pointer.
#define VRRP_AT(e, field) (reinterpret_cast<char *>(e) + offsetof(vrrp_t, field))

/* A fixed text field of the record into an object field: up to its NUL,
 * within both sizes, terminated, the rest zero. */
void text_field_copy(char *dst, size_t dst_size, const char *src, size_t src_size)
{
    memset(dst, 0, dst_size);
    // With source and target both 32 bytes the bound is 31, so the last byte stays zero from the
    // memset. With a target one byte larger than the source, as for ifname in vrrp_fill, the bound
    // is the full source size and nothing is cut.
    const size_t n = strnlen(src, src_size < dst_size ? src_size : dst_size - 1);
    memcpy(dst, src, n);
}

/* The state file's records. The daemon's file is read in place (no shell
 * copy to a shared /tmp name): a missing, non-regular or badly sized file
 * gives no record; a read error keeps the records read so far. */
std::vector<vrrp_data_t> state_records(const char *func)
{
    std::vector<vrrp_data_t> out;
    char path[PATH_MAX];
    if (!lh_root_path(kStateFile, path, sizeof path) || !lh_file_is_exist(path))
        return out;
    krt::OwnedFd f{lh_open_ro(path, LH_OPEN_REG)};
    if (f.get() < 0) {
        /* A FIFO, a directory or a device there is no state file. */
        if (errno == EINVAL)
            krt::trace(krt::Trace::Debug, func, "File %s is invalid", path);
        else
            krt::trace(krt::Trace::Debug, func, "Open file %s failed", path);
        return out;
    }
    struct stat st {
    };
    // The size is taken from the open descriptor, not from the path, so it belongs to the very
    // file being read even if another has since been put in its place.
    if (fstat(f.get(), &st) != 0) {
        krt::trace(krt::Trace::Debug, func, "File %s does not exist", path);
        return out;
    }
    if (!S_ISREG(st.st_mode) || st.st_size % static_cast<off_t>(kRecord) != 0) {
        krt::trace(krt::Trace::Debug, func, "File %s is invalid", path);
        return out;
    }
    // With 576-byte records a 1728-byte file gives 3, while one of 1700 bytes has already failed
    // the remainder test. An empty file passes that test and gives 0.
    const size_t n = static_cast<size_t>(st.st_size) / kRecord;
    try {
        // Reserving up front puts the one large allocation inside the try block. The loop adds at
        // most n records, so push_back does not have to grow the vector and cannot throw from
        // there into the noexcept callers.
        out.reserve(n);
    } catch (const std::bad_alloc &) {
        krt::trace(krt::Trace::Debug, func, "can't malloc memory");
        return out;
    }
    for (size_t i = 0; i < n; ++i) {
        vrrp_data_t r;
        size_t got = 0;
        // A read may return fewer bytes than asked for, so a record is gathered piece by piece; a
        // call interrupted by a signal is simply repeated.
        while (got < kRecord) {
            ssize_t k = read(f.get(), reinterpret_cast<char *>(&r) + got, kRecord - got);
            if (k < 0 && errno == EINTR)
                continue;
            if (k < 0) {
                krt::trace(krt::Trace::Debug, func, "file read error");
                return out;
            }
            if (k == 0)
                break;
            got += static_cast<size_t>(k);
        }
        // Reached when the file ends inside a record, for instance because it shrank after fstat.
        // The partial record is dropped and the complete ones before it are returned.
        if (got != kRecord) {
            krt::trace(krt::Trace::Debug, func, "failed to read item");
            return out;
        }
        out.push_back(r);
    }
    return out;
}

} // namespace

/* One 20-byte address entry of the record. */
extern "C" int vrrp_info_addr_tonetwork(const void *entry, network_ip_address_t *out) noexcept
{
    KRT_ARG(entry, -1);
    KRT_ARG(out, -1);
    vrrp_data_addr_t a;
    // The entry arrives as an untyped pointer, so it is copied to a typed local instead of being
    // read through a cast.
    memcpy(&a, entry, sizeof a);
    // Family 2 is converted as IPv4 and 10 as IPv6. Any other value yields version 0 and -1, which
    // vrrp_fill uses as the end of the virtual address list.
    if (a.family == 2) {
        if (network_ip_address_from_uint32_ptr(out, NETWORK_IP_VERSION_4, a.addr) != 0) {
            KRT_DBG("failed to convert ipv4 address");
            return -1;
        }
        return 0;
    }
    if (a.family == 10) {
        if (network_ip_address_from_uint32_ptr(out, NETWORK_IP_VERSION_6, a.addr) != 0) {
            KRT_DBG("failed to convert ipv6 address");
            return -1;
        }
        return 0;
    }
    network_ip_address_init(out);
    out->version = 0;
    return -1;
}

/* ---- vrrp ---------------------------------------------------------------------------------- */

KRT_EXPORT int KRTinfo_vrrp_convert_byteorder(void *o, int order) noexcept
{
    KRT_ARG(o, 0);
    // An order of 1234 leaves the object untouched; any other value swaps.
    if (order == 1234)
        return 0;
    // Instance and desc are the two payload fields without an entry in kVrrpAttrs, and they are
    // converted here by hand. The descriptor goes through an aligned local because it sits at
    // offset 298.
    krt::swap_field(o, offsetof(vrrp_t, instance), 4);
    KRTconfig_iface_desc_t d;
    memcpy(&d, VRRP_AT(o, desc), sizeof d);
    KRTconfig_iface_desc_t_bswap(&d);
    memcpy(VRRP_AT(o, desc), &d, sizeof d);
    return 0;
}

KRT_EXPORT char *KRTinfo_vrrp_name_get(void *o) noexcept
{
    static char buf[31];
    KRT_ARG(o, nullptr);
    const uint32_t inst = krt::packed_get<uint32_t>(VRRP_AT(o, instance));
    // This is the value vrrp_defaults stores, so an element that has not been filled has no name.
    if (inst == 0xFFFFFFFFu)
        return nullptr;
    // The text lives in a static buffer: it is overwritten by the next call and must not be freed
    // by the caller.
    snprintf(buf, sizeof buf, "vrrp%d", static_cast<int>(inst));
    return buf;
}

namespace
{

constexpr krt::AttrDecl kVrrpAttrs[] = {
    KRT_ATTR(ATTR_INT, vrrp_t, inherit_vrid, "inherit_vrid"),
    KRT_ATTR(ATTR_INT, vrrp_t, version, "version"),
    KRT_ATTR(ATTR_TEXT, vrrp_t, description, "description"),
    KRT_ATTR(ATTR_BOOL, vrrp_t, preempt, "preempt"),
    KRT_ATTR(ATTR_INT, vrrp_t, priority, "priority"),
    KRT_ATTR(ATTR_INT, vrrp_t, adversity, "adversity"),
    KRT_ATTR(ATTR_INT, vrrp_t, state, "state"),
    KRT_ATTR(ATTR_INT, vrrp_t, sync_group, "sync_group"),
    KRT_ATTR(ATTR_IP_PREFIX, vrrp_t, vip, "vip"),
    KRT_ATTR(ATTR_IP_ADDRESS, vrrp_t, srcip, "srcip"),
    KRT_ATTR(ATTR_STRING, vrrp_t, vrf, "vrf"),
    KRT_ATTR(ATTR_INT, vrrp_t, preempt_delay, "preempt_delay"),
    KRT_ATTR(ATTR_INT, vrrp_t, garp_delay, "garp_delay"),
    KRT_ATTR(ATTR_INT, vrrp_t, garp_repeat, "garp_repeat"),
    KRT_ATTR(ATTR_INT, vrrp_t, garp_refresh, "garp_refresh"),
    KRT_ATTR(ATTR_INT, vrrp_t, garp_refresh_repeat, "garp_refresh_repeat"),
};

// Gives an element the values of an unused instance: the number 0xFFFFFFFF that
// KRTinfo_vrrp_name_get recognises, priority 100, adversity 1 and state -1. For the description it
// is enough to clear the first byte, since vrrp_fill rewrites the whole field.
void vrrp_defaults(void *o)
{
    krt::packed_put<uint32_t>(VRRP_AT(o, instance), 0xFFFFFFFFu);
    krt::packed_put<int32_t>(VRRP_AT(o, inherit_vrid), -1);
    VRRP_AT(o, description)[0] = '\0';
    krt::packed_put<uint8_t>(VRRP_AT(o, preempt), 0);
    krt::packed_put<int32_t>(VRRP_AT(o, priority), 100);
    krt::packed_put<int32_t>(VRRP_AT(o, adversity), 1);
    krt::packed_put<int32_t>(VRRP_AT(o, state), -1);
    krt::packed_put<int32_t>(VRRP_AT(o, sync_group), 0);
    krt::iface_desc_set_empty(VRRP_AT(o, desc));
    for (int k = 0; k < 8; ++k) {
        network_ip_prefix_t p;
        network_ip_prefix_init(&p);
        memcpy(VRRP_AT(o, vip) + k * sizeof p, &p, sizeof p);
    }
    network_ip_address_t a;
    network_ip_address_init(&a);
    memcpy(VRRP_AT(o, srcip), &a, sizeof a);
    memset(VRRP_AT(o, vrf), 0, 32);
}

const krt::TypeDecl kVrrp{.id = KRTinfo_type__vrrp,
                          .tag = "vrrp",
                          .kind = OBJECT,
                          .attrs = kVrrpAttrs,
                          .ops = {.convert_byteorder = KRTinfo_vrrp_convert_byteorder},
                          .init_active = false,
                          .payload_init = vrrp_defaults};

} // namespace

KRT_DEFINE_TYPE(vrrp, kVrrp);

/* ---- vrrps ----------------------------------------------------------------------------------- */

namespace
{

/* One record into a free element; -1 only when its interface does not parse. */
int vrrp_fill(vrrp_t *e, const vrrp_data_t &r, const char *func)
{
    // Marked active first, so the slot counts as taken even when the interface name at the end
    // does not parse.
    krt::hdr_set_active(e, true);
    krt::packed_put<uint32_t>(VRRP_AT(e, instance), r.instance);
    krt::packed_put<int32_t>(VRRP_AT(e, inherit_vrid), r.inherit_vrid);
    krt::packed_put<int32_t>(VRRP_AT(e, version), r.version);
    text_field_copy(VRRP_AT(e, description), 256, r.description, sizeof r.description);
    // Unused address slots are left as zero bytes. An instance without virtual addresses therefore
    // has version 0 in the first slot and does not match an ipv4 or ipv6 filter.
    memset(VRRP_AT(e, vip), 0, 320);
    krt::packed_put<int32_t>(VRRP_AT(e, priority), r.priority);
    krt::packed_put<int32_t>(VRRP_AT(e, adversity), r.adversity);
    krt::packed_put<int32_t>(VRRP_AT(e, state), r.state);
    // The record stores the opposite flag: nopreempt of 0 or below becomes preempt 1, and a
    // positive value becomes 0.
    krt::packed_put<uint8_t>(VRRP_AT(e, preempt), r.nopreempt <= 0 ? 1 : 0);
    krt::packed_put<int32_t>(VRRP_AT(e, garp_delay), r.garp_delay);
    krt::packed_put<int32_t>(VRRP_AT(e, garp_repeat), r.garp_repeat);
    krt::packed_put<int32_t>(VRRP_AT(e, garp_refresh), r.garp_refresh);
    krt::packed_put<int32_t>(VRRP_AT(e, garp_refresh_repeat), r.garp_refresh_repeat);
    krt::packed_put<int32_t>(VRRP_AT(e, preempt_delay), r.preempt_delay);
    text_field_copy(VRRP_AT(e, vrf), 32, r.vrf, sizeof r.vrf);
    for (int k = 0; k < 8; ++k) {
        network_ip_prefix_t p;
        memset(&p, 0, sizeof p);
        // The first entry of another family ends the list, and later entries are not looked at.
        // The break comes before the copy, so that slot keeps its zeros.
        if (vrrp_info_addr_tonetwork(&r.vip[k], &p.address) != 0)
            break;
        p.masklen = r.vip_len[k];
        memcpy(VRRP_AT(e, vip) + k * sizeof p, &p, sizeof p);
    }
    network_ip_address_t src;
    // The conversion result is ignored on purpose of the flow: a record without a usable source
    // address still yields an instance, with version 0 in srcip when the family is neither of the
    // two known ones.
    network_ip_address_init(&src);
    (void)vrrp_info_addr_tonetwork(&r.srcip, &src);
    memcpy(VRRP_AT(e, srcip), &src, sizeof src);
    krt::packed_put<int32_t>(VRRP_AT(e, sync_group), r.sync_group);
    char ifname[sizeof r.ifname + 1];
    text_field_copy(ifname, sizeof ifname, r.ifname, sizeof r.ifname);
    KRTconfig_iface_desc_t d = KRTCONFIG_IFACE_DESC_EMPTY;
    // This step comes last, so on failure the other fields are already set and desc keeps what it
    // held before. The caller then abandons the remaining records.
    if (KRTconfig_ifname_parse_desc_try(ifname, &d) != 0) {
        krt::trace(krt::Trace::Debug, func, "KRTconfig_iface_parse_desc failed for %s\n", ifname);
        return -1;
    }
    memcpy(VRRP_AT(e, desc), &d, sizeof d);
    return 0;
}

} // namespace

KRT_EXPORT int KRTinfo_vrrps_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    auto *v = static_cast<vrrps_t *>(o);
    const std::vector<vrrp_data_t> recs = state_records(__func__);
    size_t next = 0; /* slots below it are in use: prepare only fills */
    for (const vrrp_data_t &r : recs) {
        // A full array does not fail the call: the surplus record is logged and skipped. Starting
        // from an empty array, 256 records leave 255 elements filled and the result is still 0.
        if (krt::fill_free_slot(v->element, kVrrps, next, err) == kVrrps) {
            KRT_DBG("KRTinfo_vrrps_create_vrrp failed on 'vrrp%d'", static_cast<int>(r.instance));
            continue;
        }
        // One interface name that does not parse ends the whole prepare with -1. Elements filled
        // up to then stay in the array until a gc.
        if (vrrp_fill(&v->element[next], r, __func__) != 0)
            return -1;
    }
    return 0;
}

KRT_EXPORT int KRTinfo_vrrps_gc(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    return krt::fixed_array_gc<vrrps_t>(__func__, o, err, KRTinfo_init_vrrp);
}

// Returns the number of entries and passes a calloc'ed array to the caller, who has to free it.
// With no records the result is 0 and the list pointer is null; a failed allocation gives -1, also
// with a null list.
extern "C" KRTINFO_EXPORT int KRTinfo_vrrps_short_info_get(KRTinfo_vrrp_short_info_t **list) noexcept
{
    KRT_ARG(list, -1);
    *list = nullptr;
    const std::vector<vrrp_data_t> recs = state_records(__func__);
    if (recs.empty())
        return 0;
    auto *a =
        static_cast<KRTinfo_vrrp_short_info_t *>(calloc(recs.size(), sizeof(KRTinfo_vrrp_short_info_t)));
    if (!a) {
        KRT_DBG("can't malloc memory");
        return -1;
    }
    for (size_t i = 0; i < recs.size(); ++i) {
        a[i].instance = recs[i].instance;
        text_field_copy(a[i].ifname, sizeof a[i].ifname, recs[i].ifname, sizeof recs[i].ifname);
    }
    *list = a;
    return static_cast<int>(recs.size());
}

/* A snapshot of the daemon's state file at /tmp/vrrp_data.copy, for readers
 * that want one. The bytes are copied in place (no shell); the copy is
 * written under a fresh name and renamed over the old one, so a link planted
 * at that name is replaced, never followed. -1 when the state file is
 * missing or the copy could not be made. */
extern "C" KRTINFO_EXPORT int KRTinfo_vrrp_copy_data_file(void) noexcept
{
    char src[PATH_MAX], dst[PATH_MAX];
    if (!lh_root_path(kStateFile, src, sizeof src) || !lh_file_is_exist(src))
        return -1;
    if (!lh_root_path(kStateCopy, dst, sizeof dst))
        return -1;
    krt::OwnedFd in{lh_open_ro(src, LH_OPEN_REG)};
    if (in.get() < 0) {
        KRT_DBG("Open file %s failed", src);
        return -1;
    }
    // The extra 8 bytes take the suffix: a dot, six template characters and the terminator. The
    // temporary file shares the target's directory, which keeps the later rename within one file
    // system.
    char tmp[PATH_MAX + 8];
    if (snprintf(tmp, sizeof tmp, "%s.XXXXXX", dst) >= static_cast<int>(sizeof tmp))
        return -1;
    krt::OwnedFd out{mkostemp(tmp, O_CLOEXEC)};
    if (out.get() < 0) {
        KRT_DBG("can't create %s", tmp);
        return -1;
    }
    bool ok = true;
    char buf[8192];
    for (;;) {
        ssize_t n = read(in.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A read of 0 is the normal end of the file; a negative result other than an
            // interruption makes the copy fail.
            ok = n == 0;
            break;
        }
        // write may accept part of the buffer, so the loop advances by what was taken. For n =
        // 8192 and a first write of 4096, the second starts at offset 4096. A write of 0 bytes
        // counts as failure, which keeps the loop from spinning.
        for (ssize_t w = 0; ok && w < n;) {
            ssize_t k = write(out.get(), buf + w, static_cast<size_t>(n - w));
            if (k < 0 && errno == EINTR)
                continue;
            ok = k > 0;
            w += k > 0 ? k : 0;
        }
        if (!ok)
            break;
    }
    // mkostemp creates the file readable by its owner alone, so the mode is widened before the
    // rename: readers of the final name do not meet a file they cannot open. If any step fails,
    // the temporary file is removed and an older copy stays in place.
    if (!ok || fchmod(out.get(), 0644) != 0 || rename(tmp, dst) != 0) {
        KRT_DBG("copy of %s failed", src);
        unlink(tmp);
        return -1;
    }
    return 0;
}

namespace
{
/* The value after a keyword; NULL (logged "token") when the text ends. */
char *next_value(char **save, const char *func)
{
    // Continues the tokenising begun in KRTinfo_vrrps_filter_init through the same save pointer,
    // so the value is consumed and not seen again as a keyword.
    char *v = strtok_r(nullptr, " ", save);
    if (!v)
        krt::log_ptr_null(func, __LINE__, "token");
    return v;
}
} // namespace

KRT_EXPORT int KRTinfo_vrrps_filter_init(void *filter, char *str) noexcept
{
    KRT_ARG(filter, -1);
    KRT_ARG(str, -1);
    KRT_DBG("filter string = '%s'", str);
    KRTinfo_vrrps_filter_t rec{};
    // The caller's record is cleared before parsing, so "all", or a text that cannot be copied,
    // leaves a filter without criteria.
    memcpy(filter, &rec, sizeof rec);
    if (strcmp(str, "all") == 0)
        return 0;
    char copy[1024];
    // strtok_r writes terminators into the text it splits, so the parsing runs on a bounded local
    // copy and the caller's string stays intact.
    if (!krt::filter_text_copy(copy, str, __func__))
        return -1;
    int rc = 0;
    char *save = nullptr;
    for (char *w = strtok_r(copy, " ", &save); w; w = strtok_r(nullptr, " ", &save)) {
        const bool ipv = strcmp(w, "ipv") == 0, inst = strcmp(w, "instance") == 0,
                   group = strcmp(w, "group") == 0, vrf = strcmp(w, "vrf") == 0;
        // An unknown word is skipped by itself, without a value, and the next word is then tested
        // as a keyword. A known keyword at the very end, with no value after it, stops the parsing
        // without an error.
        if (!ipv && !inst && !group && !vrf)
            continue;
        char *v = next_value(&save, __func__);
        if (!v)
            break;
        if (ipv) {
            rec.active = 1;
            if (strcmp(v, "ipv4") == 0)
                rec.ip_version = 1;
            else if (strcmp(v, "ipv6") == 0)
                rec.ip_version = 2;
        } else if (inst) {
            if (strcmp(v, "all") == 0) {
                rec.instance = 0;
            } else {
                /* The whole word must be a number of at most 4 digits: a
                 * longer one is refused, not read as its first digits. */
                const size_t n = strlen(v);
                bool digits = n > 0 && n <= 4;
                for (size_t i = 0; digits && i < n; ++i)
                    digits = v[i] >= '0' && v[i] <= '9';
                const int value = digits ? atoi(v) : 0;
                // Zero means "not tested" in the record, so it cannot be a valid number here: "0"
                // and "abc" are both refused. "0012" is accepted as 12, and "12345" fails on its
                // length.
                if (value == 0) {
                    KRT_DBG("VRRP instance '%s' is invalid ", v);
                    rc = -1;
                    break;
                }
                rec.instance = static_cast<uint32_t>(value);
            }
            rec.active = 1;
        } else if (group) {
            char *end = nullptr;
            // strtol reports overflow through errno but does not clear it on success, so a value
            // left from an earlier call has to be removed first.
            errno = 0;
            const long g = strtol(v, &end, 10);
            // The whole word must be a number that fits an int: "7x" fails because the end pointer
            // stops at the x. Negative groups pass, whereas 0 is refused below because it stands
            // for no criterion.
            if (end == v || *end != '\0' || errno == ERANGE || g < INT_MIN || g > INT_MAX) {
                KRT_DBG("parse VRRP synchronization group failed for '%s'", v);
                rc = -1;
                break;
            }
            if (g == 0) {
                KRT_DBG("VRRP synchronization group '%s' is invalid ", v);
                rc = -1;
                break;
            }
            rec.active = 1;
            rec.sync_group = static_cast<uint32_t>(g);
        } else {
            if (strcmp(v, "all") == 0)
                break;
            // Needs room for the terminator, so 31 characters is the longest name accepted; a
            // longer one is an error instead of being cut to a different name.
            if (strlen(v) >= sizeof rec.vrf) {
                KRT_DBG("VRRP vrf '%s' is invalid ", v);
                rc = -1;
                break;
            }
            rec.active = 1;
            krt::str_store(rec.vrf, sizeof rec.vrf, v);
        }
    }
    // The result is stored after an error too, so on -1 the caller's record holds the criteria
    // read before the bad word. "group 5 instance abc" returns -1 with group 5 set.
    memcpy(filter, &rec, sizeof rec);
    return rc;
}

// Returns 1 to leave the object out and 0 to keep it. The criteria add up: an object has to meet
// all those that are set, and the first mismatch decides.
KRT_EXPORT int KRTinfo_vrrps_filter_is_filtered_object(void *filter, void *o) noexcept
{
    KRT_ARG(filter, 0);
    KRT_ARG(o, 0);
    KRTinfo_vrrps_filter_t rec;
    memcpy(&rec, filter, sizeof rec);
    // Compares with the first four bytes of the first virtual address, where 1 stands for ipv4 and
    // 2 for ipv6. Later addresses of the instance are not considered.
    if (rec.ip_version && rec.ip_version != krt::packed_get<uint32_t>(VRRP_AT(o, vip)))
        return 1;
    if (rec.instance && rec.instance != krt::packed_get<uint32_t>(VRRP_AT(o, instance)))
        return 1;
    if (rec.sync_group && rec.sync_group != krt::packed_get<uint32_t>(VRRP_AT(o, sync_group)))
        return 1;
    if (rec.vrf[0]) {
        // The object's 32-byte field is copied into 33 bytes, and the filter's last byte is forced
        // to zero, so both names are terminated strings for lh_netns_eq however they were filled.
        char vrf[33];
        memcpy(vrf, VRRP_AT(o, vrf), 32);
        vrf[32] = '\0';
        rec.vrf[31] = '\0';
        if (!lh_netns_eq(rec.vrf, vrf))
            return 1;
    }
    return 0;
}

namespace {
const krt::TypeDecl kVrrps_{
    .id = KRTinfo_type__vrrps,
    .tag = "vrrps",
    .kind = ARRAY,
    .capacity = kVrrps,
    .element = {KRTinfo_vrrp_reflection_init, KRTinfo_init_vrrp, sizeof(vrrp_t), KRTinfo_vrrp_name_get},
    .ops = {.container_gc = KRTinfo_vrrps_gc,
            .container_prepare = KRTinfo_vrrps_prepare,
            .filter_init = KRTinfo_vrrps_filter_init,
            .filter_is_filtered_object = KRTinfo_vrrps_filter_is_filtered_object}};
} // namespace

KRT_DEFINE_TYPE(vrrps, kVrrps_);
