// The DNS recursor's caches and forwarders: the reply parsers on their
// own, and the whole exchange against the fake datagram recursor.
#include "KRTinfo_object.h"
#include "fake_pdns.h"
#include "krt_test_descriptors.h"
#include "krt_test_log.h"
#include "krt_test_run.h"
#include "services/KRTinfo_dns.h"

#include "KRTnetwork.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Checks how reply text from the recursor becomes elements in a container's slots, and which
// return code, log line and error text come with it. A test either hands the text straight to a
// parser, or scripts it on the fake recursor, starts that, and calls a prepare function that sends
// one of these commands and parses the answer. Container owns the raw bytes of the object being
// filled and reads the results back from them. The Dns fixture supplies the temporary root, the
// recursor, the log capture and the error buffer that the calls of one test share.
const std::string kRecords = "get-dns-records\n";
const std::string kNegative = "get-dns-negative-records\n";
const std::string kServers = "get-forward-zones-recurse\n";

// Owns one container object as raw bytes: the constructor runs the library's init on them and the
// destructor its gc. The factories below return it as a braced temporary, so it is built in place.
// A copy would carry the same slot bytes, and gc would then run on them twice.
struct Container {
    std::vector<char> mem;
    size_t slots;
    int (*gc)(void *, KRTinfo_err_t *, char *);
    Container(uint64_t size, KRTinfo_init_fn init, size_t n, int (*g)(void *, KRTinfo_err_t *, char *))
        : mem(size), slots(n), gc(g)
    {
        init(mem.data(), nullptr);
    }
    ~Container()
    {
        // The gc gets its own error buffer, so that cleanup at the end of a scope cannot disturb
        // the err_ that a test is still checking.
        KRTinfo_err_t err;
        krt::err_reset(&err);
        char all[] = "all";
        gc(mem.data(), &err, all);
    }
    void *o() { return mem.data(); }
    // Walks the slots in index order and skips the empty ones, so the result follows the order in
    // which the reply's entries were stored. The pointers are borrowed from the container and end
    // with it.
    std::vector<void *> elements()
    {
        std::vector<void *> out;
        for (size_t i = 0; i < slots; ++i)
            if (void *e = krt::slot_get(mem.data(), i))
                out.push_back(e);
        return out;
    }
    // Reads the text that starts 13 bytes into an element, the same place
    // KRTinfo_dns_record_name_get returns for a record. An element without a name shows up as an
    // empty string instead of being left out.
    std::vector<std::string> names()
    {
        std::vector<std::string> out;
        for (void *e : elements())
            out.emplace_back(static_cast<char *>(e) + 13);
        return out;
    }
};

// The slot count has to agree with the object's real capacity, because elements() scans exactly
// that many slots: too few would hide elements, too many would read beyond the slots. The
// full-cache test below pins the 1024 used here.
Container records() { return {krt::size_dns_records, KRTinfo_init_dns_records, 1024, KRTinfo_dns_records_gc}; }
Container negatives()
{
    return {krt::size_dns_negative_records, KRTinfo_init_dns_negative_records, 1024, KRTinfo_dns_negative_records_gc};
}
Container servers() { return {krt::size_dns_servers, KRTinfo_init_dns_servers, 174, KRTinfo_dns_servers_gc}; }

// Copies the address out with memcpy, since an offset into raw bytes need not be aligned for the
// type. An address that cannot be put into text gives an empty string, which fails a comparison
// instead of crashing it.
std::string addr_of(void *e, uint64_t off)
{
    network_ip_address_t a;
    memcpy(&a, static_cast<char *>(e) + off, sizeof a);
    char buf[64];
    return network_ip_stringize_address(&a, buf, sizeof buf) ? buf : "";
}
int32_t i32_at(void *e, uint64_t off)
{
    int32_t v;
    memcpy(&v, static_cast<char *>(e) + off, sizeof v);
    return v;
}

