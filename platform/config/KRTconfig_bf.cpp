/*
 * Bit sets of the configuration library: a u16 bit count followed by the
 * bits, least significant bit of byte 0 first. The VLAN form holds 4094
 * bits, bit i standing for VLAN i + 1; its text is a comma list of VLANs and
 * ranges ("1,10-12,4094"), "" for an empty set.
 */
#include "KRTconfig.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The stored count, at most KRTCONFIG_BF_MAX_BITS: a count spoilt in
// transit must not take a test or set past the value.
uint16_t bits_of(const void *bf)
{
    uint16_t n;
    std::memcpy(&n, bf, sizeof n);
    return n < KRTCONFIG_BF_MAX_BITS ? n : KRTCONFIG_BF_MAX_BITS;
}

uint8_t *bytes_of(void *bf)
{
    return static_cast<uint8_t *>(bf) + sizeof(uint16_t);
}
const uint8_t *bytes_of(const void *bf)
{
    return static_cast<const uint8_t *>(bf) + sizeof(uint16_t);
}

/* A VLAN set value must hold its count and 4094 bits. */
bool vlan_value_ok(const void *value, size_t size)
{
    return value && size >= KRTCONFIG_BF_VLANS_SIZE;
}

/* Reads one number 1..max at *p; advances *p. */
bool read_number(const char **p, unsigned max, unsigned &out)
{
    if (**p < '0' || **p > '9')
        return false;
    errno = 0;
    char *end = nullptr;
    unsigned long v = strtoul(*p, &end, 10);
    if (errno || end == *p || v < 1 || v > max)
        return false;
    *p = end;
    out = static_cast<unsigned>(v);
    return true;
}

/* A set of numbers 1..nbits (bit n - 1 for number n) as "1,10-12" into buf;
 * `nbits` already bounded by the value. */
char *serialize_numbers(const void *value, unsigned nbits, char *buf, size_t buf_size)
{
    buf[0] = '\0';
    char *at = buf;
    for (unsigned v = 1; v <= nbits; ++v) {
        if (!KRTconfig_bf_base_test(value, static_cast<uint16_t>(v - 1)))
            continue;
        unsigned last = v;
        while (last < nbits && KRTconfig_bf_base_test(value, static_cast<uint16_t>(last)))
            ++last;
        const char *sep = at == buf ? "" : ",";
        at = last == v ? KRTconfig_snprintf(buf, buf_size, at, "%s%u", sep, v)
                       : KRTconfig_snprintf(buf, buf_size, at, "%s%u-%u", sep, v, last);
        if (!at) {
            buf[0] = '\0';
            return nullptr;
        }
        v = last;
    }
    return buf;
}

/* The text form of a number set into `tmp` (count nbits, cleared first). */
int deserialize_numbers(const char *text, void *tmp, unsigned nbits)
{
    KRTconfig_bf_base_clear_all(tmp, static_cast<uint16_t>(nbits));
    const char *p = text;
    while (*p == ' ')
        ++p;
    while (*p) {
        unsigned a, b;
        if (!read_number(&p, nbits, a))
            return -1;
        b = a;
        if (*p == '-') {
            ++p;
            if (!read_number(&p, nbits, b) || b < a)
                return -1;
        }
        for (unsigned v = a; v <= b; ++v)
            KRTconfig_bf_base_set(tmp, static_cast<uint16_t>(v - 1));
        while (*p == ' ')
            ++p;
        if (*p == ',') {
            ++p;
            while (*p == ' ')
                ++p;
            if (!*p)
                return -1;
        } else if (*p) {
            return -1;
        }
    }
    return 0;
}

/* A channel set value must hold its count and 200 bits. */
bool channels_value_ok(const void *value, size_t size)
{
    return value && size >= KRTCONFIG_BF_AP_CHANNELS_SIZE;
}

} // namespace

