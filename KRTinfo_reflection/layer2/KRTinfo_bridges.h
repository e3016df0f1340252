/*
 * KRTinfo_bridges.h - bridges and bridge communities (library-internal:
 * the exported calls the tests and fuzzers drive, and the file parser).
 */
#ifndef KRTINFO_LAYER2_BRIDGES_H
#define KRTINFO_LAYER2_BRIDGES_H

#include "KRTinfo.h"

#include <cstddef>
#include <cstdint>

extern "C" {
// C linkage gives each call a fixed, unmangled symbol, so none of these names can be overloaded.
// With noexcept, an exception that escaped an implementation would end the process through
// std::terminate, so failures have to travel through the return value and, where there is one, the
// err argument.
int KRTinfo_bridges_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_bridges_search(void *o, const char *name, void *root) noexcept;
int KRTinfo_bridges_create(void *o, const char *name, void *root, KRTinfo_err_t *err) noexcept;
int KRTinfo_bridges_clear(void *o, int idx, KRTinfo_err_t *err) noexcept;
int KRTinfo_bridges_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_bridges_filter_init(void *filter, char *str) noexcept;
int KRTinfo_bridges_filter_is_filtered_object(void *filter, void *o) noexcept;
char *KRTinfo_bridge_name_get(void *o) noexcept;
int KRTinfo_bridge_name_set(void *o, const char *name) noexcept;
int KRTinfo_bridge_convert_byteorder(void *o, int order) noexcept;
int KRTinfo_bridge_default(void *o, void *root, KRTinfo_err_t *err) noexcept;
// The bridge, community and member calls take their objects as void pointers with matching
// signatures. Handing a bridges list to a communities or members call therefore compiles without a
// warning, and the caller alone keeps object and call paired.
int KRTinfo_bridge_communities_search(void *o, const char *name, void *root) noexcept;
int KRTinfo_bridge_communities_create(void *o, const char *name, void *root, KRTinfo_err_t *err) noexcept;
int KRTinfo_bridge_communities_clear(void *o, int idx, KRTinfo_err_t *err) noexcept;
int KRTinfo_bridge_communities_filter_init(void *filter, char *str) noexcept;
int KRTinfo_bridge_communities_filter_is_filtered_object(void *filter, void *o) noexcept;
char *KRTinfo_bridge_community_name_get(void *o) noexcept;
int KRTinfo_bridge_community_name_set(void *o, const char *name) noexcept;
int KRTinfo_bridge_community_convert_byteorder(void *o, int order) noexcept;
int KRTinfo_bridge_community_default(void *o, void *root, KRTinfo_err_t *err) noexcept;
int KRTinfo_bridge_community_members_search(void *o, const char *name, void *root) noexcept;
int KRTinfo_bridge_community_members_create(void *o, const char *name, void *root, KRTinfo_err_t *err) noexcept;
int KRTinfo_bridge_community_members_clear(void *o, int idx, KRTinfo_err_t *err) noexcept;
int KRTinfo_bridge_community_members_filter_init(void *filter, char *str) noexcept;
int KRTinfo_bridge_community_members_filter_is_filtered_object(void *filter, void *o) noexcept;
char *KRTinfo_bridge_community_member_name_get(void *o) noexcept;
int KRTinfo_bridge_community_member_name_set(void *o, const char *name) noexcept;
int KRTinfo_bridge_community_member_convert_byteorder(void *o, int order) noexcept;
int KRTinfo_bridge_community_member_default(void *o, void *root, KRTinfo_err_t *err) noexcept;
// Takes a writable string, so a string literal can't be passed. The name has C linkage and belongs
// to no C standard, but some C libraries define it too, so a change to this declaration has to
// stay compatible with theirs.
char *strlwr(char *s) noexcept;
}

namespace krt {
/* Field offsets the tests read. */
inline constexpr uint64_t kBridgeLocation = 22, kBridgeCommunities = 55;
// These are plain numbers, not offsetof results, so a layout change must be carried over by hand.
// The two offsets are odd and 4 bytes apart (263 - 259); read multi-byte values there with memcpy,
// not through a cast pointer.
inline constexpr uint64_t kCommunityVlan = 259, kCommunityMembers = 263;
/* The communities file's text into the bridges list `o` (the prepare's
 * work after reading the file): 0, or -1 on the first failure (the elements
 * made before it stay). */
int bridges_fill(void *o, const char *text, size_t len, KRTinfo_err_t *err) noexcept;
} // namespace krt

#endif
