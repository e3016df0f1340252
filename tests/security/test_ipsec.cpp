// IPsec connections and IKE SAs over vici message trees of our own: the
// walkers, the names, the filter, and the prepares and actions against a
// scripted daemon behind the vici calls.
#include "KRTinfo_object.h"
#include "KRTobject.h"
#include "krt_fake_vici.h"
#include "krt_test_log.h"
#include "krt_test_object.h"
#include "peer_server.h"
#include "security/KRTinfo_ipsec.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

extern "C" {
// Feeds IPsec connections and IKE SAs, written as text trees, to the list callbacks and checks the
// records, names and filter results that come out. The first tests call the callbacks directly:
// conns() and sas() parse the text, deliver it and return the buffer of records. The IpsecDaemon
// tests go through the prepares and actions instead, with fake functions behind the vici calls.
// There fake_submit() plays the daemon: it delivers the scripted events to the registered callback
// and then hands out the reply. The fakes reach the test's script through g_daemon, which SetUp
// has to set before any of them runs.
int KRTinfo_ipsecs_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_ipsec_sas_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_ipsecs_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_ipsec_sas_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_ipsecs_filter_init(void *filter, char *str) noexcept;
int KRTinfo_ipsecs_filter_is_filtered_object(void *filter, void *o) noexcept;
int KRTinfo_ipsec_sas_do(void *o, KRTinfo_err_t *err, char *str) noexcept;
}

