#include "KRTinfo_common.h"
#include "lh.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <linux/ethtool.h>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {
struct TmpDir {
    std::string path;
    TmpDir()
    {
        char t[] = "/tmp/krt_util_XXXXXX";
        path = mkdtemp(t);
    }
    ~TmpDir()
    {
        lh_dir_lookup_opts_t o{};
        o.flags = LH_DIR_RECURSIVE | LH_DIR_RM_FILES | LH_DIR_RM_DIRS;
        lh_dir_lookup(path.c_str(), &o, nullptr);
    }
    std::string file(const char *name, const std::string &text) const
    {
        std::string p = path + "/" + name;
        std::ofstream(p) << text;
        return p;
    }
};
std::string slurp(const std::string &p)
{
    char *t = lh_file_text_alloc(p.c_str(), nullptr);
    std::string s = t ? t : "<fail>";
    free(t);
    return s;
}
} // namespace

TEST(Util, Strtoi)
{
    errno = EINVAL;
    char *end = nullptr;
    EXPECT_EQ(strtoi("42x", &end, 10), 42);
    EXPECT_EQ(errno, 0); // cleared on entry
    EXPECT_STREQ(end, "x");
    EXPECT_EQ(strtoi("-17", nullptr, 10), -17);
    EXPECT_EQ(strtoi("99999999999", nullptr, 10), INT_MAX);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(strtoi("-99999999999", nullptr, 10), INT_MIN);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(strtoi("abc", nullptr, 10), 0);
    EXPECT_EQ(errno, EINVAL);
}

TEST(Util, Bswap)
{
    unsigned char b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    bswap_int(b, 1);
    EXPECT_EQ(b[0], 1);
    bswap_int(b + 1, 4); // unaligned on purpose
    EXPECT_EQ(b[1], 5);
    EXPECT_EQ(b[4], 2);
    float f = 1.5f, g = f;
    bswap_float(&g);
    bswap_float(&g);
    EXPECT_EQ(f, g);
    double d = 2.25;
    unsigned char raw[8];
    memcpy(raw, &d, 8);
    bswap_double(&d);
    unsigned char sw[8];
    memcpy(sw, &d, 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(sw[i], raw[7 - i]);
}

TEST(Util, Clocktimerset)
{
    struct timeval now = {100, 990000}, to = {0, 75000}, dl;
    clocktimerset(&dl, &now, &to);
    EXPECT_EQ(dl.tv_sec, 101);
    EXPECT_EQ(dl.tv_usec, 65000);
}

TEST(Util, Files)
{
    TmpDir t;
    std::string a = t.file("a", "first line\nsecond\n");
    EXPECT_TRUE(lh_file_is_exist(a.c_str()));
    EXPECT_FALSE(lh_file_is_exist((t.path + "/none").c_str()));
    char line[64];
    ASSERT_EQ(lh_file_read_line(a.c_str(), line, sizeof line), 0);
    EXPECT_STREQ(line, "first line");
    char small[5];
    EXPECT_EQ(lh_file_read_line(a.c_str(), small, sizeof small), -1); // never a cut key
    EXPECT_STREQ(small, "");
    // Buffer sizes around the line "first line" (10 characters): 11 is the
    // first that holds it, whatever follows it.
    std::string crlf = t.file("crlf", "first line\r\nsecond\n");
    for (size_t size = 1; size <= 13; ++size)
        for (const std::string *f : {&a, &crlf}) {
            std::vector<char> b(size);
            EXPECT_EQ(lh_file_read_line(f->c_str(), b.data(), size), size >= 11 ? 0 : -1) << size;
            EXPECT_STREQ(b.data(), size >= 11 ? "first line" : "") << size;
        }
    std::string nonl = t.file("b", "no newline");
    ASSERT_EQ(lh_file_read_line(nonl.c_str(), line, sizeof line), 0);
    EXPECT_STREQ(line, "no newline");
    EXPECT_EQ(slurp(a), "first line\nsecond\n");
    EXPECT_EQ(slurp("/proc/self/stat").empty(), false); // size 0 in stat, read anyway
    EXPECT_EQ(lh_file_text_alloc((t.path + "/none").c_str(), nullptr), nullptr);

    // Copies: content, replace over an existing file, append; never through a symlink.
    std::string c = t.path + "/c";
    ASSERT_EQ(fsa_file_cp(a.c_str(), c.c_str()), 0);
    EXPECT_EQ(slurp(c), "first line\nsecond\n");
    ASSERT_EQ(lh_fast_copy_file(nonl.c_str(), c.c_str(), 1, 1), 0);
    EXPECT_EQ(slurp(c), "first line\nsecond\nno newline");
    std::string victim = t.file("victim", "keep");
    std::string link = t.path + "/link";
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    EXPECT_EQ(fsa_file_cp(link.c_str(), c.c_str()), -1); // symlink source refused
    ASSERT_EQ(fsa_file_cp(a.c_str(), link.c_str()), 0);  // replaces the link, not its target
    EXPECT_EQ(slurp(victim), "keep");
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));

    EXPECT_EQ(lh_file_rm(c.c_str()), 0);
    EXPECT_EQ(lh_file_rm(c.c_str()), -1);
    EXPECT_EQ(fsa_file_remove(c.c_str()), 0); // absent is fine
}

