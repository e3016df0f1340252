// IPsec against the real IKE daemon: two charons with a pre-shared key, one
// in the test's own (default) namespace and one in the VRF "red", joined by
// a veth pair; swanctl is the oracle. Runs inside the test's private mount
// and network namespaces.
#include "KRTinfo_object.h"
#include "KRTinfo_packed.h"
#include "KRTobject.h"
#include "krt_test_object.h"
#include "krt_test_run.h"
#include "peer_server.h"
#include "security/KRTinfo_ipsec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern "C" {
// These prototypes are written by hand and have C linkage, so a parameter list that no longer
// matches the definition would still link. Change them together with the functions. The last
// argument is a writable char pointer, which is why the tests pass std::string::data() and not a
// literal.
int KRTinfo_ipsecs_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_ipsec_sas_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_ipsecs_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_ipsec_sas_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_ipsec_sas_do(void *o, KRTinfo_err_t *err, char *str) noexcept;
}

namespace {

namespace fs = std::filesystem;
using krt_test::run;

const char *const kCharon = "/usr/lib/ipsec/charon";

/* One charon: its directory under the root, its socket and its pid. */
struct Charon {
    std::string dir, sock;
    // Stays -1 until start_charon() has given a real pid. TearDownTestSuite() signals only a pid
    // above zero, because kill() with 0 or -1 would reach a whole group of processes.
    pid_t pid = -1;
};

// Both daemons run the same setup and differ only in socket and log path, which lets swanctl pick
// one of them by its socket. Routes and virtual addresses are not installed, so the addresses set
// up by the fixture stay as they are. flush_line puts each log line in the file at once, useful
// when a daemon dies early.
std::string strongswan_conf(const std::string &sock, const std::string &dir)
{
    return "charon {\n"
           "  load = random nonce openssl aes sha1 sha2 hmac kdf gmp pem pkcs1 x509 pubkey revocation "
           "constraints kernel-libipsec kernel-netlink socket-default vici\n"
           "  install_routes = no\n  install_virtual_ip = no\n"
           "  plugins { vici { socket = unix://" +
           sock + " } }\n  filelog { peer { path = " + dir + "/charon.log\n default = 1\n flush_line = yes } }\n}\n";
}

// The two addresses double as the IKE identities, so the ids a test reads back are plain
// addresses. The two ends call this with local and remote swapped, and the secret names both ids,
// so each side finds the same key. The names "site" and "net" are the ones the tests look up.
std::string swanctl_conf(const std::string &local, const std::string &remote, const std::string &lts,
                         const std::string &rts)
{
    return "connections {\n site {\n  version = 2\n  local_addrs = " + local + "\n  remote_addrs = " + remote +
           "\n  proposals = aes256-sha256-modp2048\n  local { auth = psk\n id = " + local +
           " }\n  remote { auth = psk\n id = " + remote + " }\n  children { net { local_ts = " + lts +
           "\n remote_ts = " + rts +
           "\n mode = tunnel\n esp_proposals = aes256-sha256 } }\n }\n}\n"
           "secrets { ike-site { id-1 = " +
           local + "\n id-2 = " + remote + "\n secret = \"krt-test-psk\" } }\n";
}

/* Starts charon in the network namespace `netns` (empty: this one) with a
 * /run of its own; no shell. */
pid_t start_charon(const std::string &netns, const std::string &conf)
{
    // everything the child needs is made before the fork
    const std::string env = "STRONGSWAN_CONF=" + conf, nsfile = "/run/netns/" + netns;
    // execve() replaces the whole environment, so the daemon sees these two variables and nothing
    // inherited from the test. The casts only satisfy the signature of execve(), which does not
    // write to the strings.
    char *const envp[] = {const_cast<char *>(env.c_str()), const_cast<char *>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"),
                          nullptr};
    char *const argv[] = {const_cast<char *>(kCharon), nullptr};
    // The parent leaves here with the child's pid, or with -1 when fork() failed; SetUpTestSuite()
    // checks for that. What follows runs in the child, which must leave through execve() or
    // _exit() so that it never returns into the test runner.
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // Joining the namespace has to come before the mounts below: its file lies under /run, and the
    // new tmpfs would hide it.
    if (!netns.empty()) {
        const int fd = open(nsfile.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || setns(fd, CLONE_NEWNET) != 0)
            _exit(120);
    }
    // The mounts are made private first, or the tmpfs on /run could propagate back to the test's
    // own mount namespace. With a separate /run, the two daemons do not meet each other's runtime
    // files.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("charon-run", "/run", "tmpfs", 0, nullptr) != 0)
        _exit(121);
    // The daemon's output would mix with the test's; its messages go to charon.log through the
    // filelog section instead.
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    execve(kCharon, argv, envp);
    _exit(127);
}

// Takes the arguments by value because it adds the program name in front and the socket at the
// end. The exit status reaches the caller only through rc; without it a failed call shows up only
// in the returned text.
std::string swanctl(std::vector<std::string> args, const Charon &c, int *rc = nullptr)
{
    args.insert(args.begin(), "swanctl");
    args.push_back("--uri");
    args.push_back("unix://" + c.sock);
    std::string out;
    const int r = run(args, &out);
    if (rc)
        *rc = r;
    return out;
}

class Charons : public ::testing::Test {
protected:
    // The order matters: the private /run comes before the namespace, the namespace before the
    // veth end placed in it, and the addresses before the daemons. up_ is set last, so leaving
    // early at any step keeps it false and SetUp() skips the tests.
    static void SetUpTestSuite()
    {
        if (access(kCharon, X_OK) != 0 || geteuid() != 0)
            return;
        // a private /run for the namespaces this test makes
        ASSERT_EQ(mount("krt-run", "/run", "tmpfs", 0, nullptr), 0);
        root_ = new krt_peers::TempRoot;
        ASSERT_EQ(run({"ip", "link", "set", "lo", "up"}), 0);
        ASSERT_EQ(run({"ip", "netns", "add", "red"}), 0);
        ASSERT_EQ(run({"ip", "link", "add", "ike0", "type", "veth", "peer", "name", "ike1", "netns", "red"}), 0);
        ASSERT_EQ(run({"ip", "addr", "add", "10.98.0.1/24", "dev", "ike0"}), 0);
        ASSERT_EQ(run({"ip", "link", "set", "ike0", "up"}), 0);
        ASSERT_EQ(run({"ip", "addr", "add", "10.97.1.1/32", "dev", "lo"}), 0);
        // The first entry spells out its type because the element type of the list cannot be
        // deduced from nested braces alone.
        for (const std::vector<std::string> &a : {std::vector<std::string>{"ip", "-n", "red", "addr", "add", "10.98.0.2/24", "dev", "ike1"},
                                                  {"ip", "-n", "red", "link", "set", "ike1", "up"},
                                                  {"ip", "-n", "red", "link", "set", "lo", "up"},
                                                  {"ip", "-n", "red", "addr", "add", "10.97.2.1/32", "dev", "lo"}})
            ASSERT_EQ(run(a), 0);
        def_ = make("/etc/ipsec.d", "", "10.98.0.1", "10.98.0.2", "10.97.1.0/24", "10.97.2.0/24");
        red_ = make("/etc/netns/red/ipsec.d", "red", "10.98.0.2", "10.98.0.1", "10.97.2.0/24", "10.97.1.0/24");
        ASSERT_GT(def_.pid, 0);
        ASSERT_GT(red_.pid, 0);
        int rc = -1;
        // Both ends have loaded their connections by now. Initiating from the default namespace
        // makes "red" the responder, which the is_initiator check in the first test relies on.
        swanctl({"--initiate", "--child", "net", "--timeout", "10"}, def_, &rc);
        ASSERT_EQ(rc, 0) << "initiate failed";
        up_ = true;
    }

