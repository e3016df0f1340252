/*
 * Value types that the platform libraries own: interface descriptors
 * (configuration library), IP addresses, prefixes and MAC addresses
 * (network library). The framework shows, reads and byte-swaps them only
 * through those libraries. A value in its initial state (as the library's
 * init leaves it) is shown as "" and reads back to that state; a value the
 * library cannot show is shown as its bytes in hex by the caller.
 */
#include "KRTobject_internal.h"

#include "KRTconfig.h"
#include "KRTnetwork.h"

#include <cctype>

namespace krto {

namespace {

/* Copies through a local of the value's own type: the value may sit at
 * any offset of a packed record. */
template <class T, class F> bool show(const void *v, size_t size, char *buf, size_t n, F fn)
{
    if (size != sizeof(T))
        return false;
    T x;
    memcpy(&x, v, sizeof x);
    return fn(&x, buf, n);
}

template <class T, class F> bool read(const char *s, void *v, size_t size, F fn)
{
    if (size != sizeof(T) || !s)
        return false;
    T x;
    if (fn(s, &x) != 0)
        return false;
    memcpy(v, &x, sizeof x);
    return true;
}

template <class T, class F> bool swap(void *v, size_t size, F fn)
{
    if (size != sizeof(T))
        return false;
    T x;
    memcpy(&x, v, sizeof x);
    fn(&x);
    memcpy(v, &x, sizeof x);
    return true;
}

/* "" for a value equal to `init`'s result; the reverse on reading. */
template <class T> bool is_initial(const void *v, void (*init)(T *))
{
    T x;
    memset(&x, 0, sizeof x);
    init(&x);
    return memcmp(&x, v, sizeof x) == 0;
}

template <class T> bool set_initial(void *v, void (*init)(T *))
{
    T x;
    memset(&x, 0, sizeof x);
    init(&x);
    memcpy(v, &x, sizeof x);
    return true;
}

} // namespace

void hex_encode(const void *v, size_t size, char *buf)
{
    static const char digits[] = "0123456789abcdef";
    const unsigned char *p = static_cast<const unsigned char *>(v);
    for (size_t i = 0; i < size; ++i) {
        buf[2 * i] = digits[p[i] >> 4];
        buf[2 * i + 1] = digits[p[i] & 15];
    }
    buf[2 * size] = '\0';
}

bool hex_decode(const char *s, void *v, size_t size)
{
    if (!s || strlen(s) != 2 * size)
        return false;
    auto nib = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    for (size_t i = 0; i < 2 * size; ++i)
        if (nib(s[i]) < 0)
            return false;
    unsigned char *p = static_cast<unsigned char *>(v);
    for (size_t i = 0; i < size; ++i)
        p[i] = static_cast<unsigned char>(nib(s[2 * i]) << 4 | nib(s[2 * i + 1]));
    return true;
}

void reverse_bytes(void *p, size_t width)
{
    unsigned char *b = static_cast<unsigned char *>(p);
    for (size_t i = 0; i < width / 2; ++i) {
        unsigned char t = b[i];
        b[i] = b[width - 1 - i];
        b[width - 1 - i] = t;
    }
}

/* ---- Interface descriptors ---------------------------------------------------- */

static_assert(sizeof(KRTconfig_iface_desc_t) == 9);
static_assert(sizeof(network_ip_address_t) == 36);
static_assert(sizeof(network_ip_prefix_t) == 40);
static_assert(sizeof(network_mac_address_t) == 7);

bool iface_stringize(const void *v, size_t size, char *buf, size_t n)
{
    return show<KRTconfig_iface_desc_t>(v, size, buf, n, [](const KRTconfig_iface_desc_t *d, char *b, size_t m) {
        return KRTconfig_iface_stringize_desc(d, 0, b, m) == 0;
    });
}

bool iface_parse(const char *s, void *v, size_t size)
{
    return read<KRTconfig_iface_desc_t>(s, v, size, KRTconfig_iface_parse_desc);
}

bool iface_bswap(void *v, size_t size)
{
    return swap<KRTconfig_iface_desc_t>(v, size, KRTconfig_iface_desc_t_bswap);
}

/* ---- Network values -------------------------------------------------------------- */

bool ip_stringize(const void *v, size_t size, char *buf, size_t n)
{
    if (size == sizeof(network_ip_address_t) && is_initial(v, network_ip_address_init)) {
        if (n)
            buf[0] = '\0';
        return n > 0;
    }
    return show<network_ip_address_t>(v, size, buf, n, [](const network_ip_address_t *a, char *b, size_t m) {
        return network_ip_stringize_address(a, b, m) != nullptr;
    });
}

bool ip_parse(const char *s, void *v, size_t size)
{
    if (s && !*s && size == sizeof(network_ip_address_t))
        return set_initial(v, network_ip_address_init);
    return read<network_ip_address_t>(s, v, size, network_ip_parse_address);
}

bool ip_bswap(void *v, size_t size)
{
    return swap<network_ip_address_t>(v, size, network_ip_address_t_bswap);
}

bool prefix_stringize(const void *v, size_t size, char *buf, size_t n)
{
    if (size == sizeof(network_ip_prefix_t) && is_initial(v, network_ip_prefix_init)) {
        if (n)
            buf[0] = '\0';
        return n > 0;
    }
    return show<network_ip_prefix_t>(v, size, buf, n, [](const network_ip_prefix_t *p, char *b, size_t m) {
        return network_ip_stringize_prefix(p, b, m) != nullptr;
    });
}

bool prefix_parse(const char *s, void *v, size_t size)
{
    if (s && !*s && size == sizeof(network_ip_prefix_t))
        return set_initial(v, network_ip_prefix_init);
    return read<network_ip_prefix_t>(s, v, size, network_ip_parse_prefix);
}

bool prefix_bswap(void *v, size_t size)
{
    return swap<network_ip_prefix_t>(v, size, network_ip_prefix_t_bswap);
}

bool mac_stringize(const void *v, size_t size, char *buf, size_t n)
{
    if (size == sizeof(network_mac_address_t) && is_initial(v, network_mac_address_init)) {
        if (n)
            buf[0] = '\0';
        return n > 0;
    }
    return show<network_mac_address_t>(v, size, buf, n, [](const network_mac_address_t *m, char *b, size_t k) {
        return network_mac_address_stringize(m, b, k) != nullptr;
    });
}

bool mac_parse(const char *s, void *v, size_t size)
{
    if (s && !*s && size == sizeof(network_mac_address_t))
        return set_initial(v, network_mac_address_init);
    return read<network_mac_address_t>(s, v, size, network_mac_address_parse);
}

} // namespace krto
