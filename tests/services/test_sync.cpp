// The HA sync state of services: the sync-manager stand-in's reader, and
// the objects filled from status files under a temporary root.
#include "KRTinfo_object.h"
#include "KRTinfo_packed.h"
#include "KRTinfo_sync_mgr.h"
#include "krt_test_descriptors.h"
#include "krt_test_log.h"
#include "krt_test_run.h"
#include "peer_server.h"
#include "services/KRTinfo_sync.h"

#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Follows module status from JSON text to the fields of the sync objects. The SyncMgrReader tests
// call the parser directly through this helper, which offers room for 8 modules and returns those
// that were filled. The Sync tests write the text to the status file under a temporary root and
// call the prepare functions, which find their module in it and copy its values into raw object
// buffers. Crypto and Failover hold such buffers and run the gc when they go out of scope; a
// neighbour list finds its module through the object that holds it.
std::vector<sync_mgr_module_t> parse(const std::string &text, int *rc = nullptr)
{
    std::vector<sync_mgr_module_t> out(8);
    size_t total = 0;
    const int n = KRTinfo_sync_mgr_parse(text.data(), text.size(), out.data(), out.size(), &total);
    if (rc)
        *rc = n;
    // A failure with -1 becomes an empty vector, so a caller that must tell it from a status
    // without modules has to look at rc.
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

TEST(SyncMgrReader, RefusesWhatIsNoStatus)
{
    // One wrong value refuses the whole text: in the last row a good module comes first and the
    // result is still -1. A name is required, and so is the ip of a neighbour, which must be IPv4,
    // hence "::1" fails. Numbers must be whole, not negative and within their field: 4294967296 is
    // 2 to the power of 32, one too many for 32 bits.
    const char *bad[] = {
        "",
        "{",
        "[]",
        R"({"modules":{}})",
        R"({"modules":[1]})",
        R"({"modules":[{"vrf":"1"}]})",
        R"({"modules":[{"name":7}]})",
        R"({"modules":[{"name":"a","role":"1"}]})",
        R"({"modules":[{"name":"a","state":-1}]})",
        R"({"modules":[{"name":"a","state":1.5}]})",
        R"({"modules":[{"name":"a","role":4294967296}]})",
        R"({"modules":[{"name":"a","last_sync":-5}]})",
        R"({"modules":[{"name":"a","reason":3}]})",
        R"({"modules":[{"name":"a","neighbors":{}}]})",
        R"({"modules":[{"name":"a","neighbors":[{"ip":"10.0.0.300"}]}]})",
        R"({"modules":[{"name":"a","neighbors":[{"ip":"::1"}]}]})",
        R"({"modules":[{"name":"a","neighbors":[{"reason":"x"}]}]})",
        R"({"modules":[{"name":"a","neighbors":[{"ip":"10.0.0.1","reason":[]}]}]})",
        R"({"modules":[{"name":"ok"},{"name":"a","vrf":null}]})",
    };
    for (const char *t : bad) {
        // Starts at 0 so that the -1 expected below can come from the parser alone.
        int rc = 0;
        parse(t, &rc);
        EXPECT_EQ(rc, -1) << t;
    }
    EXPECT_EQ(KRTinfo_sync_mgr_parse(nullptr, 0, nullptr, 0, nullptr), -1);
}

TEST(SyncMgrReader, CutsLongTextsAndKeepsCountsHonest)
{
    // 300 characters are far beyond the name field, while 128 fill the reason field exactly, with
    // no byte left for a terminator.
    const std::string long_name(300, 'n'), exact(128, 'r');
    cJSON *root = cJSON_CreateObject();
    cJSON *mods = cJSON_AddArrayToObject(root, "modules");
    cJSON *m = cJSON_CreateObject();
    cJSON_AddStringToObject(m, "name", long_name.c_str());
    cJSON_AddStringToObject(m, "reason", exact.c_str());
    cJSON_AddNumberToObject(m, "last_sync", 1700000000);
    cJSON *ns = cJSON_AddArrayToObject(m, "neighbors");
    // Four neighbours are one more than a neighbour list object can hold. The reader still has to
    // report all 4; the limit of 3 belongs to the list, as FourthNeighbourHitsTheLimit shows.
    for (int i = 1; i <= 4; ++i) {
        cJSON *n = cJSON_CreateObject();
        cJSON_AddStringToObject(n, "ip", ("10.0.0." + std::to_string(i)).c_str());
        cJSON_AddStringToObject(n, "reason", std::string(200, 'x').c_str());
        cJSON_AddItemToArray(ns, n);
    }
    // Items added to an array or object belong to it, so deleting root frees the whole tree. The
    // printed text is a separate allocation and needs its own free.
    cJSON_AddItemToArray(mods, m);
    char *text = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
    const auto out = parse(text);
    free(text);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(std::string(out[0].name), std::string(127, 'n'));
    // The module gave no vrf, and the reader fills in "1" for it.
    EXPECT_STREQ(out[0].vrf, "1");
    // The length is given explicitly because reading this field as a C string would run on into
    // the bytes behind it. Code that copies a reason has to be bounded in the same way.
    EXPECT_EQ(std::string(out[0].reason, sizeof out[0].reason), exact); // fills the field unterminated
    EXPECT_EQ(krt_test::v(out[0].last_sync), 1700000000u);
    EXPECT_EQ(krt_test::v(out[0].neighbors_count), 4u);
    EXPECT_EQ(std::string(out[0].neighbors[2].reason), std::string(127, 'x'));
    EXPECT_EQ(krt_test::v(out[0].neighbors[2].ipv4), htonl(0x0a000003));
}

/* ---- the objects ------------------------------------------------------------------------- */

class Sync : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(KRTinfo_callbacks_init(), 0);
        krt::err_reset(&err_);
    }
    void status(const std::string &text)
    {
        const auto p = root_.resolve(KRTINFO_SYNC_MGR_STATUS_FILE);
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        // The stream is a temporary, closed at the end of this statement, so the text is
        // completely on disk before a prepare reads it. Opening it truncates the file, so a test
        // can call this again to replace the status.
        std::ofstream(p) << text;
    }
    /* A neighbour list held by a DHCP failover element of `vrf`. */
    struct Failover {
        std::vector<char> mem = std::vector<char>(krt::size_dhcp_failover);
        explicit Failover(const char *vrf)
        {
            // The holder is written by hand, since the list looks at just its type and vrf. Both
            // have to be in place before a prepare, which uses them to choose the module.
            krt::hdr_write(mem.data(), KRTinfo_type__dhcp_failover, nullptr);
            krt::str_store(mem.data() + 13, 32, vrf);
            // The list keeps the holder's address as its parent. It points into this buffer, so
            // copying a Failover would leave the new list tied to the old holder.
            KRTinfo_init_sync_mgr_neighbors(list(), mem.data());
        }
        ~Failover()
        {
            KRTinfo_err_t e;
            krt::err_reset(&e);
            KRTinfo_sync_mgr_neighbors_gc(list(), &e, nullptr);
        }
        void *list() { return mem.data() + 209; }
    };
    static std::vector<std::string> names(void *list)
    {
        std::vector<std::string> out;
        for (int i = 0; i < 3; ++i)
            if (void *e = krt::slot_get(list, i)) {
                const char *n = KRTinfo_sync_mgr_neighbor_name_get(e);
                out.push_back(std::string(n ? n : "?") + "/" + (static_cast<char *>(e) + krt::kSyncNeighborReason));
            }
        return out;
    }

    krt_peers::TempRoot root_;
    krt_test::LogCapture log_{"12:1"};
    KRTinfo_err_t err_;
};

