/*
 * Checks how interface names turn into nine-byte descriptors and back, in configuration, short and
 * Linux form, and what is built on them: ordering, kind tests, index lookups, list iteration,
 * filtering, range text, board profiles and the name map. Names usually go through parse(), and
 * the result is compared through bytes() for the raw layout or name() for the text. Tests that
 * need a board or map file create a Root, which points KRTINFO_ROOT at a temporary tree for its
 * lifetime, so the order of statements around it matters. The last test covers bit-set bounds and
 * uses none of these helpers.
 */
#include "KRTconfig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Uses EXPECT rather than ASSERT because a fatal assertion needs a void function. A failed parse
// is therefore reported but the caller carries on, with the descriptor the parser left behind.
KRTconfig_iface_desc_t parse(const char *name)
{
    KRTconfig_iface_desc_t d = KRTCONFIG_IFACE_DESC_EMPTY;
    EXPECT_EQ(KRTconfig_ifname_parse_desc_try(name, &d), 0) << name;
    return d;
}

// Form 0 is the configuration text, 1 the short form and 2 the Linux name. A failure comes back as
// "<fail>", which matches no expected name, so the caller's comparison shows it.
std::string name(const KRTconfig_iface_desc_t &d, int form)
{
    char buf[48];
    if (KRTconfig_iface_stringize_desc(&d, form, buf, sizeof buf) != 0)
        return "<fail>";
    return buf;
}

// Dumps the descriptor in memory order: type, unit, slot, then three 16-bit fields, low byte
// first, for the first tag, the second tag and the port or interface number. Comparing this text
// is a comparison of the whole value.
std::string bytes(const KRTconfig_iface_desc_t &d)
{
    char b[32];
    snprintf(b, sizeof b, "%02x%02x%02x%02x%02x%02x%02x%02x%02x", d.b[0], d.b[1], d.b[2], d.b[3], d.b[4],
             d.b[5], d.b[6], d.b[7], d.b[8]);
    return b;
}

// A temporary KRTINFO_ROOT with an /etc/krtinfo directory.
struct Root {
    std::string dir;
    // mkdtemp() rewrites its argument, so the template is a writable array and not a literal. The
    // parent directory has to exist before its child, and the variable is set last, once the tree
    // is ready.
    Root()
    {
        char t[] = "/tmp/krt_iface_XXXXXX";
        dir = mkdtemp(t);
        mkdir((dir + "/etc").c_str(), 0755);
        mkdir((dir + "/etc/krtinfo").c_str(), 0755);
        setenv("KRTINFO_ROOT", dir.c_str(), 1);
    }
    // The path is relative to the root and starts with "/". Opening the stream truncates an
    // earlier file, and the temporary is closed at the end of the statement, so the text is on
    // disk before the next library call reads it.
    void write(const char *rel, const std::string &text)
    {
        std::ofstream(dir + rel) << text;
    }
    // Unsetting the variable keeps later tests in this process from looking under a deleted
    // directory. Files go before directories, and inner directories before outer ones, because
    // rmdir() removes only empty ones.
    ~Root()
    {
        unsetenv("KRTINFO_ROOT");
        // A test that writes any other file must add it here, or the directories stay behind.
        // Unlinking one that was not written fails without harm.
        std::string cmd_free_cleanup[] = {dir + "/etc/krtinfo/ifmap", dir + "/etc/krtinfo/board"};
        for (auto &f : cmd_free_cleanup)
            unlink(f.c_str());
        rmdir((dir + "/etc/krtinfo").c_str());
        rmdir((dir + "/etc").c_str());
        rmdir(dir.c_str());
    }
};

} // namespace

TEST(Iface, EmptyValueAndLayout)
{
    // Nine bytes means no padding, so the nine values bytes() prints cover the entire descriptor.
    static_assert(sizeof(KRTconfig_iface_desc_t) == 9);
    KRTconfig_iface_desc_t d;
    KRTconfig_iface_desc_init(&d);
    // Type ff marks "no interface", and both tags read ff0f, which is 0x0fff low byte first and
    // stands for "no tag". Zero would not do as the empty type, since 0 is gigabitethernet.
    EXPECT_EQ(bytes(d), "ff0000ff0fff0f0000");
    EXPECT_FALSE(KRTconfig_iface_desc_is_valid(&d));
    d = parse("gigabitethernet 1/0/3.100");
    EXPECT_EQ(bytes(d), "0001006400ff0f0300"); // type 0, unit 1, slot 0, vlan 100, port 3
    d = parse("port-channel 2");
    // A port-channel has no unit or slot, so those bytes stay 0 and its number 2 sits in the port
    // field.
    EXPECT_EQ(bytes(d), "090000ff0fff0f0200");
}

