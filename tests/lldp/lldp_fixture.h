/* A root directory for the LLDP family's tests: the daemon's pid file, the
 * map file, and a fake lldpcli first on PATH that prints the fixture of its
 * command ("statistics", "neighbors" or "chassis": the word after "show")
 * from the root's fake/ directory, exits with fake/<word>.rc when present,
 * or hangs when fake/hang exists. Each run leaves fake/ran. */
#pragma once

#include "KRTinfo_object.h"
#include "KRTobject.h"
#include "krt_test_log.h"
#include "layer2/KRTinfo_lldp.h"

#include <cjson/cJSON.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

extern "C" {
KRTobject_reflection_t *KRTinfo_lldp_reflection_init(void) noexcept;
KRTobject_reflection_t *KRTinfo_lldp_ifaces_reflection_init(void) noexcept;
KRTobject_reflection_t *KRTinfo_lldp_iface_reflection_init(void) noexcept;
KRTobject_reflection_t *KRTinfo_lldp_iface_stat_reflection_init(void) noexcept;
KRTobject_reflection_t *KRTinfo_lldp_neighbors_reflection_init(void) noexcept;
KRTobject_reflection_t *KRTinfo_lldp_neighbor_reflection_init(void) noexcept;
KRTobject_reflection_t *KRTinfo_lldp_neighbor_port_reflection_init(void) noexcept;
KRTobject_reflection_t *KRTinfo_lldp_neighbor_chassis_reflection_init(void) noexcept;
KRTobject_reflection_t *KRTinfo_lldp_local_chassis_reflection_init(void) noexcept;
}

namespace lldp_test {

namespace fs = std::filesystem;

/* The descriptors' tables go at the end, as KRTinfo_fini frees them. */
class Descriptors : public ::testing::Environment {
public:
    void TearDown() override
    {
        for (auto *f : {KRTinfo_lldp_reflection_init, KRTinfo_lldp_ifaces_reflection_init,
                        KRTinfo_lldp_iface_reflection_init, KRTinfo_lldp_iface_stat_reflection_init,
                        KRTinfo_lldp_neighbors_reflection_init, KRTinfo_lldp_neighbor_reflection_init,
                        KRTinfo_lldp_neighbor_port_reflection_init, KRTinfo_lldp_neighbor_chassis_reflection_init,
                        KRTinfo_lldp_local_chassis_reflection_init})
            KRTobject_reflection_clear(f());
    }
};
inline const auto *g_descriptors = ::testing::AddGlobalTestEnvironment(new Descriptors);

/* An address record as text. */
inline std::string ip(const network_ip_address_t &a)
{
    char buf[64];
    return network_ip_stringize_address(&a, buf, sizeof buf) ? buf : "";
}

class Root {
public:
    Root()
    {
        char tmpl[] = "/tmp/krt_lldp_XXXXXX";
        dir_ = mkdtemp(tmpl);
        for (const char *d : {"/var/run", "/tmp", "/etc/krtinfo", "/fake", "/bin"})
            fs::create_directories(dir_ + d);
        write("/var/run/lldpd.pid", "1\n");
        write("/etc/krtinfo/ifmap", "eth1 gigabitethernet 1/0/1\neth2 gigabitethernet 1/0/2\n");
        write("/bin/lldpcli", "#!/bin/sh\n"
                              "d=\"$KRTINFO_ROOT/fake\"\n"
                              ": > \"$d/ran\"\n"
                              "[ -e \"$d/hang\" ] && exec sleep 60\n"
                              "cat \"$d/$2.json\" 2>/dev/null\n"
                              "[ -e \"$d/$2.rc\" ] && exit \"$(cat \"$d/$2.rc\")\"\n"
                              "exit 0\n");
        fs::permissions(dir_ + "/bin/lldpcli", fs::perms::owner_all);
        old_path_ = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", (dir_ + "/bin:" + old_path_).c_str(), 1);
        setenv("KRTINFO_ROOT", dir_.c_str(), 1);
    }
    ~Root()
    {
        unsetenv("KRTINFO_ROOT");
        setenv("PATH", old_path_.c_str(), 1);
        fs::remove_all(dir_);
    }
    Root(const Root &) = delete;
    Root &operator=(const Root &) = delete;

    void write(const std::string &rel, const std::string &text) const { std::ofstream(dir_ + rel) << text; }
    void answer(const std::string &word, const std::string &json) const { write("/fake/" + word + ".json", json); }
    bool exists(const std::string &rel) const { return fs::exists(dir_ + rel); }
    void remove(const std::string &rel) const { fs::remove(dir_ + rel); }
    const std::string &dir() const { return dir_; }

private:
    std::string dir_;
    std::string old_path_;
};

} // namespace lldp_test
