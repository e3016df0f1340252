#include "KRTnetwork.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>

namespace {

size_t addr_len(network_ip_version_t v)
{
    return v == NETWORK_IP_VERSION_4 ? 4 : v == NETWORK_IP_VERSION_6 ? 16 : 0;
}

void swap_bytes(void *p, size_t n)
{
    auto *b = static_cast<unsigned char *>(p);
    for (size_t i = 0; i < n / 2; ++i) {
        unsigned char t = b[i];
        b[i] = b[n - 1 - i];
        b[n - 1 - i] = t;
    }
}

char *fail(char *buf, size_t size)
{
    if (buf && size > 0)
        buf[0] = '\0';
    return nullptr;
}

// Parses into `out` (already initialised); accepts an IPv6 zone "%eth0" or
// "%3" since link-local neighbours come with one.
bool parse_address(const char *s, network_ip_address_t &out)
{
    if (!s)
        return false;
    size_t n = strlen(s);
    if (n == 0 || n >= 64)
        return false;
    char tmp[64];
    memcpy(tmp, s, n + 1);
    if (inet_pton(AF_INET, tmp, out.addr) == 1) {
        out.version = NETWORK_IP_VERSION_4;
        return true;
    }
    char *zone = strchr(tmp, '%');
    if (zone)
        *zone++ = '\0';
    if (inet_pton(AF_INET6, tmp, out.addr) != 1)
        return false;
    out.version = NETWORK_IP_VERSION_6;
    if (zone) {
        if (!*zone)
            return false;
        char *end = nullptr;
        unsigned long idx = strtoul(zone, &end, 10);
        if (*end != '\0' || !isdigit(static_cast<unsigned char>(*zone)))
            idx = if_nametoindex(zone);
        if (idx == 0 || idx > 0xffffffffUL)
            return false;
        out.scope_id = static_cast<uint32_t>(idx);
    }
    return true;
}

bool parse_prefix(const char *s, network_ip_prefix_t &out, bool route)
{
    if (!s)
        return false;
    size_t n = strlen(s);
    if (n == 0 || n >= 80)
        return false;
    char tmp[80];
    memcpy(tmp, s, n + 1);
    char *slash = strchr(tmp, '/');
    if (slash)
        *slash++ = '\0';
    network_ip_prefix_init(&out);
    if (!parse_address(tmp, out.address))
        return false;
    unsigned max = static_cast<unsigned>(addr_len(out.address.version) * 8);
    unsigned len = max;
    if (slash) {
        if (!*slash || strlen(slash) > 3)
            return false;
        len = 0;
        for (const char *p = slash; *p; ++p) {
            if (!isdigit(static_cast<unsigned char>(*p)))
                return false;
            len = len * 10 + static_cast<unsigned>(*p - '0');
        }
        if (len > max)
            return false;
    }
    out.masklen = len;
    if (route) {
        for (unsigned bit = len; bit < max; ++bit)
            out.address.addr[bit / 8] &= static_cast<uint8_t>(~(0x80u >> (bit % 8)));
    }
    return true;
}

} // namespace