// Every type word in all three forms: parse(stringize(d)) == d.
TEST(Iface, RoundTripAllForms)
{
    // The Linux form replaces "/" with "_", and a few types gain a separator of their own:
    // loopback 1 is "lo1" in short form but "lo_1" in Linux form, and vrrp 5 becomes "vrrp.5".
    struct Case {
        const char *config, *shortf, *linuxf;
    } cases[] = {
        {"gigabitethernet 1/0/1", "gi1/0/1", "gi1_0_1"},
        {"gigabitethernet 1/0/1.100", "gi1/0/1.100", "gi1_0_1.100"},
        {"gigabitethernet 2/1/12.10.20", "gi2/1/12.10.20", "gi2_1_12.10.20"},
        {"tengigabitethernet 1/0/2", "te1/0/2", "te1_0_2"},
        {"twentyfivegigabitethernet 1/0/3", "twe1/0/3", "twe1_0_3"},
        {"fortygigabitethernet 1/0/4", "fo1/0/4", "fo1_0_4"},
        {"fiftygigabitethernet 1/0/5", "fi1/0/5", "fi1_0_5"},
        {"hundredgigabitethernet 1/0/6", "hu1/0/6", "hu1_0_6"},
        {"oob 1", "oob1", "oob1"},
        {"host-port 1", "hp1", "hp1"},
        {"port-channel 1", "po1", "po1"},
        {"port-channel 3.200", "po3.200", "po3.200"},
        {"vlan 10", "vlan10", "vlan10"},
        {"loopback 1", "lo1", "lo_1"},
        {"softgre 2", "sgre2", "sgre2"},
        {"softgre 2.7", "sgre2.7", "sgre2.7"},
        {"gre 5", "gre5", "gre5"},
        {"l2tpv3 4", "lt4", "lt_4"},
        {"ip4ip4 1", "ipip1", "ipip1"},
        {"openvpn 2", "ovpn2", "ovpn2"},
        {"wireguard 3", "wg3", "wg_3"},
        {"l2tp 7", "l2tp7", "l2tp7"},
        {"pptp 8", "pptp8", "pptp8"},
        {"cellular 1", "cel1", "cel1"},
        {"bridge 1", "br1", "br1"},
        {"pseudowire 49", "pw49", "pw49"},
        {"dynamic-pseudowire 3", "dypw3", "dypw3"},
        {"vrrp 5", "vrrp5", "vrrp.5"},
    };
    // Collects the type codes met in the table, for the check of fixed numbers after the loop.
    std::set<int> types;
    for (const auto &c : cases) {
        KRTconfig_iface_desc_t d = KRTCONFIG_IFACE_DESC_EMPTY;
        ASSERT_EQ(KRTconfig_iface_parse_desc(c.config, &d), 0) << c.config;
        types.insert(d.b[0]);
        EXPECT_EQ(name(d, 0), c.config);
        EXPECT_EQ(name(d, 1), c.shortf);
        EXPECT_EQ(name(d, 2), c.linuxf);
        // The parser is not told which form it gets, so the three spellings must lead to the same
        // nine bytes without one being taken for another type.
        for (const char *n : {c.config, c.shortf, c.linuxf}) {
            KRTconfig_iface_desc_t e = KRTCONFIG_IFACE_DESC_EMPTY;
            ASSERT_EQ(KRTconfig_ifname_parse_desc_try(n, &e), 0) << n;
            EXPECT_EQ(bytes(e), bytes(d)) << n;
        }
        // Sixteen bytes is the Linux limit for an interface name, 15 characters and the
        // terminating zero.
        char ifname[16];
        ASSERT_EQ(KRTconfig_iface_desc_to_ifname(&d, ifname, sizeof ifname), 0);
        EXPECT_STREQ(ifname, c.linuxf);
        // Parsing and validity differ for VRRP: "vrrp.5" yields a descriptor, yet it does not
        // count as a valid interface name.
        EXPECT_EQ(KRTconfig_ifname_is_valid(c.linuxf), d.b[0] != KRTCONFIG_IFACE_VRRP) << c.linuxf;
        EXPECT_STREQ(interfaces_linux_to_krt_name_static(c.linuxf, 0), c.config);
        // The type word alone gives the same code.
        unsigned char t = 0xff;
        // The return value must be above 0 on a match. Starting t at 0xff, the empty type, shows
        // that the call really stored a code.
        EXPECT_GT(KRTconfig_iface_desc_str_parse_type(c.shortf, &t), 0u);
        EXPECT_EQ(t, d.b[0]) << c.shortf;
        // The expected word is the configuration text up to its first space, so "port-channel
        // 3.200" gives "port-channel".
        EXPECT_STREQ(KRTconfig_iface_stringize_type(d.b[0]), std::string(c.config).substr(0, std::string(c.config).find(' ')).c_str());
    }
    // Pins the numeric codes themselves. Renumbering a type would still pass the round trips
    // above, but it would change the stored bytes, and this check catches that.
    for (int fixed : {0, 1, 2, 3, 4, 5, 6, 7, 9, 19, 20, 41, 49, 51, 52})
        EXPECT_TRUE(types.count(fixed)) << fixed;
}

