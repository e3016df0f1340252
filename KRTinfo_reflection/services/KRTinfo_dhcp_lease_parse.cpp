/*
 * The lease files' parsers: the DHCP server's database blocks, the
 * rewrite's line filters and the DHCP clients' "lease {" blocks.
 *
 * Keyword lines are told by their indentation and their keyword, never by
 * a keyword somewhere in the line: a client host name "friends" holds
 * "ends", an "option dhcp-renewal-time" line holds "renew", a domain name
 * can hold "routers". Quoted values are skipped when looking for '#' and
 * '}'. Every value is read within its field.
 */
#include "services/KRTinfo_dhcp.h"

#include "KRTinfo_object.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

namespace krt
{

namespace
{

using sv = std::string_view;

/* The line without its end and without its leading blanks; `indent` tells
 * whether there were any. */
sv body(sv l, bool *indent = nullptr) noexcept
{
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
        l.remove_suffix(1);
    size_t i = 0;
    while (i < l.size() && (l[i] == ' ' || l[i] == '\t'))
        ++i;
    if (indent)
        *indent = i > 0;
    return l.substr(i);
}

bool starts(sv l, sv word) noexcept
{
    return l.substr(0, word.size()) == word;
}

/* A comment line: its first character after the blanks is '#'. A '#'
 * inside a quoted value is no comment. */
bool is_comment(sv l) noexcept
{
    const sv b = body(l);
    return !b.empty() && b[0] == '#';
}

/* The closing line of a block: "}" after the blanks. */
bool is_close(sv l) noexcept
{
    const sv b = body(l);
    return !b.empty() && b[0] == '}';
}

/* The value of a keyword line "KEY VALUE;": the text up to the line's
 * first ';' outside quotes; empty view with ok false when there is none. */
sv value_to_semicolon(sv rest, bool &ok) noexcept
{
    bool quoted = false;
    for (size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        if (quoted && c == '\\') {
            ++i;
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        else if (c == ';' && !quoted) {
            ok = true;
            return rest.substr(0, i);
        }
    }
    ok = false;
    return {};
}

/* A value into a terminated buffer when it fits; false otherwise. */
template <size_t N> bool fits(char (&dst)[N], sv v) noexcept
{
    if (v.size() >= N)
        return false;
    memcpy(dst, v.data(), v.size());
    dst[v.size()] = '\0';
    return true;
}

/* A value into a fixed field, cut at its size, terminated. */
template <size_t N> void cut(char (&dst)[N], sv v) noexcept
{
    const size_t n = v.size() < N - 1 ? v.size() : N - 1;
    memcpy(dst, v.data(), n);
    dst[n] = '\0';
}

/* "W YYYY/MM/DD HH:MM:SS;": seven numbers, each followed by one separator,
 * the last by ';'. */
bool parse_date(sv v, int f[7]) noexcept
{
    char buf[64];
    if (!fits(buf, v))
        return false;
    const char *p = buf;
    for (int k = 0; k < 7; ++k) {
        if (*p < '0' || *p > '9')
            return false;
        errno = 0;
        char *end = nullptr;
        const unsigned long n = strtoul(p, &end, 10);
        if (end == p || errno == ERANGE || n > 100000 || *end == '\0')
            return false;
        f[k] = static_cast<int>(n);
        p = end + 1; /* one separator: blank, '/', ':' or the final ';' */
    }
    return p[-1] == ';';
}

} // namespace

bool lease_time_local(int year, int mon, int mday, int hour, int min, int sec, struct tm &out, time_t &when) noexcept
{
    struct tm utc {};
    utc.tm_year = year - 1900;
    utc.tm_mon = mon - 1;
    utc.tm_mday = mday;
    utc.tm_hour = hour;
    utc.tm_min = min;
    utc.tm_sec = sec;
    if (mon < 1 || mon > 12 || mday < 1 || mday > 31 || hour > 23 || min > 59 || sec > 60)
        return false;
    when = timegm(&utc);
    if (when == static_cast<time_t>(-1))
        return false;
    /* The database writes UTC: local time of that instant, right in every
     * zone and in summer time. */
    return localtime_r(&when, &out) != nullptr;
}

/* ---- Server database ------------------------------------------------------------------ */

size_t hash_ip_address(const network_ip_address_t &a) noexcept
{
    uint32_t w[4];
    memcpy(w, a.addr, sizeof w);
    if (a.version == NETWORK_IP_VERSION_4)
        return std::hash<uint32_t>{}(w[0]);
    if (a.version != NETWORK_IP_VERSION_6)
        return 0;
    size_t h = 0;
    for (uint32_t x : w)
        h ^= x + 0x9e3779b9 + (h << 6) + (h >> 2);
    return h;
}

ServerLeaseParser::ServerLeaseParser(bool ipv6, time_t now, ServerLeaseSink &sink, const char *func) noexcept
    : ipv6_(ipv6), now_(now), sink_(sink), func_(func)
{
    reset();
}

void ServerLeaseParser::reset() noexcept
{
    memset(&p_, 0, sizeof p_);
    network_ip_address_init(&p_.address);
    network_mac_address_init(&p_.mac);
    network_ip_address_init(&p_.gre);
    state_ = 3;
    in_block_ = false;
    discard_ = true;
}

int ServerLeaseParser::line(sv l) noexcept
{
    if (is_comment(l))
        return 0;
    bool indent = false;
    const sv b = body(l, &indent);
    if (!in_block_) {
        const sv open = ipv6_ ? sv("iaaddr ") : sv("lease ");
        if (!starts(b, open) || (ipv6_ != indent))
            return 0;
        in_block_ = true;
        /* "lease A {" / "iaaddr A {": the address word, at most 43 characters */
        sv rest = b.substr(open.size());
        const size_t end = rest.find(' ');
        char word[44];
        if (end == sv::npos || rest.substr(end) != " {" || !fits(word, rest.substr(0, end))) {
            trace(Trace::Debug, func_, "sscanf failed");
            return -1;
        }
        if (network_ip_parse_address(word, &p_.address) != 0) {
            trace(Trace::Debug, func_, "network_ip_parse_address failed");
            return -1;
        }
        return 0;
    }
    if (is_close(l)) {
        if (state_ == 1 || state_ == 2) {
            discard_ = true;
            sink_.remove(p_.address);
        }
        int rc = 0;
        if (!discard_)
            rc = sink_.store(p_);
        reset();
        return rc;
    }
    if (!indent)
        return 0;
    bool ok = false;
    if (starts(b, "uid ")) {
        const sv v = value_to_semicolon(b.substr(4), ok);
        if (!ok) {
            trace(Trace::Debug, func_, "invalid uid format");
            return -1;
        }
        size_t n = 0;
        for (char c : v)
            if (c != ':' && n < sizeof p_.uid - 1)
                p_.uid[n++] = c;
        p_.uid[n] = '\0';
    } else if (starts(b, "hardware ethernet ")) {
        char mac[18];
        const sv v = b.substr(18);
        if (v.size() < 17 || !fits(mac, v.substr(0, 17)) || network_mac_address_parse(mac, &p_.mac) != 0) {
            trace(Trace::Debug, func_, "network_mac_address_parse failed");
            return -1;
        }
    } else if (starts(b, "hardware gre ")) {
        const sv v = value_to_semicolon(b.substr(13), ok);
        char gre[46];
        if (!ok || !fits(gre, v)) {
            trace(Trace::Debug, func_, "network_ip_parse_address failed");
            return -1;
        }
        if (strcmp(gre, "0.0.0.0") != 0 && network_ip_parse_address(gre, &p_.gre) != 0) {
            trace(Trace::Debug, func_, "network_ip_parse_address failed");
            return -1;
        }
    } else if (starts(b, "binding state ")) {
        const sv v = b.substr(14);
        if (v.find("active") != sv::npos)
            state_ = 0;
        else if (v.find("abandoned") != sv::npos)
            state_ = 2;
        else if (v.find("free") != sv::npos)
            state_ = 1;
    } else if (starts(b, "ends ")) {
        const sv v = b.substr(5);
        if (v == "never;") {
            p_.never = true;
            memset(&p_.ends, 0, sizeof p_.ends);
            discard_ = false;
            return 0;
        }
        int f[7];
        struct tm local {};
        time_t when = 0;
        if (!parse_date(v, f) || !lease_time_local(f[1], f[2], f[3], f[4], f[5], f[6], local, when)) {
            trace(Trace::Debug, func_, "parsing time failed");
            return -1;
        }
        if (when <= now_) {
            /* expired: the address goes, and the rest of the block is read as
             * lines outside a block */
            sink_.remove(p_.address);
            reset();
            return 0;
        }
        p_.ends = local;
        p_.never = false;
        discard_ = false;
    } else if (starts(b, "set hide_lease = \"yes\"") || starts(b, "hide_lease = \"yes\"")) {
        reset();
    }
    return 0;
}

/* ---- The rewrite's line filters ---------------------------------------------------------- */

int drop_one_lease(void *state, const char *line) noexcept
{
    auto *s = static_cast<DbFilterState *>(state);
    KRT_ARG_NAMED(s, "s", -1);
    KRT_ARG_NAMED(line, "s->line", -1);
    KRT_ARG_NAMED(s->address, "s->address_str", -1);
    if (s->dropping) {
        /* every line of the block goes, up to and with its closing line */
        if (is_close(line))
            s->dropping = false;
        return 0;
    }
    if (is_comment(line))
        return 1;
    bool indent = false;
    const sv b = body(line, &indent);
    if (b.empty())
        return 1;
    const sv token = s->ipv6 ? sv("iaaddr") : sv("lease");
    const size_t w1 = b.find(' ');
    if (b.substr(0, w1) != token || indent != s->ipv6)
        return 1;
    if (w1 == sv::npos)
        return -1;
    sv rest = b.substr(w1 + 1);
    const sv word2 = rest.substr(0, rest.find(' '));
    if (word2 != s->address)
        return 1;
    s->dropping = true;
    return 0;
}

int drop_all_leases(void *state, const char *line) noexcept
{
    auto *s = static_cast<DbFilterState *>(state);
    KRT_ARG_NAMED(s, "s", -1);
    KRT_ARG_NAMED(line, "s->line", -1);
    if (s->dropping) {
        if (is_close(line))
            s->dropping = false;
        return 0;
    }
    if (is_comment(line))
        return 1;
    bool indent = false;
    const sv b = body(line, &indent);
    if (starts(b, s->ipv6 ? "iaaddr " : "lease ") && indent == s->ipv6) {
        s->dropping = true;
        return 0;
    }
    return 1;
}

/* ---- Client lease files ---------------------------------------------------------------------- */

ClientLeaseParser::ClientLeaseParser(time_t now, ClientLeaseSink &sink, const char *func) noexcept
    : now_(now), sink_(sink), func_(func)
{
    reset();
}

void ClientLeaseParser::reset() noexcept
{
    memset(&p_, 0, sizeof p_);
    network_ip_address_init(&p_.address);
    network_ip_address_init(&p_.server);
    in_block_ = false;
    discard_ = true;
}

int ClientLeaseParser::line(sv l) noexcept
{
    if (is_comment(l))
        return 0;
    bool indent = false;
    const sv b = body(l, &indent);
    if (!in_block_) {
        if (b == "lease {")
            in_block_ = true;
        return 0;
    }
    if (is_close(l)) {
        int rc = 0;
        if (!discard_)
            rc = sink_.store(p_);
        reset();
        return rc;
    }
    if (!indent)
        return 0;
    bool ok = false;
    auto word = [&](size_t skip) { return value_to_semicolon(b.substr(skip), ok); };
    if (starts(b, "fixed-address ")) {
        const sv v = word(14);
        char text[16];
        if (!ok || !fits(text, v)) {
            trace(Trace::Debug, func_, "sscanf failed");
            return -1;
        }
        if (network_ip_parse_address(text, &p_.address) != 0) {
            trace(Trace::Debug, func_, "network_ip_parse_address failed");
            return -1;
        }
        if (sink_.has(p_.address))
            reset(); /* the first block stored for an address stays */
    } else if (starts(b, "option dhcp-lease-time ") || starts(b, "option dhcp-message-type ")) {
        const bool lease_time = b[12] == 'l';
        const sv v = word(lease_time ? 23 : 25);
        char num[24];
        char *end = nullptr;
        long n = 0;
        if (ok && fits(num, v)) {
            errno = 0;
            n = strtol(num, &end, 10);
        }
        if (!ok || !end || end == num || *end != '\0' || errno == ERANGE ||
            (lease_time ? (n < INT32_MIN || n > INT32_MAX) : (n < 0 || n > static_cast<long>(UINT32_MAX)))) {
            trace(Trace::Debug, func_, "sscanf failed");
            return -1;
        }
        if (lease_time)
            p_.lease_time = static_cast<int32_t>(n);
        else
            p_.message_type = static_cast<uint32_t>(n);
    } else if (starts(b, "option routers ")) {
        const sv v = word(15);
        if (!ok) {
            trace(Trace::Debug, func_, "sscanf failed");
            return -1;
        }
        cut(p_.routers, v);
    } else if (starts(b, "option domain-name-servers ")) {
        const sv v = word(27);
        if (!ok) {
            trace(Trace::Debug, func_, "sscanf failed");
            return -1;
        }
        cut(p_.dns, v);
    } else if (starts(b, "option domain-name \"")) {
        const sv v = b.substr(20);
        const size_t q = v.find('"');
        if (q == sv::npos) {
            trace(Trace::Debug, func_, "sscanf failed");
            return -1;
        }
        cut(p_.domain_name, v.substr(0, q));
    } else if (starts(b, "option dhcp-server-identifier ")) {
        const sv v = word(30);
        char text[46];
        if (!ok || !fits(text, v) || network_ip_parse_address(text, &p_.server) != 0) {
            trace(Trace::Debug, func_, "network_ip_parse_address failed");
            return -1;
        }
    } else if (starts(b, "renew ") || starts(b, "rebind ") || starts(b, "expire ")) {
        struct tm *dst = starts(b, "renew ") ? &p_.renew : starts(b, "rebind ") ? &p_.rebind : &p_.expire;
        const sv v = b.substr(b.find(' ') + 1);
        int f[7];
        struct tm local {};
        time_t when = 0;
        if (!parse_date(v, f) || !lease_time_local(f[1], f[2], f[3], f[4], f[5], f[6], local, when)) {
            trace(Trace::Debug, func_, "sscanf failed");
            return -1;
        }
        if (when <= now_) {
            reset(); /* a time that has passed drops the block */
            return 0;
        }
        *dst = local;
        if (dst == &p_.expire)
            discard_ = false;
    }
    return 0;
}

} // namespace krt
