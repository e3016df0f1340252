/*
 * Disk SMART data, fetched from the environment manager over the IPC hub
 * as fixed records, one per disk; the container holds one disk.
 */
#include "KRTinfo_if_blocks.h"
#include "KRTinfo_object.h"
#include "KRTinfo_zeph.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#pragma pack(push, 1)

// Turns SMART records fetched from the environment manager into elements of a one-slot container
// and supplies the callbacks that the reflection framework uses on them. Prepare gets the reply as
// one buffer, has hdds_smart_data_fill create an element and copy the record's payload into it,
// then frees the buffer. The reply record and the element share one packed layout, so the payload
// moves as a single block while the element keeps its own header. The disk number inside the
// record serves as both the element's name and the filter key. The gc clears slot 0 again, which
// must happen before another prepare can find a free slot.
typedef struct hdd_smart_attr_s {
    uint64_t value0;
    uint32_t id; /* 0 = empty slot; ends the used entries */
    uint32_t value12;
    uint32_t value16;
    uint32_t value20;
    uint32_t value24;
    uint8_t bytes28[68];
} hdd_smart_attr_t;
static_assert(sizeof(hdd_smart_attr_t) == 96);
static_assert(offsetof(hdd_smart_attr_t, id) == 8);
static_assert(offsetof(hdd_smart_attr_t, value24) == 24);
static_assert(offsetof(hdd_smart_attr_t, bytes28) == 28);

/* The element, and at the same time one record of the manager's reply. */
typedef struct hdd_smart_data_s {
    KRTinfo_object_hdr_t hdr;
    uint32_t disk;
    uint64_t value17;
    uint32_t value25;
    // 30 entries of 96 bytes fill offsets 29 to 2908, so one reply record is 2909 bytes. The used
    // entries come first; the first one with id 0 ends them.
    hdd_smart_attr_t attr[30];
} hdd_smart_data_t;
static_assert(sizeof(hdd_smart_data_t) == krt::size_hdd_smart_data);
static_assert(sizeof(hdd_smart_data_t) == krt::kHddSmartSize);
static_assert(offsetof(hdd_smart_data_t, disk) == 13);
static_assert(offsetof(hdd_smart_data_t, value17) == 17);
static_assert(offsetof(hdd_smart_data_t, value25) == 25);
static_assert(offsetof(hdd_smart_data_t, attr) == 29);

typedef struct hdds_smart_data_s {
    KRTinfo_object_hdr_t hdr;
    // A pointer to a separately allocated element, not the element itself; null means the slot is
    // free.
    hdd_smart_data_t *element[1];
} hdds_smart_data_t;
static_assert(sizeof(hdds_smart_data_t) == krt::size_hdds_smart_data);

typedef struct KRTinfo_hdds_smart_data_filter_s {
    uint8_t set;
    // Meaningful as a selection when set is 1; filter_init leaves both fields 0 for "all" and for
    // a rejected text.
    int32_t disk;
} KRTinfo_hdds_smart_data_filter_t;
static_assert(sizeof(KRTinfo_hdds_smart_data_filter_t) == 5);

#pragma pack(pop)

namespace {

// Static storage, because the registrar below hands its address to the framework under the
// container's type id.
KRTinfo_hdds_smart_data_filter_t g_smart_filter;
const krt::FilterRegistrar reg_smart(KRTinfo_type__hdds_smart_data, &g_smart_filter);

// Must equal the length of attr in hdd_smart_data_t, since the byte-order loop runs up to it.
constexpr size_t kAttrs = 30;

} // namespace

// Reverses the numeric fields in place. The same reversal serves both directions, so calling it
// twice restores the record, and a null object or native order counts as success. The bytes28 area
// of an entry is left as it is.
KRT_EXPORT int KRTinfo_hdd_smart_data_convert_byteorder(void *o, int order) noexcept
{
    if (!o || order == KRTINFO_BYTEORDER_NATIVE)
        return 0;
    hdd_smart_data_t *d = static_cast<hdd_smart_data_t *>(o);
    krt::swap_field(d, offsetof(hdd_smart_data_t, disk), 4);
    krt::swap_field(d, offsetof(hdd_smart_data_t, value17), 8);
    krt::swap_field(d, offsetof(hdd_smart_data_t, value25), 4);
    for (size_t i = 0; i < kAttrs; ++i) {
        hdd_smart_attr_t *a = &d->attr[i];
        /* The id is read before it is reversed: in either byte order 0
         * marks the end of the used entries. */
        uint32_t id;
        // Copied out with memcpy because the packed layout leaves the id unaligned: the first
        // entry starts at offset 29, so its id is at 37.
        std::memcpy(&id, reinterpret_cast<char *>(a) + offsetof(hdd_smart_attr_t, id), sizeof id);
        // With three used entries the loop stops at i = 3, and entries 3 to 29 stay untouched.
        if (id == 0)
            break;
        krt::swap_field(a, offsetof(hdd_smart_attr_t, id), 4);
        krt::swap_field(a, offsetof(hdd_smart_attr_t, value12), 4);
        krt::swap_field(a, offsetof(hdd_smart_attr_t, value0), 8);
        krt::swap_field(a, offsetof(hdd_smart_attr_t, value16), 4);
        krt::swap_field(a, offsetof(hdd_smart_attr_t, value20), 4);
        krt::swap_field(a, offsetof(hdd_smart_attr_t, value24), 4);
    }
    return 0;
}

