// Interface descriptors: one table of type words, three name forms
// (configuration, short, Linux), order, predicates, lists and ranges.
#include "KRTconfig.h"
#include "KRTconfig_internal.h"

#include "SYSLOG.h"
#include "lh.h"

#include <cctype>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <syslog.h>

using krtcfg::Form;
using krtcfg::get16;
using krtcfg::Kind;
using krtcfg::kInnerOff;
using krtcfg::kNumOff;
using krtcfg::kVlanOff;
using krtcfg::set16;

namespace {

// Linux words must pass the families' substring tests on kernel names and
// keep every name within 15 characters; codes not fixed by the appliance
// are ours (all below 64).
constexpr Kind kKinds[] = {
    {KRTCONFIG_IFACE_GIGABITETHERNET, "gigabitethernet", "gi", "gi", Form::Port, 2},
    {KRTCONFIG_IFACE_TENGIGABITETHERNET, "tengigabitethernet", "te", "te", Form::Port, 2},
    {KRTCONFIG_IFACE_TWENTYFIVEGIGABITETHERNET, "twentyfivegigabitethernet", "twe", "twe", Form::Port, 2},
    {KRTCONFIG_IFACE_FORTYGIGABITETHERNET, "fortygigabitethernet", "fo", "fo", Form::Port, 2},
    {KRTCONFIG_IFACE_FIFTYGIGABITETHERNET, "fiftygigabitethernet", "fi", "fi", Form::Port, 2},
    {KRTCONFIG_IFACE_HUNDREDGIGABITETHERNET, "hundredgigabitethernet", "hu", "hu", Form::Port, 2},
    {KRTCONFIG_IFACE_OOB, "oob", "oob", "oob", Form::Num, 0},
    {KRTCONFIG_IFACE_HOST_PORT, "host-port", "hp", "hp", Form::Num, 0},
    {KRTCONFIG_IFACE_PORT_CHANNEL, "port-channel", "po", "po", Form::Num, 2},
    {KRTCONFIG_IFACE_VLAN, "vlan", "vlan", "vlan", Form::Vlan, 0},
    {KRTCONFIG_IFACE_LOOPBACK, "loopback", "lo", "lo_", Form::Num, 0},
    {KRTCONFIG_IFACE_SOFTGRE, "softgre", "sgre", "sgre", Form::Num, 1},
    {KRTCONFIG_IFACE_GRE, "gre", "gre", "gre", Form::Num, 1},
    {KRTCONFIG_IFACE_L2TPV3, "l2tpv3", "lt", "lt_", Form::Num, 0},
    {KRTCONFIG_IFACE_IP4IP4, "ip4ip4", "ipip", "ipip", Form::Num, 0},
    {KRTCONFIG_IFACE_OPENVPN, "openvpn", "ovpn", "ovpn", Form::Num, 0},
    {KRTCONFIG_IFACE_WIREGUARD, "wireguard", "wg", "wg_", Form::Num, 0},
    {KRTCONFIG_IFACE_L2TP, "l2tp", "l2tp", "l2tp", Form::Num, 0},
    {KRTCONFIG_IFACE_PPTP, "pptp", "pptp", "pptp", Form::Num, 0},
    {KRTCONFIG_IFACE_CELLULAR, "cellular", "cel", "cel", Form::Num, 0},
    {KRTCONFIG_IFACE_MULTILINK, "multilink", "ml", "ml", Form::Num, 0},
    {KRTCONFIG_IFACE_E1, "e1", "e1", "e1_", Form::Num, 0},
    {KRTCONFIG_IFACE_LOGICAL_TUNNEL, "logical-tunnel", "ltun", "ltun", Form::Num, 0},
    {KRTCONFIG_IFACE_VTI, "vti", "vti", "vti", Form::Num, 0},
    {KRTCONFIG_IFACE_PPPOE, "pppoe", "pppoe", "pppoe", Form::Num, 0},
    {KRTCONFIG_IFACE_RA_OPENVPN, "ra-openvpn", "raovpn", "raovpn", Form::Num, 0},
    {KRTCONFIG_IFACE_RA_PPP, "ra-ppp", "rappp", "rappp", Form::Num, 0},
    {KRTCONFIG_IFACE_RA_WIREGUARD, "ra-wireguard", "rawg", "rawg", Form::Num, 0},
    {KRTCONFIG_IFACE_BRIDGE, "bridge", "br", "br", Form::Num, 0},
    {KRTCONFIG_IFACE_PSEUDOWIRE, "pseudowire", "pw", "pw", Form::Num, 0},
    {KRTCONFIG_IFACE_DYNAMIC_PSEUDOWIRE, "dynamic-pseudowire", "dypw", "dypw", Form::Num, 0},
    {KRTCONFIG_IFACE_VRRP, "vrrp", "vrrp", "vrrp.", Form::Num, 0},
};

// With the terminating NUL a kernel name takes 16 bytes, the buffer size in
// KRTconfig_stringize_ifname_static().
constexpr size_t kLinuxMax = 15; // IFNAMSIZ - 1

// Relies on the port types holding the lowest codes, with no other type among them. A new port
// type must keep to that.
bool is_port_code(uint8_t c) { return c <= KRTCONFIG_IFACE_HUNDREDGIGABITETHERNET; }

// The parsers start from this value and fill in what the name states. Its tags have to read as
// KRTCONFIG_IFACE_VLAN_NONE, or a name without tags would fail KRTconfig_iface_desc_is_valid().
KRTconfig_iface_desc_t empty_desc()
{
    return KRTCONFIG_IFACE_DESC_EMPTY;
}

// Compares raw bytes, unused fields included. This works for parsed names because the parsers
// begin with the same empty descriptor.
bool desc_eq(const KRTconfig_iface_desc_t &a, const KRTconfig_iface_desc_t &b)
{
    return memcmp(a.b, b.b, sizeof a.b) == 0;
}

const char *skip_ws(const char *p, const char *end)
{
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    return p;
}

// Longest type word (configuration or short) at p that does not run on
// into a letter.
const Kind *match_word(const char *p, const char *end, size_t &len)
{
    const Kind *best = nullptr;
    len = 0;
    for (const Kind &k : kKinds) {
        for (const char *w : {k.word, k.short_word}) {
            size_t l = strlen(w);
            // Matching is case-sensitive, and a candidate must be longer than the best so far, so
            // table order does not decide between words of different length.
            if (l <= len || static_cast<size_t>(end - p) < l || memcmp(p, w, l) != 0)
                continue;
            // A digit may follow the word but a letter may not: "gi1/0/1" matches "gi", while in
            // "gigabitethernet 1/0/1" the short word is passed over because a "g" follows it.
            if (p + l < end && isalpha(static_cast<unsigned char>(p[l])))
                continue;
            best = &k;
            len = l;
        }
    }
    return best;
}

// Reads at most five digits, so v stays at or below 99999 and cannot overflow. On failure p may
// already have moved, so callers give up or go back to their own copy of the position; `out` is
// set on success alone.
bool read_num(const char *&p, const char *end, unsigned min, unsigned max, unsigned &out)
{
    unsigned v = 0;
    int digits = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        if (++digits > 5)
            return false;
        v = v * 10 + static_cast<unsigned>(*p - '0');
        ++p;
    }
    if (digits == 0 || v < min || v > max)
        return false;
    out = v;
    return true;
}