    static Charon make(const std::string &abs, const std::string &netns, const std::string &l, const std::string &r,
                       const std::string &lts, const std::string &rts)
    {
        Charon c;
        c.dir = root_->resolve(abs);
        fs::create_directories(c.dir + "/run");
        fs::create_directories(c.dir + "/peer");
        c.sock = c.dir + "/run/charon.vici";
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // before the daemon is started to read it.
        std::ofstream(c.dir + "/peer/strongswan.conf") << strongswan_conf(c.sock, c.dir + "/peer");
        std::ofstream(c.dir + "/peer/swanctl.conf") << swanctl_conf(l, r, lts, rts);
        c.pid = start_charon(netns, c.dir + "/peer/strongswan.conf");
        // The daemon needs time to open its socket, so this asks for statistics until it answers:
        // at most 200 tries with 50 ms between them, about ten seconds of waiting. Running out of
        // tries is not reported here; the load below then fails.
        for (int i = 0; i < 200; ++i) {
            int rc = -1;
            swanctl({"--stats"}, c, &rc);
            if (rc == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        int rc = -1;
        swanctl({"--load-all", "--noprompt", "--file", c.dir + "/peer/swanctl.conf"}, c, &rc);
        // EXPECT and not ASSERT, since ASSERT returns without a value and this function has to
        // return a Charon.
        EXPECT_EQ(rc, 0);
        return c;
    }

    static void TearDownTestSuite()
    {
        // Waiting after the signal reaps the child and makes sure that the daemon has ended before
        // root_, which holds its socket and log, is deleted. After an early return from setup both
        // pids are -1 and root_ is null, so nothing happens here.
        for (Charon *c : {&def_, &red_})
            if (c->pid > 0) {
                kill(c->pid, SIGTERM);
                waitpid(c->pid, nullptr, 0);
                c->pid = -1;
            }
        delete root_;
        root_ = nullptr;
        for (auto *f : {KRTinfo_ipsecs_reflection_init, KRTinfo_ipsec_reflection_init,
                        KRTinfo_ipsec_sas_reflection_init, KRTinfo_ipsec_sa_reflection_init})
            KRTobject_reflection_clear(f());
    }

    void SetUp() override
    {
        if (!up_)
            GTEST_SKIP() << "no IKE daemon here";
        krt::err_reset(&err);
    }

    // Empty slots are left out, so an index into the result is not a slot number.
    static std::vector<void *> elements(void *o, size_t cap)
    {
        std::vector<void *> out;
        for (size_t i = 0; i < cap; ++i)
            if (void *e = krt::slot_get(o, i))
                out.push_back(e);
        return out;
    }

    static inline krt_peers::TempRoot *root_ = nullptr;
    static inline Charon def_, red_;
    static inline bool up_ = false;
    KRTinfo_err_t err{};
};

TEST_F(Charons, ConnectionsAndSasOfBothNamespaces)
{
    auto conns = krt_test::object(krt::size_ipsecs, KRTinfo_init_ipsecs);
    std::string q = "all";
    ASSERT_EQ(KRTinfo_ipsecs_prepare(conns.get(), &err, q.data()), 0);
    auto c = elements(conns.get(), KRTINFO_IPSEC_CONNS_MAX);
    ASSERT_EQ(c.size(), 1u);
    auto *site = static_cast<ipsec_t *>(c[0]);
    EXPECT_STREQ(site->name, "site");
    EXPECT_EQ(krt::packed_get<uint32_t>(&site->version), 2u);
    EXPECT_EQ(krt::packed_get<uint32_t>(&site->auth_method), 2u);
    EXPECT_STREQ(site->children[0].name, "net");
    KRTinfo_ipsecs_gc(conns.get(), &err, nullptr);

    // the responder in "red", against what swanctl lists there
    const std::string raw = swanctl({"--list-sas", "--raw"}, red_);
    auto sas = krt_test::object(krt::size_ipsec_sas, KRTinfo_init_ipsec_sas);
    std::string qr = "all red";
    ASSERT_EQ(KRTinfo_ipsec_sas_prepare(sas.get(), &err, qr.data()), 0);
    auto s = elements(sas.get(), KRTINFO_IPSEC_SAS_MAX);
    ASSERT_EQ(s.size(), 1u) << raw;
    auto *sa = static_cast<ipsec_sa_t *>(s[0]);
    EXPECT_STREQ(sa->name, "site");
    EXPECT_EQ(krt::packed_get<uint32_t>(&sa->ipsec_state), 2u);
    EXPECT_EQ(sa->is_initiator, 0);
    char spi[32];
    // The SPI is compared as text, so it needs all 16 digits with leading zeros: 0x1a2b becomes
    // "initiator-spi=0000000000001a2b". That is 14 + 16 characters and the terminator, 31 of the
    // 32 bytes.
    snprintf(spi, sizeof spi, "initiator-spi=%016llx",
             static_cast<unsigned long long>(krt::packed_get<uint64_t>(&sa->initiator_spi)));
    EXPECT_NE(raw.find(spi), std::string::npos) << raw;
    EXPECT_STREQ(sa->local_id, "10.98.0.2");
    EXPECT_EQ(krt::packed_get<uint32_t>(&sa->child[0].state), 3u);
    EXPECT_EQ(krt::packed_get<uint32_t>(&sa->child[0].encr_alg), 7u);
    KRTinfo_ipsec_sas_gc(sas.get(), &err, nullptr);

    // a VRF without a daemon is empty
    std::string qb = "all blue";
    // The object that held the "red" listing is used again, so an element left behind by its gc
    // would show up here.
    EXPECT_EQ(KRTinfo_ipsec_sas_prepare(sas.get(), &err, qb.data()), 0);
    EXPECT_TRUE(elements(sas.get(), KRTINFO_IPSEC_SAS_MAX).empty());
}

// Ends the only SA of the suite, so it has to stay behind the test that inspects it; gtest runs
// tests in the order of definition unless told to shuffle.
TEST_F(Charons, ReloadAndTerminateInAVrf)
{
    auto sas = krt_test::object(krt::size_ipsec_sas, KRTinfo_init_ipsec_sas);
    auto act = [&](std::string s) { return KRTinfo_ipsec_sas_do(sas.get(), &err, s.data()); };
    EXPECT_EQ(act("reload-settings red"), 0);
    EXPECT_EQ(act("nosuch red"), -1);
    // Neither the reload nor the unknown name may take the SA down. Without this check its absence
    // further on would not prove that "site red" ended it.
    EXPECT_NE(swanctl({"--list-sas", "--raw"}, red_).find("site {"), std::string::npos);
    EXPECT_EQ(act("site red"), 0);
    std::string left;
    // The SA may still be listed for a moment after the call returns, so this polls for up to 40
    // times 50 ms, two seconds. The last listing stays in left for the failure message.
    for (int i = 0; i < 40; ++i) {
        left = swanctl({"--list-sas", "--raw"}, red_);
        if (left.find("site {") == std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(left.find("site {"), std::string::npos) << left;
}

} // namespace