namespace {

namespace fv = krt_fake_vici;

/* The descriptors' tables go when the run ends, as KRTinfo_fini does it. */
class Descriptors : public ::testing::Environment {
public:
    void TearDown() override
    {
        for (auto *f : {KRTinfo_ipsecs_reflection_init, KRTinfo_ipsec_reflection_init,
                        KRTinfo_ipsec_sas_reflection_init, KRTinfo_ipsec_sa_reflection_init})
            KRTobject_reflection_clear(f());
    }
};
// googletest takes ownership of the environment, so it has to come from new and is not deleted
// here. Its TearDown runs after the last test of both fixtures, which share the tables.
const auto *g_env = ::testing::AddGlobalTestEnvironment(new Descriptors);

// Holds the record buffer for one test. conn() and sa() cast without a check, so conn() fits only
// what conns() filled and sa() only what sas() filled.
struct Info {
    KRTinfo_ipsec_info_t *p;
    explicit Info(size_t n, const char *vrf = "1") : p(krt::ipsec_info_alloc(n, vrf)) {}
    ~Info() { krt::ipsec_info_free(p); }
    ipsec_t *conn(size_t i) const { return static_cast<ipsec_t *>(p->records[i]); }
    ipsec_sa_t *sa(size_t i) const { return static_cast<ipsec_sa_t *>(p->records[i]); }
};

// The text may hold several connections: each top-level section becomes one record, and p->count
// tells how many were stored.
Info conns(const std::string &raw)
{
    Info info(KRTINFO_IPSEC_CONNS_MAX);
    const fv::Node tree = fv::parse(raw);
    fv::deliver(KRTinfo_ipsec_list_conn, info.p, tree);
    return info;
}

// Works like conns(), with the callback and the capacity for SAs.
Info sas(const std::string &raw)
{
    Info info(KRTINFO_IPSEC_SAS_MAX);
    const fv::Node tree = fv::parse(raw);
    fv::deliver(KRTinfo_ipsec_list_sa, info.p, tree);
    return info;
}

// Copies the address out of the packed record first, so that the library gets an aligned pointer.
// An address that cannot be printed gives an empty string, and the comparison fails instead of
// reading a null pointer.
std::string addr(const network_ip_address_t &a)
{
    network_ip_address_t c;
    memcpy(&c, &a, sizeof c);
    char buf[NETWORK_IP_ADDRESS_STRLEN];
    return network_ip_stringize_address(&c, buf, sizeof buf) ? buf : "";
}

/* A packed field by value (its address may be misaligned). */
template <class T> T get(const T *field)
{
    T v;
    memcpy(&v, field, sizeof v);
    return v;
}

class Ipsec : public ::testing::Test {
protected:
    // As a member of the base class it is in place before any SetUp runs, so IpsecDaemon can put
    // its own calls on top.
    fv::Install fake;
};

// The real list-conn events of the daemon, as swanctl prints them.
const char *kSite =
    "site {local_addrs=[10.98.0.1] remote_addrs=[10.98.0.2] version=IKEv2 reauth_time=0 rekey_time=14400 "
    "local-1 {id=10.98.0.1 class=pre-shared key groups=[] certs=[]} remote-1 {id=10.98.0.2 class=pre-shared key} "
    "children {net {mode=TUNNEL rekey_time=3600 local-ts=[10.97.1.0/24] remote-ts=[10.97.2.0/24]}}}";
const char *kL2tp = "_l2tp-x {local_addrs=[%any] remote_addrs=[10.98.0.77 fd00::7] version=IKEv1 "
                    "local-1 {class=public key} remote-1 {xauth_id=bob class=XAuth} children {c2 {mode=BEET}}}";

TEST_F(Ipsec, ConnectionFromTheDaemonsEvent)
{
    Info i = conns(kSite);
    ASSERT_EQ(i.p->count, 1u);
    ipsec_t *c = i.conn(0);
    EXPECT_EQ(krt::hdr_type(c), KRTinfo_type__ipsec);
    // The parent is the collecting buffer for now; a prepare changes it to the container when it
    // moves the record there.
    EXPECT_EQ(krt::hdr_parent(c), i.p);
    EXPECT_TRUE(krt::hdr_active(c) && krt::hdr_active(&c->inner));
    EXPECT_STREQ(c->name, "site");
    EXPECT_EQ(get(&(c->version)), 2u);
    EXPECT_EQ(get(&(c->auth_method)), 2u);
    EXPECT_TRUE(krt::hdr_active(&c->local[0].hdr));
    EXPECT_EQ(addr(c->local[0].addr), "10.98.0.1");
    // The address arrays have a fixed size, and only the header flag tells a used entry from an
    // unused one.
    EXPECT_FALSE(krt::hdr_active(&c->local[1].hdr));
    EXPECT_EQ(addr(c->remote[0].addr), "10.98.0.2");
    EXPECT_EQ(c->remote_any, 0);
    EXPECT_TRUE(krt::hdr_active(&c->children_hdr));
    EXPECT_STREQ(c->children[0].name, "net");
    EXPECT_EQ(get(&(c->children[0].mode)), 1u);
    EXPECT_FALSE(krt::hdr_active(&c->children[1].hdr));

    // "_x" is an L2TP session; "%any" sets remote-any; IPv6 text takes no entry
    Info l = conns(kL2tp);
    c = l.conn(0);
    EXPECT_STREQ(c->name, "l2tp-x(L2TP)");
    EXPECT_FALSE(krt::hdr_active(&c->local[0].hdr));
    // The "%any" of this connection is a local address, so the remote flag stays 0.
    EXPECT_EQ(c->remote_any, 0);
    EXPECT_EQ(addr(c->remote[0].addr), "10.98.0.77");
    EXPECT_FALSE(krt::hdr_active(&c->remote[1].hdr));
    // Public key together with XAuth has a code of its own, 4, as the pair of pre-shared key and
    // XAuth has 5 below.
    EXPECT_EQ(get(&(c->auth_method)), 4u);
    EXPECT_STREQ(c->xauth_id, "bob");
    EXPECT_EQ(get(&(c->children[0].mode)), 3u);
    EXPECT_EQ(get(&(c->version)), 1u);
    Info a = conns("x {remote_addrs=[%any] local_addrs=[fd00::1]}");
    // With no active address entry on the remote side, this flag alone tells "any" from "none
    // given".
    EXPECT_EQ(a.conn(0)->remote_any, 1);
    EXPECT_FALSE(krt::hdr_active(&a.conn(0)->remote[0].hdr));
    EXPECT_FALSE(krt::hdr_active(&a.conn(0)->local[0].hdr));
}

TEST_F(Ipsec, VersionsAndAuthenticationClasses)
{
    // Only the exact texts count. A shorter one, a longer one such as "IKEv21" and the double
    // "IKEv1/2" all give 0, the same as a missing key.
    const struct {
        const char *version;
        uint32_t want;
    } versions[] = {{"IKEv2", 2}, {"IKEv1", 1}, {"IKE", 0}, {"IKEv1/2", 0}, {"IKEv3", 0}, {"IKEv21", 0}};
    for (const auto &v : versions) {
        Info i = conns(std::string("c {version=") + v.version + "}");
        EXPECT_EQ(get(&(i.conn(0)->version)), v.want) << v.version;
    }
    Info none = conns("c {local_addrs=[10.0.0.1]}");
    EXPECT_EQ(get(&(none.conn(0)->version)), 0u);

    // The classes of all sections are folded into one method. Pre-shared key and XAuth give 5 in
    // either order, and a public key added to that pair gives 1. EAP goes to a field of its own
    // and leaves the method alone: public key with EAP is 1 and 3.
    const struct {
        std::vector<const char *> classes;
        uint32_t method, eap;
    } auth[] = {
        {{"pre-shared key", "XAuth"}, 5, 0}, {{"XAuth", "pre-shared key"}, 5, 0},
        {{"pre-shared key", "XAuth", "public key"}, 1, 0}, {{"EAP"}, 0, 3},
        {{"public key", "EAP"}, 1, 3}, {{"pre-shared key", "pre-shared key"}, 2, 0},
        {{"something"}, 0, 0},
    };
    // Numbers the sections in the table's order, for example "c {auth-1 {class=XAuth} auth-2
    // {class=pre-shared key} }".
    for (const auto &a : auth) {
        std::string raw = "c {";
        int k = 0;
        for (const char *cl : a.classes)
            raw += "auth-" + std::to_string(++k) + " {class=" + cl + "} ";
        Info i = conns(raw + "}");
        EXPECT_EQ(get(&(i.conn(0)->auth_method)), a.method) << raw;
        EXPECT_EQ(get(&(i.conn(0)->eap)), a.eap) << raw;
    }
}

TEST_F(Ipsec, NamesAreCutWithinTheirFields)
{
    // Room for 37 characters and the zero. A plain name of 50 is cut to 37, while an L2TP name is
    // cut further so that its mark still fits: 31 + 6 = 37. A lone "_" has no name behind it and
    // is kept as it is.
    char dst[38];
    const struct {
        std::string src, want;
    } cases[] = {
        {"_x", "x(L2TP)"},
        {"_", "_"},
        {"site", "site"},
        {std::string(50, 'n'), std::string(37, 'n')},
        {"_" + std::string(40, 'l'), std::string(31, 'l') + "(L2TP)"},
    };
    for (const auto &c : cases) {
        // With junk in the buffer, a missing or misplaced terminating zero shows up in the
        // comparison.
        memset(dst, 'Z', sizeof dst);
        ASSERT_EQ(KRTinfo_ipsec_copy_vpn_name(dst, c.src.c_str()), 0);
        EXPECT_EQ(std::string(dst), c.want);
    }
    Info i = conns("c {children {" + std::string(100, 'k') + " {mode=TRANSPORT}}}");
    // The name field of a child is longer than that of a connection: it keeps 80 of the 100
    // characters.
    EXPECT_EQ(std::string(i.conn(0)->children[0].name), std::string(80, 'k'));
    EXPECT_EQ(get(&(i.conn(0)->children[0].mode)), 2u);
}

TEST_F(Ipsec, AddressThatDoesNotParseStopsTheConnection)
{
    // The second address is the bad one. The valid third address and the whole section "next" are
    // not reached, hence the count of 1 and the inactive entry 2.
    Info i = conns("bad {local_addrs=[10.0.0.1 10.0.0.999 10.0.0.3] children {c {mode=TUNNEL}}} "
                   "next {local_addrs=[10.0.0.4]}");
    // the record keeps what came before and is stored; the event ends there
    ASSERT_EQ(i.p->count, 1u);
    EXPECT_EQ(addr(i.conn(0)->local[0].addr), "10.0.0.1");
    EXPECT_FALSE(krt::hdr_active(&i.conn(0)->local[1].hdr));
    EXPECT_FALSE(krt::hdr_active(&i.conn(0)->local[2].hdr));
}

TEST_F(Ipsec, ListStopsAtItsCapacityAndReadsOn)
{
    krt_test::LogCapture log("12:1");
    std::string raw;
    // One connection more than the buffer takes: c0 to c499 are stored, and c500 only leaves one
    // line in the log.
    for (int k = 0; k < 501; ++k)
        raw += "c" + std::to_string(k) + " {version=IKEv2} ";
    Info i = conns(raw);
    EXPECT_EQ(i.p->count, 500u);
    EXPECT_STREQ(i.conn(499)->name, "c499");
    EXPECT_EQ(log.count("exceeded the count of the ipsecs list"), 1u);
    // nine addresses: eight entries
    Info a = conns("c {local_addrs=[1.0.0.1 1.0.0.2 1.0.0.3 1.0.0.4 1.0.0.5 1.0.0.6 1.0.0.7 1.0.0.8 1.0.0.9]}");
    // The ninth address is dropped and the first eight stay in their order.
    EXPECT_EQ(addr(a.conn(0)->local[7].addr), "1.0.0.8");
    EXPECT_TRUE(log.has("exceeded the count of the valid local addresses"));
}

// The real list-sa event of the initiator.
const char *kSa =
    "site {uniqueid=1 version=2 state=ESTABLISHED local-host=10.98.0.1 local-port=4500 local-id=10.98.0.1 "
    "remote-host=10.98.0.2 remote-port=4500 remote-id=10.98.0.2 initiator=yes initiator-spi=5dafa220c37802e6 "
    "responder-spi=bdd41c89ab2c4d5a nat-remote=yes encr-alg=AES_CBC encr-keysize=256 integ-alg=HMAC_SHA2_256_128 "
    "prf-alg=PRF_HMAC_SHA2_256 dh-group=MODP_2048 established=7 rekey-time=13485 child-sas {net-1 {name=net "
    "uniqueid=1 reqid=1 state=INSTALLED mode=TUNNEL protocol=ESP encap=yes spi-in=fcb70b44 spi-out=8ed3de2b "
    "encr-alg=AES_CBC encr-keysize=256 integ-alg=HMAC_SHA2_256_128 bytes-in=5000000000 packets-in=2 use-in=0 "
    "bytes-out=168 packets-out=2 rekey-time=3261 life-time=3953 install-time=8 "
    "local-ts=[10.97.1.0/24] remote-ts=[10.0.0.0/24[tcp/80] 10.97.2.0/24]}}}";

TEST_F(Ipsec, SaFromTheDaemonsEvent)
{
    Info i = sas(kSa);
    ASSERT_EQ(i.p->count, 1u);
    ipsec_sa_t *s = i.sa(0);
    EXPECT_EQ(krt::hdr_type(s), KRTinfo_type__ipsec_sa);
    EXPECT_STREQ(s->name, "site");
    EXPECT_EQ(get(&(s->uniqueid)), 1u);
    EXPECT_EQ(get(&(s->ike_version)), 2u);
    EXPECT_EQ(get(&(s->ipsec_state)), 2u);
    EXPECT_EQ(addr(s->local_host), "10.98.0.1");
    EXPECT_EQ(addr(s->remote_host), "10.98.0.2");
    EXPECT_STREQ(s->local_id, "10.98.0.1");
    EXPECT_STREQ(s->remote_id, "10.98.0.2");
    EXPECT_EQ(s->is_initiator, 1);
    // The SPIs arrive as hexadecimal text without a prefix; these use the full 64 bits, those of
    // the child 32.
    EXPECT_EQ(get(&(s->initiator_spi)), 0x5dafa220c37802e6ull);
    EXPECT_EQ(get(&(s->responder_spi)), 0xbdd41c89ab2c4d5aull);
    // Stands for AES_CBC with 256 bits: the code comes from the name and the key size together.
    EXPECT_EQ(get(&(s->encr_alg)), 7u);
    EXPECT_EQ(get(&(s->authen_alg)), 6u);
    EXPECT_EQ(get(&(s->dh_group)), 4u);
    EXPECT_EQ(get(&(s->established)), 7u);
    EXPECT_EQ(get(&(s->rekey_time)), 13485u);
    EXPECT_TRUE(krt::hdr_active(&s->child_hdr));
    const ipsec_child_sa_t &c = s->child[0];
    EXPECT_TRUE(krt::hdr_active(&c.hdr));
    // The child is named after its section, "net-1", and not after the key name=net inside it.
    EXPECT_STREQ(c.name, "net-1");
    EXPECT_EQ(get(&(c.state)), 3u);
    EXPECT_EQ(get(&(c.mode)), 1u);
    EXPECT_EQ(get(&(c.protocol)), 2u);
    EXPECT_EQ(get(&(c.encr_alg)), 7u);
    EXPECT_EQ(get(&(c.integ_alg)), 6u);
    EXPECT_EQ(get(&(c.bytes_in)), 5000000000ull); // kept whole, not modulo 2^32
    EXPECT_EQ(get(&(c.bytes_out)), 168u);
    EXPECT_EQ(get(&(c.life_time)), 3953u);
    EXPECT_EQ(get(&(c.spi_in)), 0xfcb70b44u);
    EXPECT_EQ(get(&(c.spi_out)), 0x8ed3de2bu);
    char buf[NETWORK_IP_PREFIX_STRLEN];
    network_ip_prefix_t p = get(&(c.remote_ts[0]));
    EXPECT_STREQ(network_ip_stringize_prefix(&p, buf, sizeof buf), "10.0.0.0/24");
    p = get(&(c.remote_ts[1]));
    EXPECT_STREQ(network_ip_stringize_prefix(&p, buf, sizeof buf), "10.97.2.0/24");
    p = get(&(c.local_ts[0]));
    EXPECT_STREQ(network_ip_stringize_prefix(&p, buf, sizeof buf), "10.97.1.0/24");
    // A selector has no header flag, so the entry after the last one is told by its invalid
    // address version.
    EXPECT_FALSE(network_ip_version_is_valid(get(&(c.local_ts[1])).address.version));
    EXPECT_FALSE(krt::hdr_active(&s->child[1].hdr));
    // the responder's SA has no "initiator"; a "%any" host leaves the address empty
    Info r = sas("r {local-host=%any remote-host=10.0.0.2 version=1}");
    EXPECT_EQ(r.sa(0)->is_initiator, 0);
    EXPECT_EQ(get(&(r.sa(0)->local_host.version)), 0u);
    EXPECT_EQ(get(&(r.sa(0)->ike_version)), 1u);
}

TEST_F(Ipsec, EncryptionOfSaAndChildren)
{
    // Name and key size select the code together: AES_CBC is 5 with 128 bits and 7 with 256, and a
    // pair without a code of its own gives 36. The two keys may come in either order, as the
    // AES_CTR row shows. With neither key the SA keeps 0 while a child gets 36.
    const struct {
        const char *keys;
        uint32_t ike, child;
    } cases[] = {
        {"encr-alg=AES_CBC encr-keysize=256", 7, 7},
        {"encr-alg=AES_CBC encr-keysize=128", 5, 5},
        {"encr-alg=AES_CBC encr-keysize=512", 36, 36},
        {"encr-keysize=192 encr-alg=AES_CTR", 9, 9},
        {"encr-alg=3DES_CBC", 0, 1}, // no key size: the SA keeps 0, a child SA takes the name alone
        {"encr-alg=NULL encr-keysize=8", 35, 35},
        {"encr-alg=TWOFISH_CBC encr-keysize=256", 36, 36},
        {"", 0, 36},
    };
    for (const auto &c : cases) {
        // The same keys go to the SA and to its child, because the two differ when something is
        // missing.
        Info i = sas(std::string("s {") + c.keys + " child-sas {c {" + c.keys + "}}}");
        EXPECT_EQ(get(&(i.sa(0)->encr_alg)), c.ike) << c.keys;
        EXPECT_EQ(get(&(i.sa(0)->child[0].encr_alg)), c.child) << c.keys;
    }
    // a child or an SA never inherits the key size of the one before
    Info i = sas("a {encr-keysize=128 child-sas {c1 {encr-alg=AES_CBC encr-keysize=128} c2 {encr-alg=AES_CBC}}} "
                 "b {encr-alg=AES_CBC}");
    EXPECT_EQ(get(&(i.sa(0)->child[0].encr_alg)), 5u);
    // AES_CBC without a size. If the 128 of c1 were carried over, this would read 5.
    EXPECT_EQ(get(&(i.sa(0)->child[1].encr_alg)), 36u);
    // Likewise 5 if the key size of "a" were carried over to the next SA.
    EXPECT_EQ(get(&(i.sa(1)->encr_alg)), 0u);
}

TEST_F(Ipsec, ValueTablesAndTasks)
{
    Info i = sas("s {state=CONNECTING dh-group=CURVE_25519 integ-alg=HMAC_SHA2_512_256 remote-xauth-id=first "
                 "remote-xauth-id=second remote-id=rid remote-eap-id=eap tasks-active=[IKE_INIT IKE_AUTH NOPE] "
                 "child-sas {c {state=REKEYED mode=PASS protocol=AH integ-alg=AES_XCBC_96}}}");
    ipsec_sa_t *s = i.sa(0);
    EXPECT_EQ(get(&(s->ipsec_state)), 1u);
    EXPECT_EQ(get(&(s->dh_group)), 21u);
    EXPECT_EQ(get(&(s->authen_alg)), 8u);
    // Of two equal keys the first one wins here, yet a remote-eap-id takes the place of the
    // remote-id before it.
    EXPECT_STREQ(s->remote_xauth_id, "first");
    EXPECT_STREQ(s->remote_id, "eap");
    EXPECT_TRUE(krt::hdr_active(&s->tasks_hdr));
    EXPECT_EQ(get(&(s->tasks[0].task)), 2u);
    EXPECT_EQ(get(&(s->tasks[1].task)), 5u);
    // An unknown task still takes an entry, active and with value 0, so the entries match the
    // daemon's list one for one.
    EXPECT_TRUE(krt::hdr_active(&s->tasks[2].hdr));
    EXPECT_EQ(get(&(s->tasks[2].task)), 0u);
    EXPECT_EQ(get(&(s->child[0].state)), 4u);
    // PASS yields 0; the modes TUNNEL, TRANSPORT and BEET give 1, 2 and 3 in the other tests.
    EXPECT_EQ(get(&(s->child[0].mode)), 0u);
    EXPECT_EQ(get(&(s->child[0].protocol)), 1u);
    EXPECT_EQ(get(&(s->child[0].integ_alg)), 9u);
    // an unparsable host ends the SA's walk; what came first stays
    Info b = sas("b {uniqueid=7 local-host=10.1.1 uniqueid=8}");
    ASSERT_EQ(b.p->count, 1u);
    // An 8 here would mean that the walk had gone on past the bad host.
    EXPECT_EQ(get(&(b.sa(0)->uniqueid)), 7u);
    // a value longer than 255 bytes is cut, never read past
    Info l = sas("l {local-id=" + std::string(300, 'i') + "}");
    // The 300 characters are cut twice: to 255 as a value, then to the 31 that fit the field
    // beside its zero.
    EXPECT_EQ(std::string(l.sa(0)->local_id), std::string(31, 'i'));
}

TEST_F(Ipsec, FilterOnNames)
{
    KRTinfo_ipsecs_filter_t f;
    // Takes the string by value, since the call wants a writable buffer.
    auto init = [&](std::string s) { return KRTinfo_ipsecs_filter_init(&f, s.data()); };
    // Builds only what the filter looks at, a zeroed object with the name at byte 13, right behind
    // the header. The predicate returns 0 for an object to be shown.
    auto shown = [&](const char *name) {
        char o[sizeof(ipsec_t)] = {};
        krt::str_store(o + 13, 38, name);
        return KRTinfo_ipsecs_filter_is_filtered_object(&f, o) == 0;
    };
    ASSERT_EQ(init("all"), 0);
    EXPECT_EQ(f.active, 0);
    EXPECT_TRUE(shown("anything"));
    // The first word is the name and the second the VRF. Only the whole word "all" switches the
    // filter off; "all-sites" further down is an ordinary name.
    ASSERT_EQ(init("all red"), 0);
    EXPECT_TRUE(shown("anything"));
    ASSERT_EQ(init("site red"), 0);
    EXPECT_EQ(f.active, 1);
    EXPECT_TRUE(shown("site"));
    // The L2TP mark does not count in the comparison, so such a session is found by its plain
    // name. Otherwise the whole name has to match, neither a part of it nor a longer one.
    EXPECT_TRUE(shown("site(L2TP)"));
    EXPECT_FALSE(shown("site2"));
    EXPECT_FALSE(shown("sit"));
    ASSERT_EQ(init("all-sites"), 0);
    EXPECT_TRUE(shown("all-sites"));
    EXPECT_FALSE(shown("site"));
    // A query of 128 characters is refused, while one of 60 is accepted and its name cut to 39.
    EXPECT_EQ(init(std::string(128, 'x')), -1);
    ASSERT_EQ(init(std::string(60, 'x')), 0);
    EXPECT_EQ(std::string(f.name), std::string(39, 'x'));
}

/* ---- A scripted daemon behind the vici calls ---------------------------------------------------- */

struct Daemon {
    std::map<std::string, std::string> events; // command -> raw event trees, one event per line
    // Parsed anew on each submit, so a test can change the daemon's verdict between two calls.
    std::string reply = "success=yes";
    std::vector<std::string> commands;
    // Held for the whole of fake_submit(), event delivery included, so a callback must not submit
    // a request itself.
    std::mutex m;
    // Event name to callback and user pointer; registering the same event again replaces the pair.
    std::map<std::string, std::pair<vici_event_cb_t, void *>> handlers;
    // Owns the reply trees until the test ends, because the responses handed out point into them.
    std::vector<std::unique_ptr<fv::Node>> trees;
    // Makes a submit fail with ECONNRESET; the command is still recorded, but no event is
    // delivered.
    bool no_response = false;
};
// The vici calls are plain functions without a place for a test's state, so the fakes find it
// here. It points to a member of the running IpsecDaemon test.
Daemon *g_daemon;

// Stands behind the opaque request pointer from fake_begin() to fake_submit().
struct Req {
    std::string cmd, args;
};

// The handle only has to be non-null: the other fakes ignore their connection argument and use
// g_daemon.
vici_conn_t *fake_connect(char *)
{
    return reinterpret_cast<vici_conn_t *>(g_daemon);
}
void fake_disconnect(vici_conn_t *) {}
int fake_register(vici_conn_t *, char *name, vici_event_cb_t cb, void *user)
{
    g_daemon->handlers[name] = {cb, user};
    return 0;
}
// fake_submit() takes ownership, so each request begun has to be submitted once to be freed.
vici_req_t *fake_begin(char *name)
{
    return reinterpret_cast<vici_req_t *>(new Req{name, ""});
}
// Formats the value as the real call would and appends "key=value", with no separator between two
// pairs. The buffer holds 511 characters of a value.
void fake_add(vici_req_t *req, char *key, char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    reinterpret_cast<Req *>(req)->args += std::string(key) + "=" + buf;
}
// Records the command, runs the event callback and only then returns the reply, so the caller has
// all the records by the time this call comes back.
vici_res_t *fake_submit(vici_req_t *r, vici_conn_t *)
{
    // Deletes the request on every way out, the one without a response included.
    std::unique_ptr<Req> req(reinterpret_cast<Req *>(r));
    Daemon &d = *g_daemon;
    std::lock_guard<std::mutex> l(d.m);
    d.commands.push_back(req->cmd + (req->args.empty() ? "" : " " + req->args));
    if (d.no_response) {
        errno = ECONNRESET;
        return nullptr;
    }
    // Only the two list commands have events, named in the singular. If nothing is registered for
    // the event, the script is skipped and the reply still comes.
    const std::string event = req->cmd == "list-conns" ? "list-conn" : req->cmd == "list-sas" ? "list-sa" : "";
    if (!event.empty() && d.handlers.count(event)) {
        std::string all = d.events[req->cmd];
        // One line is one event, so "a {}\nb {}" runs the callback twice. On the last line find()
        // gives npos, b becomes the length of the text, and a = b + 1 ends the loop.
        for (size_t a = 0; a < all.size();) {
            size_t b = all.find('\n', a);
            if (b == std::string::npos)
                b = all.size();
            // Lives for this round only, so the callback has to copy whatever it keeps.
            fv::Node tree = fv::parse(all.substr(a, b - a));
            fv::deliver(d.handlers[event].first, d.handlers[event].second, tree);
            a = b + 1;
        }
    }
    // Each tree has its own heap block, so the pointers in the handles stay valid when the vector
    // grows.
    d.trees.push_back(std::make_unique<fv::Node>(fv::parse(d.reply)));
    fv::handles().push_back({d.trees.back().get(), d.trees.back().get()});
    return reinterpret_cast<vici_res_t *>(&fv::handles().back());
}
// Nothing to release here: the trees belong to the Daemon.
void fake_free_res(vici_res_t *) {}

class IpsecDaemon : public Ipsec {
protected:
    void SetUp() override
    {
        g_daemon = &daemon;
        krt::ViciCalls &v = krt::vici_calls();
        v.connect = fake_connect;
        v.disconnect = fake_disconnect;
        v.register_event = fake_register;
        v.begin = fake_begin;
        v.add_key_valuef = fake_add;
        v.submit = fake_submit;
        v.free_res = fake_free_res;
        // Empty files will do, since fake_connect() opens nothing and only their presence counts.
        // The first serves the default VRF, the second "red"; "blue" has none and plays the VRF
        // without a daemon.
        socket("/etc/ipsec.d/run/charon.vici");
        socket("/etc/netns/red/ipsec.d/run/charon.vici");
    }
    void socket(const std::string &abs)
    {
        std::filesystem::create_directories(std::filesystem::path(root.resolve(abs)).parent_path());
        std::ofstream(root.resolve(abs)) << "";
    }
    krt_peers::TempRoot root;
    Daemon daemon;
    KRTinfo_err_t err{};
};

// Collects the names in slot order and skips empty slots, so a gap does not show in the result.
// The name starts at byte 13, behind the header, in connections and SAs alike.
std::vector<std::string> names(void *o, size_t cap)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < cap; ++i)
        if (void *e = krt::slot_get(o, i))
            out.emplace_back(static_cast<char *>(e) + 13);
    return out;
}