class Dns : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(KRTinfo_callbacks_init(), 0);
        // The directory must exist before lsock_files() runs, because directory_iterator throws
        // when its path is missing.
        std::filesystem::create_directories(root_.resolve("/var/run"));
        krt::err_reset(&err_);
    }
    /* The /var/run/lsock* files left under the root. */
    size_t lsock_files() const
    {
        size_t n = 0;
        // rfind with position 0 can match at the start alone, so this is a prefix test; its bool
        // result adds 0 or 1 to the count.
        for (const auto &e : std::filesystem::directory_iterator(root_.resolve("/var/run")))
            n += e.path().filename().string().rfind("lsock", 0) == 0;
        return n;
    }
    // Looks at the end pointer as well as the text: an untouched buffer is empty and its end still
    // points at the first character.
    bool err_untouched() const { return err_.text[0] == '\0' && err_.end == err_.text; }

    // Members are destroyed in reverse order, so the root, declared first, outlives the recursor
    // and the log capture.
    krt_peers::TempRoot root_;
    krt_peers::FakeRecursor pdns_;
    krt_test::LogCapture log_{"12:1"};
    KRTinfo_err_t err_;
};

// Entries are separated by commas and their fields by exclamation marks: name, address, lifetime.
// The third one has an IPv6 address and a name that contains the first one's, so that filter
// matches can be told apart.
const char *kThree = "alpha!10.0.0.1!60,beta!10.0.0.2!120,mailalpha!2001:db8::3!30";

TEST_F(Dns, PositiveCacheFilteredByTheQuery)
{
    pdns_.always(kRecords, {.text = kThree});
    ASSERT_TRUE(pdns_.start());
    // The queries differ in how they fail to match. A domain filter respects case, so "Mail" finds
    // nothing. An ip value that is no address filters nothing out, and all three names remain. A
    // filter without a value, or of an unknown type, lets nothing through, yet the prepare still
    // returns 0.
    const struct {
        const char *query;
        std::vector<std::string> names;
    } cases[] = {
        {"all", {"alpha", "beta", "mailalpha"}},
        {"domain!mail", {"mailalpha"}},
        {"domain!Mail", {}},
        {"ip!10.0.0.2", {"beta"}},
        {"ip!junk", {"alpha", "beta", "mailalpha"}},
        {"domain", {}},
        {"!", {}},
        {"port!53", {}},
    };
    for (const auto &c : cases) {
        Container r = records();
        std::string q = c.query;
        EXPECT_EQ(KRTinfo_dns_records_prepare(r.o(), &err_, q.data()), 0) << q;
        EXPECT_EQ(r.names(), c.names) << q;
    }
    Container r = records();
    char all[] = "all";
    ASSERT_EQ(KRTinfo_dns_records_prepare(r.o(), &err_, all), 0);
    auto e = r.elements();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(addr_of(e[2], krt::kDnsRecordAddr), "2001:db8::3");
    EXPECT_EQ(i32_at(e[1], krt::kDnsRecordTtl), 120);
    // The getter returns a pointer into the element itself, not a copy, so the name is valid just
    // as long as the element.
    EXPECT_EQ(KRTinfo_dns_record_name_get(e[0]), static_cast<char *>(e[0]) + 13);
    EXPECT_TRUE(krt::hdr_active(e[0]));
    EXPECT_EQ(krt::hdr_parent(e[0]), r.o());
    // Both lines were logged by the odd queries of the table above; the log has not been cleared
    // since, so they can be checked here together.
    EXPECT_TRUE(log_.has("unknown filter type port"));
    EXPECT_TRUE(log_.has("PTR_IS_NULL: filter_data"));

    // Every exchange sent its command with the NUL and left no local path.
    for (const auto &req : pdns_.requests())
        EXPECT_EQ(req, kRecords);
    EXPECT_EQ(lsock_files(), 0u);
}

TEST_F(Dns, EmptyRepliesGiveNoElement)
{
    for (const char *text : {"-", ""}) {
        // Two one-shot replies are queued per command, one for each round below. Three prepares in
        // two rounds make the six requests counted at the end, so an empty answer is not asked for
        // again.
        pdns_.once(kRecords, {.text = text});
        pdns_.once(kNegative, {.text = text});
        pdns_.once(kServers, {.text = text});
    }
    ASSERT_TRUE(pdns_.start());
    char all[] = "all";
    for (int round = 0; round < 2; ++round) {
        Container r = records(), n = negatives(), s = servers();
        EXPECT_EQ(KRTinfo_dns_records_prepare(r.o(), &err_, all), 0);
        EXPECT_EQ(KRTinfo_dns_negative_records_prepare(n.o(), &err_, all), 0);
        EXPECT_EQ(KRTinfo_dns_servers_prepare(s.o(), &err_, all), 0);
        EXPECT_TRUE(r.elements().empty() && n.elements().empty() && s.elements().empty());
    }
    EXPECT_EQ(pdns_.requests().size(), 6u);
    EXPECT_EQ(lsock_files(), 0u);
}