// One parsed list item. One uses `first`; Range runs from `first` to `last` in the number chosen
// by `field`, both ends included; All uses `type` and leaves `first` empty.
struct Item {
    enum Mode { One, Range, All } mode = One;
    KRTconfig_iface_desc_t first = empty_desc();
    uint8_t field = 0; // 0 number, 1 VLAN, 2 inner VLAN
    uint16_t last = 0;
    uint8_t type = 0xff;
};

int field_off(uint8_t field) { return field == 0 ? kNumOff : field == 1 ? kVlanOff : kInnerOff; }

// The numbers of kind k from p; a range on the last number when allowed.
bool parse_numbers(const Kind &k, const char *&p, const char *end, char sep, bool allow_range,
                   Item &item)
{
    // `sep` is '/' for configuration and short names and '_' for kernel names. On success p stands
    // after the last character used, and the caller must check that this is the end of the name.
    KRTconfig_iface_desc_t d = empty_desc();
    d.b[0] = k.code;
    unsigned v = 0, max = 0, min = 1;
    uint8_t field = 0;
    switch (k.form) {
    case Form::Port: {
        unsigned u, s;
        // "1/0/9" is unit 1, slot 0, port 9. Units and ports count from 1, slots from 0. The test
        // of p against end comes before each separator is read, since the text need not end in a
        // NUL there.
        if (!read_num(p, end, 1, 255, u) || p >= end || *p++ != sep || !read_num(p, end, 0, 255, s) ||
            p >= end || *p++ != sep || !read_num(p, end, 1, 65535, v))
            return false;
        d.b[1] = static_cast<uint8_t>(u);
        d.b[2] = static_cast<uint8_t>(s);
        set16(d, kNumOff, static_cast<uint16_t>(v));
        max = 65535;
        break;
    }
    case Form::Num:
        if (!read_num(p, end, 1, 65535, v))
            return false;
        set16(d, kNumOff, static_cast<uint16_t>(v));
        max = 65535;
        break;
    case Form::Vlan:
        if (!read_num(p, end, 1, 4094, v))
            return false;
        // A VLAN interface keeps its id in the tag field, and KRTconfig_iface_desc_is_valid()
        // wants its number field to be 0.
        d.b[7] = d.b[8] = 0;
        set16(d, kVlanOff, static_cast<uint16_t>(v));
        field = 1;
        max = 4094;
        break;
    }
    // Reads up to two tags: "te 1/0/1.100.200" stores VLAN 100 and inner VLAN 200. `v`, `field`
    // and `max` are left describing the last number read, which is the one a range extends.
    for (int tag = 1; tag <= 2 && p < end && *p == '.'; ++tag) {
        // The table sets how many tags a type may carry: two for ports and port-channels, one for
        // gre and softgre, none for the rest.
        if (k.subs < tag)
            return false;
        ++p;
        if (!read_num(p, end, 1, 4094, v))
            return false;
        set16(d, tag == 1 ? kVlanOff : kInnerOff, static_cast<uint16_t>(v));
        field = static_cast<uint8_t>(tag);
        max = 4094;
    }
    item.mode = Item::One;
    // "gi 1/0/1-4" ranges over ports 1 to 4, and "gi 1/0/1.10-20" over the VLANs 10 to 20 of one
    // port.
    if (allow_range && p < end && *p == '-') {
        ++p;
        unsigned last;
        if (!read_num(p, end, min, max, last) || last < v)
            return false; // a range that runs backwards names nothing
        // A range with equal ends, such as "5-5", stays a single interface.
        if (last > v) {
            item.mode = Item::Range;
            item.field = field;
            item.last = static_cast<uint16_t>(last);
        }
    }
    item.first = d;
    return true;
}

// A configuration or short name, optionally a range or "<type> all".
bool parse_named(const char *s, size_t n, bool allow_range, bool allow_all, Item &item)
{
    const char *end = s + n;
    const char *p = skip_ws(s, end);
    while (end > p && (end[-1] == ' ' || end[-1] == '\t'))
        --end;
    size_t wl;
    const Kind *k = match_word(p, end, wl);
    if (!k)
        return false;
    // The blank after the type word is optional, so "gi1/0/1" and "gi 1/0/1" give the same
    // descriptor.
    p = skip_ws(p + wl, end);
    // "port-channel all" ends here with the type alone; no number is read.
    if (allow_all && end - p == 3 && memcmp(p, "all", 3) == 0) {
        item.mode = Item::All;
        item.type = k->code;
        return true;
    }
    if (!parse_numbers(*k, p, end, '/', allow_range, item))
        return false;
    // Leftover text makes the name invalid, so "gi 1/0/1x" is refused.
    return p == end;
}

// One list item; a bare number or range takes the previous item's type
// (and a port's unit and slot).
bool parse_item(const char *s, size_t n, const KRTconfig_iface_desc_t &prev, Item &item)
{
    const char *end = s + n;
    const char *p = skip_ws(s, end);
    // An empty item, as between two commas, is an error.
    if (p == end)
        return false;
    if (*p >= '0' && *p <= '9') {
        const Kind *k = krtcfg::kind_of(prev.b[0]);
        if (!k)
            return false;
        std::string t = k->short_word;
        // After "gi 1/0/1" the item "3-4" is read as "gi1/0/3-4", while "2/0/1" brings its own
        // unit and slot and gets the type word alone. Tags are not inherited: "20" after "gi
        // 1/0/1.10" is port 1/0/20.
        if (k->form == Form::Port && !memchr(p, '/', static_cast<size_t>(end - p)))
            t += std::to_string(prev.b[1]) + "/" + std::to_string(prev.b[2]) + "/";
        t.append(p, static_cast<size_t>(end - p));
        return parse_named(t.data(), t.size(), true, false, item);
    }
    if (parse_named(p, static_cast<size_t>(end - p), true, true, item))
        return true;
    // A kernel name in a list is one interface.
    std::string t(p, static_cast<size_t>(end - p));
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
        t.pop_back();
    KRTconfig_iface_desc_t d = empty_desc();
    // This goes through the interface map, so a kernel name listed there works in a list too. It
    // cannot start a range.
    if (KRTconfig_ifname_parse_desc_try(t.c_str(), &d) != 0)
        return false;
    item.mode = Item::One;
    item.first = d;
    return true;
}

bool item_matches(const Item &item, const KRTconfig_iface_desc_t &d)
{
    switch (item.mode) {
    case Item::One:
        return desc_eq(item.first, d);
    case Item::All:
        // Compares the type code alone, so sub-interfaces of that type match as well.
        return d.b[0] == item.type;
    case Item::Range: {
        int off = field_off(item.field);
        KRTconfig_iface_desc_t a = item.first, b = d;
        uint16_t lo = get16(a, off), v = get16(b, off);
        // With the ranged field blanked on both sides, the remaining bytes must be identical. "gi
        // 1/0/1-4" therefore covers gi 1/0/2 but not gi 1/0/2.10, whose tag differs.
        set16(a, off, 0);
        set16(b, off, 0);
        return desc_eq(a, b) && v >= lo && v <= item.last;
    }
    }
    return false;
}