// Derives the name from the disk number, so disk 2 is named "2". The text lives in a static buffer
// that the next call overwrites; a caller that needs it longer must copy it.
KRT_EXPORT char *KRTinfo_hdd_smart_data_name_get(void *o) noexcept
{
    // Twelve bytes hold the longest int32_t text, "-2147483648", which is 11 characters, plus the
    // terminator.
    static char buf[12];
    KRT_ARG(o, nullptr);
    int32_t disk;
    std::memcpy(&disk, static_cast<char *>(o) + offsetof(hdd_smart_data_t, disk), sizeof disk);
    snprintf(buf, sizeof buf, "%d", disk);
    return buf;
}

// Validates its arguments and leaves the record unchanged, since the name is derived from the disk
// field. An empty name is logged and refused with -1.
KRT_EXPORT int KRTinfo_hdd_smart_data_name_set(void *o, const char *name) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(name, -1);
    if (name[0] == '\0') {
        krt::log_is_le(__func__, __LINE__, "strlen(name)", 0, 0);
        return -1;
    }
    return 0;
}

namespace {

/* No attribute records: what the record holds beyond the disk number is
 * the environment manager's and has no agreed name or type yet, and the
 * framework must not be handed nameless records to sort or serialise.
 * The byte-order slot is part of the descriptor itself. */
const krt::TypeDecl kHddSmartData{.id = KRTinfo_type__hdd_smart_data,
                                  .tag = "hdd_smart_data",
                                  .kind = OBJECT,
                                  .ops = {.convert_byteorder = KRTinfo_hdd_smart_data_convert_byteorder},
                                  .init_active = false};

} // namespace

KRT_DEFINE_TYPE(hdd_smart_data, kHddSmartData);

KRT_EXPORT int KRTinfo_hdd_smart_data_default(void *o, void *root, KRTinfo_err_t *err) noexcept
{
    return krt::standard_default(KRTinfo_type__hdd_smart_data, KRTinfo_init_hdd_smart_data, o, root, err,
                                 __func__);
}

namespace {

// Shared by create and clear, so both work with the same capacity, element size and name function.
const krt::ContainerSpec kSmartSpec{.capacity = 1,
                                    .elem_size = sizeof(hdd_smart_data_t),
                                    .elem_init = KRTinfo_init_hdd_smart_data,
                                    .name_get = KRTinfo_hdd_smart_data_name_get,
                                    .elem_text = "*hdd_data_ptr",
                                    .limit_text = "reached the limit of SMART data",
                                    .malloc_expr = "hdds_smart_data->element[idx]",
                                    .clear_checks_err = true,
                                    .clear_trace = true};

} // namespace

KRT_EXPORT int KRTinfo_hdds_smart_data_create(void *o, const char *name, void *root, KRTinfo_err_t *err) noexcept
{
    return krt::std_first_free_create(kSmartSpec, __func__, o, name, root, err);
}

// Fetches, fills and frees in that order. A failed fetch returns -1 before the container is
// touched; a failed fill also gives -1, but only after the buffer is released.
KRT_EXPORT int KRTinfo_hdds_smart_data_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    // The optional caller text is used in the traces alone, so null becomes an empty string for
    // %s.
    const char *q = str ? str : "";
    void *records = nullptr;
    int32_t count = 0;
    if (KRTinfo_envmgr_get_smart(&records, &count) != 0) {
        KRT_DBG("can't get hdds SMART data %s", q);
        return -1;
    }
    // A negative count is taken as 0; cast directly to size_t, -1 would become a huge record
    // count.
    const int rc = krt::hdds_smart_data_fill(o, records, count > 0 ? static_cast<size_t>(count) : 0, err);
    if (rc != 0)
        KRT_DBG("can't create hdd SMART data %s", q);
    // The fill copied the bytes, so no element points into this buffer and it can go on success
    // and failure alike.
    free(records);
    return rc;
}