TEST(Util, DirLookupRemovesTreeWithoutFollowingLinks)
{
    TmpDir keep;
    std::string kept = keep.file("precious", "x");
    TmpDir t;
    std::string sub = t.path + "/d";
    mkdir(sub.c_str(), 0755);
    std::ofstream(sub + "/f") << "1";
    symlink(keep.path.c_str(), (t.path + "/l").c_str());
    int seen = 0;
    lh_dir_lookup_opts_t o{};
    o.arg = &seen;
    auto count = [](const char *, int, void *arg) {
        ++*static_cast<int *>(arg);
        return 0;
    };
    ASSERT_EQ(lh_dir_lookup(t.path.c_str(), &o, count), 0);
    EXPECT_EQ(seen, 2); // d and l, not recursive
    seen = 0;
    o.flags = LH_DIR_RECURSIVE | LH_DIR_RM_FILES | LH_DIR_RM_DIRS;
    ASSERT_EQ(lh_dir_lookup(t.path.c_str(), &o, count), 0);
    EXPECT_EQ(seen, 3);
    EXPECT_FALSE(lh_file_is_exist(t.path.c_str()));
    EXPECT_TRUE(lh_file_is_exist(kept.c_str()));
    EXPECT_EQ(lh_dir_lookup((t.path + "/gone").c_str(), &o, nullptr), -1);
    mkdir(t.path.c_str(), 0700); // for the fixture's own clean-up
}

TEST(Util, NetnsNames)
{
    for (const char *d : {static_cast<const char *>(nullptr), "", "1"})
        EXPECT_TRUE(lh_netns_is_default(d));
    EXPECT_FALSE(lh_netns_is_default("vrf1"));
    EXPECT_TRUE(lh_netns_eq(nullptr, "1"));
    EXPECT_TRUE(lh_netns_eq("", nullptr));
    EXPECT_TRUE(lh_netns_eq("red", "red"));
    EXPECT_FALSE(lh_netns_eq("red", "1"));
    EXPECT_FALSE(lh_netns_eq("red", "blue"));
    for (const char *bad : {".", "..", "a/b", "../x", "/abs"}) {
        EXPECT_FALSE(lh_netns_name_is_valid(bad)) << bad;
        errno = 0;
        EXPECT_EQ(lh_netns_set(bad), -1) << bad;
        EXPECT_EQ(errno, EINVAL) << bad;
        EXPECT_EQ(lh_mntns_set(bad), -1) << bad;
    }
    EXPECT_GE(lh_sysinfo_get_nprocs(), 1);
}

TEST(Common, NeighborStatesAndEthtool)
{
    for (uint32_t s = 0; s <= 9; ++s) {
        uint8_t k = convert_nlapi_state_to_KRTinfo_neighbor_state(s);
        EXPECT_EQ(convert_KRTinfo_neighbor_state_to_nlapi_state(k), s);
        EXPECT_EQ(KRTinfo_neighbor_state_parse(KRTinfo_neighbor_state_stringize(k)), k);
    }
    EXPECT_EQ(convert_nlapi_state_to_KRTinfo_neighbor_state(77), 0);
    EXPECT_STREQ(KRTinfo_neighbor_state_stringize(200), "unknown");
    EXPECT_STREQ(KRTinfo_neighbor_state_stringize(KRTINFO_NEIGHBOR_STATE_PERMANENT), "permanent");
    EXPECT_EQ(KRTinfo_interfaces_ethtool_speed_parse(SPEED_1000), (uint32_t)KRTINFO_ETH_SPEED_1G);
    EXPECT_EQ(KRTinfo_interfaces_ethtool_speed_parse(SPEED_UNKNOWN), (uint32_t)KRTINFO_ETH_SPEED_UNKNOWN);
    EXPECT_EQ(KRTinfo_interfaces_ethtool_duplex_parse(DUPLEX_FULL), (uint32_t)KRTINFO_ETH_DUPLEX_FULL);
    EXPECT_EQ(KRTinfo_interfaces_ethtool_duplex_parse(DUPLEX_UNKNOWN), (uint32_t)KRTINFO_ETH_DUPLEX_UNKNOWN);
    EXPECT_EQ(KRTinfo_interfaces_ethtool_media_parse(PORT_FIBRE), (uint32_t)KRTINFO_ETH_MEDIA_FIBER);
    EXPECT_EQ(KRTinfo_interfaces_ethtool_media_parse(PORT_TP), (uint32_t)KRTINFO_ETH_MEDIA_COPPER);
    EXPECT_EQ(KRTinfo_interfaces_ethtool_mdi_parse(ETH_TP_MDI_X), (uint32_t)KRTINFO_ETH_MDI_MDIX);
}
