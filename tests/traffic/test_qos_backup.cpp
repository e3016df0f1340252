// The QoS backup file on a tmpfs of the test's own (system: private mount
// namespace): written, removed, replaced whole, and read back into a fresh
// root.
#include "KRTinfo_object.h"
#include "KRTobject.h"
#include "KRTobject_engine.h"
#include "krt_test_log.h"
#include "traffic/KRTinfo_qos.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <dirent.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

// C linkage carries only the name, so this hand-written declaration has to be kept in step with
// the definition: the linker does not compare the parameters.
extern "C" int KRTinfo_qos_ifaces_search(void *, const char *, void *) noexcept;

namespace {

// A file that cannot be opened reads as an empty string, so the tests ask exists() when absence
// matters.
std::string slurp(const std::string &p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream is closed at the end of the statement, so the text is in the file by the
// time a test calls the restore.
void spit(const std::string &p, const std::string &text)
{
    std::ofstream(p, std::ios::trunc) << text;
}

// The two roots and the tmpfs are shared by the whole suite; SetUp brings the QoS subtree of both
// roots and the backup file back to the initial state, so the tests do not depend on their order.
// By convention root 0 is saved and root 1 is restored into.
class Backup : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(KRTinfo_callbacks_init(), 0);
        char tmpl[] = "/tmp/krt_qos_backup_XXXXXX";
        // mkdtemp writes the chosen name over the X's, which is why the template is a local array
        // and not a literal.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        setenv("KRTINFO_ROOT", dir_.c_str(), 1);
        ASSERT_EQ(mkdir((dir_ + "/etc").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(conf().c_str(), 0755), 0);
        // The small size limit lets a test fill the file system quickly, and a mount of its own
        // can be made read-only without touching anything else.
        ASSERT_EQ(mount("tmpfs", conf().c_str(), "tmpfs", 0, "size=256k"), 0) << strerror(errno);
        for (void *&r : roots_) {
            r = calloc(1, krt::size_root);
            ASSERT_NE(r, nullptr);
            ASSERT_EQ(KRTinfo_init(r), 0);
        }
    }
    static void TearDownTestSuite()
    {
        for (void *r : roots_) {
            KRTinfo_fini(r);
            free(r);
        }
        // The mount has to go before its directory can be removed, and rmdir takes only empty
        // directories, so the removal runs from the innermost one outwards.
        umount(conf().c_str());
        rmdir((dir_ + "/etc/config").c_str());
        rmdir((dir_ + "/etc").c_str());
        rmdir(dir_.c_str());
        unsetenv("KRTINFO_ROOT");
    }
    void SetUp() override
    {
        for (void *r : roots_) {
            qos_t *q = qos(r);
            // Clearing comes before the init, which then rebuilds the subtree in place; the rest
            // of the root stays as the suite set it up.
            KRTobject_clear(q);
            KRTinfo_init_qos(q, r);
        }
        unlink(file().c_str());
    }

    static std::string conf() { return dir_ + "/etc/config"; }
    static std::string file() { return conf() + "/krtinfo_backup.json"; }
    static bool exists(const std::string &p) { return access(p.c_str(), F_OK) == 0; }
    static qos_t *qos(void *root)
    {
        const char *path[] = {"qos"};
        void *o = nullptr;
        KRTinfo_err_t err;
        KRTobject_err_init(&err);
        EXPECT_EQ(KRTobject_path_resolve(root, path, 1, root, &o, &err), 0);
        return static_cast<qos_t *>(o);
    }
    static int create(void *container, const char *name, void *root)
    {
        KRTinfo_err_t err;
        KRTobject_err_init(&err);
        return KRTobject_element_create(container, name, root, &err);
    }
    static std::string doc_of(void *root)
    {
        // The tree is written out against a freshly initialised QoS object, so two roots with the
        // same content give the same string. The printed text belongs to the caller and is freed
        // apart from the document.
        std::vector<char> ref(krt::size_qos);
        KRTinfo_init_qos(ref.data(), nullptr);
        cJSON *d = cJSON_CreateObject();
        EXPECT_EQ(KRTobject_json_fill_full(qos(root), ref.data(), 0, d, 0), 0);
        char *t = cJSON_PrintUnformatted(d);
        std::string s = t ? t : "";
        cJSON_free(t);
        cJSON_Delete(d);
        return s;
    }
    /* A tree with every element kind, handles and one inactive element. */
    static void build(void *root)
    {
        qos_t *q = qos(root);
        ASSERT_EQ(create(&q->qos_base_ifaces, "gi1_0_1", root), 0);
        qos_base_iface_t *bi = q->qos_base_ifaces.element[0];
        krt::str_store(bi->vrf, sizeof bi->vrf, "red");
        bi->qos_base_iface_shape.handle = 0x10000;
        ASSERT_EQ(create(&bi->qos_base_iface_queues, "queue 1", root), 0);
        // Queues sit at their number minus one: "queue 3" lands in slot 2 and the slot of queue 2
        // stays behind, inactive. Interfaces take the next slot instead, as the results 0 and 1
        // below show.
        ASSERT_EQ(create(&bi->qos_base_iface_queues, "queue 3", root), 2);
        bi->qos_base_iface_queues.element[2].qos_base_iface_queue_shape.handle = 0x10003;

        ASSERT_EQ(create(&q->qos_ifaces, "gi1_0_2", root), 0);
        ASSERT_EQ(create(&q->qos_ifaces, "gi1_0_3", root), 1);
        krt::hdr_set_active(q->qos_ifaces.element[1], false);
        qos_iface_t *ifc = q->qos_ifaces.element[0];
        ASSERT_EQ(create(&ifc->qos_iface_policies, "pol cls in", root), 0);
        qos_iface_policy_t *pol = ifc->qos_iface_policies.element[0];
        pol->qos_iface_policy_shape.handle = 0x20000;
        // cJSON keeps numbers as doubles, in which this value would round to 2^64; it survives
        // only if the backup stores handles in another way.
        pol->qos_iface_policy_police_input.conform_handle = 0xFFFFFFFFFFFFFFF1ull; // beyond 2^53
        ASSERT_EQ(create(&pol->qos_iface_policy_classes, "gold", root), 0);
        qos_iface_policy_class_t *cls = pol->qos_iface_policy_classes.element[0];
        cls->qos_iface_policy_class_shape.is_qdisc = 1;
        cls->qos_iface_policy_class_shape.handle = 0x20001;
        auto &m = cls->qos_iface_policy_class_match;
        ASSERT_EQ(create(&m.qos_iface_policy_class_match_acls, "acl1", root), 0);
        auto &rules = m.qos_iface_policy_class_match_acls.element[0]->qos_iface_policy_class_match_acl_rules;
        ASSERT_EQ(create(&rules, "10", root), 0);
        rules.element[0]->handle = 0x30001;
        rules.element[0]->parent = 0x20001;
        ASSERT_EQ(create(&m.qos_iface_policy_class_match_dscps, "dscp 46", root), 0);
        ASSERT_EQ(create(&m.qos_iface_policy_class_match_mpls_exps, "mpls_exp 5", root), 0);
        m.qos_iface_policy_class_match_apps.handle = 0x40001;
    }
    static std::string dir_;
    static void *roots_[2];
};
std::string Backup::dir_;
void *Backup::roots_[2];

TEST_F(Backup, InitialTreeRemovesTheFileAndTheFileIsReadBack)
{
    krt_test::LogCapture log("10:1");
    void *a = roots_[0], *b = roots_[1];
    EXPECT_EQ(KRTinfo_backup_config(a), 0); // nothing to save, no file
    EXPECT_FALSE(exists(file()));
    // A leftover file must not outlive a return to the initial tree, or the next restore would
    // bring old settings back.
    spit(file(), "old");
    EXPECT_EQ(KRTinfo_backup_config(a), 0);
    EXPECT_FALSE(exists(file()));
    EXPECT_TRUE(log.has("%OI-I-PROCESS: <KRTinfo_backup_config>"));

    // Restore without a file, or from an empty one: the tree stays.
    EXPECT_EQ(KRTinfo_restore_config(b), 0);
    // An empty file counts as no backup and gives 0, while text that is not JSON gives -1 in
    // BadFilesFailAndLeaveTheInitialTree.
    spit(file(), "");
    EXPECT_EQ(KRTinfo_restore_config(b), 0);
    EXPECT_EQ(KRTinfo_backup_config(b), 0); // still initial: the file goes
    EXPECT_FALSE(exists(file()));

    // Every element kind, into a fresh root.
    build(a);
    ASSERT_EQ(KRTinfo_backup_config(a), 0);
    ASSERT_TRUE(exists(file()));
    ASSERT_EQ(KRTinfo_restore_config(b), 0);
    // A field missing from the JSON would be missing from both strings and go unnoticed, so the
    // checks after this one read some fields straight from the restored tree.
    EXPECT_EQ(doc_of(b), doc_of(a));
    qos_t *q = qos(b);
    EXPECT_FALSE(krt::hdr_active(q->qos_ifaces.element[1])); // inactive came back inactive
    // The slot is occupied, yet the search passes over an inactive element and reports -1.
    EXPECT_EQ(KRTinfo_qos_ifaces_search(&q->qos_ifaces, "gi1_0_3", b), -1);
    qos_base_iface_t *bi = q->qos_base_ifaces.element[0];
    EXPECT_EQ(krt_test::v(bi->qos_base_iface_queues.element[2].number), 3u);
    EXPECT_EQ(krt_test::v(bi->qos_base_iface_queues.element[2].qos_base_iface_queue_shape.handle), 0x10003u);
    EXPECT_FALSE(krt::hdr_active(&bi->qos_base_iface_queues.element[1]));
    EXPECT_EQ(krt_test::v(q->qos_ifaces.element[0]
                              ->qos_iface_policies.element[0]
                              ->qos_iface_policy_police_input.conform_handle),
              0xFFFFFFFFFFFFFFF1ull);
    EXPECT_STREQ(bi->vrf, "red");
}

TEST_F(Backup, OneInactiveElementIsSaved)
{
    // An inactive element still makes the tree differ from the initial one, so the backup has to
    // write a file here and not remove it.
    void *a = roots_[0];
    ASSERT_EQ(create(&qos(a)->qos_ifaces, "gi1_0_1", a), 0);
    krt::hdr_set_active(qos(a)->qos_ifaces.element[0], false);
    EXPECT_EQ(KRTinfo_backup_config(a), 0);
    EXPECT_TRUE(exists(file()));
}

TEST_F(Backup, BadFilesFailAndLeaveTheInitialTree)
{
    void *a = roots_[0], *b = roots_[1];
    krt_test::LogCapture log("10:1");
    spit(file(), "not json {");
    EXPECT_EQ(KRTinfo_restore_config(b), -1);
    EXPECT_TRUE(log.has("PTR_IS_NULL: qos_json"));

    // A truncated backup: whatever was rebuilt goes again.
    build(a);
    ASSERT_EQ(KRTinfo_backup_config(a), 0);
    std::string text = slurp(file());
    // Cutting at two thirds, for example at 600 of 900 bytes, loses the closing braces, so the
    // text cannot parse as a whole document.
    spit(file(), text.substr(0, text.size() * 2 / 3));
    EXPECT_EQ(KRTinfo_restore_config(b), -1);
    // A backup naming an element that cannot be created.
    spit(file(), R"({"qos_base_ifaces":[{"name":"gi1_0_1"}],"qos_ifaces":[{"name":"nosuch"}]})");
    EXPECT_EQ(KRTinfo_restore_config(b), -1);
    EXPECT_TRUE(log.has("can't patse json"));
    // The base interface in the document is acceptable by itself; it must still be absent, since
    // one bad name makes the whole restore fail.
    EXPECT_EQ(krt::slot_get(&qos(b)->qos_base_ifaces, 0), nullptr);
    EXPECT_EQ(KRTinfo_backup_config(b), 0); // initial: the file is removed
    EXPECT_FALSE(exists(file()));
}

TEST_F(Backup, FailedWriteKeepsTheOldFile)
{
    void *a = roots_[0];
    ASSERT_EQ(create(&qos(a)->qos_ifaces, "gi1_0_1", a), 0);
    ASSERT_EQ(KRTinfo_backup_config(a), 0);
    const std::string good = slurp(file());
    // Fill the file system, then save a larger tree.
    const std::string filler = conf() + "/filler";
    {
        FILE *f = fopen(filler.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::string block(4096, 'x');
        // The flush after each block brings a full file system to light at once instead of leaving
        // it in the stdio buffer. With 256k in all the loop ends after at most 64 blocks of 4096
        // bytes.
        while (fwrite(block.data(), 1, block.size(), f) == block.size() && fflush(f) == 0) {
        }
        fclose(f);
    }
    for (int i = 2; i < 40; ++i)
        ASSERT_GE(create(&qos(a)->qos_ifaces, ("gi1_0_" + std::to_string(i)).c_str(), a), 0);
    krt_test::LogCapture log("10:1");
    EXPECT_EQ(KRTinfo_backup_config(a), -1);
    EXPECT_TRUE(log.has("can't write json representation to"));
    // The old content can only survive if the failed save did not truncate the file in place.
    EXPECT_EQ(slurp(file()), good);
    unlink(filler.c_str());
    // Nothing but the backup is left behind.
    int n = 0;
    if (DIR *d = opendir(conf().c_str())) {
        // Counts the visible names and the hidden ones starting with ".krtinfo", so "." and ".."
        // are left out but a leftover temporary file would show. The filler is already gone, which
        // leaves the backup as the one expected entry.
        while (dirent *e = readdir(d))
            n += e->d_name[0] != '.' || strncmp(e->d_name, ".krtinfo", 8) == 0;
        closedir(d);
    }
    EXPECT_EQ(n, 1);
}

TEST_F(Backup, UnwritableDirectoryGivesNoFile)
{
    void *a = roots_[0];
    ASSERT_EQ(create(&qos(a)->qos_ifaces, "gi1_0_1", a), 0);
    // On a remount the source and the type are ignored, so both can be null; only the flags and
    // the options count.
    ASSERT_EQ(mount(nullptr, conf().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=256k"), 0) << strerror(errno);
    krt_test::LogCapture log;
    EXPECT_EQ(KRTinfo_backup_config(a), -1);
    EXPECT_TRUE(log.has("PTR_IS_NULL: f"));
    // The mount has to be writable again before the next test, whose SetUp and backups change
    // files in it.
    ASSERT_EQ(mount(nullptr, conf().c_str(), nullptr, MS_REMOUNT, "size=256k"), 0);
    EXPECT_FALSE(exists(file()));
}

} // namespace