// A bad entry fails the whole parse; the entries before it stay.
TEST_F(Dns, BadPositiveEntriesFailAndKeepEarlierElements)
{
    // 256 is one more than the longest name accepted; the 255 case after the loop shows the other
    // side of that limit. The address of 48 digits is refused for its length, before any attempt
    // to parse it as an address.
    const std::string long_domain(256, 'd'), long_addr(48, '1');
    // The first entry is good in each row and the second breaks in a different way. A missing or
    // empty lifetime leaves 2 of 3 fields scanned, and 99999999999 does not fit in 32 bits, whose
    // largest unsigned value is 4294967295.
    const struct {
        std::string reply;
        const char *log;
    } cases[] = {
        {"alpha!10.0.0.1!60,beta!10.0.0.2", "IS_NE check failed: items_scanned (2 != 3)"},
        {"alpha!10.0.0.1!60,beta!10.0.0.2!", "IS_NE check failed: items_scanned (2 != 3)"},
        {"alpha!10.0.0.1!60,beta!10.0.0.2!99999999999", "items_scanned"},
        {"alpha!10.0.0.1!60,beta!nowhere!5", "parse ip address nowhere failed"},
        {"alpha!10.0.0.1!60," + long_domain + "!10.0.0.2!5", "IS_LE check failed: strlen(domain)"},
        {"alpha!10.0.0.1!60,beta!" + long_addr + "!5", "IS_LE check failed: strlen(address)"},
    };
    for (const auto &c : cases) {
        log_.clear();
        Container r = records();
        std::string reply = c.reply;
        char all[] = "all";
        // Starts as true to prove that the parser writes it. A malformed entry must come back as
        // "not full", which keeps it apart from the case where the slots run out.
        bool full = true;
        EXPECT_FALSE(KRTinfo_dns_records_parse_records_data(reply.data(), r.o(), all, &err_, &full)) << c.reply;
        EXPECT_FALSE(full);
        EXPECT_EQ(r.names(), std::vector<std::string>{"alpha"}) << c.reply;
        EXPECT_TRUE(log_.has(c.log)) << c.reply;
    }
    // A name of exactly 255 characters fits.
    Container r = records();
    std::string reply = std::string(255, 'x') + "!10.0.0.9!1";
    char all[] = "all";
    // The last argument may be null when the caller does not care whether the table was full.
    EXPECT_TRUE(KRTinfo_dns_records_parse_records_data(reply.data(), r.o(), all, &err_, nullptr));
    EXPECT_EQ(r.names(), std::vector<std::string>{std::string(255, 'x')});

    // Through the prepare: -1.
    pdns_.always(kRecords, {.text = "alpha!10.0.0.1!60,beta!10.0.0.2"});
    ASSERT_TRUE(pdns_.start());
    Container p = records();
    EXPECT_EQ(KRTinfo_dns_records_prepare(p.o(), &err_, all), -1);
    EXPECT_EQ(p.names(), std::vector<std::string>{"alpha"});
    EXPECT_TRUE(log_.has("can't parse dns records"));
}

TEST_F(Dns, FullCacheStopsWithSoftFailureAndNoText)
{
    std::string reply;
    for (int i = 0; i < 1030; ++i)
        reply += "h" + std::to_string(i) + "!10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256) + "!5,";
    pdns_.always(kRecords, {.text = reply});
    ASSERT_TRUE(pdns_.start());
    Container r = records();
    char all[] = "all";
    // Running out of slots gives -2, against -1 for a reply that cannot be parsed. The first 1024
    // entries stay, h1023 being the last, and the error buffer is left alone, so a caller can
    // still show a cut-off table.
    EXPECT_EQ(KRTinfo_dns_records_prepare(r.o(), &err_, all), -2);
    EXPECT_EQ(r.elements().size(), 1024u);
    EXPECT_EQ(r.names().back(), "h1023");
    EXPECT_TRUE(err_untouched());
}

