// fake_nbus: a fake nbus service as a program, for running krtinfo against
// it by hand (e.g. the state-sync service, number 61).
//
//   fake_nbus --root DIR --service N [CMD=FILE ...]
//
// Listens on DIR/var/sockets/nbus_<N>.sock until SIGINT or SIGTERM and
// answers each CMD (decimal or 0x hex) with the bytes of FILE (an empty
// FILE: an empty reply); other commands get status ENOSYS.
#include "fake_nbus.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {
volatile sig_atomic_t g_stop = 0;
void on_signal(int)
{
    g_stop = 1;
}
int usage()
{
    fprintf(stderr, "usage: fake_nbus --root DIR --service N [CMD=FILE ...]\n");
    return 2;
}
} // namespace

int main(int argc, char **argv)
{
    std::string root;
    long service = -1;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> replies;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--root") == 0 && i + 1 < argc) {
            root = argv[++i];
            continue;
        }
        if (strcmp(argv[i], "--service") == 0 && i + 1 < argc) {
            char *end = nullptr;
            service = strtol(argv[++i], &end, 0);
            if (!end || *end || service < 0 || service > 0xffff)
                return usage();
            continue;
        }
        const char *eq = strchr(argv[i], '=');
        char *end = nullptr;
        const unsigned long cmd = eq ? strtoul(argv[i], &end, 0) : 0;
        if (!eq || end != eq || cmd > 0xffffffffUL)
            return usage();
        std::ifstream in(eq + 1, std::ios::binary);
        if (!in) {
            fprintf(stderr, "fake_nbus: cannot read %s\n", eq + 1);
            return 1;
        }
        replies.emplace_back(static_cast<uint32_t>(cmd),
                             std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
    }
    if (root.empty() || service < 0)
        return usage();
    std::error_code ec;
    std::filesystem::create_directories(root + "/var/sockets", ec);
    setenv("KRTINFO_ROOT", root.c_str(), 1);
    krt_peers::FakeNbusService svc(static_cast<uint32_t>(service));
    for (auto &[cmd, body] : replies)
        svc.always(cmd, {.payload = body});
    if (!svc.start()) {
        fprintf(stderr, "fake_nbus: cannot listen on %s/var/sockets/nbus_%ld.sock\n", root.c_str(), service);
        return 1;
    }
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    while (!g_stop)
        pause();
    svc.stop();
    return 0;
}
