/*
 * nlapi_zones.h - the zone composition of the netlink API library (our
 * stand-in).
 *
 * The kernel has no security zones: they come from a zones file of ours,
 * $KRTINFO_ROOT/etc/krtinfo/zones, one zone a line:
 *
 *     zone <id> <name> <linux-name> <linux-name> ...
 *
 * (e.g. "zone 1 trusted gi1_0_1 br5"), the interfaces of every namespace
 * together. "#" starts a comment; blank lines are ignored. A line that does
 * not read (no "zone" word, an id that is no number, a name of 64 or more
 * characters, an interface name of 32 or more, more than 4,094 interfaces,
 * a line of more than 256 KiB) is skipped with a trace.
 */
#ifndef KRT_PLATFORM_NLAPI_ZONES_H
#define KRT_PLATFORM_NLAPI_ZONES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NLAPI_ZONES_MAX 256
#define NLAPI_ZONE_IFACES_MAX 4094

typedef struct nlapi_zone_s {
    char name[64];
    uint32_t id;
    char ifaces[NLAPI_ZONE_IFACES_MAX][32];
    uint32_t count;
} nlapi_zone_t;

typedef struct nlapi_zones_s {
    nlapi_zone_t zone[NLAPI_ZONES_MAX];
    uint8_t reserved[8];
} nlapi_zones_t;

/* The zones of `text` (the zones file's bytes) into `zones` (zeroed by the
 * caller): the number of zone records filled, NLAPI_ZONES_MAX + 1 when the
 * text holds more (the rest is not read), -1 for NULL arguments. */
int nlapi_zones_parse(const char *text, size_t len, nlapi_zones_t *zones);

/* nlapi_get_zones_composition_from_all_namespaces (nlapi.h) reads the
 * zones file through nlapi_zones_parse: no file is no zone (0). */

#ifdef __cplusplus
}

static_assert(sizeof(nlapi_zone_t) == 131080, "nlapi_zone_t");
static_assert(offsetof(nlapi_zone_t, id) == 64 && offsetof(nlapi_zone_t, ifaces) == 68 &&
                  offsetof(nlapi_zone_t, count) == 131076,
              "nlapi_zone_t fields");
static_assert(sizeof(nlapi_zones_t) == 33556488, "nlapi_zones_t");
#endif

#endif