extern "C" {

int KRTconfig_bf_base_clear_all(void *bf, uint16_t nbits)
{
    if (!bf || nbits > KRTCONFIG_BF_MAX_BITS)
        return -1;
    std::memcpy(bf, &nbits, sizeof nbits);
    std::memset(bytes_of(bf), 0, (static_cast<size_t>(nbits) + 7) / 8);
    return 0;
}

int KRTconfig_bf_base_set(void *bf, uint16_t bit)
{
    if (!bf || bit >= bits_of(bf))
        return -1;
    bytes_of(bf)[bit / 8] = static_cast<uint8_t>(bytes_of(bf)[bit / 8] | (1u << (bit % 8)));
    return 0;
}

int KRTconfig_bf_base_test(const void *bf, uint16_t bit)
{
    if (!bf || bit >= bits_of(bf))
        return 0;
    return (bytes_of(bf)[bit / 8] >> (bit % 8)) & 1u;
}

int KRTconfig_bf_vlans_set(void *bf, unsigned vlan)
{
    if (vlan < 1 || vlan > KRTCONFIG_BF_VLANS_BITS)
        return -1;
    return KRTconfig_bf_base_set(bf, static_cast<uint16_t>(vlan - 1));
}

int KRTconfig_bf_vlans_test(const void *bf, unsigned vlan)
{
    if (vlan < 1 || vlan > KRTCONFIG_BF_VLANS_BITS)
        return 0;
    return KRTconfig_bf_base_test(bf, static_cast<uint16_t>(vlan - 1));
}

char *KRTconfig_bf_vlans_serialize(const void *value, size_t size, char *buf, size_t buf_size)
{
    if (!vlan_value_ok(value, size) || !buf || buf_size == 0)
        return nullptr;
    const unsigned nbits = bits_of(value) < KRTCONFIG_BF_VLANS_BITS ? bits_of(value) : KRTCONFIG_BF_VLANS_BITS;
    return serialize_numbers(value, nbits, buf, buf_size);
}

int KRTconfig_bf_vlans_deserialize(const char *text, void *value, size_t size)
{
    if (!text || !vlan_value_ok(value, size))
        return -1;
    uint8_t tmp[KRTCONFIG_BF_VLANS_SIZE];
    if (deserialize_numbers(text, tmp, KRTCONFIG_BF_VLANS_BITS) != 0)
        return -1;
    std::memcpy(value, tmp, sizeof tmp);
    return 0;
}

int KRTconfig_bf_vlans_parse_refattr(const char *text, void *value, size_t size)
{
    /* A reference value ("the VLANs of this set") reads like a stored one. */
    return KRTconfig_bf_vlans_deserialize(text, value, size);
}

int KRTconfig_bf_base_set_bit(void *bf, uint16_t bit)
{
    return KRTconfig_bf_base_set(bf, bit);
}

char *KRTconfig_bf_ap_channels_serialize(const void *value, size_t size, char *buf, size_t buf_size)
{
    if (!channels_value_ok(value, size) || !buf || buf_size == 0)
        return nullptr;
    const unsigned nbits =
        bits_of(value) < KRTCONFIG_BF_AP_CHANNELS_BITS ? bits_of(value) : KRTCONFIG_BF_AP_CHANNELS_BITS;
    return serialize_numbers(value, nbits, buf, buf_size);
}

int KRTconfig_bf_ap_channels_deserialize(const char *text, void *value, size_t size)
{
    if (!text || !channels_value_ok(value, size))
        return -1;
    uint8_t tmp[KRTCONFIG_BF_AP_CHANNELS_SIZE] = {};
    if (deserialize_numbers(text, tmp, KRTCONFIG_BF_AP_CHANNELS_BITS) != 0)
        return -1;
    std::memcpy(value, tmp, sizeof tmp);
    return 0;
}

int KRTconfig_bf_ap_channels_parse_refattr(const char *text, void *value, size_t size)
{
    return KRTconfig_bf_ap_channels_deserialize(text, value, size);
}

} // extern "C"
