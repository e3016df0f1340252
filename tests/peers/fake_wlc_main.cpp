// fake_wlc: the fake wireless controller as a program, for running krtinfo
// against it by hand.
//
//   fake_wlc --root DIR [COMMAND=FILE ...]
//
// Listens on DIR/var/sockets/wlc-command until SIGINT or SIGTERM and
// answers each COMMAND with the contents of FILE (one frame, type 2);
// other commands get the answers of a controller with nothing to report.
#include "fake_wlc.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {
volatile sig_atomic_t g_stop = 0;
void on_signal(int)
{
    g_stop = 1;
}
} // namespace

int main(int argc, char **argv)
{
    std::string root;
    std::vector<std::pair<std::string, std::string>> replies;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--root") == 0 && i + 1 < argc) {
            root = argv[++i];
            continue;
        }
        const char *eq = strchr(argv[i], '=');
        if (!eq || eq == argv[i]) {
            fprintf(stderr, "usage: fake_wlc --root DIR [COMMAND=FILE ...]\n");
            return 2;
        }
        std::ifstream in(eq + 1, std::ios::binary);
        if (!in) {
            fprintf(stderr, "fake_wlc: cannot read %s\n", eq + 1);
            return 1;
        }
        std::stringstream ss;
        ss << in.rdbuf();
        replies.emplace_back(std::string(argv[i], static_cast<size_t>(eq - argv[i])), ss.str());
    }
    if (root.empty()) {
        fprintf(stderr, "usage: fake_wlc --root DIR [COMMAND=FILE ...]\n");
        return 2;
    }
    std::error_code ec;
    std::filesystem::create_directories(root + "/var/sockets", ec);
    setenv("KRTINFO_ROOT", root.c_str(), 1);
    krt_peers::FakeWlcController wlc;
    wlc.empty_controller();
    for (auto &[cmd, body] : replies)
        wlc.always(cmd, {.body = body});
    if (!wlc.start()) {
        fprintf(stderr, "fake_wlc: cannot listen on %s/var/sockets/wlc-command\n", root.c_str());
        return 1;
    }
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    while (!g_stop)
        pause();
    wlc.stop();
    return 0;
}
