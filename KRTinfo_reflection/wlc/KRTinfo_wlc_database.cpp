/*
 * The controller database's synchronisation state ("wlc-database"). Its
 * record and descriptor; the fill from the controller's data library comes
 * with the controller families.
 */
#include "KRTinfo_object.h"

namespace {

#pragma pack(push, 1)
struct wlc_database_t {
    KRTinfo_object_hdr_t hdr;
    uint32_t sync_state;
    uint64_t last_success_sync_time;
};
#pragma pack(pop)
static_assert(sizeof(wlc_database_t) == krt::size_wlc_database);
static_assert(offsetof(wlc_database_t, sync_state) == 13);
static_assert(offsetof(wlc_database_t, last_success_sync_time) == 17);

constexpr krt::AttrDecl kAttrs[] = {
    KRT_ATTR(ATTR_ENUM, wlc_database_t, sync_state, "sync-state"),
    KRT_ATTR(ATTR_UINT, wlc_database_t, last_success_sync_time, "last-success-sync-time"),
};

void defaults(void *o)
{
    auto *db = static_cast<wlc_database_t *>(o);
    db->sync_state = 0;
    db->last_success_sync_time = 0;
}

const krt::TypeDecl kDecl{
    .id = KRTinfo_type__wlc_database,
    .tag = "wlc_database",
    .kind = MAP,
    .attrs = kAttrs,
    .payload_init = defaults,
};

} // namespace

KRT_DEFINE_TYPE(wlc_database, kDecl);