TEST_F(Dns, NegativeCacheTypesAndFilter)
{
    // A negative entry has four fields: name, type, a further name and lifetime. A dash is a legal
    // placeholder in the two middle ones: the type becomes 0 and the text becomes empty, as the
    // second entry shows. AAAA is stored as 2.
    pdns_.always(kNegative, {.text = "host.example!AAAA!soa.example!60,other!-!-!30"});
    ASSERT_TRUE(pdns_.start());
    Container n = negatives();
    char all[] = "all";
    ASSERT_EQ(KRTinfo_dns_negative_records_prepare(n.o(), &err_, all), 0);
    auto e = n.elements();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(n.names(), (std::vector<std::string>{"host.example", "other"}));
    EXPECT_EQ(i32_at(e[0], krt::kDnsNegType), 2);
    EXPECT_STREQ(static_cast<char *>(e[0]) + krt::kDnsNegField3, "soa.example");
    EXPECT_EQ(i32_at(e[0], krt::kDnsNegTtl), 60);
    EXPECT_EQ(i32_at(e[1], krt::kDnsNegType), 0);
    EXPECT_STREQ(static_cast<char *>(e[1]) + krt::kDnsNegField3, "");

    // An ip filter leaves nothing of the negative cache, whether or not its value is an address.
    // The positive cache differs here: there "ip!junk" keeps all the entries.
    for (const char *q : {"ip!10.0.0.1", "ip!junk"}) {
        Container f = negatives();
        std::string query = q;
        EXPECT_EQ(KRTinfo_dns_negative_records_prepare(f.o(), &err_, query.data()), 0);
        EXPECT_TRUE(f.elements().empty()) << q;
    }
    Container d = negatives();
    char dq[] = "domain!oth";
    EXPECT_EQ(KRTinfo_dns_negative_records_prepare(d.o(), &err_, dq), 0);
    EXPECT_EQ(d.names(), std::vector<std::string>{"other"});
}

TEST_F(Dns, BadNegativeEntries)
{
    // 7 is no result of the parse calls below, so finding it again after "MX" shows that a refused
    // type leaves the output alone. Names are matched with their case: "aaaa" is refused, while
    // "A" gives 1.
    uint32_t t = 7;
    EXPECT_EQ(KRTinfo_dns_negative_record_type_parse("MX", &t), -1);
    EXPECT_EQ(t, 7u);
    EXPECT_EQ(KRTinfo_dns_negative_record_type_parse("aaaa", &t), -1);
    EXPECT_EQ(KRTinfo_dns_negative_record_type_parse("A", &t), 0);
    EXPECT_EQ(t, 1u);
    EXPECT_EQ(KRTinfo_dns_negative_record_type_parse(nullptr, &t), -1);

    // The element count tells at which stage an entry failed. Wrong field counts and overlong
    // fields are caught before an element is made for "b", leaving 1. The type is looked up after
    // that, leaving 2. In "b!-!!5" the empty third field stops the scan at 2 of 4.
    const struct {
        std::string reply;
        size_t elements;
        const char *log;
    } cases[] = {
        // The unknown type's element is created and stays without a name.
        {"a!A!-!5,b!MX!-!5", 2, "unknown type 'MX'"},
        {"a!A!-!5,b!-!!5", 1, "items_scanned (2 != 4)"},
        {"a!A!-!5,b!AAAAAAAA!-!5", 1, "IS_LE check failed: strlen(type)"},
        {"a!A!-!5,b!A!" + std::string(256, 'f') + "!5", 1, "IS_LE check failed: strlen(field3)"},
    };
    for (const auto &c : cases) {
        log_.clear();
        Container n = negatives();
        std::string reply = c.reply;
        char all[] = "all";
        EXPECT_FALSE(
            KRTinfo_dns_negative_records_parse_negative_records_data(reply.data(), n.o(), all, &err_, nullptr))
            << c.reply;
        auto names = n.names();
        // Has to be an ASSERT, since the lines after it index into names and would read beyond a
        // shorter vector.
        ASSERT_EQ(names.size(), c.elements) << c.reply;
        EXPECT_EQ(names[0], "a");
        if (c.elements == 2) {
            EXPECT_EQ(names[1], "");
        }
        EXPECT_TRUE(log_.has(c.log)) << c.reply;
    }
    pdns_.always(kNegative, {.text = "x!MX!-!5"});
    ASSERT_TRUE(pdns_.start());
    Container n = negatives();
    char all[] = "all";
    EXPECT_EQ(KRTinfo_dns_negative_records_prepare(n.o(), &err_, all), -1);
    EXPECT_TRUE(log_.has("can't parse negative recod"));
}