namespace krt {

/* The manager's records into the container: each record from offset 13 on
 * (the element keeps its own header); -1 when a record finds no slot. */
int hdds_smart_data_fill(void *o, const void *records, size_t count, KRTinfo_err_t *err) noexcept
{
    const char *rec = static_cast<const char *>(records);
    // A null buffer or a count of 0 leaves the loop at once and yields 0. Otherwise rec moves on
    // by 2909 bytes per record, in step with i.
    for (size_t i = 0; rec && i < count; ++i, rec += sizeof(hdd_smart_data_t)) {
        const int idx = KRTinfo_hdds_smart_data_create(o, nullptr, o, err);
        if (idx < 0)
            return -1;
        // Record i must land in slot i, which holds only when the container was empty at the
        // start. Any other index means leftovers from an earlier fill and ends the copy.
        if (static_cast<size_t>(idx) != i) {
            log_is_ne_s("KRTinfo_hdds_smart_data_prepare", __LINE__, "created_idx", idx, static_cast<long>(i));
            return -1;
        }
        char *dst = static_cast<char *>(slot_get(o, static_cast<size_t>(idx)));
        // Copies 2909 - 13 = 2896 bytes. Including the header would overwrite what the element's
        // init and creation put there.
        std::memcpy(dst + KRTINFO_HDR_SIZE, rec + KRTINFO_HDR_SIZE, sizeof(hdd_smart_data_t) - KRTINFO_HDR_SIZE);
    }
    return 0;
}

} // namespace krt

KRT_EXPORT int KRTinfo_hdds_smart_data_clear(void *o, int idx, KRTinfo_err_t *err) noexcept
{
    return krt::std_ptr_clear(kSmartSpec, __func__, o, idx, err);
}

KRT_EXPORT int KRTinfo_hdds_smart_data_gc(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    KRT_ARG(o, -1);
    // With a capacity of one, slot 0 is the whole container. An empty slot is no error, so the gc
    // can be called repeatedly.
    if (krt::slot_get(o, 0) && KRTinfo_hdds_smart_data_clear(o, 0, err) != 0) {
        KRT_DBG("can't clear object %d", 0);
        return -1;
    }
    return 0;
}

// Unlike the gc, this returns 0 whatever the clear reports.
KRT_EXPORT int KRTinfo_hdds_smart_data_elements_clear(void *o, char *str, KRTinfo_err_t *err) noexcept
{
    (void)str;
    KRT_ARG(o, -1);
    if (krt::slot_get(o, 0))
        KRTinfo_hdds_smart_data_clear(o, 0, err);
    return 0;
}

KRT_EXPORT int KRTinfo_hdds_smart_data_filter_init(void *filter, char *str) noexcept
{
    KRT_ARG(filter, -1);
    KRT_ARG(str, -1);
    // The zeroed record is stored before the text is examined, so a rejected text leaves no
    // earlier selection behind.
    KRTinfo_hdds_smart_data_filter_t rec{};
    std::memcpy(filter, &rec, sizeof rec);
    if (strcmp(str, "all") == 0)
        return 0;
    /* A disk number only: a text that is no number would otherwise select
     * disk 0. */
    errno = 0;
    char *end = nullptr;
    const long disk = strtol(str, &end, 10);
    // "" fails as end equals str, "1a" as text remains, "-1" as negative, and "99999999999" as
    // beyond INT32_MAX. errno catches values that overflow long itself.
    if (end == str || *end != '\0' || errno || disk < 0 || disk > INT32_MAX) {
        KRT_DBG("not a disk number '%s'", str);
        return -1;
    }
    rec.set = 1;
    rec.disk = static_cast<int32_t>(disk);
    std::memcpy(filter, &rec, sizeof rec);
    return 0;
}

KRT_EXPORT int KRTinfo_hdds_smart_data_filter_is_filtered_object(void *filter, void *o) noexcept
{
    KRT_ARG(filter, 0);
    KRT_ARG(o, 0);
    KRTinfo_hdds_smart_data_filter_t rec;
    std::memcpy(&rec, filter, sizeof rec);
    int32_t disk;
    std::memcpy(&disk, static_cast<char *>(o) + offsetof(hdd_smart_data_t, disk), sizeof disk);
    // With the filter "2", disk 2 gives 0 and disk 0 gives 1.
    return disk != rec.disk ? 1 : 0;
}

namespace {
// Ties the callbacks above to the container type; the element part tells the framework how to
// initialise, size and name an hdd_smart_data.
const krt::TypeDecl kHddsSmartData{
    .id = KRTinfo_type__hdds_smart_data,
    .tag = "hdds_smart_data",
    .kind = ANY_LIST,
    .capacity = 1,
    .element = {KRTinfo_hdd_smart_data_reflection_init, KRTinfo_init_hdd_smart_data, sizeof(hdd_smart_data_t),
                KRTinfo_hdd_smart_data_name_get},
    .ops = {.container_gc = KRTinfo_hdds_smart_data_gc,
            .container_prepare = KRTinfo_hdds_smart_data_prepare,
            .clear = KRTinfo_hdds_smart_data_clear,
            .filter_init = KRTinfo_hdds_smart_data_filter_init,
            .filter_is_filtered_object = KRTinfo_hdds_smart_data_filter_is_filtered_object}};
} // namespace

KRT_DEFINE_TYPE(hdds_smart_data, kHddsSmartData);