TEST_F(IpsecDaemon, PrepareMovesTheDaemonsLastRecordIntoSlotZero)
{
    daemon.events["list-conns"] = "first {version=IKEv2}\nsecond {version=IKEv1}\nthird {}";
    auto o = krt_test::object(krt::size_ipsecs, KRTinfo_init_ipsecs);
    krt::err_reset(&err);
    std::string q = "all";
    ASSERT_EQ(KRTinfo_ipsecs_prepare(o.get(), &err, q.data()), 0);
    // The records leave the buffer from its end, so the order is the reverse of the daemon's.
    EXPECT_EQ(names(o.get(), 500), (std::vector<std::string>{"third", "second", "first"}));
    void *e = krt::slot_get(o.get(), 0);
    EXPECT_EQ(krt::hdr_type(e), KRTinfo_type__ipsec);
    EXPECT_EQ(krt::hdr_parent(e), o.get());
    EXPECT_TRUE(krt::hdr_active(e));
    // a container still full from before: the limit text, and what fitted stays
    std::string again = "x 1";
    // Slots 0 to 2 still hold the three records; fillers in the other 497 leave no free slot for
    // the next prepare.
    for (size_t i = 3; i < 500; ++i)
        krt::slot_set(o.get(), i, calloc(1, sizeof(ipsec_t)));
    ASSERT_EQ(KRTinfo_ipsecs_prepare(o.get(), &err, again.data()), 0);
    // The full container is reported through this text only; the call itself returned 0.
    EXPECT_STREQ(err.text, "reached the limit of the number of session");
    EXPECT_EQ(KRTinfo_ipsecs_gc(o.get(), &err, nullptr), 0);
    EXPECT_TRUE(names(o.get(), 500).empty());
}

