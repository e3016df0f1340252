/*
 * Checks the text and binary handling of IP addresses, prefixes and MAC addresses: parsing,
 * printing, comparing, masks and byte swapping. Most tests parse a string, print the value back
 * and compare it with the expected normal form, using the str() helpers for addresses and
 * prefixes. Rejected input is checked by starting from an initialised value and confirming that it
 * still looks unset afterwards.
 */
#include "KRTnetwork.h"

#include <gtest/gtest.h>

#include <string>

namespace {
// The printing call returns null on failure, shown here as "<fail>". The text is copied into the
// returned string before the local buffer goes away.
std::string str(const network_ip_address_t &a)
{
    char b[NETWORK_IP_ADDRESS_STRLEN];
    return network_ip_stringize_address(&a, b, sizeof b) ? b : "<fail>";
}
std::string str(const network_ip_prefix_t &p)
{
    char b[NETWORK_IP_PREFIX_STRLEN];
    return network_ip_stringize_prefix(&p, b, sizeof b) ? b : "<fail>";
}
} // namespace

TEST(Network, AddressParseStringize)
{
    // Version 1 is IPv4 and 2 is IPv6. Output is in normal form: hex digits are lower case and the
    // zone in "fe80::1%1" is accepted but not printed. An IPv4-mapped address stays version 2.
    struct Case {
        const char *in;
        uint32_t version;
        const char *out;
    } cases[] = {
        {"192.0.2.1", 1, "192.0.2.1"},       {"0.0.0.0", 1, "0.0.0.0"},
        {"255.255.255.255", 1, "255.255.255.255"}, {"10.100.9.200", 1, "10.100.9.200"},
        {"100.10.1.0", 1, "100.10.1.0"},    {"1.99.101.250", 1, "1.99.101.250"},
        {"2001:DB8::1", 2, "2001:db8::1"},  {"::", 2, "::"},
        {"fe80::1%1", 2, "fe80::1"},        {"::ffff:192.0.2.1", 2, "::ffff:192.0.2.1"},
    };
    for (const auto &c : cases) {
        network_ip_address_t a;
        network_ip_address_init(&a);
        ASSERT_EQ(network_ip_parse_address(c.in, &a), 0) << c.in;
        EXPECT_EQ(network_ip_version(&a), c.version);
        EXPECT_EQ(str(a), c.out);
        EXPECT_STREQ(network_ip_stringize_address_static(&a), c.out);
    }
    // A zone must not be empty or name an interface that does not exist, and a mask or a trailing
    // blank is refused instead of ignored.
    for (const char *bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.4/24", "::1::2", "fe80::1%",
                            "fe80::1%nosuchif0", "192.0.2.1 ", "abc",
                            "1111111111111111111111111111111111111111111111111111111111111111111111"}) {
        network_ip_address_t a;
        network_ip_address_init(&a);
        EXPECT_EQ(network_ip_parse_address(bad, &a), -1) << bad;
        EXPECT_TRUE(network_ip_address_is_default(&a)) << bad; // unchanged
    }
    EXPECT_EQ(network_ip_parse_address(nullptr, nullptr), -1);
    network_ip_address_t a;
    network_ip_address_init(&a);
    char small[8];
    EXPECT_EQ(network_ip_stringize_address(&a, small, sizeof small), nullptr); // version none
    ASSERT_EQ(network_ip_parse_address("192.0.2.123", &a), 0);
    EXPECT_EQ(network_ip_stringize_address(&a, small, sizeof small), nullptr); // does not fit
    EXPECT_STREQ(small, "");
    EXPECT_STREQ(network_ip_stringize_address_static(nullptr), "");
}

TEST(Network, CompareAndPredicates)
{
    network_ip_address_t a, b, c, ll;
    network_ip_parse_address("10.0.0.1", &a);
    network_ip_parse_address("10.0.0.2", &b);
    network_ip_parse_address("::1", &c);
    network_ip_parse_address("169.254.3.4", &ll);
    EXPECT_LT(network_ip_address_cmp(&a, &b), 0);
    // The version is compared before the bytes; by value alone ::1 would come first.
    EXPECT_LT(network_ip_address_cmp(&b, &c), 0); // IPv4 before IPv6
    EXPECT_TRUE(network_ip_address_eq(&a, &a));
    b.port = 80; // the port does not make a different address
    // b now holds the same address as a, and the port is set after the parse so that it is the one
    // difference between them.
    network_ip_parse_address("10.0.0.1", &b);
    b.port = 80;
    EXPECT_TRUE(network_ip_address_eq(&a, &b));
    EXPECT_FALSE(network_ip_address_eq(&a, &c));
    EXPECT_FALSE(network_ip_address_version_eq(&a, &c));
    EXPECT_TRUE(network_ip_address_is_link_local(&ll));
    EXPECT_FALSE(network_ip_address_is_link_local(&a));
    network_ip_address_t fe;
    network_ip_parse_address("fe80::9", &fe);
    EXPECT_TRUE(network_ip_address_is_link_local(&fe));
    EXPECT_TRUE(network_ip_address_is_valid(&a));

    network_ip_address_t m;
    network_ip_parse_address("255.255.240.0", &m);
    EXPECT_EQ(network_ip_address_masklen_get(&m), 20);
    network_ip_parse_address("255.0.255.0", &m);
    EXPECT_EQ(network_ip_address_masklen_get(&m), -1);
    network_ip_parse_address("ffff:ffff::", &m);
    EXPECT_EQ(network_ip_address_masklen_get(&m), 32);

    // The bytes are given in network order, and the version argument says how to read them; 3 is
    // no known version and is refused.
    const uint8_t raw[4] = {192, 0, 2, 9};
    ASSERT_EQ(network_ip_address_from_uint32_ptr(&m, 1, raw), 0);
    EXPECT_EQ(str(m), "192.0.2.9");
    EXPECT_EQ(network_ip_address_from_uint32_ptr(&m, 3, raw), -1);

    // Matching ignores case, and an unknown word gives 0, which is not a usable version.
    EXPECT_EQ(network_ip_parse_version("ipv4"), 1u);
    EXPECT_EQ(network_ip_parse_version("IPv6"), 2u);
    EXPECT_EQ(network_ip_parse_version("ipv5"), 0u);
    EXPECT_STREQ(network_ip_stringize_version(2), "ipv6");
    // DNS is a version value of its own that the validity test does not accept, so a DNS entry
    // must be recognised before validity is checked.
    EXPECT_TRUE(network_ip_version_is_dns(NETWORK_IP_VERSION_DNS));
    EXPECT_FALSE(network_ip_version_is_valid(NETWORK_IP_VERSION_DNS));

    network_ip_address_t s = a;
    s.port = 0x01020304;
    network_ip_address_t_bswap(&s);
    EXPECT_EQ(s.version, 0x01000000u);
    EXPECT_EQ(s.port, 0x04030201u);
    EXPECT_EQ(s.addr[0], 10); // address bytes stay in network order
    network_ip_address_t_bswap(&s);
    // The port set on s differs from the one in a, but equality ignores it, so this confirms just
    // the version and the address bytes.
    EXPECT_TRUE(network_ip_address_eq(&s, &a));
}