TEST_F(Dns, ForwardersNamedByTheirSource)
{
    // Semicolons separate sources, a colon ends the source name, commas separate its addresses.
    // recursor.conf reads as "static"; otherwise ".conf" is dropped and the first underscore
    // becomes a space, so x_y_z gives "x y_z". The dhcp source loses "forward_" and its interface
    // part turns into gi1/0/2; one that names no known interface fails. An empty source, one
    // without a colon or one of 64 characters fails too, and earlier elements stay.
    const struct {
        std::string reply;
        bool ok;
        std::vector<std::string> names;
    } cases[] = {
        {"recursor.conf:8.8.8.8,1.1.1.1;a_b.conf:9.9.9.9", true, {"static", "static", "a b"}},
        {"x_y_z.conf:9.9.9.9:ignored", true, {"x y_z"}},
        {"forward_dhcp_gi1_0_2.conf:10.0.0.1;", true, {"dhcp gi1/0/2"}},
        {"recursor.conf:8.8.8.8;dhcp_nosuch0.conf:10.0.0.1", false, {"static"}},
        {"recursor.conf:8.8.8.8;recursor.conf", false, {"static"}},
        {"recursor.conf:8.8.8.8;:1.1.1.1", false, {"static"}},
        {"recursor.conf:8.8.8.8;.conf:1.1.1.1", false, {"static"}},
        {"recursor.conf:8.8.8.8;" + std::string(64, 's') + ".conf:1.1.1.1", false, {"static"}},
        // The element of an address that does not parse stays with its source.
        {"recursor.conf:8.8.8.8,nowhere", false, {"static", "static"}},
    };
    for (const auto &c : cases) {
        Container s = servers();
        std::string reply = c.reply;
        EXPECT_EQ(KRTinfo_dns_servers_parse_servers_data(reply.data(), s.o(), &err_), c.ok) << c.reply;
        EXPECT_EQ(s.names(), c.names) << c.reply;
    }

    pdns_.always(kServers, {.text = "recursor.conf:8.8.8.8,9.9.9.9"});
    ASSERT_TRUE(pdns_.start());
    Container s = servers();
    // The query has no effect on forwarders: this text is no valid filter, yet both addresses are
    // returned.
    char q[] = "ignored";
    ASSERT_EQ(KRTinfo_dns_servers_prepare(s.o(), &err_, q), 0);
    auto e = s.elements();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(addr_of(e[1], krt::kDnsServerAddr), "9.9.9.9");
}

TEST_F(Dns, ForwardersStopAtTheirLimitWithText)
{
    std::string reply = "recursor.conf:";
    for (int i = 0; i < 175; ++i)
        reply += "10.1.0." + std::to_string(i) + ",";
    pdns_.always(kServers, {.text = reply});
    ASSERT_TRUE(pdns_.start());
    Container s = servers();
    // Puts the buffer in the state an earlier error would leave, with end on the terminator after
    // 7 characters. The exact comparison below then proves that the limit text replaces the old
    // one and is not appended to it. Unlike a full record cache, this limit is a hard failure with
    // -1.
    strcpy(err_.text, "earlier");
    err_.end = err_.text + 7;
    char all[] = "all";
    EXPECT_EQ(KRTinfo_dns_servers_prepare(s.o(), &err_, all), -1);
    EXPECT_EQ(s.elements().size(), 174u);
    EXPECT_STREQ(err_.text, "reached the limit of dns servers");
}

TEST_F(Dns, RecursorThatComesUpLateIsReachedByTheRetries)
{
    pdns_.always(kRecords, {.text = kThree});
    // The delay makes the prepare begin before anyone is listening, so the first attempt has to
    // fail and a later one succeeds. The local socket path of the failed attempt must be gone as
    // well.
    ASSERT_TRUE(pdns_.start(1300));
    Container r = records();
    char all[] = "all";
    EXPECT_EQ(KRTinfo_dns_records_prepare(r.o(), &err_, all), 0);
    EXPECT_EQ(r.elements().size(), 3u);
    EXPECT_TRUE(log_.has("connection attempt 1 failed"));
    EXPECT_EQ(lsock_files(), 0u);
}