// The Linux names pass the families' substring tests and are real names.
TEST(Iface, LinuxNamesAreKernelNames)
{
    struct Case {
        const char *config, *needle;
    } cases[] = {{"gigabitethernet 1/0/1", "gi"}, {"tengigabitethernet 1/0/1", "te"},
                 {"twentyfivegigabitethernet 1/0/1", "twe"}, {"fortygigabitethernet 1/0/1", "fo"},
                 {"fiftygigabitethernet 1/0/1", "fi"}, {"hundredgigabitethernet 1/0/1", "hu"},
                 {"oob 1", "oob"}, {"port-channel 1", "po"}, {"bridge 1", "br"}, {"loopback 1", "lo_"},
                 {"l2tpv3 1", "lt_"}, {"gre 1", "gre"}, {"softgre 1", "gre"}, {"pseudowire 1", "pw"},
                 {"dynamic-pseudowire 1", "dypw"}, {"vrrp 5", "vrrp."}, {"l2tp 1", "l2tp"},
                 {"pptp 1", "pptp"}, {"openvpn 1", "ovpn"}, {"wireguard 1", "wg_"}};
    for (const auto &c : cases) {
        KRTconfig_iface_desc_t d = KRTCONFIG_IFACE_DESC_EMPTY;
        ASSERT_EQ(KRTconfig_iface_parse_desc(c.config, &d), 0);
        std::string n = name(d, 2);
        // The needle may sit anywhere in the name, which is why softgre passes with "gre": its
        // Linux name is "sgre1".
        EXPECT_NE(n.find(c.needle), std::string::npos) << n;
        EXPECT_LE(n.size(), 15u);
        // Linux refuses "/", ":" and white space in a device name, so none of them may leak in
        // from the configuration form.
        EXPECT_EQ(n.find_first_of("/: "), std::string::npos);
    }
    // VRRP names need both the dot and a number after it; the short form "vrrp5" is not taken for
    // the Linux one.
    EXPECT_TRUE(KRTconfig_ifname_is_vrrp("vrrp.5"));
    EXPECT_FALSE(KRTconfig_ifname_is_vrrp("vrrp.x"));
    EXPECT_FALSE(KRTconfig_ifname_is_vrrp("vrrp5"));
    // A name that would pass 15 characters has no Linux form.
    KRTconfig_iface_desc_t d = parse("hundredgigabitethernet 1/0/12.4094.4094");
    char buf[16];
    EXPECT_EQ(KRTconfig_iface_desc_to_ifname(&d, buf, sizeof buf), -1);
    // The static variant reports failure as an empty string, not a null pointer, so callers have
    // to test for "".
    EXPECT_STREQ(KRTconfig_stringize_ifname_static(&d), "");
}

TEST(Iface, BadNames)
{
    // Several entries sit on a field's limit: unit 256 does not fit in one byte, and tag 4095 is
    // 0x0fff, the "no tag" mark. Ranges such as "1/0/1-4" are refused here because one name means
    // one interface; the iterator is what accepts them.
    const char *bad[] = {
        "", "gigabitethernet", "gigabitethernet 1/0", "gigabitethernet 1/0/1/2", "gigabitethernet 0/0/1",
        "gigabitethernet 1/0/1x", "gigabitethernet 1/0/1.", "gigabitethernet 1/0/1.0",
        "gigabitethernet 1/0/1.4095", "gigabitethernet 1/0/1.1.2.3", "gigabitethernet 1/0/-1",
        "gigabitethernet 256/0/1", "gi 1/0/1 junk", "gix1/0/1", "foo 1", "port-channel",
        "port-channel 0", "port-channel 1/0/1", "port-channel 99999", "vlan 0", "vlan 4095", "vlan 1.2",
        "bridge 1.5", "loopback 1.1", "gre 1.2.3", "gi1_0_1x", "lo1_", "vrrp.", "eth0",
        "gigabitethernet 1/0/1-4", "gi00000001/0/1", "averyveryverylongname1",
    };
    for (const char *n : bad) {
        // A fresh empty value for each name, so that the bytes check below detects a parser that
        // writes some fields before it finds the error.
        KRTconfig_iface_desc_t d = KRTCONFIG_IFACE_DESC_EMPTY;
        EXPECT_EQ(KRTconfig_ifname_parse_desc_try(n, &d), -1) << n;
        EXPECT_EQ(bytes(d), "ff0000ff0fff0f0000") << n; // left unchanged
        EXPECT_FALSE(KRTconfig_ifname_is_valid(n)) << n;
    }
    EXPECT_EQ(KRTconfig_iface_parse_desc(nullptr, nullptr), -1);
    char small[5];
    KRTconfig_iface_desc_t d = parse("gi1/0/1");
    // Five bytes cannot hold "gigabitethernet 1/0/1". The buffer must come back empty instead of
    // holding a cut-off name that could be mistaken for a real one.
    EXPECT_EQ(KRTconfig_iface_stringize_desc(&d, 0, small, sizeof small), -1);
    EXPECT_STREQ(small, "");
    // 7 is not one of the three forms, so it fails whatever the buffer size.
    EXPECT_EQ(KRTconfig_iface_stringize_desc(&d, 7, small, sizeof small), -1);
    // A name the library cannot translate is handed back as it came, and null becomes "", so the
    // result can be printed without a check.
    EXPECT_STREQ(interfaces_linux_to_krt_name_static("eth9", 0), "eth9");
    EXPECT_STREQ(interfaces_linux_to_krt_name_static(nullptr, 0), "");
}