// Writes one descriptor in the chosen form. Gigabit port 1/0/9 with tag 100 becomes
// "gigabitethernet 1/0/9.100", "gi1/0/9.100" or, for the kernel, "gi1_0_9.100". buf is written on
// success alone.
bool stringize(const KRTconfig_iface_desc_t &d, int form, char *buf, size_t size)
{
    // This check also ensures that kind_of() below finds an entry, so k needs no null test.
    if (!KRTconfig_iface_desc_is_valid(&d))
        return false;
    const Kind *k = krtcfg::kind_of(d.b[0]);
    const char *word = form == KRTCONFIG_IFACE_FORM_CONFIG  ? k->word
                       : form == KRTCONFIG_IFACE_FORM_SHORT ? k->short_word
                                                            : k->linux_word;
    const char *gap = form == KRTCONFIG_IFACE_FORM_CONFIG ? " " : "";
    char sep = form == KRTCONFIG_IFACE_FORM_LINUX ? '_' : '/';
    // The longest result is the 25-letter type word, a blank, "255/255/65535" and two four-digit
    // tags, 49 characters in total, so w is the true length and nothing is cut.
    char tmp[64];
    int w;
    switch (k->form) {
    case Form::Port:
        w = snprintf(tmp, sizeof tmp, "%s%s%u%c%u%c%u", word, gap, d.b[1], sep, d.b[2], sep,
                     get16(d, kNumOff));
        break;
    case Form::Vlan:
        w = snprintf(tmp, sizeof tmp, "%s%s%u", word, gap, get16(d, kVlanOff));
        break;
    default:
        w = snprintf(tmp, sizeof tmp, "%s%s%u", word, gap, get16(d, kNumOff));
        break;
    }
    // A VLAN interface has already printed its tag as its number.
    if (k->form != Form::Vlan && get16(d, kVlanOff) != KRTCONFIG_IFACE_VLAN_NONE) {
        w += snprintf(tmp + w, sizeof tmp - static_cast<size_t>(w), ".%u", get16(d, kVlanOff));
        if (get16(d, kInnerOff) != KRTCONFIG_IFACE_VLAN_NONE)
            w += snprintf(tmp + w, sizeof tmp - static_cast<size_t>(w), ".%u", get16(d, kInnerOff));
    }
    size_t len = static_cast<size_t>(w);
    // A name too long for the kernel is refused, not shortened, since a cut name could belong to
    // another device. "gi1_0_9.100.200" has 15 characters and passes; "gi1_0_10.100.200" has 16
    // and fails.
    if (form == KRTCONFIG_IFACE_FORM_LINUX && len > kLinuxMax)
        return false;
    if (len >= size)
        return false;
    memcpy(buf, tmp, len + 1);
    return true;
}

// Checks just the form of a kernel name: 1 to 15 characters without '/', ':' or white space.
// Whether it names a known type is left to parse_linux().
bool valid_ifname_text(const char *s)
{
    size_t n = strnlen(s, kLinuxMax + 1);
    if (n == 0 || n > kLinuxMax)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (s[i] == '/' || s[i] == ':' || isspace(static_cast<unsigned char>(s[i])))
            return false;
    return true;
}

// Smallest interface of `type` after `after` (the smallest when NULL),
// from the board's ports and the kernel's interfaces.
bool next_of_type(uint8_t type, const KRTconfig_iface_desc_t *after, KRTconfig_iface_desc_t &out)
{
    bool found = false;
    // Keeps the smallest candidate that is strictly greater than `after`. The sources therefore
    // need no order, and a port found both on the board and in the kernel counts once. `after`
    // must not point at `out`, which changes during the search.
    auto consider = [&](const KRTconfig_iface_desc_t &d) {
        if (d.b[0] != type || (after && KRTconfig_iface_desc_cmp(&d, after) <= 0))
            return;
        if (!found || KRTconfig_iface_desc_cmp(&d, &out) < 0) {
            out = d;
            found = true;
        }
    };
    if (is_port_code(type)) {
        static thread_local KRTconfig_board_t board;
        KRTconfig_board_get(&board);
        // Units have identical ports, so the table is walked once per unit. Board ports count even
        // when the kernel has no such device.
        for (int u = 1; u <= board.units; ++u)
            for (int i = 0; i < board.nports; ++i) {
                const KRTconfig_board_port_t &bp = board.ports[i];
                KRTconfig_iface_desc_t d = empty_desc();
                d.b[0] = bp.type;
                d.b[1] = static_cast<uint8_t>(u);
                d.b[2] = bp.slot;
                set16(d, kNumOff, bp.port);
                consider(d);
            }
    }
    char path[4096];
    // The kernel's list adds sub-interfaces and the types the board does not describe. If the
    // directory cannot be opened, the board's ports remain the sole candidates. The directory is
    // read again at each call, so a long "all" walk costs one scan per step.
    if (lh_root_path("/sys/class/net", path, sizeof path)) {
        if (DIR *dir = opendir(path)) {
            while (struct dirent *e = readdir(dir)) {
                KRTconfig_iface_desc_t d = empty_desc();
                if (e->d_name[0] != '.' && KRTconfig_ifname_parse_desc_try(e->d_name, &d) == 0)
                    consider(d);
            }
            closedir(dir);
        }
    }
    return found;
}

// Loads the next item of the text; false (status -1) when it does not parse.
bool load_item(KRTconfig_iface_it_t &it)
{
    // Sets `mode` to tell KRTconfig_iface_it_next() how to go on: 0 at the end, 1 for a single
    // interface, 2 for a range, 3 for "all". The loop repeats solely to pass over an "all" that
    // finds nothing.
    for (;;) {
        const char *p = it.rest;
        while (*p == ' ' || *p == '\t')
            ++p;
        if (!*p) {
            it.mode = 0;
            it.rest = p;
            return true;
        }
        const char *comma = strchr(p, ',');
        size_t n = comma ? static_cast<size_t>(comma - p) : strlen(p);
        // Moved past the comma before the item is used, so the next call starts at the following
        // item.
        it.rest = comma ? comma + 1 : p + n;
        Item item;
        // A trailing "," spoils the text; look only past blanks, not to the
        // end, so a long list stays linear.
        const char *after = it.rest;
        while (*after == ' ' || *after == '\t')
            ++after;
        if (!parse_item(p, n, it.prev, item) || (comma && !*after)) {
            it.status = -1;
            it.mode = 0;
            return false;
        }
        switch (item.mode) {
        case Item::One:
            it.cur = item.first;
            it.mode = 1;
            it.prev = it.cur;
            return true;
        case Item::Range:
            it.cur = item.first;
            it.mode = 2;
            it.field = item.field;
            it.last = item.last;
            it.prev = it.cur;
            return true;
        case Item::All:
            // The previous descriptor is dropped, so a bare number after "all" does not borrow the
            // type of an earlier item. KRTconfig_iface_is_filtered_object() follows the same rule.
            it.prev = empty_desc();
            if (next_of_type(item.type, nullptr, it.cur)) {
                it.mode = 3;
                return true;
            }
            break; // none of that type: on to the next item
        }
    }
}

} // namespace

