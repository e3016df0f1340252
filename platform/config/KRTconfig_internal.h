// Shared between the configuration library's sources; not installed.
#pragma once

#include "KRTconfig.h"

#include <cstdint>
#include <cstring>

namespace krtcfg {

enum class Form : uint8_t { Port, Num, Vlan };

struct Kind {
    uint8_t code;
    const char *word;       // configuration form
    const char *short_word; // short form
    const char *linux_word; // prefix of the kernel name
    Form form;
    uint8_t subs;           // VLAN tags a sub-interface may carry: 0, 1 or 2
};

const Kind *kind_of(uint8_t code);

inline uint16_t get16(const KRTconfig_iface_desc_t &d, int off)
{
    uint16_t v;
    memcpy(&v, d.b + off, 2);
    return v;
}
inline void set16(KRTconfig_iface_desc_t &d, int off, uint16_t v) { memcpy(d.b + off, &v, 2); }

constexpr int kVlanOff = 3;
constexpr int kInnerOff = 5;
constexpr int kNumOff = 7;

// The Linux form only (no map file).
bool parse_linux(const char *name, KRTconfig_iface_desc_t &out);

// Map file: a kernel name's entry. 1 names an interface (out filled),
// 0 is "-" (never an interface), -1 no entry.
int map_lookup_ifname(const char *ifname, KRTconfig_iface_desc_t &out);
// The kernel name the map gives a descriptor: 1 written, 0 no entry, -1
// an entry that does not fit buf (buf emptied).
int map_lookup_desc(const KRTconfig_iface_desc_t &d, char *buf, size_t size);

} // namespace krtcfg