TEST(Network, Prefixes)
{
    // The plain parser keeps the host bits and the route parser clears them. With /33, one bit of
    // the third group survives, so ffff becomes 8000. A missing length means the full one, /32 for
    // IPv4.
    struct Case {
        const char *in;
        const char *plain, *route;
    } cases[] = {
        {"10.1.2.3/8", "10.1.2.3/8", "10.0.0.0/8"},
        {"10.1.2.3", "10.1.2.3/32", "10.1.2.3/32"},
        {"0.0.0.0/0", "0.0.0.0/0", "0.0.0.0/0"},
        {"2001:db8::1/64", "2001:db8::1/64", "2001:db8::/64"},
        {"2001:db8:ffff::/33", "2001:db8:ffff::/33", "2001:db8:8000::/33"},
    };
    for (const auto &c : cases) {
        network_ip_prefix_t p;
        ASSERT_EQ(network_ip_parse_prefix(c.in, &p), 0) << c.in;
        EXPECT_EQ(str(p), c.plain);
        ASSERT_EQ(network_ip_parse_prefix_route(c.in, &p), 0) << c.in;
        EXPECT_EQ(str(p), c.route);
        EXPECT_TRUE(network_ip_prefix_is_valid(&p));
    }
    for (const char *bad : {"10.0.0.0/33", "10.0.0.0/", "10.0.0.0/-1", "10.0.0.0/8x", "::/129", "/8", "x/8", ""}) {
        network_ip_prefix_t p;
        network_ip_prefix_init(&p);
        EXPECT_EQ(network_ip_parse_prefix(bad, &p), -1) << bad;
        EXPECT_FALSE(network_ip_prefix_is_valid(&p));
    }
    network_ip_prefix_t a, b;
    network_ip_parse_prefix("10.0.0.0/8", &a);
    network_ip_parse_prefix("10.0.0.0/16", &b);
    // With equal addresses the shorter mask sorts first, so a network comes before the smaller
    // ones inside it.
    EXPECT_LT(network_ip_prefix_cmp(&a, &b), 0);
    network_ip_prefix_t s = b;
    network_ip_prefix_t_bswap(&s);
    // The mask length is swapped as a 32-bit number: 16 turns into 0x10000000.
    EXPECT_EQ(s.masklen, 16u << 24);
    network_ip_prefix_t_bswap(&s);
    EXPECT_EQ(network_ip_prefix_cmp(&s, &b), 0);
}

TEST(Network, Mac)
{
    network_mac_address_t m, n, mask;
    network_mac_address_init(&m);
    // Colons, dashes and dotted groups of four digits all lead to the same value, printed with
    // colons in lower case.
    for (const char *in : {"00:1A:2b:3c:4d:5e", "00-1a-2b-3c-4d-5e", "001a.2b3c.4d5e"}) {
        ASSERT_EQ(network_mac_address_parse(in, &m), 0) << in;
        EXPECT_STREQ(network_mac_address_stringize_static(&m), "00:1a:2b:3c:4d:5e");
        EXPECT_EQ(m.is_set, 1);
    }
    // One address may not mix separators, and twelve digits without any are refused too.
    for (const char *bad : {"", "00:1a:2b:3c:4d", "00:1a:2b:3c:4d:5e:6f", "00:1a-2b:3c:4d:5e", "0g:1a:2b:3c:4d:5e",
                            "001a2b3c4d5e", "00:1a:2b:3c:4d:5e "}) {
        network_mac_address_init(&n);
        EXPECT_EQ(network_mac_address_parse(bad, &n), -1) << bad;
        EXPECT_EQ(n.is_set, 0);
    }
    // The text has 17 characters, so with its terminator it needs 18 bytes and just misses.
    char small[17];
    EXPECT_EQ(network_mac_address_stringize(&m, small, sizeof small), nullptr);
    network_mac_address_parse("00:1a:2b:ff:ff:ff", &n);
    network_mac_address_parse("ff:ff:ff:00:00:00", &mask);
    EXPECT_NE(network_mac_addresses_cmp(&m, &n), 0);
    // The mask keeps the first three bytes, 00:1a:2b in both addresses, so the differing last
    // three no longer count.
    EXPECT_EQ(network_mac_addresses_cmp_with_mask(&m, &n, &mask), 0);
}
