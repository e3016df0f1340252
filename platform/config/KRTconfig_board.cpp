// The board profile and the interface map of a stock machine: two small
// text files under the file-system root, re-read when they change.
#include "KRTconfig.h"
#include "KRTconfig_internal.h"

#include "SYSLOG.h"
#include "lh.h"

#include <cctype>
#include <cstdio>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <vector>

namespace {

// Both paths go through lh_root_path() whenever a stamp is taken, so a change of root gives
// another Stamp::path and forces a reload. Without a board profile the values of board_default()
// apply; without a map file the map is empty.
constexpr const char *kBoardPath = "/etc/krtinfo/board";
constexpr const char *kMapPath = "/etc/krtinfo/ifmap";

// What a file looked like when it was read; a change of any of these (or
// of the root) makes the next access read it again.
struct Stamp {
    std::string path;
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime {};
    // Stays false when the path could not be built, and KRTconfig_ifmap_hold() clears it to force
    // a reload.
    bool valid = false;

    // An invalid stamp equals nothing, not even another invalid one, so a refresh goes ahead. Two
    // stamps of the same absent file are equal, which spares reloading the defaults at each
    // access.
    bool same(const Stamp &o) const
    {
        return valid && o.valid && path == o.path && exists == o.exists && dev == o.dev &&
               ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

// Something other than a regular file counts as absent: the stamp is then valid with exists false
// and zeroes in the other fields.
Stamp stamp_of(const char *fixed)
{
    Stamp s;
    char path[4096];
    if (!lh_root_path(fixed, path, sizeof path))
        return s;
    s.path = path;
    s.valid = true;
    struct stat st;
    if (stat(path, &st) == 0 && S_ISREG(st.st_mode)) {
        s.exists = true;
        s.dev = st.st_dev;
        s.ino = st.st_ino;
        s.size = st.st_size;
        s.mtime = st.st_mtim;
    }
    return s;
}

// Returns lines with comments and outer blanks removed and blank lines left out, at most 4096 of
// them. A file that cannot be opened gives an empty list, which callers cannot tell from an empty
// file.
std::vector<std::string> read_lines(const std::string &path)
{
    std::vector<std::string> lines;
    FILE *f = lh_fopen_ro(path.c_str());
    if (!f)
        return lines;
    char line[512];
    while (fgets(line, sizeof line, f) && lines.size() < 4096) {
        std::string l = line;
        bool whole = !l.empty() && l.back() == '\n';
        // A last line without a newline is still accepted, because fgets has then met the end of
        // the file and feof() is true.
        if (!whole && !feof(f)) { // an overlong line is dropped, not cut
            int c;
            while ((c = fgetc(f)) != EOF && c != '\n') {
            }
            KRTlog_printf(LOG_WARNING, "%s: line too long, ignored", path.c_str());
            continue;
        }
        size_t hash = l.find('#');
        if (hash != std::string::npos)
            l.erase(hash);
        while (!l.empty() && isspace(static_cast<unsigned char>(l.back())))
            l.pop_back();
        size_t b = 0;
        while (b < l.size() && isspace(static_cast<unsigned char>(l[b])))
            ++b;
        if (b < l.size())
            lines.push_back(l.substr(b));
    }
    fclose(f);
    return lines;
}

// Builds 13 ports in one unit: gigabit 1 to 8 copper, gigabit 9 to 12 fiber with modules 0 to 3,
// and ten-gigabit 1 with module 4. ports_per_unit must agree with the number of add() calls below.
void board_default(KRTconfig_board_t &b)
{
    memset(&b, 0, sizeof b);
    b.units = 1;
    b.ports_per_unit = 13;
    b.trunks = 12;
    auto add = [&](uint8_t type, uint16_t port, int fiber, int qsfp, int module) {
        KRTconfig_board_port_t &p = b.ports[b.nports];
        p.type = type;
        p.slot = 0;
        p.port = port;
        // The index follows the order of the calls: gigabit 1 gets 0, gigabit 9 gets 8 and
        // ten-gigabit 1 gets 12.
        p.index = b.nports;
        p.fiber = fiber;
        p.qsfp = qsfp;
        p.module = module;
        ++b.nports;
    };
    for (uint16_t i = 1; i <= 8; ++i)
        add(KRTCONFIG_IFACE_GIGABITETHERNET, i, 0, 0, -1);
    for (uint16_t i = 9; i <= 12; ++i)
        add(KRTCONFIG_IFACE_GIGABITETHERNET, i, 1, 0, i - 9);
    add(KRTCONFIG_IFACE_TENGIGABITETHERNET, 1, 1, 0, 4);
    b.nbridges = 1;
    b.bridges[0] = 1;
}

// Accepts plain digits, so a sign or a blank fails. Six characters at most keep v at or below
// 999999, which cannot overflow an int. On failure `out` keeps its value.
bool to_int(const std::string &s, int min, int max, int &out)
{
    if (s.empty() || s.size() > 6)
        return false;
    int v = 0;
    for (char c : s) {
        if (!isdigit(static_cast<unsigned char>(c)))
            return false;
        v = v * 10 + (c - '0');
    }
    if (v < min || v > max)
        return false;
    out = v;
    return true;
}

std::vector<std::string> words(const std::string &l)
{
    std::vector<std::string> w;
    size_t i = 0;
    while (i < l.size()) {
        while (i < l.size() && isspace(static_cast<unsigned char>(l[i])))
            ++i;
        size_t b = i;
        while (i < l.size() && !isspace(static_cast<unsigned char>(l[i])))
            ++i;
        if (i > b)
            w.push_back(l.substr(b, i - b));
    }
    return w;
}

// "units N" | "ports-per-unit N" | "trunks N" | "bridge N" |
// "port <type word> <slot>/<port> <index> copper|sfp|qsfp [<module>]"
bool board_line(const std::string &line, KRTconfig_board_t &b, bool &explicit_ppu)
{
    std::vector<std::string> w = words(line);
    if (w.size() == 2) {
        // A refused number leaves the earlier setting in place, and the false result makes
        // board_refresh_locked() log the line and go on.
        if (w[0] == "units")
            return to_int(w[1], 1, 255, b.units);
        if (w[0] == "ports-per-unit") {
            explicit_ppu = true;
            return to_int(w[1], 1, KRTCONFIG_BOARD_PORTS_MAX, b.ports_per_unit);
        }
        if (w[0] == "trunks")
            return to_int(w[1], 0, 4096, b.trunks);
        if (w[0] == "bridge") {
            int n;
            if (b.nbridges >= 16 || !to_int(w[1], 1, 65535, n))
                return false;
            b.bridges[b.nbridges++] = n;
            return true;
        }
        return false;
    }
    if ((w.size() != 5 && w.size() != 6) || w[0] != "port" || b.nports >= KRTCONFIG_BOARD_PORTS_MAX)
        return false;
    unsigned char type;
    // The type must fill the whole word: "gi" passes, while in "gi1" two of three characters match
    // and the line is refused.
    if (KRTconfig_iface_desc_str_parse_type(w[1].c_str(), &type) != w[1].size() || type > 5)
        return false;
    size_t slash = w[2].find('/');
    int slot, port, index, module = -1;
    // "0/9" gives slot 0 and port 9. The search for the slash has to come first, since both
    // substr() calls depend on its position.
    if (slash == std::string::npos || !to_int(w[2].substr(0, slash), 0, 255, slot) ||
        !to_int(w[2].substr(slash + 1), 1, 65535, port) ||
        !to_int(w[3], 0, KRTCONFIG_BOARD_PORTS_MAX - 1, index))
        return false;
    KRTconfig_board_port_t p{};
    if (w[4] == "copper") {
        if (w.size() != 5)
            return false;
    } else if (w[4] == "sfp" || w[4] == "qsfp") {
        p.fiber = 1;
        p.qsfp = w[4] == "qsfp";
        if (w.size() == 6 && !to_int(w[5], 0, 255, module))
            return false;
    } else {
        return false;
    }
    // Indexes must be unique because KRTconfig_iface_port_to_desc() takes the first port with a
    // given index. On a clash the earlier line stays.
    for (int i = 0; i < b.nports; ++i)
        if (b.ports[i].index == index ||
            (b.ports[i].type == type && b.ports[i].slot == slot && b.ports[i].port == port))
            return false; // the same index or port twice
    p.type = type;
    p.slot = static_cast<uint8_t>(slot);
    p.port = static_cast<uint16_t>(port);
    p.index = index;
    p.module = module;
    b.ports[b.nports++] = p;
    return true;
}

// One map line. With `never` set the descriptor stays empty, and map_lookup_desc() skips the
// entry.
struct MapEntry {
    std::string ifname;
    bool never;
    KRTconfig_iface_desc_t desc;
};

// Guards the globals below; the functions ending in _locked expect the caller to hold it.
std::mutex g_mu;
Stamp g_board_stamp, g_map_stamp;
KRTconfig_board_t g_board;
std::vector<MapEntry> g_map;
int g_map_holds = 0; // while held, the file is not looked at again

// Brings g_board up to date. A profile file replaces the default as a whole and is not merged with
// it: a file holding just "units 2" gives a board without ports or bridges.
void board_refresh_locked()
{
    Stamp s = stamp_of(kBoardPath);
    if (s.same(g_board_stamp))
        return;
    // Stored before the file is read, so a change made during the read shows up as a different
    // stamp at the next access.
    g_board_stamp = s;
    board_default(g_board);
    if (!s.exists)
        return;
    KRTconfig_board_t b;
    memset(&b, 0, sizeof b);
    b.units = 1;
    b.trunks = 12;
    b.ports_per_unit = 0;
    bool explicit_ppu = false;
    int lineno = 0;
    for (const std::string &l : read_lines(s.path)) {
        ++lineno;
        if (!board_line(l, b, explicit_ppu))
            KRTlog_printf(LOG_WARNING, "%s: bad board profile line '%s', ignored", s.path.c_str(), l.c_str());
    }
    int maxidx = -1;
    for (int i = 0; i < b.nports; ++i)
        maxidx = b.ports[i].index > maxidx ? b.ports[i].index : maxidx;
    // Keeps ports_per_unit above the highest index, so that unit and index give distinct port
    // numbers. With highest index 12, a stated 10 or no statement becomes 13, while a stated 24
    // stays.
    if (!explicit_ppu || b.ports_per_unit <= maxidx)
        b.ports_per_unit = maxidx + 1 > 0 ? maxidx + 1 : 1;
    g_board = b;
}

void map_refresh_locked()
{
    // A hold skips even the stat, so lookups under it see one unchanging map. An invalid stamp
    // still gets through, which is how the first hold loads the file.
    if (g_map_holds > 0 && g_map_stamp.valid)
        return;
    Stamp s = stamp_of(kMapPath);
    if (s.same(g_map_stamp))
        return;
    g_map_stamp = s;
    g_map.clear();
    if (!s.exists)
        return;
    for (const std::string &l : read_lines(s.path)) {
        // Splits at the first blank alone, because the descriptor may contain one: "eth0 gi 1/0/1"
        // gives "eth0" and "gi 1/0/1".
        size_t sp = l.find_first_of(" \t");
        MapEntry e{};
        e.ifname = l.substr(0, sp);
        std::string rest = sp == std::string::npos ? "" : l.substr(sp + 1);
        size_t b = rest.find_first_not_of(" \t");
        rest = b == std::string::npos ? "" : rest.substr(b);
        bool name_ok = !e.ifname.empty() && e.ifname.size() <= 15 &&
                       e.ifname.find_first_of("/:") == std::string::npos;
        e.never = rest == "-";
        KRTconfig_iface_desc_init(&e.desc);
        if (!name_ok || rest.empty() || (!e.never && KRTconfig_iface_parse_desc_try(rest.c_str(), &e.desc) != 0)) {
            KRTlog_printf(LOG_WARNING, "%s: bad interface map line '%s', ignored", s.path.c_str(), l.c_str());
            continue;
        }
        g_map.push_back(e);
    }
}

} // namespace

namespace krtcfg {

// Returns 1 with `out` filled, 0 when the map says the name is no interface, and -1 when the name
// is not listed. If a name appears twice, the first accepted line wins.
int map_lookup_ifname(const char *ifname, KRTconfig_iface_desc_t &out)
{
    std::lock_guard<std::mutex> lock(g_mu);
    map_refresh_locked();
    for (const MapEntry &e : g_map)
        if (e.ifname == ifname) {
            if (e.never)
                return 0;
            out = e.desc;
            return 1;
        }
    return -1;
}

// Returns 1 with the name in buf, 0 when no line maps the descriptor, and -1 when the name does
// not fit. These codes differ in meaning from those of map_lookup_ifname().
int map_lookup_desc(const KRTconfig_iface_desc_t &d, char *buf, size_t size)
{
    std::lock_guard<std::mutex> lock(g_mu);
    map_refresh_locked();
    for (const MapEntry &e : g_map)
        if (!e.never && memcmp(e.desc.b, d.b, sizeof d.b) == 0) {
            if (strlcpy(buf, e.ifname.c_str(), size) < size)
                return 1;
            buf[0] = '\0';
            return -1;
        }
    return 0;
}

} // namespace krtcfg

// Holds nest: the first one reloads the map and later ones just count. Pair each with
// KRTconfig_ifmap_release().
extern "C" void KRTconfig_ifmap_hold(void)
{
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_map_holds++ == 0) {
        g_map_stamp.valid = false; // the hold itself looks at the file
        map_refresh_locked();
    }
}

extern "C" int KRTconfig_ifmap_lookup(const char *ifname)
{
    if (!ifname)
        return -1;
    KRTconfig_iface_desc_t d;
    return krtcfg::map_lookup_ifname(ifname, d);
}

// Surplus releases are ignored. After the last one the next lookup checks the file again; nothing
// is read here.
extern "C" void KRTconfig_ifmap_release(void)
{
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_map_holds > 0)
        --g_map_holds;
}

extern "C" int KRTconfig_board_get(KRTconfig_board_t *board)
{
    if (!board)
        return -1;
    std::lock_guard<std::mutex> lock(g_mu);
    board_refresh_locked();
    *board = g_board;
    return 0;
}

// Units share one port table, so the unit is checked against the unit count and then plays no part
// in the match. VLAN tags are not looked at; callers that care test KRTconfig_iface_desc_is_port()
// first. `out` may be null.
extern "C" int KRTconfig_board_port_find(const KRTconfig_iface_desc_t *desc, KRTconfig_board_port_t *out)
{
    if (!desc)
        return -1;
    KRTconfig_iface_desc_t d;
    memcpy(&d, desc, sizeof d);
    uint16_t port = krtcfg::get16(d, krtcfg::kNumOff);
    std::lock_guard<std::mutex> lock(g_mu);
    board_refresh_locked();
    if (d.b[1] < 1 || d.b[1] > g_board.units)
        return -1;
    for (int i = 0; i < g_board.nports; ++i) {
        const KRTconfig_board_port_t &p = g_board.ports[i];
        if (p.type == d.b[0] && p.slot == d.b[2] && p.port == port) {
            if (out)
                *out = p;
            return 0;
        }
    }
    return -1;
}