TEST(Iface, OrderSwapAndKinds)
{
    // The port outranks the tags although it is stored after them, so gi1/0/1.5.7 comes before
    // gi1/0/2. An interface without a tag sorts before its sub-interfaces even though its tag
    // field holds 0x0fff, which is above 5; comparing raw fields would reverse them.
    std::vector<const char *> sorted = {"gi1/0/1", "gi1/0/1.5", "gi1/0/1.5.7", "gi1/0/2", "gi2/0/1",
                                        "te1/0/1", "po1", "po2", "vlan 3", "bridge 1"};
    // Writing i + 1 < size() avoids size() - 1, which would wrap around for an empty list.
    for (size_t i = 0; i + 1 < sorted.size(); ++i) {
        KRTconfig_iface_desc_t a = parse(sorted[i]), b = parse(sorted[i + 1]);
        EXPECT_LT(KRTconfig_iface_desc_cmp(&a, &b), 0) << sorted[i];
        EXPECT_GT(KRTconfig_compare_desc(&b, &a), 0) << sorted[i];
        EXPECT_EQ(KRTconfig_iface_desc_cmp(&a, &a), 0);
    }
    KRTconfig_iface_desc_t d = parse("gi1/0/3.100.200"), s = d;
    // Swaps the two bytes of each 16-bit field and leaves type, unit and slot alone. Tag 100 goes
    // from 6400 to 0064, tag 200 from c800 to 00c8 and port 3 from 0300 to 0003.
    KRTconfig_iface_desc_t_bswap(&s);
    EXPECT_EQ(bytes(s), "000100006400c80003");
    // A second swap restores the value, so the same call serves both directions.
    KRTconfig_iface_desc_t_bswap(&s);
    EXPECT_EQ(bytes(s), bytes(d));

    KRTconfig_iface_desc_t gi = parse("gi1/0/1"), sub = parse("gi1/0/1.5"), qinq = parse("po1.5.6"),
                           po = parse("po3"), vl = parse("vlan 7"), gre = parse("gre 2"),
                           gsub = parse("gre 2.4"), sgsub = parse("sgre1.4"), br = parse("br2"),
                           pw = parse("pw1"), dypw = parse("dypw1"), ovpn = parse("ovpn3"),
                           cel = parse("cel1"), oob = parse("oob1");
    // A plain port is neither a sub-interface nor the oob port; the wider is_port_eth test is the
    // one that accepts oob.
    EXPECT_TRUE(KRTconfig_iface_desc_is_port(&gi));
    EXPECT_FALSE(KRTconfig_iface_desc_is_port(&sub));
    EXPECT_FALSE(KRTconfig_iface_desc_is_port(&oob));
    EXPECT_TRUE(KRTconfig_iface_desc_is_port_eth(&oob));
    EXPECT_TRUE(KRTconfig_iface_desc_is_interfaces_sub(&sub));
    EXPECT_TRUE(KRTconfig_iface_desc_is_qinq(&qinq));
    // One tag and two tags are separate kinds, so code that handles both has to ask both
    // questions.
    EXPECT_FALSE(KRTconfig_iface_desc_is_interfaces_sub(&qinq));
    EXPECT_TRUE(KRTconfig_iface_desc_is_trunk(&po));
    EXPECT_TRUE(KRTconfig_iface_desc_is_port_channel(&po));
    EXPECT_TRUE(KRTconfig_iface_desc_is_vlan(&vl));
    EXPECT_TRUE(KRTconfig_iface_desc_is_gre(&gre));
    EXPECT_TRUE(KRTconfig_iface_desc_is_tunnel(&gre));
    // The gre test covers the base tunnel alone; gre 2.4 answers to is_gre_sub instead.
    EXPECT_FALSE(KRTconfig_iface_desc_is_gre(&gsub));
    EXPECT_TRUE(KRTconfig_iface_desc_is_gre_sub(&gsub));
    EXPECT_TRUE(KRTconfig_iface_desc_is_softgre_sub(&sgsub));
    EXPECT_TRUE(KRTconfig_iface_desc_is_bridge(&br));
    EXPECT_TRUE(KRTconfig_iface_desc_is_pw(&pw));
    EXPECT_TRUE(KRTconfig_iface_desc_is_dypw(&dypw));
    EXPECT_TRUE(KRTconfig_iface_desc_is_openvpn(&ovpn));
    EXPECT_TRUE(KRTconfig_iface_desc_is_modem(&cel));
    EXPECT_FALSE(KRTconfig_iface_desc_is_tunnel(&cel));
    // A null descriptor is simply not a port, so this test needs no null check before it.
    EXPECT_FALSE(KRTconfig_iface_desc_is_port(nullptr));

    // These lookups give zero-based indexes: vlan 7 becomes 6 and port-channel 3 becomes 2. The
    // bridge lookup further down is the exception.
    EXPECT_EQ(KRTconfig_iface_desc_to_vlan(&vl), 6);
    EXPECT_EQ(KRTconfig_iface_desc_to_trunk(&po), 2);
    EXPECT_EQ(KRTconfig_iface_desc_to_per_unit_trunk_idx(&po), 2);
    KRTconfig_iface_desc_t po13 = parse("po13");
    EXPECT_EQ(KRTconfig_iface_desc_to_trunk(&po13), -1); // above the board's 12
    EXPECT_EQ(KRTconfig_iface_desc_to_gre(&gre), 1);
    EXPECT_EQ(KRTconfig_iface_desc_to_bridge(&br), 2); // the bridge's own number, not an index
    KRTconfig_iface_desc_t br499 = parse("bridge 499");
    EXPECT_EQ(KRTconfig_iface_desc_to_bridge(&br499), 499);
    EXPECT_EQ(KRTconfig_iface_desc_to_bridge(&gre), -1);
    EXPECT_EQ(KRTconfig_iface_desc_to_openvpn(&ovpn), 2);
    // A sub-interface has no index of its own, and a descriptor of another kind gives -1, so the
    // result must be checked before it is used to index an array.
    EXPECT_EQ(KRTconfig_iface_desc_to_gre(&gsub), -1);
    EXPECT_EQ(KRTconfig_iface_desc_to_vlan(&gi), -1);
    KRTconfig_iface_desc_t v;
    // Takes the VLAN number 7, not the index 6 that to_vlan gives for the same interface. The two
    // calls are not inverses, and feeding one into the other is off by one.
    ASSERT_EQ(KRTconfig_iface_vlan_to_desc(7, &v), 0);
    EXPECT_EQ(bytes(v), bytes(vl));
    EXPECT_EQ(KRTconfig_iface_vlan_to_desc(4095, &v), -1);
}