TEST_F(IpsecDaemon, SasOfTheNamedVrfWithDmvpnNames)
{
    daemon.events["list-conns"] = "hub {local_addrs=[10.1.1.1] remote_addrs=[%any]}\n"
                                  "zero {local_addrs=[%any] remote_addrs=[%any]}";
    daemon.events["list-sas"] = "dmvpn_7 {local-host=10.1.1.1 uniqueid=7}\n"
                                "dmvpn_8 {local-host=%any uniqueid=8}\n"
                                "other {local-host=10.1.1.1}";
    auto o = krt_test::object(krt::size_ipsec_sas, KRTinfo_init_ipsec_sas);
    krt::err_reset(&err);
    std::string q = "all red";
    ASSERT_EQ(KRTinfo_ipsec_sas_prepare(o.get(), &err, q.data()), 0);
    // renamed after the remote-any connection of its local address; a "%any"
    // host matches no unused (zeroed) address entry
    EXPECT_EQ(names(o.get(), 128000), (std::vector<std::string>{"other", "dmvpn_8", "hub"}));
    // The SAs are read first, then the connections that the renaming needs.
    EXPECT_EQ(daemon.commands, (std::vector<std::string>{"list-sas", "list-conns"}));
    KRTinfo_ipsec_sas_gc(o.get(), &err, nullptr);

    // the query's VRF names the socket; none there: empty, 0
    std::string blue = "all blue";
    EXPECT_EQ(KRTinfo_ipsec_sas_prepare(o.get(), &err, blue.data()), 0);
    EXPECT_TRUE(names(o.get(), 128000).empty());
    // a VRF name that is no plain name forms no path
    std::string up = "all ../../x";
    EXPECT_EQ(KRTinfo_ipsec_sas_prepare(o.get(), &err, up.data()), -1);
    // no response: -1
    daemon.no_response = true;
    // Here the socket file exists and the submit fails, which is an error, unlike the VRF without
    // a socket above.
    EXPECT_EQ(KRTinfo_ipsec_sas_prepare(o.get(), &err, q.data()), -1);
    EXPECT_TRUE(names(o.get(), 128000).empty());
}