TEST_F(Dns, AbsentOrSilentRecursorFailsWithinItsBounds)
{
    char all[] = "all";
    {
        Container r = records();
        // No recursor has been started yet. Five attempts must be spread over more than 4.5
        // seconds, which shows that there is a pause between them, and must still end within 8.
        // The steady clock keeps changes of the system time out of the measurement.
        const auto t0 = Clock::now();
        EXPECT_EQ(KRTinfo_dns_records_prepare(r.o(), &err_, all), -1);
        const auto secs = std::chrono::duration<double>(Clock::now() - t0).count();
        EXPECT_GT(secs, 4.5);
        EXPECT_LT(secs, 8.0);
        EXPECT_EQ(log_.count("connection attempt"), 5u);
        EXPECT_TRUE(log_.has("connection to pdns failed"));
        EXPECT_TRUE(err_untouched());
    }
    // This recursor takes the request but does not answer. The wait is bounded by the reply
    // timeout, with 2 seconds to spare, and the single request counted below shows that a command
    // is not sent again after a timeout.
    pdns_.always(kRecords, {.text = "", .silent = true});
    ASSERT_TRUE(pdns_.start());
    Container r = records();
    const auto t0 = Clock::now();
    EXPECT_EQ(KRTinfo_dns_records_prepare(r.o(), &err_, all), -1);
    const auto secs = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_LT(secs, krt::kPdnsReplyWaitSeconds + 2.0);
    EXPECT_TRUE(log_.has("recv message over control channel failed"));
    EXPECT_EQ(pdns_.requests().size(), 1u);
    EXPECT_EQ(lsock_files(), 0u);
}

TEST_F(Dns, ExchangeArgumentsAndOversizedReply)
{
    EXPECT_FALSE(KRTinfo_pdns_get_dns_records(nullptr));
    EXPECT_TRUE(log_.has("PTR_IS_NULL: buff_out_ptr"));
    // The output pointer must be null on entry, because the function stores a new buffer there and
    // would otherwise lose the caller's. The refusal leaves held as it was.
    char x = 0;
    char *held = &x;
    EXPECT_FALSE(KRTinfo_pdns_get_dns_records(&held));
    EXPECT_TRUE(log_.has("PTR_NOT_NULL: *buff_out_ptr"));
    EXPECT_EQ(held, &x);
    for (const char *t : {"", "-"})
        EXPECT_TRUE(KRTinfo_pdns_no_data(t));
    EXPECT_TRUE(KRTinfo_pdns_no_data(nullptr));
    EXPECT_FALSE(KRTinfo_pdns_no_data("--"));

    // A reply far larger than any fixed buffer comes through whole.
    const std::string big(60000, 'z');
    pdns_.always(kRecords, {.text = big});
    ASSERT_TRUE(pdns_.start());
    // Starts as null, as the call requires. On success the caller owns the buffer and releases it
    // with free; it ends in a NUL, since the comparison reads it as a C string.
    char *reply = nullptr;
    ASSERT_TRUE(KRTinfo_pdns_get_dns_records(&reply));
    EXPECT_EQ(std::string(reply), big);
    free(reply);
}

TEST_F(Dns, HostToolShowsTheTablesAndFailsWithoutARecursor)
{
    pdns_.always(kServers, {.text = "recursor.conf:8.8.8.8"});
    ASSERT_TRUE(pdns_.start());
    std::string out;
    // Runs the tool as a separate process, which reaches the fake recursor through the same root
    // directory. Once the recursor is stopped, the same kind of call must end with exit code 1
    // instead of showing an empty table.
    EXPECT_EQ(krt_test::run({KRTINFO_BIN, "--root", root_.path(), "show", "dns-servers"}, &out), 0);
    EXPECT_NE(out.find("static"), std::string::npos) << out;
    EXPECT_NE(out.find("8.8.8.8"), std::string::npos) << out;
    pdns_.stop();
    EXPECT_EQ(krt_test::run({KRTINFO_BIN, "--root", root_.path(), "show", "dns-records"}, &out), 1);
}

} // namespace
