/*
 * KRTinfo_vrrps.h - the VRRP daemon's state record and the short instance
 * list the address and neighbour families use (library-internal).
 */
#ifndef KRTINFO_SERVICES_VRRPS_H
#define KRTINFO_SERVICES_VRRPS_H

#include "KRTinfo.h"
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#pragma pack(push, 1)
typedef struct KRTinfo_vrrp_short_info_s {
    uint32_t instance;
    char ifname[24];
} KRTinfo_vrrp_short_info_t;

typedef struct vrrp_data_addr_s {
    uint32_t family; /* 2 IPv4, 10 IPv6 */
    uint8_t addr[16];
} vrrp_data_addr_t;

typedef struct vrrp_data_s {
    uint32_t instance;
    int32_t inherit_vrid;
    int32_t version;
    char description[256];
    vrrp_data_addr_t vip[8];
    uint8_t unused428[20];
    uint8_t vip_len[8];
    uint8_t unused456[4];
    int32_t priority;
    int32_t adversity;
    int32_t nopreempt;
    int32_t state;
    vrrp_data_addr_t srcip;
    int32_t sync_group;
    char ifname[21];
    char vrf[32];
    uint8_t unused553[3];
    int32_t preempt_delay;
    int32_t garp_delay;
    int32_t garp_repeat;
    int32_t garp_refresh;
    int32_t garp_refresh_repeat;
} vrrp_data_t;
#pragma pack(pop)
static_assert(sizeof(KRTinfo_vrrp_short_info_t) == 28);
static_assert(sizeof(vrrp_data_t) == 576);
static_assert(offsetof(vrrp_data_t, vip) == 268);
static_assert(offsetof(vrrp_data_t, vip_len) == 448);
static_assert(offsetof(vrrp_data_t, priority) == 460);
static_assert(offsetof(vrrp_data_t, srcip) == 476);
static_assert(offsetof(vrrp_data_t, sync_group) == 496);
static_assert(offsetof(vrrp_data_t, ifname) == 500);
static_assert(offsetof(vrrp_data_t, vrf) == 521);
static_assert(offsetof(vrrp_data_t, preempt_delay) == 556);
static_assert(offsetof(vrrp_data_t, garp_refresh_repeat) == 572);

/* The instances of the state file as (instance, interface) entries in file
 * order, in a malloc'ed array the caller frees. The count (0 with *list
 * NULL when there is no usable state file), or -1 when the array could not
 * be allocated. */
extern "C" KRTINFO_EXPORT int KRTinfo_vrrps_short_info_get(KRTinfo_vrrp_short_info_t **list) noexcept;
/* Copies the state file to /tmp/vrrp_data.copy: 0, or -1. */
extern "C" KRTINFO_EXPORT int KRTinfo_vrrp_copy_data_file(void) noexcept;

namespace krt
{

/* The short instance list, owned, and the interface each instance runs on
 * (the address and neighbour families show a VRRP address on it). */
class VrrpShortList
{
  public:
    VrrpShortList() = default;
    ~VrrpShortList() { free(list_); }
    VrrpShortList(const VrrpShortList &) = delete;
    VrrpShortList &operator=(const VrrpShortList &) = delete;

    /* As KRTinfo_vrrps_short_info_get: the count, or -1 (the list stays
     * empty). */
    int load() noexcept
    {
        free(list_);
        list_ = nullptr;
        const int n = KRTinfo_vrrps_short_info_get(&list_);
        n_ = n > 0 ? n : 0;
        return n;
    }
    int size() const noexcept { return n_; }
    /* The interface of the first entry of `instance` (a terminated name),
     * NULL when the instance is not listed. */
    const char *ifname_of(uint32_t instance) const noexcept
    {
        for (int i = 0; i < n_; ++i)
            if (list_[i].instance == instance)
                return list_[i].ifname;
        return nullptr;
    }

  private:
    KRTinfo_vrrp_short_info_t *list_ = nullptr;
    int n_ = 0;
};

} // namespace krt

#endif