// Holds a crypto_sync object, whose neighbour list lies inside the same buffer, so the one gc call
// in the destructor covers both. The offsets follow from the field sizes: a reason of 128 bytes at
// 13 ends at 141, where the 4-byte state begins, followed by the role at 145 and the 8-byte time
// at 149.
struct Crypto {
    std::vector<char> mem = std::vector<char>(krt::size_crypto_sync);
    Crypto() { KRTinfo_init_crypto_sync(mem.data(), nullptr); }
    ~Crypto()
    {
        KRTinfo_err_t e;
        krt::err_reset(&e);
        KRTinfo_crypto_sync_gc(mem.data(), &e, nullptr);
    }
    void *o() { return mem.data(); }
    void *list() { return mem.data() + krt::kCryptoSyncNeighbors; }
    std::string reason() const { return std::string(mem.data() + 13); }
    uint32_t state() const { return krt::packed_get<uint32_t>(mem.data() + 141); }
    uint32_t role() const { return krt::packed_get<uint32_t>(mem.data() + 145); }
    uint64_t last() const { return krt::packed_get<uint64_t>(mem.data() + 149); }
};

// The modules are chosen so that a loose match would show. "crypto-x" has a neighbour that must
// not turn up under crypto, "web-admin" comes after "web" with other values, and two dhcp modules
// differ by vrf.
const char *kStatus = R"({"modules":[
  {"name":"crypto","role":1,"state":2,"reason":"in sync","last_sync":1700000000,
   "neighbors":[{"ip":"10.0.0.2","reason":"connected"},{"ip":"10.0.0.3","reason":"lost"}]},
  {"name":"crypto-x","neighbors":[{"ip":"10.9.9.9"}]},
  {"name":"web","state":1,"last_sync":10},
  {"name":"dhcp","vrf":"1","neighbors":[{"ip":"10.1.0.1","reason":"a"}]},
  {"name":"dhcp-red","vrf":"red","neighbors":[{"ip":"10.2.0.1","reason":"b"},{"ip":"10.2.0.2","reason":"c"}]},
  {"name":"web-admin","state":3,"last_sync":20},
  {"name":"softgre-controller","role":2,"state":5,"reason":"standby","last_sync":42}]})";