namespace krtcfg {

// Returns null for a code not in the table. Callers must test for that unless the descriptor has
// already been found valid.
const Kind *kind_of(uint8_t code)
{
    for (const Kind &k : kKinds)
        if (k.code == code)
            return &k;
    return nullptr;
}

// Reads the built-in kernel form without consulting the interface map. "gi1_0_9.100" gives unit 1,
// slot 0, port 9, tag 100. `out` is untouched on failure.
bool parse_linux(const char *name, KRTconfig_iface_desc_t &out)
{
    if (!name || !valid_ifname_text(name))
        return false;
    const char *end = name + strlen(name);
    const Kind *best = nullptr;
    size_t bl = 0;
    for (const Kind &k : kKinds) {
        size_t l = strlen(k.linux_word);
        // A digit must follow the word. The kernel's own "lo" thus matches nothing, since the
        // loopback word here is "lo_". Demanding more characters than the word has also makes
        // name[l] part of the name.
        if (l > bl && static_cast<size_t>(end - name) > l && memcmp(name, k.linux_word, l) == 0 &&
            isdigit(static_cast<unsigned char>(name[l]))) {
            best = &k;
            bl = l;
        }
    }
    if (!best)
        return false;
    const char *p = name + bl;
    Item item;
    // Ranges are off, because a kernel name stands for one device.
    if (!parse_numbers(*best, p, end, '_', false, item) || p != end)
        return false;
    out = item.first;
    return true;
}

} // namespace krtcfg

extern "C" {

void KRTconfig_iface_desc_init(KRTconfig_iface_desc_t *desc)
{
    if (desc)
        *desc = empty_desc();
}

// Returns the length of the type word at the start of str, or 0 if there is none: "gi 1/0/1" gives
// 2. Leading blanks are not skipped, and the rest of the text is not checked.
size_t KRTconfig_iface_desc_str_parse_type(const char *str, unsigned char *type)
{
    if (!str)
        return 0;
    size_t len;
    const Kind *k = match_word(str, str + strlen(str), len);
    if (!k)
        return 0;
    if (type)
        *type = k->code;
    return len;
}

// Returns the configuration word from the static table, which the caller must not free, or null
// for an unknown code.
const char *KRTconfig_iface_stringize_type(unsigned char type)
{
    const Kind *k = krtcfg::kind_of(type);
    return k ? k->word : nullptr;
}

int KRTconfig_iface_stringize_desc(const KRTconfig_iface_desc_t *desc, int form, char *buf, size_t size)
{
    if (!buf || size == 0)
        return -1;
    // Emptied before the other checks, so a caller that ignores the result finds an empty string
    // and not old contents.
    buf[0] = '\0';
    if (!desc || form < KRTCONFIG_IFACE_FORM_CONFIG || form > KRTCONFIG_IFACE_FORM_LINUX)
        return -1;
    KRTconfig_iface_desc_t d;
    memcpy(&d, desc, sizeof d);
    if (!stringize(d, form, buf, size)) {
        buf[0] = '\0';
        return -1;
    }
    return 0;
}

int KRTconfig_remote_access_desc_stringize(const KRTconfig_iface_desc_t *desc, char *buf, size_t size)
{
    return KRTconfig_iface_stringize_desc(desc, KRTCONFIG_IFACE_FORM_CONFIG, buf, size);
}

// Accepts one configuration or short name; ranges and "all" fail. The descriptor is written on
// success alone, which lets callers probe a name without losing their value.
int KRTconfig_iface_parse_desc_try(const char *name, KRTconfig_iface_desc_t *desc)
{
    if (!name || !desc)
        return -1;
    Item item;
    if (!parse_named(name, strlen(name), false, false, item))
        return -1;
    memcpy(desc, &item.first, sizeof item.first);
    return 0;
}

// Same result as the _try form, plus a debug message on failure when the log flag is set. Code
// that expects failures should use the _try form.
int KRTconfig_iface_parse_desc(const char *name, KRTconfig_iface_desc_t *desc)
{
    int rc = KRTconfig_iface_parse_desc_try(name, desc);
    if (rc != 0 && SYSLOG_flag_get(12, 1))
        SYSLOG_message(LOG_DEBUG, "%%REF-D-OI: <%s> can't parse interface name '%s'", __func__,
                       name ? name : "(null)");
    return rc;
}

// Tries the interface map, then the built-in kernel form, then the configuration and short forms.
// The map comes first so that it can give a device another identity.
int KRTconfig_ifname_parse_desc_try(const char *ifname, KRTconfig_iface_desc_t *desc)
{
    if (!ifname || !desc)
        return -1;
    KRTconfig_iface_desc_t d = empty_desc();
    switch (krtcfg::map_lookup_ifname(ifname, d)) {
    case 1:
        memcpy(desc, &d, sizeof d);
        return 0;
    // Ends the search, so a map line "gi1_0_1 -" hides a name that the kernel form would accept.
    case 0:
        return -1; // the map says: never an interface
    default:
        break;
    }
    if (krtcfg::parse_linux(ifname, d)) {
        memcpy(desc, &d, sizeof d);
        return 0;
    }
    return KRTconfig_iface_parse_desc_try(ifname, desc);
}

// The map is not consulted. "vrrp.5" passes; "vrrp.x" has the prefix but fails in parse_linux().
int KRTconfig_ifname_is_vrrp(const char *ifname)
{
    if (!ifname || strncmp(ifname, "vrrp.", 5) != 0)
        return 0;
    KRTconfig_iface_desc_t d;
    return krtcfg::parse_linux(ifname, d) && d.b[0] == KRTCONFIG_IFACE_VRRP;
}

// Narrower than KRTconfig_ifname_parse_desc_try(): the configuration and short forms are not
// tried, and VRRP devices are refused even when mapped. "lo1" parses there as the short form of
// loopback 1 but is not valid here.
int KRTconfig_ifname_is_valid(const char *ifname)
{
    if (!ifname || !valid_ifname_text(ifname))
        return 0;
    KRTconfig_iface_desc_t d = empty_desc();
    switch (krtcfg::map_lookup_ifname(ifname, d)) {
    case 1:
        return d.b[0] != KRTCONFIG_IFACE_VRRP;
    case 0:
        return 0;
    default:
        return krtcfg::parse_linux(ifname, d) && d.b[0] != KRTCONFIG_IFACE_VRRP;
    }
}

// The reverse of KRTconfig_ifname_parse_desc_try(). The map is asked first, so a mapped interface
// gets its real device name. Sixteen bytes are enough for a name of either origin.
int KRTconfig_iface_desc_to_ifname(const KRTconfig_iface_desc_t *desc, char *buf, size_t size)
{
    if (!desc || !buf || size == 0)
        return -1;
    KRTconfig_iface_desc_t d;
    memcpy(&d, desc, sizeof d);
    // A mapped name that does not fit is a failure, not a cue for the
    // Linux form: that would name another kernel device.
    switch (krtcfg::map_lookup_desc(d, buf, size)) {
    case 1:
        return 0;
    case -1:
        return -1;
    default:
        break;
    }
    return KRTconfig_iface_stringize_desc(&d, KRTCONFIG_IFACE_FORM_LINUX, buf, size);
}

// Returns a buffer owned by the calling thread and overwritten by its next call, so two results
// cannot be used in one expression without a copy. Failure gives an empty string, not null.
const char *KRTconfig_stringize_ifname_static(const KRTconfig_iface_desc_t *desc)
{
    static thread_local char buf[16];
    if (KRTconfig_iface_desc_to_ifname(desc, buf, sizeof buf) != 0)
        buf[0] = '\0';
    return buf;
}

// Meant for display: a name that cannot be translated comes back as given, cut to 63 characters if
// longer, and null gives "". The buffer belongs to the thread and is reused at the next call.
const char *interfaces_linux_to_krt_name_static(const char *ifname, int form)
{
    static thread_local char buf[64];
    if (!ifname)
        return "";
    KRTconfig_iface_desc_t d = empty_desc();
    // A form other than the short one is treated as the configuration form, the kernel form
    // included.
    if (form != KRTCONFIG_IFACE_FORM_SHORT)
        form = KRTCONFIG_IFACE_FORM_CONFIG;
    if (KRTconfig_ifname_parse_desc_try(ifname, &d) != 0 ||
        KRTconfig_iface_stringize_desc(&d, form, buf, sizeof buf) != 0)
        strlcpy(buf, ifname, sizeof buf);
    return buf;
}

int KRTconfig_iface_desc_cmp(const KRTconfig_iface_desc_t *a, const KRTconfig_iface_desc_t *b)
{
    // A null descriptor sorts before a real one, and two nulls are equal.
    if (!a || !b)
        return a ? 1 : b ? -1 : 0;
    KRTconfig_iface_desc_t x, y;
    memcpy(&x, a, sizeof x);
    memcpy(&y, b, sizeof y);
    // "none" (0x0fff) sorts before every tag so the base comes first.
    auto tag = [](uint16_t v) { return v == KRTCONFIG_IFACE_VLAN_NONE ? -1 : static_cast<int>(v); };
    // Order is type, unit, slot, number, VLAN, inner VLAN, giving port-channel 1, 1.10, 1.20, 2.
    // The "all" walk in next_of_type() steps by this order, so a change here changes what the walk
    // visits next.
    const int kx[] = {x.b[0], x.b[1], x.b[2], get16(x, kNumOff), tag(get16(x, kVlanOff)), tag(get16(x, kInnerOff))};
    const int ky[] = {y.b[0], y.b[1], y.b[2], get16(y, kNumOff), tag(get16(y, kVlanOff)), tag(get16(y, kInnerOff))};
    for (size_t i = 0; i < sizeof kx / sizeof kx[0]; ++i)
        if (kx[i] != ky[i])
            return kx[i] < ky[i] ? -1 : 1;
    // Keys equal but bytes not (a stray tag value): fall back to the bytes.
    return memcmp(x.b, y.b, sizeof x.b);
}

int KRTconfig_compare_desc(const KRTconfig_iface_desc_t *a, const KRTconfig_iface_desc_t *b)
{
    return KRTconfig_iface_desc_cmp(a, b);
}

// Swaps the bytes of the three 16-bit fields in place; type, unit and slot are single bytes and
// stay. A second call restores the original.
void KRTconfig_iface_desc_t_bswap(KRTconfig_iface_desc_t *desc)
{
    if (!desc)
        return;
    for (int off : {kVlanOff, kInnerOff, kNumOff}) {
        uint8_t t = desc->b[off];
        desc->b[off] = desc->b[off + 1];
        desc->b[off + 1] = t;
    }
}

// Decides whether a descriptor names an interface by its fields alone. The board is not asked, so
// a port the machine lacks can still be valid.
int KRTconfig_iface_desc_is_valid(const KRTconfig_iface_desc_t *desc)
{
    if (!desc)
        return 0;
    KRTconfig_iface_desc_t d;
    memcpy(&d, desc, sizeof d);
    const Kind *k = krtcfg::kind_of(d.b[0]);
    if (!k)
        return 0;
    uint16_t vlan = get16(d, kVlanOff), inner = get16(d, kInnerOff), num = get16(d, kNumOff);
    // Excludes 0 and also 4095, the 0x0fff that stands for "no tag".
    auto tag_ok = [](uint16_t v) { return v >= 1 && v <= 4094; };
    switch (k->form) {
    case Form::Port:
        if (d.b[1] < 1 || num < 1)
            return 0;
        break;
    case Form::Num:
        // Types with a plain number must leave unit and slot at 0; otherwise one interface could
        // have several byte patterns and desc_eq() would miss matches.
        if (d.b[1] || d.b[2] || num < 1)
            return 0;
        break;
    case Form::Vlan:
        return !d.b[1] && !d.b[2] && num == 0 && tag_ok(vlan) && inner == KRTCONFIG_IFACE_VLAN_NONE;
    }
    // An inner tag without an outer one is invalid.
    if (vlan == KRTCONFIG_IFACE_VLAN_NONE)
        return inner == KRTCONFIG_IFACE_VLAN_NONE;
    if (!tag_ok(vlan) || k->subs < 1)
        return 0;
    // Two tags need a type that allows two, so gre 1.10 is valid and gre 1.10.20 is not.
    return inner == KRTCONFIG_IFACE_VLAN_NONE || (tag_ok(inner) && k->subs >= 2);
}

} // extern "C"