extern "C" {

void network_ip_version_init(network_ip_version_t *v)
{
    if (v)
        *v = NETWORK_IP_VERSION_NONE;
}

network_ip_version_t network_ip_parse_version(const char *s)
{
    if (!s)
        return NETWORK_IP_VERSION_NONE;
    static const struct {
        const char *word;
        network_ip_version_t v;
    } kWords[] = {{"ipv4", 1}, {"ip4", 1}, {"4", 1}, {"inet", 1},
                  {"ipv6", 2}, {"ip6", 2}, {"6", 2}, {"inet6", 2}};
    for (const auto &w : kWords)
        if (strcasecmp(s, w.word) == 0)
            return w.v;
    return NETWORK_IP_VERSION_NONE;
}

const char *network_ip_stringize_version(network_ip_version_t v)
{
    switch (v) {
    case NETWORK_IP_VERSION_4:
        return "ipv4";
    case NETWORK_IP_VERSION_6:
        return "ipv6";
    case NETWORK_IP_VERSION_DNS:
        return "dns";
    default:
        return "none";
    }
}

int network_ip_version_is_valid(network_ip_version_t v)
{
    return v == NETWORK_IP_VERSION_4 || v == NETWORK_IP_VERSION_6;
}
int network_ip_version_is_ip4(network_ip_version_t v) { return v == NETWORK_IP_VERSION_4; }
int network_ip_version_is_ip6(network_ip_version_t v) { return v == NETWORK_IP_VERSION_6; }
int network_ip_version_is_dns(network_ip_version_t v) { return v == NETWORK_IP_VERSION_DNS; }
int network_ip_version_eq(network_ip_version_t a, network_ip_version_t b) { return a == b; }

network_ip_version_t network_ip_version(const network_ip_address_t *a)
{
    if (!a)
        return NETWORK_IP_VERSION_NONE;
    network_ip_version_t v;
    memcpy(&v, reinterpret_cast<const unsigned char *>(a) + offsetof(network_ip_address_t, version), sizeof v);
    return v;
}

void network_ip_address_init(network_ip_address_t *a)
{
    if (a)
        memset(a, 0, sizeof *a);
}

void network_ip_port_init(uint32_t *port)
{
    if (port)
        *port = 0;
}

void network_ip_address_port_only_init(network_ip_address_port_only_t *a)
{
    if (a)
        memset(a, 0, sizeof *a);
}

int network_ip_parse_address(const char *s, network_ip_address_t *a)
{
    if (!a)
        return -1;
    network_ip_address_t tmp;
    network_ip_address_init(&tmp);
    if (!parse_address(s, tmp))
        return -1;
    memcpy(a, &tmp, sizeof tmp);
    return 0;
}

/* Dotted quad of four address bytes into out (16 bytes); its length. */
static size_t ipv4_text(const uint8_t *addr, char *out)
{
    char *p = out;
    for (int i = 0; i < 4; ++i) {
        unsigned b = addr[i];
        if (b >= 100) {
            *p++ = static_cast<char>('0' + b / 100);
            b %= 100;
            *p++ = static_cast<char>('0' + b / 10);
        } else if (b >= 10) {
            *p++ = static_cast<char>('0' + b / 10);
        }
        *p++ = static_cast<char>('0' + b % 10);
        *p++ = '.';
    }
    p[-1] = '\0';
    return static_cast<size_t>(p - 1 - out);
}

char *network_ip_stringize_address(const network_ip_address_t *a, char *buf, size_t size)
{
    if (!buf || size == 0)
        return nullptr;
    if (!a)
        return fail(buf, size);
    network_ip_address_t v;
    memcpy(&v, a, sizeof v);
    char tmp[INET6_ADDRSTRLEN + 16];
    size_t n;
    if (v.version == NETWORK_IP_VERSION_4) {
        n = ipv4_text(v.addr, tmp); // tables of thousands are shown: no printf per address
    } else {
        if (v.version != NETWORK_IP_VERSION_6 || !inet_ntop(AF_INET6, v.addr, tmp, sizeof tmp))
            return fail(buf, size);
        n = strlen(tmp);
    }
    if (n >= size)
        return fail(buf, size);
    memcpy(buf, tmp, n + 1);
    return buf;
}

char *network_ip_address_stringize(const network_ip_address_t *a, char *buf, size_t size)
{
    return network_ip_stringize_address(a, buf, size);
}

const char *network_ip_stringize_address_static(const network_ip_address_t *a)
{
    static thread_local char buf[NETWORK_IP_ADDRESS_STRLEN];
    if (!network_ip_stringize_address(a, buf, sizeof buf))
        buf[0] = '\0';
    return buf;
}

int network_ip_address_from_uint32_ptr(network_ip_address_t *a, network_ip_version_t version,
                                       const void *p)
{
    size_t n = addr_len(version);
    if (!a || !p || n == 0)
        return -1;
    network_ip_address_t tmp;
    network_ip_address_init(&tmp);
    tmp.version = version;
    memcpy(tmp.addr, p, n);
    memcpy(a, &tmp, sizeof tmp);
    return 0;
}

int network_ip_address_only_to_network_ip_address(const network_ip_address_only_t *in,
                                                  network_ip_address_t *out)
{
    if (!in || !out)
        return -1;
    network_ip_address_t tmp;
    network_ip_address_init(&tmp);
    memcpy(&tmp, in, sizeof *in); // version and address bytes lead both records
        memcpy(out, &tmp, sizeof tmp);
    return 0;
}

int network_ip_address_cmp(const network_ip_address_t *a, const network_ip_address_t *b)
{
    if (!a || !b)
        return a ? 1 : b ? -1 : 0;
    network_ip_version_t va = network_ip_version(a), vb = network_ip_version(b);
    if (va != vb)
        return va < vb ? -1 : 1;
    size_t n = addr_len(va);
    return n ? memcmp(a->addr, b->addr, n) : 0;
}

int network_ip_address_eq(const network_ip_address_t *a, const network_ip_address_t *b)
{
    return a && b && network_ip_address_cmp(a, b) == 0;
}

int network_ip_address_version_eq(const network_ip_address_t *a, const network_ip_address_t *b)
{
    return a && b && network_ip_version(a) == network_ip_version(b);
}

int network_ip_address_is_valid(const network_ip_address_t *a)
{
    return network_ip_version_is_valid(network_ip_version(a));
}

int network_ip_address_is_default(const network_ip_address_t *a)
{
    if (!a)
        return 0;
    static const network_ip_address_t zero{};
    return memcmp(a, &zero, sizeof zero) == 0;
}

int network_ip_address_is_link_local(const network_ip_address_t *a)
{
    network_ip_version_t v = network_ip_version(a);
    if (v == NETWORK_IP_VERSION_4)
        return a->addr[0] == 169 && a->addr[1] == 254;
    if (v == NETWORK_IP_VERSION_6)
        return a->addr[0] == 0xfe && (a->addr[1] & 0xc0) == 0x80;
    return 0;
}

int network_ip_address_is_valid_loopback(const network_ip_address_t *a)
{
    if (!network_ip_address_is_valid(a))
        return 0;
    if (network_ip_version(a) == NETWORK_IP_VERSION_4)
        return a->addr[0] == 127;
    static const uint8_t kLoop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return memcmp(a->addr, kLoop6, 16) == 0;
}

int network_ip_prefix_contains(const network_ip_prefix_t *p, const network_ip_address_t *a)
{
    if (!p || !a || !network_ip_prefix_is_valid(p) || !network_ip_address_is_valid(a) ||
        network_ip_version(&p->address) != network_ip_version(a))
        return 0;
    const uint32_t bits = p->masklen;
    for (uint32_t i = 0; i < bits / 8; ++i)
        if (p->address.addr[i] != a->addr[i])
            return 0;
    if (bits % 8) {
        const uint8_t m = static_cast<uint8_t>(0xff << (8 - bits % 8));
        if ((p->address.addr[bits / 8] & m) != (a->addr[bits / 8] & m))
            return 0;
    }
    return 1;
}

int network_ip_address_masklen_get(const network_ip_address_t *mask)
{
    size_t n = addr_len(network_ip_version(mask));
    if (n == 0)
        return -1;
    int len = 0;
    bool zeros = false;
    for (size_t i = 0; i < n * 8; ++i) {
        bool one = mask->addr[i / 8] & (0x80u >> (i % 8));
        if (one && zeros)
            return -1;
        if (one)
            ++len;
        else
            zeros = true;
    }
    return len;
}

void network_ip_address_t_bswap(network_ip_address_t *a)
{
    if (!a)
        return;
    // Only the integer words: the address bytes are in network order on
    // every peer.
    auto *b = reinterpret_cast<unsigned char *>(a);
    swap_bytes(b + offsetof(network_ip_address_t, version), 4);
    swap_bytes(b + offsetof(network_ip_address_t, port), 4);
    swap_bytes(b + offsetof(network_ip_address_t, scope_id), 4);
}

void network_ip_prefix_init(network_ip_prefix_t *p)
{
    if (p)
        memset(p, 0, sizeof *p);
}

int network_ip_parse_prefix(const char *s, network_ip_prefix_t *p)
{
    if (!p)
        return -1;
    network_ip_prefix_t tmp;
    if (!parse_prefix(s, tmp, false))
        return -1;
    memcpy(p, &tmp, sizeof tmp);
    return 0;
}

int network_ip_parse_prefix_route(const char *s, network_ip_prefix_t *p)
{
    if (!p)
        return -1;
    network_ip_prefix_t tmp;
    if (!parse_prefix(s, tmp, true))
        return -1;
    memcpy(p, &tmp, sizeof tmp);
    return 0;
}

char *network_ip_stringize_prefix(const network_ip_prefix_t *p, char *buf, size_t size)
{
    if (!buf || size == 0)
        return nullptr;
    if (!network_ip_prefix_is_valid(p))
        return fail(buf, size);
    char addr[NETWORK_IP_ADDRESS_STRLEN];
    if (!network_ip_stringize_address(&p->address, addr, sizeof addr))
        return fail(buf, size);
    uint32_t len;
    len = p->masklen;
    int w = snprintf(buf, size, "%s/%u", addr, len);
    if (w < 0 || static_cast<size_t>(w) >= size)
        return fail(buf, size);
    return buf;
}

int network_ip_prefix_is_valid(const network_ip_prefix_t *p)
{
    if (!p)
        return 0;
    size_t n = addr_len(network_ip_version(&p->address));
    uint32_t len;
    len = p->masklen;
    return n && len <= n * 8;
}

int network_ip_prefix_cmp(const network_ip_prefix_t *a, const network_ip_prefix_t *b)
{
    if (!a || !b)
        return a ? 1 : b ? -1 : 0;
    int c = network_ip_address_cmp(&a->address, &b->address);
    if (c)
        return c;
    uint32_t la, lb;
    la = a->masklen;
    lb = b->masklen;
    return la < lb ? -1 : la > lb ? 1 : 0;
}

void network_ip_prefix_t_bswap(network_ip_prefix_t *p)
{
    if (!p)
        return;
    network_ip_address_t_bswap(&p->address);
    swap_bytes(reinterpret_cast<unsigned char *>(p) + offsetof(network_ip_prefix_t, masklen), 4);
}

void network_mac_address_init(network_mac_address_t *m)
{
    if (m)
        memset(m, 0, sizeof *m);
}

int network_mac_address_parse(const char *s, network_mac_address_t *m)
{
    if (!s || !m)
        return -1;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    uint8_t out[6];
    size_t n = strlen(s);
    if (n == 17 && (s[2] == ':' || s[2] == '-')) {
        char sep = s[2];
        for (int i = 0; i < 6; ++i) {
            const char *p = s + 3 * i;
            int h = hex(p[0]), l = hex(p[1]);
            if (h < 0 || l < 0 || (i < 5 && p[2] != sep))
                return -1;
            out[i] = static_cast<uint8_t>(h << 4 | l);
        }
    } else if (n == 14 && s[4] == '.' && s[9] == '.') {
        int k = 0;
        for (size_t i = 0; i < n; ++i) {
            if (i == 4 || i == 9)
                continue;
            int v = hex(s[i]);
            if (v < 0)
                return -1;
            if (k % 2 == 0)
                out[k / 2] = static_cast<uint8_t>(v << 4);
            else
                out[k / 2] = static_cast<uint8_t>(out[k / 2] | v);
            ++k;
        }
    } else {
        return -1;
    }
    memcpy(m->addr, out, 6);
    m->is_set = 1;
    return 0;
}

char *network_mac_address_stringize(const network_mac_address_t *m, char *buf, size_t size)
{
    if (!buf || size == 0)
        return nullptr;
    if (!m)
        return fail(buf, size);
    const uint8_t *a = m->addr;
    int w = snprintf(buf, size, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    if (w < 0 || static_cast<size_t>(w) >= size)
        return fail(buf, size);
    return buf;
}

const char *network_mac_address_stringize_static(const network_mac_address_t *m)
{
    static thread_local char buf[NETWORK_MAC_ADDRESS_STRLEN];
    return network_mac_address_stringize(m, buf, sizeof buf);
}

int network_mac_addresses_cmp(const network_mac_address_t *a, const network_mac_address_t *b)
{
    if (!a || !b)
        return a ? 1 : b ? -1 : 0;
    return memcmp(a->addr, b->addr, 6);
}

int network_mac_addresses_cmp_with_mask(const network_mac_address_t *a,
                                        const network_mac_address_t *b,
                                        const network_mac_address_t *mask)
{
    if (!mask)
        return network_mac_addresses_cmp(a, b);
    if (!a || !b)
        return a ? 1 : b ? -1 : 0;
    for (int i = 0; i < 6; ++i) {
        int x = a->addr[i] & mask->addr[i], y = b->addr[i] & mask->addr[i];
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

} // extern "C"