TEST_F(Sync, ModulesFillTheirObjects)
{
    status(kStatus);
    Crypto c;
    EXPECT_EQ(KRTinfo_crypto_sync_prepare(c.o(), &err_, nullptr), 0);
    EXPECT_EQ(c.reason(), "in sync");
    EXPECT_EQ(c.state(), 2u);
    EXPECT_EQ(c.role(), 1u);
    EXPECT_EQ(c.last(), 1700000000u);
    EXPECT_TRUE(krt::hdr_active(c.o()));

    std::vector<char> web(krt::size_web_sync);
    KRTinfo_init_web_sync(web.data(), nullptr);
    EXPECT_EQ(KRTinfo_web_sync_prepare(web.data(), &err_, nullptr), 0);
    // Both "web" with state 1 and time 10 and "web-admin" with 3 and 20 match, and the last match
    // overwrites the first. The order of modules in the file therefore matters for this object.
    EXPECT_EQ(krt::packed_get<uint32_t>(web.data() + 13), 3u); // the later "web..." module wins
    EXPECT_EQ(krt::packed_get<uint64_t>(web.data() + 17), 20u);
    EXPECT_EQ(KRTinfo_web_sync_gc(web.data(), &err_, nullptr), 0);
    // The gc also puts the fields back to zero, so the object can be filled again without old
    // values in it.
    EXPECT_EQ(krt::packed_get<uint32_t>(web.data() + 13), 0u);

    std::vector<char> sg(krt::size_softgre_controller);
    KRTinfo_init_softgre_controller(sg.data(), nullptr);
    // After init the outer object is inactive, while the failover member embedded at offset 13 is
    // already active. The prepare is given that member, not the outer object.
    EXPECT_FALSE(krt::hdr_active(sg.data()));
    void *fo = sg.data() + 13;
    EXPECT_TRUE(krt::hdr_active(fo));
    EXPECT_EQ(KRTinfo_softgre_controller_failover_prepare(fo, &err_, nullptr), 0);
    EXPECT_STREQ(static_cast<char *>(fo) + 13, "standby");
    EXPECT_EQ(krt::packed_get<uint32_t>(static_cast<char *>(fo) + 141), 5u);
    EXPECT_EQ(krt::packed_get<uint64_t>(static_cast<char *>(fo) + 149), 42u);
}

TEST_F(Sync, NeighboursOfExactlyTheHoldersModule)
{
    status(kStatus);
    Crypto c;
    // The list is prepared without a prepare of the crypto object before it: the parent's type is
    // enough to choose the module.
    EXPECT_EQ(KRTinfo_sync_mgr_neighbors_prepare(c.list(), &err_, nullptr), 0);
    EXPECT_EQ(names(c.list()), (std::vector<std::string>{"10.0.0.2/connected", "10.0.0.3/lost"}));
    void *e = krt::slot_get(c.list(), 0);
    EXPECT_TRUE(krt::hdr_active(e));
    EXPECT_EQ(krt::hdr_parent(e), c.list());

    // The vrf of the holder selects the dhcp module: "1" finds the first and "red" the second. A
    // vrf that no module has gives an empty list and still returns 0, because absence is not an
    // error.
    const struct {
        const char *vrf;
        std::vector<std::string> names;
    } cases[] = {
        {"1", {"10.1.0.1/a"}},
        {"red", {"10.2.0.1/b", "10.2.0.2/c"}},
        {"blue", {}},
    };
    for (const auto &k : cases) {
        Failover f(k.vrf);
        EXPECT_EQ(KRTinfo_sync_mgr_neighbors_prepare(f.list(), &err_, nullptr), 0) << k.vrf;
        EXPECT_EQ(names(f.list()), k.names) << k.vrf;
    }

    // A list held by anything else has no module.
    std::vector<char> other(krt::size_sync_mgr_neighbors + 13);
    // This holder consists of 13 bytes with its type, and the list starts right behind them. A
    // web_sync has no neighbours, so its type is refused with -1, unlike the unmatched vrf above.
    krt::hdr_write(other.data(), KRTinfo_type__web_sync, nullptr);
    KRTinfo_init_sync_mgr_neighbors(other.data() + 13, other.data());
    EXPECT_EQ(KRTinfo_sync_mgr_neighbors_prepare(other.data() + 13, &err_, nullptr), -1);
    EXPECT_TRUE(log_.has("unsupported module type"));
}