namespace {

// A decoded descriptor for the predicates below. `sub` and `qinq` exclude each other, and when
// `valid` is false the other fields are zero and mean nothing, so test it first.
struct Parts {
    bool valid;
    uint8_t type;
    bool sub;   // one tag
    bool qinq;  // two tags
    uint16_t num;
    uint16_t vlan;
};

Parts parts(const KRTconfig_iface_desc_t *desc)
{
    Parts p{};
    if (!KRTconfig_iface_desc_is_valid(desc))
        return p;
    KRTconfig_iface_desc_t d;
    memcpy(&d, desc, sizeof d);
    const Kind *k = krtcfg::kind_of(d.b[0]);
    p.valid = true;
    p.type = d.b[0];
    p.num = get16(d, kNumOff);
    p.vlan = get16(d, kVlanOff);
    // A VLAN interface carries its own id in the tag field, which does not make it a
    // sub-interface; both flags stay false for it.
    if (k->form != Form::Vlan && p.vlan != KRTCONFIG_IFACE_VLAN_NONE) {
        p.qinq = get16(d, kInnerOff) != KRTCONFIG_IFACE_VLAN_NONE;
        p.sub = !p.qinq;
    }
    return p;
}

// True for the interface itself, not for its sub-interfaces: gre 1 passes for the GRE type, gre
// 1.10 does not.
bool base_of(const KRTconfig_iface_desc_t *desc, uint8_t type)
{
    Parts p = parts(desc);
    return p.valid && p.type == type && !p.sub && !p.qinq;
}

// Turns the number, which starts at 1, into an index from 0: gre 1 gives 0. A wrong type, a
// sub-interface or an invalid descriptor gives -1.
int index_of(const KRTconfig_iface_desc_t *desc, uint8_t type)
{
    return base_of(desc, type) ? parts(desc).num - 1 : -1;
}

} // namespace