TEST(Iface, Iterator)
{
    // An item without a type word borrows from the one before it: in "gi1/0/1,3-4,po1,2" the "3-4"
    // means gi1/0/3 and gi1/0/4, and the last "2" means po2. A lone "3" has nothing to borrow and
    // fails. A stray comma fails before the first item, while a bad later item fails only when it
    // is reached.
    struct Case {
        const char *text;
        std::vector<const char *> want; // short forms; "!" marks a failure at that point
    } cases[] = {
        {"", {}},
        {"gi1/0/1", {"gi1/0/1"}},
        {"gigabitethernet 1/0/1-4", {"gi1/0/1", "gi1/0/2", "gi1/0/3", "gi1/0/4"}},
        {"gi1/0/1, po2 ,vlan 10-12", {"gi1/0/1", "po2", "vlan10", "vlan11", "vlan12"}},
        {"gi1/0/1,3-4,po1,2", {"gi1/0/1", "gi1/0/3", "gi1/0/4", "po1", "po2"}},
        {"gi1/0/1.10-11", {"gi1/0/1.10", "gi1/0/1.11"}},
        {"gi1/0/5-5", {"gi1/0/5"}},
        {"gi1_0_7", {"gi1/0/7"}},
        {"gi1/0/4-2", {"!"}},
        {"gi1/0/1,bogus 1", {"gi1/0/1", "!"}},
        {"gi1/0/1,", {"!"}}, // a trailing "," spoils the text
        {",gi1/0/1", {"!"}},
        {"3", {"!"}},
        {"gigabitethernet all",
         {"gi1/0/1", "gi1/0/2", "gi1/0/3", "gi1/0/4", "gi1/0/5", "gi1/0/6", "gi1/0/7", "gi1/0/8", "gi1/0/9",
          "gi1/0/10", "gi1/0/11", "gi1/0/12"}},
        {"tengigabitethernet all,po1", {"te1/0/1", "po1"}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> got;
        KRTconfig_iface_it_t it = KRTconfig_iface_it_begin(c.text);
        // The guard ends the loop if the iterator never reports its end. The longest list here has
        // 12 entries, so 100 is never reached in a good run.
        for (int guard = 0; !KRTconfig_iface_it_is_end(&it) && guard < 100; ++guard) {
            // A failure can show up as a null item here or as a nonzero result from next. Both are
            // noted as one "!" and stop the walk.
            const KRTconfig_iface_desc_t *d = KRTconfig_iface_it_get(&it);
            if (!d) {
                got.push_back("!");
                break;
            }
            got.push_back(name(*d, 1));
            if (KRTconfig_iface_it_next(&it) != 0) {
                got.push_back("!");
                break;
            }
        }
        // Converted to strings so that the comparison is by text and not by pointer.
        std::vector<std::string> want(c.want.begin(), c.want.end());
        EXPECT_EQ(got, want) << c.text;
    }
}

TEST(Iface, IsFilteredObject)
{
    KRTconfig_iface_desc_t gi3 = parse("gi1/0/3"), po2 = parse("po2"), sub = parse("gi1/0/3.7");
    // A result of 0 means the interface passes the filter and 1 means it is left out. A port does
    // not cover its sub-interfaces, so "gi1/0/3" leaves out gi1/0/3.7, but "gigabitethernet all"
    // takes it in. Null or empty text lets everything through, whereas a null descriptor is left
    // out even by "all".
    struct Case {
        const KRTconfig_iface_desc_t *d;
        const char *text;
        int want;
    } cases[] = {
        {&gi3, nullptr, 0},
        {&gi3, "", 0},
        {&gi3, " all ", 0},
        {&gi3, "gi1/0/3", 0},
        {&gi3, "gigabitethernet 1/0/1-4", 0},
        {&gi3, "gigabitethernet 1/0/4-8", 1},
        {&gi3, "po1,gi1/0/2,3", 0},
        {&gi3, "gigabitethernet all", 0},
        {&po2, "gigabitethernet all", 1},
        {&po2, "port-channel all", 0},
        {&sub, "gi1/0/3", 1},
        {&sub, "gi1/0/3.5-9", 0},
        {&sub, "gigabitethernet all", 0},
        {&gi3, "gi1/0/3-1", 1}, // backwards: names nothing
        {&gi3, "junk", 1},
        {&gi3, "gi1/0/3,junk", 1}, // a bad item spoils the text even after a match
        {&gi3, "gi1/0/3,", 1},
        {nullptr, "all", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(KRTconfig_iface_is_filtered_object(c.d, c.text), c.want) << (c.text ? c.text : "(null)");
}

TEST(Iface, RangeStringize)
{
    // Reused for every part of this test. Entries past count are stale, so count has to be reset
    // before each refill.
    static KRTconfig_iface_desc_list_t list;
    list.count = 0;
    for (const char *n : {"gi1/0/1", "gi1/0/2", "gi1/0/3", "gi1/0/5", "gi1/0/5.10", "gi1/0/5.11", "po1",
                          "po2", "vlan 10"})
        list.desc[list.count++] = parse(n);
    char buf[4096];
    // The first number picks the form and the second turns on joining of runs. Ports 1, 2 and 3
    // become "1-3"; port 5 breaks the run, and its tags 10 and 11 form a run of their own.
    ASSERT_EQ(KRTconfig_iface_desc_range_stringize(&list, 1, 1, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "gi1/0/1-3,gi1/0/5,gi1/0/5.10-11,po1-2,vlan10");
    ASSERT_EQ(KRTconfig_iface_desc_range_stringize(&list, 0, 0, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "gigabitethernet 1/0/1,gigabitethernet 1/0/2,gigabitethernet 1/0/3,gigabitethernet "
                      "1/0/5,gigabitethernet 1/0/5.10,gigabitethernet 1/0/5.11,port-channel 1,port-channel "
                      "2,vlan 10");
    // What it writes, the iterator reads back.
    for (int form : {0, 1}) {
        ASSERT_EQ(KRTconfig_iface_desc_range_stringize(&list, form, 1, buf, sizeof buf), 0);
        uint32_t i = 0;
        for (KRTconfig_iface_it_t it = KRTconfig_iface_it_begin(buf); !KRTconfig_iface_it_is_end(&it);
             KRTconfig_iface_it_next(&it), ++i) {
            // These two checks are fatal because the next line dereferences the item and indexes
            // the list with i.
            ASSERT_NE(KRTconfig_iface_it_get(&it), nullptr);
            ASSERT_LT(i, list.count);
            EXPECT_EQ(KRTconfig_iface_desc_cmp(KRTconfig_iface_it_get(&it), &list.desc[i]), 0) << buf;
        }
        // Catches an iterator that stops early, which the checks inside the loop would miss.
        EXPECT_EQ(i, list.count);
    }
    EXPECT_EQ(KRTconfig_iface_desc_range_stringize(&list, 1, 1, buf, 10), -1); // does not fit
    EXPECT_STREQ(buf, "");
    // The tag after 4094 reads 0x0fff, "no tag": the base interface (or the
    // one-tag sub-interface) after x.4094 starts no run.
    struct Run {
        std::vector<const char *> names;
        const char *want;
    } runs[] = {
        {{"gi1/0/5.4093", "gi1/0/5.4094", "gi1/0/5"}, "gi1/0/5.4093-4094,gi1/0/5"},
        {{"po1.4094", "po1"}, "po1.4094,po1"},
        {{"gi1/0/5.7.4094", "gi1/0/5.7"}, "gi1/0/5.7.4094,gi1/0/5.7"},
        {{"vlan 4093", "vlan 4094"}, "vlan4093-4094"},
    };
    for (const Run &r : runs) {
        list.count = 0;
        for (const char *n : r.names)
            list.desc[list.count++] = parse(n);
        ASSERT_EQ(KRTconfig_iface_desc_range_stringize(&list, 1, 1, buf, sizeof buf), 0) << r.want;
        EXPECT_STREQ(buf, r.want);
    }
    // The count alone is beyond the limit; no entry past the array is written. The call has to
    // refuse it before reading entries.
    list.count = KRTCONFIG_IFACE_DESC_LIST_MAX + 1;
    EXPECT_EQ(KRTconfig_iface_desc_range_stringize(&list, 1, 1, buf, sizeof buf), -1);
    list.count = 0;
    // An empty list is a success with empty text, so "" by itself does not signal an error; the
    // return code does.
    EXPECT_EQ(KRTconfig_iface_desc_range_stringize(&list, 1, 1, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
}

TEST(Iface, BoardDefaultAndProfile)
{
    // Parsing checks the form of a name, not whether the board has it: gi2/0/1 and gi1/0/13 parse
    // although the default board lacks both.
    KRTconfig_iface_desc_t gi1 = parse("gi1/0/1"), gi9 = parse("gi1/0/9"), te1 = parse("te1/0/1"),
                           gi2u = parse("gi2/0/1"), gi13 = parse("gi1/0/13");
    EXPECT_EQ(KRTconfig_iface_desc_to_per_unit_port(&gi1), 0);
    // The default board numbers twelve gigabit ports 0 to 11, so the first ten-gigabit port comes
    // next, at 12.
    EXPECT_EQ(KRTconfig_iface_desc_to_per_unit_port(&te1), 12);
    EXPECT_EQ(KRTconfig_iface_desc_to_per_unit_port(&gi13), -1);
    EXPECT_EQ(KRTconfig_iface_desc_to_per_unit_port(&gi2u), -1); // one unit by default
    EXPECT_FALSE(KRTconfig_iface_desc_is_port_fiber(&gi1));
    EXPECT_TRUE(KRTconfig_iface_desc_is_port_fiber(&gi9));
    EXPECT_FALSE(KRTconfig_iface_desc_is_port_qsfp(&te1));
    EXPECT_EQ(KRTconfig_iface_desc_to_port(&te1), 12);
    KRTconfig_iface_desc_t d;
    ASSERT_EQ(KRTconfig_iface_port_to_desc(8, &d), 0);
    EXPECT_EQ(name(d, 1), "gi1/0/9");
    EXPECT_EQ(KRTconfig_iface_port_to_desc(13, &d), -1);

    // From here on the profile replaces the default board, so the checks of the default have to
    // stay above this line.
    Root root;
    // A port line gives slot/port, the index within a unit, and the medium. Units are not listed,
    // since the same ports repeat in each one.
    root.write("/etc/krtinfo/board", "# a two-unit box\n"
                                     "units 2\n"
                                     "trunks 4\n"
                                     "port gigabitethernet 0/1 0 copper\n"
                                     "port gigabitethernet 0/2 1 copper\n"
                                     "port hundredgigabitethernet 0/1 2 qsfp 0\n"
                                     "port gigabitethernet 0/2 3 copper\n" // the same port twice: ignored
                                     "port nonsense\n"
                                     "bridge 1\nbridge 2\n");
    KRTconfig_board_t b;
    ASSERT_EQ(KRTconfig_board_get(&b), 0);
    EXPECT_EQ(b.units, 2);
    // Four well-formed port lines and one broken one leave three ports: the repeated and the
    // unreadable line are skipped without failing the load.
    EXPECT_EQ(b.nports, 3);
    EXPECT_EQ(b.ports_per_unit, 3);
    EXPECT_EQ(b.nbridges, 2);
    KRTconfig_iface_desc_t hu = parse("hu2/0/1"), po4 = parse("po4"), po5 = parse("po5");
    EXPECT_TRUE(KRTconfig_iface_desc_is_port_qsfp(&hu));
    EXPECT_EQ(KRTconfig_iface_desc_to_per_unit_port(&hu), 2);
    // The box-wide index is (unit - 1) * ports per unit + index in the unit, here (2 - 1) * 3 + 2
    // = 5.
    EXPECT_EQ(KRTconfig_iface_desc_to_port(&hu), 5);
    ASSERT_EQ(KRTconfig_iface_port_to_desc(5, &d), 0);
    EXPECT_EQ(name(d, 1), "hu2/0/1");
    // This descriptor was made under the default board. Lookups consult the current profile, so it
    // no longer has an index.
    EXPECT_EQ(KRTconfig_iface_desc_to_per_unit_port(&gi9), -1);
    EXPECT_EQ(KRTconfig_iface_desc_to_trunk(&po4), 3);
    EXPECT_EQ(KRTconfig_iface_desc_to_trunk(&po5), -1);
    std::vector<std::string> all;
    // The null check also ends the loop on a failed item, which would otherwise be dereferenced in
    // the body.
    for (KRTconfig_iface_it_t it = KRTconfig_iface_it_begin("gigabitethernet all");
         !KRTconfig_iface_it_is_end(&it) && KRTconfig_iface_it_get(&it); KRTconfig_iface_it_next(&it))
        all.push_back(name(*KRTconfig_iface_it_get(&it), 1));
    EXPECT_EQ(all, (std::vector<std::string>{"gi1/0/1", "gi1/0/2", "gi2/0/1", "gi2/0/2"}));
}

// A stock machine's names through the map file, in both directions.
TEST(Iface, MapFile)
{
    Root root;
    // The second name may contain spaces, and blanks around it are dropped. A "-" hides a device,
    // even one like gi1_0_9 that would parse without the map. The last two lines are unusable: one
    // has "/" in the device name, the other an unknown target.
    root.write("/etc/krtinfo/ifmap", "# linux-name configuration-name\n"
                                     "eth0 gigabitethernet 1/0/1\n"
                                     "enp0s3   gi1/0/2   \n"
                                     "br0 bridge 1\n"
                                     "enp0s31f6 port-channel 2\n"
                                     "docker0 -\n"
                                     "gi1_0_9 -\n"
                                     "bad/name gi1/0/3\n"
                                     "eth1 no such thing\n");
    EXPECT_EQ(name(parse("eth0"), 0), "gigabitethernet 1/0/1");
    EXPECT_EQ(name(parse("enp0s3"), 1), "gi1/0/2");
    EXPECT_EQ(name(parse("br0"), 0), "bridge 1");
    EXPECT_TRUE(KRTconfig_ifname_is_valid("eth0"));
    KRTconfig_iface_desc_t d = KRTCONFIG_IFACE_DESC_EMPTY;
    for (const char *n : {"docker0", "gi1_0_9", "eth1", "bad/name"}) {
        EXPECT_EQ(KRTconfig_ifname_parse_desc_try(n, &d), -1) << n;
        EXPECT_FALSE(KRTconfig_ifname_is_valid(n)) << n;
    }
    char ifname[16];
    KRTconfig_iface_desc_t gi1 = parse("gigabitethernet 1/0/1"), br1 = parse("bridge 1"), gi4 = parse("gi1/0/4");
    ASSERT_EQ(KRTconfig_iface_desc_to_ifname(&gi1, ifname, sizeof ifname), 0);
    EXPECT_STREQ(ifname, "eth0");
    ASSERT_EQ(KRTconfig_iface_desc_to_ifname(&br1, ifname, sizeof ifname), 0);
    EXPECT_STREQ(ifname, "br0");
    ASSERT_EQ(KRTconfig_iface_desc_to_ifname(&gi4, ifname, sizeof ifname), 0);
    // An interface without a map entry still gets its built-in Linux name.
    EXPECT_STREQ(ifname, "gi1_0_4");
    // A mapped name that does not fit fails; it never falls back to the
    // Linux form ("po2" would fit), which names another device.
    KRTconfig_iface_desc_t po2 = parse("po2");
    // "enp0s31f6" needs 10 bytes with its terminator, so 8 are too few.
    EXPECT_EQ(KRTconfig_iface_desc_to_ifname(&po2, ifname, 8), -1);
    EXPECT_STREQ(ifname, "");
    ASSERT_EQ(KRTconfig_iface_desc_to_ifname(&po2, ifname, sizeof ifname), 0);
    EXPECT_STREQ(ifname, "enp0s31f6");
    EXPECT_STREQ(interfaces_linux_to_krt_name_static("enp0s3", 0), "gigabitethernet 1/0/2");
    // A hidden device is shown under its own name, like any other untranslatable one.
    EXPECT_STREQ(interfaces_linux_to_krt_name_static("docker0", 0), "docker0");
    // A change to the file is seen without a restart.
    root.write("/etc/krtinfo/ifmap", "eth0 port-channel 1\n");
    // The rewrite dropped the old entry for eth0, so a result cached from the first file would
    // still say gi1/0/1.
    EXPECT_EQ(name(parse("eth0"), 1), "po1");
}

// A bit count spoilt in transit (here 0xffff) must not take a test or set
// past the 514-byte value: the count is bounded by KRTCONFIG_BF_MAX_BITS.
TEST(BitSet, SpoiltCountStaysInsideTheValue)
{
    auto *bf = static_cast<uint8_t *>(malloc(KRTCONFIG_BF_VLANS_SIZE)); // exact size: ASan sees overruns
    // Fills the bit count as well as the bits, which makes the count 0xffff and every stored bit
    // 1.
    memset(bf, 0xff, KRTCONFIG_BF_VLANS_SIZE);
    // 65534 lies below the spoilt count of 65535, so a check against the count alone would let it
    // through.
    for (uint16_t bit : {4095, 4096, 40000, 65534}) {
        EXPECT_EQ(KRTconfig_bf_base_test(bf, bit), bit < KRTCONFIG_BF_MAX_BITS ? 1 : 0) << bit;
        EXPECT_EQ(KRTconfig_bf_base_set(bf, bit), bit < KRTCONFIG_BF_MAX_BITS ? 0 : -1) << bit;
    }
    free(bf);
}