TEST_F(Sync, FourthNeighbourHitsTheLimit)
{
    status(R"({"modules":[{"name":"crypto","neighbors":[
      {"ip":"10.0.0.1"},{"ip":"10.0.0.2"},{"ip":"10.0.0.3"},{"ip":"10.0.0.4"}]}]})");
    Crypto c;
    // Leaves an older message in the buffer. The check below wants the limit text at position 0,
    // so it has to replace "earlier" and not follow it.
    strcpy(err_.text, "earlier");
    err_.end = err_.text + 7;
    EXPECT_EQ(KRTinfo_sync_mgr_neighbors_prepare(c.list(), &err_, nullptr), -1);
    // The three neighbours stored before the limit remain in the list even though the call failed,
    // so the caller still has to run the gc.
    EXPECT_EQ(names(c.list()).size(), 3u);
    EXPECT_EQ(std::string(err_.text).rfind("reached the limit of the number of sync-mgr neighbors", 0), 0u);
    EXPECT_TRUE(log_.has("KRTinfo_sync_mgr_neighbors_create_neighbor failed"));
    EXPECT_TRUE(log_.has("get_sync_mgr_neighbors_info failed"));
    // The gc of crypto_sync frees its member's elements (the leak check
    // sees any left) and empties the slots.
    EXPECT_EQ(KRTinfo_crypto_sync_gc(c.o(), &err_, nullptr), 0);
    // The destructor of c runs the same gc once more, so the slots must be empty by now or the
    // elements would be freed twice.
    EXPECT_TRUE(names(c.list()).empty());
}

TEST_F(Sync, NoStatusFileShowsDefaultsAndBadFileFails)
{
    Crypto c;
    std::vector<char> web(krt::size_web_sync);
    KRTinfo_init_web_sync(web.data(), nullptr);
    // A missing status file counts as "nothing known yet": the three prepares succeed and the
    // fields stay at zero. A file that exists but is broken, as further down, makes the same three
    // calls fail.
    EXPECT_EQ(KRTinfo_crypto_sync_prepare(c.o(), &err_, nullptr), 0);
    EXPECT_EQ(KRTinfo_web_sync_prepare(web.data(), &err_, nullptr), 0);
    EXPECT_EQ(KRTinfo_sync_mgr_neighbors_prepare(c.list(), &err_, nullptr), 0);
    EXPECT_EQ(c.reason(), "");
    EXPECT_EQ(c.state() + c.role() + c.last(), 0u);
    EXPECT_EQ(krt::packed_get<uint32_t>(web.data() + 13), 0u);
    EXPECT_TRUE(names(c.list()).empty());

    // A module that is not there: nothing shown, success.
    status(R"({"modules":[{"name":"web","state":4}]})");
    EXPECT_EQ(KRTinfo_crypto_sync_prepare(c.o(), &err_, nullptr), 0);
    EXPECT_EQ(c.state(), 0u);

    // The text stops in the middle of the array, as a partly written file would. It must lead to
    // -1 and not to the defaults, or a damaged status would look like an idle system.
    status("{\"modules\":[");
    EXPECT_EQ(KRTinfo_crypto_sync_prepare(c.o(), &err_, nullptr), -1);
    EXPECT_EQ(KRTinfo_web_sync_prepare(web.data(), &err_, nullptr), -1);
    EXPECT_EQ(KRTinfo_sync_mgr_neighbors_prepare(c.list(), &err_, nullptr), -1);
    EXPECT_TRUE(log_.has("KRTinfo_sync_mgr_get_module failed"));
    EXPECT_TRUE(log_.has("PTR_IS_NULL: iter"));
}