TEST_F(IpsecDaemon, ActionsReportTheDaemonsVerdict)
{
    auto o = krt_test::object(krt::size_ipsec_sas, KRTinfo_init_ipsec_sas);
    auto run = [&](std::string s) { return KRTinfo_ipsec_sas_do(o.get(), &err, s.data()); };
    // The first word is the SA to terminate, or the word reload-settings, and the last one is the
    // VRF.
    EXPECT_EQ(run("site red"), 0);
    EXPECT_EQ(run("reload-settings 1"), 0);
    daemon.reply = "success=no errmsg=no matching SAs to terminate found";
    krt_test::LogCapture log("12:1");
    EXPECT_EQ(run("nosuch red"), -1);
    EXPECT_TRUE(log.has("no matching SAs to terminate found"));
    EXPECT_EQ(run("site"), -1); // no VRF
    EXPECT_TRUE(log.has("PTR_IS_NULL: vrf_instance"));
    // A shortened name could belong to another SA, which would then be terminated.
    EXPECT_EQ(run(std::string(300, 's') + " red"), -1); // refused, not cut
    EXPECT_EQ(run("site blue"), 0);                    // no daemon in that VRF
    // Three commands for six calls: the call without a VRF, the overlong name and the VRF "blue"
    // end before anything is submitted. That is why "blue" returns 0 although the reply still says
    // no.
    EXPECT_EQ(daemon.commands, (std::vector<std::string>{"terminate ike=site", "reload-settings", "terminate ike=nosuch"}));
}

} // namespace