extern "C" {

// Tests the descriptor alone. A port that the board lacks still passes;
// KRTconfig_board_port_find() tells whether it exists.
int KRTconfig_iface_desc_is_port(const KRTconfig_iface_desc_t *desc)
{
    Parts p = parts(desc);
    return p.valid && is_port_code(p.type) && !p.sub && !p.qinq;
}
// Also takes in the non-port types with codes up to that of the host port, so it depends on how
// the codes are numbered.
int KRTconfig_iface_desc_is_port_eth(const KRTconfig_iface_desc_t *desc)
{
    Parts p = parts(desc);
    return p.valid && p.type <= KRTCONFIG_IFACE_HOST_PORT && !p.sub && !p.qinq;
}
// Needs the board profile as well, so a port not found there is reported as not fiber. The QSFP
// test below works the same way.
int KRTconfig_iface_desc_is_port_fiber(const KRTconfig_iface_desc_t *desc)
{
    KRTconfig_board_port_t bp;
    return KRTconfig_iface_desc_is_port(desc) && KRTconfig_board_port_find(desc, &bp) == 0 && bp.fiber;
}
int KRTconfig_iface_desc_is_port_qsfp(const KRTconfig_iface_desc_t *desc)
{
    KRTconfig_board_port_t bp;
    return KRTconfig_iface_desc_is_port(desc) && KRTconfig_board_port_find(desc, &bp) == 0 && bp.qsfp;
}
// The one-line predicates from here on rest on base_of(), so they are false for sub-interfaces,
// invalid descriptors and null.
int KRTconfig_iface_desc_is_trunk(const KRTconfig_iface_desc_t *desc) { return base_of(desc, KRTCONFIG_IFACE_PORT_CHANNEL); }
int KRTconfig_iface_desc_is_port_channel(const KRTconfig_iface_desc_t *desc) { return base_of(desc, KRTCONFIG_IFACE_PORT_CHANNEL); }
int KRTconfig_iface_desc_is_vlan(const KRTconfig_iface_desc_t *desc) { return base_of(desc, KRTCONFIG_IFACE_VLAN); }
int KRTconfig_iface_desc_is_loopback(const KRTconfig_iface_desc_t *desc) { return base_of(desc, KRTCONFIG_IFACE_LOOPBACK); }
int KRTconfig_iface_desc_is_bridge(const KRTconfig_iface_desc_t *desc) { return base_of(desc, KRTCONFIG_IFACE_BRIDGE); }
int KRTconfig_iface_desc_is_pw(const KRTconfig_iface_desc_t *desc) { return base_of(desc, KRTCONFIG_IFACE_PSEUDOWIRE); }
int KRTconfig_iface_desc_is_dypw(const KRTconfig_iface_desc_t *desc) { return base_of(desc, KRTCONFIG_IFACE_DYNAMIC_PSEUDOWIRE); }
int KRTconfig_iface_desc_is_vrrp(const KRTconfig_iface_desc_t *desc) { return base_of(desc, KRTCONFIG_IFACE_VRRP); }
int KRTconfig_iface_desc_is_gre(const KRTconfig_iface_desc_t *desc) { return base_of(desc, KRTCONFIG_IFACE_GRE); }
int KRTconfig_iface_desc_is_softgre(const KRTconfig_iface_desc_t *desc) { return base_of(desc, KRTCONFIG_IFACE_SOFTGRE); }
int KRTconfig_iface_desc_is_l2tpv3(const KRTconfig_iface_desc_t *desc) { return base_of(desc, KRTCONFIG_IFACE_L2TPV3); }
int KRTconfig_iface_desc_is_openvpn(const KRTconfig_iface_desc_t *desc) { return base_of(desc, KRTCONFIG_IFACE_OPENVPN); }
int KRTconfig_iface_desc_is_wireguard(const KRTconfig_iface_desc_t *desc) { return base_of(desc, KRTCONFIG_IFACE_WIREGUARD); }
int KRTconfig_iface_desc_is_modem(const KRTconfig_iface_desc_t *desc) { return base_of(desc, KRTCONFIG_IFACE_CELLULAR); }
int KRTconfig_iface_desc_is_remote_access(const KRTconfig_iface_desc_t *desc)
{
    return base_of(desc, KRTCONFIG_IFACE_RA_OPENVPN) || base_of(desc, KRTCONFIG_IFACE_RA_PPP) ||
           base_of(desc, KRTCONFIG_IFACE_RA_WIREGUARD);
}
int KRTconfig_iface_desc_is_multilink(const KRTconfig_iface_desc_t *desc) { return base_of(desc, KRTCONFIG_IFACE_MULTILINK); }
int KRTconfig_iface_desc_is_e1(const KRTconfig_iface_desc_t *desc) { return base_of(desc, KRTCONFIG_IFACE_E1); }
int KRTconfig_iface_desc_is_ipip(const KRTconfig_iface_desc_t *desc) { return base_of(desc, KRTCONFIG_IFACE_IP4IP4); }
int KRTconfig_iface_desc_is_lt(const KRTconfig_iface_desc_t *desc) { return base_of(desc, KRTCONFIG_IFACE_LOGICAL_TUNNEL); }
int KRTconfig_iface_desc_is_vti(const KRTconfig_iface_desc_t *desc) { return base_of(desc, KRTCONFIG_IFACE_VTI); }
int KRTconfig_iface_desc_is_pptp(const KRTconfig_iface_desc_t *desc) { return base_of(desc, KRTCONFIG_IFACE_PPTP); }
int KRTconfig_iface_desc_is_pppoe(const KRTconfig_iface_desc_t *desc) { return base_of(desc, KRTCONFIG_IFACE_PPPOE); }
int KRTconfig_iface_desc_is_l2tp(const KRTconfig_iface_desc_t *desc) { return base_of(desc, KRTCONFIG_IFACE_L2TP); }
int KRTconfig_iface_desc_is_ra_openvpn(const KRTconfig_iface_desc_t *desc) { return base_of(desc, KRTCONFIG_IFACE_RA_OPENVPN); }
int KRTconfig_iface_desc_is_ra_ppp(const KRTconfig_iface_desc_t *desc) { return base_of(desc, KRTCONFIG_IFACE_RA_PPP); }
int KRTconfig_iface_desc_is_ra_wireguard(const KRTconfig_iface_desc_t *desc) { return base_of(desc, KRTCONFIG_IFACE_RA_WIREGUARD); }
// Covers the six types listed. VTI, PPTP, PPPoE, L2TP and logical tunnels are not counted, so
// callers that mean those must ask separately.
int KRTconfig_iface_desc_is_tunnel(const KRTconfig_iface_desc_t *desc)
{
    for (uint8_t t : {KRTCONFIG_IFACE_GRE, KRTCONFIG_IFACE_SOFTGRE, KRTCONFIG_IFACE_L2TPV3,
                      KRTCONFIG_IFACE_IP4IP4, KRTCONFIG_IFACE_OPENVPN, KRTCONFIG_IFACE_WIREGUARD})
        if (base_of(desc, t))
            return 1;
    return 0;
}
// True for one tag on a port or port-channel. Tagged GRE and softgre interfaces have their own
// tests below, and double-tagged ones belong to the QinQ test.
int KRTconfig_iface_desc_is_interfaces_sub(const KRTconfig_iface_desc_t *desc)
{
    Parts p = parts(desc);
    return p.valid && p.sub && (is_port_code(p.type) || p.type == KRTCONFIG_IFACE_PORT_CHANNEL);
}
// No type check is needed, since validity already limits two tags to ports and port-channels.
int KRTconfig_iface_desc_is_qinq(const KRTconfig_iface_desc_t *desc)
{
    Parts p = parts(desc);
    return p.valid && p.qinq;
}
int KRTconfig_iface_desc_is_gre_sub(const KRTconfig_iface_desc_t *desc)
{
    Parts p = parts(desc);
    return p.valid && p.sub && p.type == KRTCONFIG_IFACE_GRE;
}
int KRTconfig_iface_desc_is_softgre_sub(const KRTconfig_iface_desc_t *desc)
{
    Parts p = parts(desc);
    return p.valid && p.sub && p.type == KRTCONFIG_IFACE_SOFTGRE;
}

// VLAN 1 gives 0 and VLAN 4094 gives 4093, the bit positions used in the VLAN sets.
int KRTconfig_iface_desc_to_vlan(const KRTconfig_iface_desc_t *desc)
{
    return base_of(desc, KRTCONFIG_IFACE_VLAN) ? parts(desc).vlan - 1 : -1;
}
int KRTconfig_iface_desc_to_per_unit_trunk_idx(const KRTconfig_iface_desc_t *desc)
{
    int i = index_of(desc, KRTCONFIG_IFACE_PORT_CHANNEL);
    if (i < 0)
        return -1;
    KRTconfig_board_t board;
    KRTconfig_board_get(&board);
    // With 12 trunks, port-channel 12 gives 11 and port-channel 13 gives -1, though its descriptor
    // is valid.
    return i < board.trunks ? i : -1;
}
int KRTconfig_iface_desc_to_trunk(const KRTconfig_iface_desc_t *desc)
{
    return KRTconfig_iface_desc_to_per_unit_trunk_idx(desc);
}
// Returns the bridge number itself, not an index from 0 as index_of() does. The E1 conversion
// below does the same.
int KRTconfig_iface_desc_to_bridge(const KRTconfig_iface_desc_t *desc)
{
    return base_of(desc, KRTCONFIG_IFACE_BRIDGE) ? static_cast<int>(parts(desc).num) : -1;
}
int KRTconfig_iface_desc_to_gre(const KRTconfig_iface_desc_t *desc) { return index_of(desc, KRTCONFIG_IFACE_GRE); }
int KRTconfig_iface_desc_to_l2tpv3(const KRTconfig_iface_desc_t *desc) { return index_of(desc, KRTCONFIG_IFACE_L2TPV3); }
int KRTconfig_iface_desc_to_openvpn(const KRTconfig_iface_desc_t *desc) { return index_of(desc, KRTCONFIG_IFACE_OPENVPN); }

int KRTconfig_iface_desc_to_e1(const KRTconfig_iface_desc_t *desc)
{
    return base_of(desc, KRTCONFIG_IFACE_E1) ? static_cast<int>(parts(desc).num) : -1;
}
int KRTconfig_iface_desc_to_multilink(const KRTconfig_iface_desc_t *desc) { return index_of(desc, KRTCONFIG_IFACE_MULTILINK); }
int KRTconfig_iface_desc_to_ipip(const KRTconfig_iface_desc_t *desc) { return index_of(desc, KRTCONFIG_IFACE_IP4IP4); }
int KRTconfig_iface_desc_to_lt(const KRTconfig_iface_desc_t *desc) { return index_of(desc, KRTCONFIG_IFACE_LOGICAL_TUNNEL); }
int KRTconfig_iface_desc_to_vti(const KRTconfig_iface_desc_t *desc) { return index_of(desc, KRTCONFIG_IFACE_VTI); }
int KRTconfig_iface_desc_to_pptp(const KRTconfig_iface_desc_t *desc) { return index_of(desc, KRTCONFIG_IFACE_PPTP); }
int KRTconfig_iface_desc_to_pppoe(const KRTconfig_iface_desc_t *desc) { return index_of(desc, KRTCONFIG_IFACE_PPPOE); }
int KRTconfig_iface_desc_to_l2tp(const KRTconfig_iface_desc_t *desc) { return index_of(desc, KRTCONFIG_IFACE_L2TP); }
int KRTconfig_iface_desc_to_wireguard(const KRTconfig_iface_desc_t *desc) { return index_of(desc, KRTCONFIG_IFACE_WIREGUARD); }
int KRTconfig_iface_desc_to_modem(const KRTconfig_iface_desc_t *desc) { return index_of(desc, KRTCONFIG_IFACE_CELLULAR); }
int KRTconfig_iface_desc_to_ra_openvpn(const KRTconfig_iface_desc_t *desc) { return index_of(desc, KRTCONFIG_IFACE_RA_OPENVPN); }
int KRTconfig_iface_desc_to_ra_ppp(const KRTconfig_iface_desc_t *desc) { return index_of(desc, KRTCONFIG_IFACE_RA_PPP); }
int KRTconfig_iface_desc_to_ra_wireguard(const KRTconfig_iface_desc_t *desc) { return index_of(desc, KRTCONFIG_IFACE_RA_WIREGUARD); }

// Returns the index from the board profile. The unit does not enter into it, so the same port on
// two units gives the same index; KRTconfig_iface_desc_to_port() adds the unit.
int KRTconfig_iface_desc_to_per_unit_port(const KRTconfig_iface_desc_t *desc)
{
    KRTconfig_board_port_t bp;
    if (!KRTconfig_iface_desc_is_port(desc) || KRTconfig_board_port_find(desc, &bp) != 0)
        return -1;
    return bp.index;
}

int KRTconfig_iface_desc_to_port(const KRTconfig_iface_desc_t *desc)
{
    int idx = KRTconfig_iface_desc_to_per_unit_port(desc);
    if (idx < 0)
        return -1;
    KRTconfig_board_t board;
    KRTconfig_board_get(&board);
    // With 13 ports per unit, index 0 on unit 1 is port 0 and on unit 2 is port 13.
    // KRTconfig_iface_port_to_desc() undoes this and must use the same formula.
    return (desc->b[1] - 1) * board.ports_per_unit + idx;
}

int KRTconfig_iface_vlan_to_desc(int vlan, KRTconfig_iface_desc_t *desc)
{
    if (!desc || vlan < 1 || vlan > 4094)
        return -1;
    KRTconfig_iface_desc_t d = empty_desc();
    d.b[0] = KRTCONFIG_IFACE_VLAN;
    // Number field cleared for the same reason as in parse_numbers(): a VLAN descriptor with a
    // number is invalid.
    d.b[7] = d.b[8] = 0;
    set16(d, kVlanOff, static_cast<uint16_t>(vlan));
    memcpy(desc, &d, sizeof d);
    return 0;
}

int KRTconfig_iface_port_to_desc(int port, KRTconfig_iface_desc_t *desc)
{
    if (!desc || port < 0)
        return -1;
    KRTconfig_board_t board;
    KRTconfig_board_get(&board);
    if (board.ports_per_unit <= 0)
        return -1;
    // With 13 ports per unit, port 13 is unit 2, index 0, and port 12 is unit 1, index 12.
    int unit = port / board.ports_per_unit + 1, idx = port % board.ports_per_unit;
    if (unit > board.units || unit > 255)
        return -1;
    // Indexes may have gaps and need not follow table order, so the table is searched; an unused
    // index ends in -1.
    for (int i = 0; i < board.nports; ++i) {
        const KRTconfig_board_port_t &bp = board.ports[i];
        if (bp.index != idx)
            continue;
        KRTconfig_iface_desc_t d = empty_desc();
        d.b[0] = bp.type;
        d.b[1] = static_cast<uint8_t>(unit);
        d.b[2] = bp.slot;
        set16(d, kNumOff, bp.port);
        memcpy(desc, &d, sizeof d);
        return 0;
    }
    return -1;
}

// Loads the first item at once, so the iterator is ready for KRTconfig_iface_it_get(). It points
// into `text`, which must stay in place while the iterator is used. Null counts as an empty list.
KRTconfig_iface_it_t KRTconfig_iface_it_begin(const char *text)
{
    KRTconfig_iface_it_t it{};
    it.cur = empty_desc();
    it.prev = empty_desc();
    it.rest = text ? text : "";
    load_item(it);
    return it;
}

// Text that does not parse is not an end: `status` is then -1 and this returns 0. A loop must also
// stop when KRTconfig_iface_it_get() gives null or KRTconfig_iface_it_next() gives -1.
int KRTconfig_iface_it_is_end(const KRTconfig_iface_it_t *it)
{
    return !it || (it->mode == 0 && it->status == 0);
}

// The result points into the iterator and changes with the next step, so copy it if it must last.
const KRTconfig_iface_desc_t *KRTconfig_iface_it_get(const KRTconfig_iface_it_t *it)
{
    if (!it || it->status != 0 || it->mode == 0)
        return nullptr;
    return &it->cur;
}

// Returns 0 for a step made and also on reaching the end, and -1 for bad text. Once -1 has been
// returned, later calls return it too.
int KRTconfig_iface_it_next(KRTconfig_iface_it_t *it)
{
    if (!it || it->status != 0)
        return -1;
    switch (it->mode) {
    case 0:
        return 0;
    case 2: {
        int off = field_off(it->field);
        uint16_t v = get16(it->cur, off);
        // The last value is included: "gi 1/0/1-3" yields ports 1, 2 and 3. Since v is below
        // `last`, v + 1 fits in 16 bits.
        if (v < it->last) {
            set16(it->cur, off, static_cast<uint16_t>(v + 1));
            return 0;
        }
        break;
    }
    case 3: {
        KRTconfig_iface_desc_t n;
        // Works on a copy and a separate result, as next_of_type() compares against the old
        // position while it writes the new one.
        KRTconfig_iface_desc_t cur = it->cur;
        if (next_of_type(cur.b[0], &cur, n)) {
            it->cur = n;
            return 0;
        }
        break;
    }
    default:
        break;
    }
    // Reached when a single interface, a range or an "all" is used up; the next item of the text
    // takes over.
    return load_item(*it) ? 0 : -1;
}

// Returns 1 when the object is to be left out and 0 when it passes. Null, blank or "all" text lets
// each non-null descriptor pass; a null descriptor is left out.
int KRTconfig_iface_is_filtered_object(const KRTconfig_iface_desc_t *desc, const char *text)
{
    if (!desc)
        return 1;
    if (!text)
        return 0;
    const char *end = text + strlen(text);
    const char *p = skip_ws(text, end);
    const char *e = end;
    while (e > p && (e[-1] == ' ' || e[-1] == '\t'))
        --e;
    if (p == e || (e - p == 3 && memcmp(p, "all", 3) == 0))
        return 0;
    KRTconfig_iface_desc_t d;
    memcpy(&d, desc, sizeof d);
    KRTconfig_iface_desc_t prev = empty_desc();
    bool named = false;
    // The whole text is read even after a match: a text that does not
    // parse names nothing, wherever its bad item sits.
    for (;;) {
        const char *comma = static_cast<const char *>(memchr(p, ',', static_cast<size_t>(end - p)));
        size_t n = comma ? static_cast<size_t>(comma - p) : static_cast<size_t>(end - p);
        Item item;
        // A trailing comma leaves an empty last item, which fails here, so the iterator and this
        // function agree on what is bad text.
        if (!parse_item(p, n, prev, item))
            return 1;
        // Ranges and "all" are tested by comparison and not expanded, so the cost does not grow
        // with the size of a range.
        named = named || item_matches(item, d);
        prev = item.mode == Item::All ? empty_desc() : item.first;
        if (!comma)
            break;
        p = comma + 1;
    }
    return named ? 0 : 1;
}

// Writes the list as comma-separated names, joining neighbours into ranges when `ranges` is set.
// The list is neither sorted nor freed of duplicates here, so just runs already in order are
// joined. The kernel form is refused.
int KRTconfig_iface_desc_range_stringize(const KRTconfig_iface_desc_list_t *list, int form, int ranges,
                                         char *buf, size_t size)
{
    if (!buf || size == 0)
        return -1;
    buf[0] = '\0';
    if (!list || (form != KRTCONFIG_IFACE_FORM_CONFIG && form != KRTCONFIG_IFACE_FORM_SHORT))
        return -1;
    uint32_t count;
    memcpy(&count, &list->count, sizeof count); // list may sit unaligned in a packed record
    // Checked before the loop, since the count controls how far desc[] is read.
    if (count > KRTCONFIG_IFACE_DESC_LIST_MAX)
        return -1;
    char *at = buf;
    for (uint32_t i = 0; i < count;) {
        KRTconfig_iface_desc_t d;
        memcpy(&d, &list->desc[i], sizeof d);
        char name[64];
        if (!stringize(d, form, name, sizeof name)) {
            buf[0] = '\0';
            return -1;
        }
        // The run of descriptors that differ only by +1 in the last number.
        uint32_t j = i + 1;
        int off = -1;
        if (ranges) {
            Parts pt = parts(&d);
            const Kind *k = krtcfg::kind_of(d.b[0]);
            // Picks the last number of the name, the same one parse_numbers() applies a range to,
            // so the text reads back as the same interfaces.
            off = pt.qinq ? kInnerOff : (pt.sub || k->form == Form::Vlan) ? kVlanOff : kNumOff;
            KRTconfig_iface_desc_t prev = d;
            for (; j < count; ++j) {
                KRTconfig_iface_desc_t n;
                memcpy(&n, &list->desc[j], sizeof n);
                KRTconfig_iface_desc_t a = prev, b = n;
                // The rest of the two descriptors must match and the number must rise by one. The
                // sum is computed as an int, so 65535 is not followed by 0.
                uint16_t va = get16(a, off), vb = get16(b, off);
                set16(a, off, 0);
                set16(b, off, 0);
                // A tag after 4094 is 0x0fff, "no tag": the base interface
                // is not the next sub-interface.
                if (!desc_eq(a, b) || vb != va + 1 || (off != kNumOff && vb > 4094) ||
                    !KRTconfig_iface_desc_is_valid(&n))
                    break;
                prev = n;
            }
            // Two neighbours are enough for a range. Gigabit ports 1/0/1, 1/0/2, 1/0/3 and 1/0/5
            // give "gi1/0/1-3,gi1/0/5" in the short form.
            if (j - i > 1)
                at = KRTconfig_snprintf(buf, size, at, "%s%s-%u", at == buf ? "" : ",", name,
                                        get16(prev, off));
        }
        if (j - i <= 1) {
            j = i + 1;
            at = KRTconfig_snprintf(buf, size, at, "%s%s", at == buf ? "" : ",", name);
        }
        // If the text does not fit, the whole result is dropped, because a shortened list would
        // name fewer interfaces without showing it.
        if (!at) {
            buf[0] = '\0';
            return -1;
        }
        // Continues after the run just written, so no descriptor is printed twice for one entry.
        i = j;
    }
    return 0;
}

} // extern "C"