TEST_F(Sync, FullWidthReasonsAreCopiedBounded)
{
    const std::string exact(128, 'r');
    status(R"({"modules":[{"name":"crypto","reason":")" + exact + R"(","neighbors":[{"ip":"10.0.0.1","reason":")" +
           exact + R"("}]}]})");
    Crypto c;
    // Offset 141 is the first byte after the 128-byte reason. Zeros there would end an
    // unterminated text by themselves and hide the missing NUL; 0x55 does not.
    memset(c.mem.data() + 141, 0x55, 4); // what follows the text in the object
    ASSERT_EQ(KRTinfo_crypto_sync_prepare(c.o(), &err_, nullptr), 0);
    // The source field has no terminator, so the copy must stop by length and give up the last
    // character: 127 remain, plus the NUL. The reason of a neighbour follows the same rule.
    EXPECT_EQ(c.reason(), std::string(127, 'r'));
    ASSERT_EQ(KRTinfo_sync_mgr_neighbors_prepare(c.list(), &err_, nullptr), 0);
    EXPECT_EQ(names(c.list()), std::vector<std::string>{"10.0.0.1/" + std::string(127, 'r')});
}

TEST_F(Sync, ArgumentChecksAndFilter)
{
    EXPECT_EQ(KRTinfo_crypto_sync_prepare(nullptr, &err_, nullptr), -1);
    EXPECT_EQ(KRTinfo_web_sync_prepare(nullptr, &err_, nullptr), -1);
    EXPECT_EQ(KRTinfo_sync_mgr_neighbors_prepare(nullptr, &err_, nullptr), -1);
    Crypto c;
    EXPECT_EQ(KRTinfo_sync_mgr_neighbors_prepare(c.list(), nullptr, nullptr), -1);
    // One byte is enough as a filter record here; init must accept "all" and leave the byte at 0.
    // The filter then answers 1 for an object and 0 for null.
    char rec = 0, all[] = "all";
    EXPECT_EQ(KRTinfo_sync_mgr_neighbors_filter_init(&rec, all), 0);
    EXPECT_EQ(rec, 0);
    EXPECT_EQ(KRTinfo_sync_mgr_neighbors_filter_init(nullptr, all), -1);
    EXPECT_EQ(KRTinfo_sync_mgr_neighbors_filter_is_filtered_object(&rec, c.o()), 1);
    EXPECT_EQ(KRTinfo_sync_mgr_neighbors_filter_is_filtered_object(&rec, nullptr), 0);
    // Clearing a single slot that is empty is an error and is logged, whereas the gc of a list
    // with nothing in it succeeds.
    EXPECT_EQ(KRTinfo_sync_mgr_neighbors_clear(c.list(), 0, &err_), -1);
    EXPECT_TRUE(log_.has("PTR_IS_NULL: *neighbor_ptr"));
    // The refused calls above have left lines in the log. They have to go first, so that the
    // emptiness checked below says something about the gc alone.
    log_.clear();
    EXPECT_EQ(KRTinfo_sync_mgr_neighbors_gc(c.list(), &err_, nullptr), 0);
    EXPECT_TRUE(log_.lines().empty()); // no opening trace
}

TEST_F(Sync, HostToolShowsTheModules)
{
    std::string out;
    const std::string r = root_.path();
    // No status file exists yet, so the tool must show a state of 0 and end with success. The same
    // command is repeated at the end of the test, where web-admin's 3 has taken its place.
    EXPECT_EQ(krt_test::run({KRTINFO_BIN, "--root", r, "show", "web-sync"}, &out), 0);
    EXPECT_NE(out.find("\"local-state\":0"), std::string::npos) << out;
    status(kStatus);
    EXPECT_EQ(krt_test::run({KRTINFO_BIN, "--root", r, "show", "crypto-sync"}, &out), 0);
    EXPECT_NE(out.find("in sync"), std::string::npos) << out;
    EXPECT_EQ(krt_test::run({KRTINFO_BIN, "--root", r, "show", "crypto-sync", "sync-mgr-neighbors"}, &out), 0);
    EXPECT_NE(out.find("10.0.0.3"), std::string::npos) << out;
    EXPECT_EQ(krt_test::run({KRTINFO_BIN, "--root", r, "show", "web-sync"}, &out), 0);
    EXPECT_NE(out.find("\"local-state\":3"), std::string::npos) << out;
    EXPECT_EQ(krt_test::run({KRTINFO_BIN, "--root", r, "show", "softgre-controller", "failover"}, &out), 0);
    EXPECT_NE(out.find("standby"), std::string::npos) << out;
}

} // namespace
