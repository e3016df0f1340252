/*
 * DHCP server leases ("dhcp leases"): the newest block per address of the
 * server's lease database, and clears that rewrite the database without
 * the dropped blocks; the "dhcp" object that holds the DHCP members.
 *
 * The database is read through a private copy (mkstemp under /tmp), never
 * in place; a rewrite writes the new file privately in the source's
 * directory, flushes it to the disk and renames it over the source, and
 * only if the source did not change meanwhile.
 */
#include "services/KRTinfo_dhcp.h"

#include "KRTinfo_netns.h"
#include "KRTinfo_object.h"
#include "KRTinfo_owned.h"
#include "KRTinfo_packed.h"
#include "lh.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string_view>

namespace krt
{
void (*dhcp_rewrite_hook)(const char *source) = nullptr;
}

namespace
{

constexpr size_t kLeases = 1048576;

KRTinfo_dhcp_leases_filter_t g_leases_filter;
const krt::FilterRegistrar reg_leases(KRTinfo_type__dhcp_leases, &g_leases_filter);

/* The database of (IPv6?, VRF) under the file-system root; false for a VRF
 * that is no plain name or a path that does not fit. */
bool db_path(bool ipv6, const char *vrf, char *buf, size_t size) noexcept
{
    const char *db = ipv6 ? "/var/db/dhcpd6.leases" : "/var/db/dhcpd.leases";
    char raw[256];
    int n;
    if (!vrf || vrf[0] == '\0') {
        n = snprintf(raw, sizeof raw, "%s", db);
    } else {
        if (!krt::vrf_name_fits(vrf))
            return false;
        n = snprintf(raw, sizeof raw, "%s/%s%s", "/var/vrfs", vrf, db);
    }
    return n > 0 && static_cast<size_t>(n) < sizeof raw && lh_root_path(raw, buf, size) != nullptr;
}

/* A private file under /tmp (through the root), removed with the object. */
class TempFile
{
  public:
    explicit TempFile(const char *stem) noexcept
    {
        char raw[64];
        snprintf(raw, sizeof raw, "/tmp/%s.XXXXXX", stem);
        if (!lh_root_path(raw, path_, sizeof path_))
            return;
        const int fd = mkstemp(path_);
        if (fd < 0) {
            path_[0] = '\0';
            return;
        }
        close(fd);
        ok_ = true;
    }
    ~TempFile()
    {
        if (ok_)
            unlink(path_);
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    bool ok() const noexcept { return ok_; }
    const char *path() const noexcept { return path_; }

  private:
    char path_[PATH_MAX] = "";
    bool ok_ = false;
};

/* Key -> slot of an element: open addressing with linear probing, at most
 * half full, no node per entry. A key's home is picked from its `order`
 * value: runs of 16 neighbouring values (by their last bits) share one
 * stretch of the table, so a pool read in address order touches few cache
 * lines. */
template <class Key> class FlatTable
{
  public:
    FlatTable() = default;
    ~FlatTable() { free(e_); }
    FlatTable(const FlatTable &) = delete;
    FlatTable &operator=(const FlatTable &) = delete;

    /* Room for n keys without growing; false without memory. */
    bool reserve(size_t n) noexcept
    {
        size_t cap = 64;
        while (cap < 2 * n)
            cap *= 2;
        if (e_ && cap <= mask_ + 1)
            return true;
        return rehash(cap);
    }
    /* The entry's slot, or -1. */
    long find(const Key &k) const noexcept
    {
        const long i = index_of(k);
        return i < 0 ? -1 : static_cast<long>(e_[i].slot1 - 1);
    }
    /* Enters a key that the table does not hold; false without memory. */
    bool insert(const Key &k, size_t slot) noexcept
    {
        if (!e_ || 2 * (used_ + 1) > mask_ + 1)
            if (!rehash(e_ ? 2 * (mask_ + 1) : 64))
                return false;
        size_t i = home(k);
        while (e_[i].slot1 != 0)
            i = (i + 1) & mask_;
        e_[i].k = k;
        e_[i].slot1 = static_cast<uint32_t>(slot + 1);
        ++used_;
        return true;
    }
    /* The new slot of a key the table holds; false when it holds none. */
    bool move(const Key &k, size_t slot) noexcept
    {
        const long i = index_of(k);
        if (i < 0)
            return false;
        e_[i].slot1 = static_cast<uint32_t>(slot + 1);
        return true;
    }
    /* Removes a key; later entries of its run move back (no marks left). */
    void erase(const Key &k) noexcept
    {
        const long found = index_of(k);
        if (found < 0)
            return;
        size_t hole = static_cast<size_t>(found);
        for (size_t j = (hole + 1) & mask_; e_[j].slot1 != 0; j = (j + 1) & mask_) {
            const size_t h = home(e_[j].k);
            /* an entry whose home lies after the hole, up to j, stays */
            const bool stays = hole <= j ? (h > hole && h <= j) : (h > hole || h <= j);
            if (!stays) {
                e_[hole] = e_[j];
                hole = j;
            }
        }
        e_[hole].slot1 = 0;
        --used_;
    }

  private:
    struct Entry {
        Key k;
        uint32_t slot1; /* slot + 1; 0: empty */
    };
    size_t home(const Key &k) const noexcept
    {
        const uint64_t order = k.order();
        const uint64_t run = (order >> 4) * 0x9e3779b97f4a7c15ull;
        return (static_cast<size_t>(run >> 32) << 4 | (order & 15)) & mask_;
    }
    long index_of(const Key &k) const noexcept
    {
        if (!e_)
            return -1;
        for (size_t i = home(k);; i = (i + 1) & mask_) {
            if (e_[i].slot1 == 0)
                return -1;
            if (e_[i].k == k)
                return static_cast<long>(i);
        }
    }
    bool rehash(size_t cap) noexcept
    {
        auto *fresh = static_cast<Entry *>(calloc(cap, sizeof(Entry)));
        if (!fresh)
            return false;
        Entry *old = e_;
        const size_t old_cap = old ? mask_ + 1 : 0;
        e_ = fresh;
        mask_ = cap - 1;
        for (size_t i = 0; i < old_cap; ++i) {
            if (old[i].slot1 == 0)
                continue;
            size_t j = home(old[i].k);
            while (e_[j].slot1 != 0)
                j = (j + 1) & mask_;
            e_[j] = old[i];
        }
        free(old);
        return true;
    }
    Entry *e_ = nullptr;
    size_t mask_ = 0;
    size_t used_ = 0;
};

uint32_t be32(const uint8_t *p) noexcept
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

/* An IPv4 address in host order: 8-byte entries. */
struct V4Key {
    uint32_t host;
    bool operator==(const V4Key &o) const noexcept { return host == o.host; }
    uint64_t order() const noexcept { return host; }
};

/* Any other address: its version and its 16 bytes. */
struct WideKey {
    uint32_t version;
    uint8_t addr[16];
    bool operator==(const WideKey &o) const noexcept
    {
        return version == o.version && memcmp(addr, o.addr, sizeof addr) == 0;
    }
    uint64_t order() const noexcept
    {
        uint64_t w[2];
        memcpy(w, addr, sizeof w);
        const uint64_t high = (w[0] * 0x9e3779b97f4a7c15ull) ^ (w[1] * 0xc2b2ae3d27d4eb4full) ^
                              (uint64_t{be32(addr + 8)} << 7) ^ version;
        return uint64_t{be32(addr + 12)} ^ (high << 32);
    }
};

/* Address -> slot of its element, one table per kind of address. */
class SlotTable
{
  public:
    bool reserve(size_t n, bool ipv6) noexcept { return ipv6 ? wide_.reserve(n) : v4_.reserve(n); }
    long find(const network_ip_address_t &a) const noexcept
    {
        V4Key k4;
        WideKey kw;
        return is_v4(a, k4, kw) ? v4_.find(k4) : wide_.find(kw);
    }
    bool insert(const network_ip_address_t &a, size_t slot) noexcept
    {
        V4Key k4;
        WideKey kw;
        return is_v4(a, k4, kw) ? v4_.insert(k4, slot) : wide_.insert(kw, slot);
    }
    bool move(const network_ip_address_t &a, size_t slot) noexcept
    {
        V4Key k4;
        WideKey kw;
        return is_v4(a, k4, kw) ? v4_.move(k4, slot) : wide_.move(kw, slot);
    }
    void erase(const network_ip_address_t &a) noexcept
    {
        V4Key k4;
        WideKey kw;
        if (is_v4(a, k4, kw))
            v4_.erase(k4);
        else
            wide_.erase(kw);
    }

  private:
    /* The key of an address; equal addresses (version and all 16 bytes)
     * give equal keys. An IPv4 address with bytes after its four is no
     * plain IPv4 key. */
    static bool is_v4(const network_ip_address_t &a, V4Key &k4, WideKey &kw) noexcept
    {
        memcpy(&kw.version, &a.version, sizeof kw.version);
        memcpy(kw.addr, a.addr, sizeof kw.addr);
        static const uint8_t kZero[12] = {};
        if (kw.version != NETWORK_IP_VERSION_4 || memcmp(kw.addr + 4, kZero, sizeof kZero) != 0)
            return false;
        k4.host = be32(kw.addr);
        return true;
    }
    FlatTable<V4Key> v4_;
    FlatTable<WideKey> wide_;
};

/* The container side of the block parser: one element per address, the
 * elements contiguous from slot 0 (a removal moves the last element into
 * the freed slot). */
class ContainerSink : public krt::ServerLeaseSink
{
  public:
    ContainerSink(void *o, KRTinfo_err_t *err, const char *vrf) : o_(o), err_(err), vrf_(vrf) {}

    int store(const krt::ServerLease &l) override
    {
        const long found = slots_.find(l.address);
        dhcp_lease_t *e = nullptr;
        if (found >= 0) {
            e = element(static_cast<size_t>(found)); /* the newest block for an address wins */
        } else {
            while (next_ < kLeases && krt::slot_get(o_, next_))
                ++next_;
            if (next_ == kLeases) {
                krt::err_write_start(err_, "KRTinfo_dhcp_leases_create_lease", "reached the limit of the number of leases");
                krt::trace(krt::Trace::Debug, "KRTinfo_dhcp_leases_prepare", "KRTinfo_dhcp_leases_create_lease failed");
                return -1;
            }
            e = static_cast<dhcp_lease_t *>(calloc(1, sizeof(dhcp_lease_t)));
            if (!e) {
                krt::log_ptr_null("KRTinfo_dhcp_leases_create_lease", __LINE__, "new_lease");
                krt::trace(krt::Trace::Debug, "KRTinfo_dhcp_leases_create_lease", "can't malloc memory");
                krt::trace(krt::Trace::Debug, "KRTinfo_dhcp_leases_prepare", "KRTinfo_dhcp_leases_create_lease failed");
                return -1;
            }
            KRTinfo_init_dhcp_lease(e, o_);
            krt::hdr_set_active(e, true);
            if (!slots_.insert(l.address, next_)) {
                free(e);
                krt::trace(krt::Trace::Debug, "KRTinfo_dhcp_leases_prepare", "g_hash_table_insert failed!");
                return -1;
            }
            krt::slot_set(o_, next_, e);
            if (last_ < static_cast<long>(next_))
                last_ = static_cast<long>(next_);
            krt::str_store(e->vrf.name, sizeof e->vrf.name, vrf_);
            ++next_;
        }
        memcpy(&e->address, &l.address, sizeof l.address);
        memcpy(&e->mac, &l.mac, sizeof l.mac);
        memcpy(&e->gre, &l.gre, sizeof l.gre);
        memcpy(e->ends, &l.ends, sizeof e->ends);
        e->never = l.never ? 1 : 0;
        krt::str_store(e->uid, sizeof e->uid, l.uid);
        return 0;
    }

    /* The address's element goes; the last element moves into its slot. */
    void remove(const network_ip_address_t &a) override
    {
        const long found = slots_.find(a);
        if (found < 0)
            return;
        const auto slot = static_cast<size_t>(found);
        slots_.erase(a);
        free(element(slot));
        krt::slot_set(o_, slot, nullptr);
        if (static_cast<long>(slot) != last_ && last_ >= 0) {
            auto *moved = element(static_cast<size_t>(last_));
            krt::slot_set(o_, slot, moved);
            krt::slot_set(o_, static_cast<size_t>(last_), nullptr);
            network_ip_address_t key;
            memcpy(&key, &moved->address, sizeof key);
            if (!slots_.move(key, slot))
                krt::trace(krt::Trace::Debug, "remove_from_table", "g_hash_table_lookup_extended with addr: '%s' failed!",
                           network_ip_stringize_address_static(&key));
        }
        --last_;
        if (next_ > static_cast<size_t>(last_ + 1))
            next_ = static_cast<size_t>(last_ + 1);
    }

    bool reserve(size_t n, bool ipv6) noexcept { return slots_.reserve(n, ipv6); }

  private:
    dhcp_lease_t *element(size_t slot) const noexcept
    {
        return static_cast<dhcp_lease_t *>(krt::slot_get(o_, slot));
    }
    void *o_;
    KRTinfo_err_t *err_;
    const char *vrf_;
    SlotTable slots_;
    size_t next_ = 0;
    long last_ = -1;
};

/* Reads the file line by line (whole lines, in large reads), feeding the
 * watchdog per line. fn(line) gets each line with its '\n' and a NUL
 * after it (the byte after a line in the read buffer is put back when fn
 * returns). fn non-zero stops: -1. */
template <class F> int each_line(int fd, F &&fn) noexcept
{
    constexpr size_t kChunk = 1u << 20;
    krt::Malloced<char> buf(static_cast<char *>(malloc(kChunk + 1)));
    if (!buf)
        return -1;
    /* the start of a line that crosses a read */
    krt::Malloced<char> carry;
    size_t carried = 0, carry_cap = 0;
    auto carry_add = [&](const char *p, size_t n) {
        if (carried + n + 1 > carry_cap) {
            size_t cap = carry_cap ? carry_cap : 4096;
            while (cap < carried + n + 1)
                cap *= 2;
            auto *grown = static_cast<char *>(realloc(carry.get(), cap));
            if (!grown)
                return false;
            (void)carry.release();
            carry.reset(grown);
            carry_cap = cap;
        }
        memcpy(carry.get() + carried, p, n);
        carried += n;
        carry.get()[carried] = '\0';
        return true;
    };
    for (;;) {
        const ssize_t got = read(fd, buf.get(), kChunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        char *p = buf.get(), *const end = p + got;
        while (p < end) {
            char *nl = static_cast<char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
            if (!nl) {
                if (!carry_add(p, static_cast<size_t>(end - p)))
                    return -1;
                break;
            }
            KRTinfo_wd_send_alive(50);
            int rc;
            if (carried != 0) {
                if (!carry_add(p, static_cast<size_t>(nl + 1 - p)))
                    return -1;
                rc = fn(std::string_view(carry.get(), carried));
                carried = 0;
            } else {
                const char after = nl[1]; /* within the buffer: it holds kChunk + 1 bytes */
                nl[1] = '\0';
                rc = fn(std::string_view(p, static_cast<size_t>(nl + 1 - p)));
                nl[1] = after;
            }
            if (rc != 0)
                return -1;
            p = nl + 1;
        }
    }
    if (carried != 0) {
        KRTinfo_wd_send_alive(50);
        if (fn(std::string_view(carry.get(), carried)) != 0)
            return -1;
    }
    return 0;
}

/* The lines of a private file mapped whole (read only; nobody else writes
 * it), each with its '\n' when it has one, feeding the watchdog per line.
 * fn(line) non-zero stops: -1. A file that cannot be mapped is read. */
template <class F> int each_mapped_line(int fd, F &&fn) noexcept
{
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return -1;
    if (st.st_size == 0)
        return 0;
    const auto size = static_cast<size_t>(st.st_size);
    void *map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (map == MAP_FAILED)
        return each_line(fd, fn);
    const char *p = static_cast<const char *>(map), *const end = p + size;
    int rc = 0;
    while (p < end && rc == 0) {
        const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        const char *next = nl ? nl + 1 : end;
        KRTinfo_wd_send_alive(50);
        rc = fn(std::string_view(p, static_cast<size_t>(next - p)));
        p = next;
    }
    munmap(map, size);
    return rc != 0 ? -1 : 0;
}

/* Buffered writes to a descriptor; false once a write failed. */
class OutBuf
{
  public:
    explicit OutBuf(int fd) noexcept : fd_(fd), buf_(static_cast<char *>(malloc(kSize))) {}
    bool ok() const noexcept { return buf_ != nullptr; }
    bool add(const char *p, size_t n) noexcept
    {
        if (used_ + n > kSize && !flush())
            return false;
        if (n > kSize)
            return write_all(p, n);
        memcpy(buf_.get() + used_, p, n);
        used_ += n;
        return true;
    }
    bool flush() noexcept
    {
        const bool ok = write_all(buf_.get(), used_);
        used_ = 0;
        return ok;
    }

  private:
    static constexpr size_t kSize = 1u << 20;
    bool write_all(const char *p, size_t n) noexcept
    {
        while (n > 0) {
            const ssize_t w = write(fd_, p, n);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }
    int fd_;
    krt::Malloced<char> buf_;
    size_t used_ = 0;
};

} // namespace

/* ---- Query text ------------------------------------------------------------------------------ */

KRT_EXPORT int parse_filter_str(const char *text, uint8_t *is_ipv6, char *address, char *vrf) noexcept
{
    KRT_ARG(text, -1);
    char copy[256];
    if (strlen(text) >= sizeof copy)
        return -1;
    krt::str_store(copy, sizeof copy, text);
    if (address)
        address[0] = '\0';
    if (vrf)
        vrf[0] = '\0';
    char *save = nullptr;
    const char *w1 = strtok_r(copy, " ", &save);
    const char *w2 = w1 ? strtok_r(nullptr, " ", &save) : nullptr;
    if (!w2)
        return -1;
    if (is_ipv6)
        *is_ipv6 = strcmp(w1, "ipv4") == 0 ? 0 : 1;
    auto put = [](char *dst, size_t size, const char *w) {
        if (strlen(w) >= size)
            return false; /* refused, never cut into another name */
        if (dst)
            krt::str_store(dst, size, w);
        return true;
    };
    if (strcmp(w2, "all") != 0) {
        if (!strchr(w2, '.') && !strchr(w2, ':'))
            return put(vrf, 32, w2) ? 0 : -1;
        if (!put(address, 46, w2))
            return -1;
    }
    if (const char *w3 = strtok_r(nullptr, " ", &save))
        if (!put(vrf, 32, w3))
            return -1;
    return 0;
}

/* ---- Rewriting the database ------------------------------------------------------------------------ */

namespace
{

struct SourceState {
    off_t size;
    struct timespec mtime;
    bool operator==(const SourceState &o) const noexcept
    {
        return size == o.size && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

bool source_state(const char *path, SourceState &s) noexcept
{
    struct stat st {};
    if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    s = {st.st_size, st.st_mtim};
    return true;
}

/* The new file of a rewrite: a private file beside the source, so that a
 * rename puts it in place; removed unless it did. */
class NewFile
{
  public:
    explicit NewFile(const char *source) noexcept
    {
        const int n = snprintf(path_, sizeof path_, "%s.XXXXXX", source);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof path_)
            return;
        fd_.reset(mkostemp(path_, O_CLOEXEC));
        made_ = fd_.ok();
    }
    ~NewFile()
    {
        fd_.reset();
        if (made_)
            unlink(path_);
    }
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;
    bool ok() const noexcept { return fd_.ok(); }
    int fd() const noexcept { return fd_.get(); }
    const char *path() const noexcept { return path_; }
    /* Flushed to the disk and closed. */
    bool finish() noexcept
    {
        const bool synced = fsync(fd_.get()) == 0;
        return close(fd_.release()) == 0 && synced;
    }
    /* Renamed over `dst` (a symlink there is replaced, never followed). */
    bool put_over(const char *dst) noexcept
    {
        if (rename(path_, dst) != 0)
            return false;
        made_ = false;
        return true;
    }

  private:
    char path_[PATH_MAX] = "";
    krt::OwnedFd fd_;
    bool made_ = false;
};

/* One pass: the source's private copy through the filter into a new file
 * beside the source, which replaces the source unless the source changed
 * meanwhile. 0, -1, or 1 when the source changed (nothing replaced). */
int rewrite_once(const char *func, const char *source, dhcp_line_filter_fn filter, krt::DbFilterState st) noexcept
{
    SourceState before{}, after{};
    if (!source_state(source, before)) {
        krt::trace(krt::Trace::Debug, func, "copy src: '%s', failed with error: %s", source, strerror(errno));
        return -1;
    }
    TempFile copy("dhcpd.leases");
    NewFile fresh(source);
    if (!copy.ok() || !fresh.ok()) {
        krt::trace(krt::Trace::Debug, func, "fopen %s failed", !copy.ok() ? "temporary file" : fresh.path());
        return -1;
    }
    if (lh_fast_copy_file(source, copy.path(), 0, 0) != 0) {
        krt::trace(krt::Trace::Debug, func, "copy src: '%s', dst: '%s', failed with error: %s", source, copy.path(),
                   strerror(errno));
        return -1;
    }
    krt::OwnedFd in(open(copy.path(), O_RDONLY | O_CLOEXEC));
    OutBuf out(fresh.fd());
    if (!in.ok() || !out.ok()) {
        krt::trace(krt::Trace::Debug, func, "fopen %s failed", copy.path());
        return -1;
    }
    /* each line comes terminated: the filters read it as a C string */
    int rc = each_line(in.get(), [&](std::string_view l) {
        const int r = filter(&st, l.data());
        if (r < 0) {
            krt::trace(krt::Trace::Debug, func, "dhcp db file processing failed with error: %s", strerror(errno));
            return -1;
        }
        if (r == 1 && !out.add(l.data(), l.size()))
            return -1;
        return 0;
    });
    if (rc != 0)
        return -1;
    if (!out.flush() || !fresh.finish()) {
        krt::trace(krt::Trace::Debug, func, "copy src: '%s', dst: '%s', failed with error: %s", fresh.path(), source,
                   strerror(errno));
        return -1;
    }
    if (krt::dhcp_rewrite_hook)
        krt::dhcp_rewrite_hook(source);
    if (!source_state(source, after) || !(before == after))
        return 1; /* the server wrote meanwhile: its new lines would be lost */
    if (!fresh.put_over(source)) {
        krt::trace(krt::Trace::Debug, func, "copy src: '%s', dst: '%s', failed with error: %s", fresh.path(), source,
                   strerror(errno));
        return -1;
    }
    return 0;
}

} // namespace

KRT_EXPORT int dhcp_db_parser(uint32_t version, const char *vrf, dhcp_line_filter_fn filter,
                              const char *address) noexcept
{
    KRT_ARG_NAMED(vrf, "vrf_name", -1);
    KRT_ARG(filter, -1);
    KRT_ARG(address, -1);
    if (!network_ip_version_is_valid(version) || network_ip_version_is_dns(version))
        return -1;
    const bool ipv6 = version == NETWORK_IP_VERSION_6;
    char source[PATH_MAX];
    if (!db_path(ipv6, vrf, source, sizeof source)) {
        KRT_DBG("invalid vrf name '%.64s'", vrf);
        return -1;
    }
    krt::DbFilterState st;
    st.ipv6 = ipv6;
    st.address = address;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int r = rewrite_once(__func__, source, filter, st);
        if (r <= 0)
            return r;
        KRT_DBG("lease file '%s' changed during the rewrite", source);
    }
    return -1;
}

/* ---- dhcp_lease --------------------------------------------------------------------------------------- */

KRT_EXPORT int KRTinfo_dhcp_lease_convert_byteorder(void *o, int order) noexcept
{
    static constexpr krt::SwapField kFields[] = {
        {offsetof(dhcp_lease_t, address), 4}, {offsetof(dhcp_lease_t, gre), 4}, {offsetof(dhcp_lease_t, ends), 4, 9}};
    KRT_ARG(o, 0);
    return krt::std_convert_byteorder(o, order, kFields);
}

KRT_EXPORT char *KRTinfo_dhcp_lease_name_get(void *o) noexcept
{
    static char buf[NETWORK_IP_ADDRESS_STRLEN];
    KRT_ARG(o, nullptr);
    network_ip_address_t a;
    memcpy(&a, &static_cast<dhcp_lease_t *>(o)->address, sizeof a);
    if (!network_ip_stringize_address(&a, buf, sizeof buf)) {
        KRT_DBG("network_ip_stringize_address failed");
        return nullptr;
    }
    return buf;
}

namespace
{

void lease_defaults(void *o)
{
    auto *e = static_cast<dhcp_lease_t *>(o);
    network_ip_address_t a;
    network_ip_address_init(&a);
    memcpy(&e->address, &a, sizeof a);
    memcpy(&e->gre, &a, sizeof a);
    network_mac_address_t m;
    network_mac_address_init(&m);
    memcpy(&e->mac, &m, sizeof m);
    memset(e->ends, 0, sizeof e->ends);
    e->never = 0;
    KRTinfo_init_vrf(&e->vrf, o);
}

const krt::TypeDecl kDhcpLease{.id = KRTinfo_type__dhcp_lease,
                               .tag = "dhcp_lease",
                               .kind = OBJECT,
                               .ops = {.convert_byteorder = KRTinfo_dhcp_lease_convert_byteorder},
                               .init_active = false,
                               .payload_init = lease_defaults};

} // namespace

KRT_DEFINE_TYPE(dhcp_lease, kDhcpLease);

/* ---- dhcp_leases --------------------------------------------------------------------------------------- */

namespace
{

const krt::ContainerSpec kLeasesSpec{.capacity = kLeases,
                                     .elem_size = sizeof(dhcp_lease_t),
                                     .elem_init = KRTinfo_init_dhcp_lease,
                                     .name_get = KRTinfo_dhcp_lease_name_get,
                                     .elem_text = "*lease_ptr"};

/* One query's database read into the container. */
int leases_read(void *o, KRTinfo_err_t *err, bool ipv6, const char *vrf, time_t now) noexcept
{
    const char *func = "KRTinfo_dhcp_leases_prepare";
    char source[PATH_MAX];
    if (!db_path(ipv6, vrf, source, sizeof source)) {
        krt::trace(krt::Trace::Debug, func, "invalid vrf name '%.64s'", vrf);
        return -1;
    }
    TempFile copy(ipv6 ? "dhcpd6.leases" : "dhcpd.leases");
    if (!copy.ok() || lh_fast_copy_file(source, copy.path(), 0, 0) != 0) {
        krt::trace(krt::Trace::Debug, func, "copy %s failed with error: %s", copy.path(), strerror(errno));
        return -1;
    }
    krt::OwnedFd f(open(copy.path(), O_RDONLY | O_CLOEXEC));
    if (!f.ok()) {
        krt::trace(krt::Trace::Debug, func, "fopen %s failed", copy.path());
        return -1;
    }
    ContainerSink sink(o, err, vrf);
    struct stat st {};
    /* about a block per 250 bytes, never more than the container holds */
    size_t expect = 0;
    if (fstat(f.get(), &st) == 0)
        expect = static_cast<size_t>(st.st_size / 256) < kLeases ? static_cast<size_t>(st.st_size / 256) : kLeases;
    if (!sink.reserve(expect, ipv6)) {
        krt::trace(krt::Trace::Debug, func, "g_hash_table_new leases_table failed!");
        return -1;
    }
    krt::ServerLeaseParser parser(ipv6, now, sink, func);
    return each_mapped_line(f.get(), [&](std::string_view l) { return parser.line(l); });
}

} // namespace

KRT_EXPORT int KRTinfo_dhcp_leases_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    uint8_t is_ipv6 = 0;
    char vrf[32];
    if (!str || parse_filter_str(str, &is_ipv6, nullptr, vrf) != 0) {
        KRT_DBG("parse_filter_str failed");
        return -1;
    }
    return leases_read(o, err, is_ipv6 != 0, vrf, time(nullptr));
}

KRT_EXPORT int KRTinfo_dhcp_leases_gc(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    return krt::std_ptr_gc(kLeasesSpec, __func__, o, err);
}

KRT_EXPORT int KRTinfo_dhcp_leases_clear(void *o, int idx, KRTinfo_err_t *err) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    if (idx < 0 || static_cast<size_t>(idx) >= kLeases) {
        krt::log_out_of_range_s(__func__, __LINE__, "idx", 0, idx, static_cast<long>(kLeases) - 1);
        return -1;
    }
    auto *e = static_cast<dhcp_lease_t *>(krt::slot_get(o, static_cast<size_t>(idx)));
    KRT_ARG_NAMED(e, "*lease_ptr", -1);
    char text[NETWORK_IP_ADDRESS_STRLEN];
    network_ip_address_t a;
    memcpy(&a, &e->address, sizeof a);
    int rc = -1;
    if (!network_ip_stringize_address(&a, text, sizeof text)) {
        KRT_DBG("network_ip_stringize_address failed");
    } else {
        char vrf[32];
        krt::str_store(vrf, sizeof vrf, e->vrf.name);
        rc = dhcp_db_parser(a.version, vrf, krt::drop_one_lease, text);
    }
    free(e);
    krt::slot_set(o, static_cast<size_t>(idx), nullptr);
    return rc;
}

KRT_EXPORT int KRTinfo_dhcp_leases_elements_clear(void *o, char *str, KRTinfo_err_t *err) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(str, -1);
    KRT_ARG(err, -1);
    uint8_t is_ipv6 = 0;
    char vrf[32], address[46];
    if (parse_filter_str(str, &is_ipv6, address, vrf) != 0) {
        KRT_DBG("parse_filter_str failed");
        return -1;
    }
    int rc;
    if (address[0] != '\0') {
        /* An address clears that lease only, in the form the server writes. */
        network_ip_address_t a;
        network_ip_address_init(&a);
        char text[NETWORK_IP_ADDRESS_STRLEN];
        if (network_ip_parse_address(address, &a) != 0 || !network_ip_stringize_address(&a, text, sizeof text)) {
            KRT_DBG("network_ip_parse_address failed");
            rc = -1;
        } else {
            rc = dhcp_db_parser(a.version, vrf, krt::drop_one_lease, text);
        }
    } else {
        rc = dhcp_db_parser(is_ipv6 ? NETWORK_IP_VERSION_6 : NETWORK_IP_VERSION_4, vrf, krt::drop_all_leases, "all");
    }
    const int gc = KRTinfo_dhcp_leases_gc(o, err, nullptr);
    return rc != 0 ? -1 : gc;
}

KRT_EXPORT int KRTinfo_dhcp_leases_filter_init(void *filter, char *str) noexcept
{
    KRT_DBG("filter string '%s'", str ? str : "(null)");
    KRT_ARG(filter, -1);
    KRT_ARG(str, -1);
    KRTinfo_dhcp_leases_filter_t rec{};
    memcpy(filter, &rec, sizeof rec);
    char address[46];
    if (parse_filter_str(str, nullptr, address, nullptr) != 0) {
        KRT_DBG("parse_filter_str failed");
        return -1;
    }
    if (address[0] == '\0')
        return 0;
    network_ip_address_t a;
    network_ip_address_init(&a);
    if (network_ip_parse_address(address, &a) != 0) {
        KRT_DBG("network_ip_parse_address failed");
        return -1;
    }
    rec.active = 1;
    memcpy(&rec.address, &a, sizeof a);
    memcpy(filter, &rec, sizeof rec);
    return 0;
}

KRT_EXPORT int KRTinfo_dhcp_leases_filter_is_filtered_object(void *filter, void *o) noexcept
{
    KRT_ARG(filter, 0);
    KRT_ARG(o, 0);
    network_ip_address_t want, have;
    memcpy(&want, static_cast<char *>(filter) + offsetof(KRTinfo_dhcp_leases_filter_t, address), sizeof want);
    memcpy(&have, &static_cast<dhcp_lease_t *>(o)->address, sizeof have);
    return network_ip_address_cmp(&want, &have) != 0 ? 1 : 0;
}

namespace
{
const krt::TypeDecl kDhcpLeases{
    .id = KRTinfo_type__dhcp_leases,
    .tag = "dhcp_leases",
    .kind = ANY_LIST,
    .capacity = kLeases,
    .element = {KRTinfo_dhcp_lease_reflection_init, KRTinfo_init_dhcp_lease, sizeof(dhcp_lease_t),
                KRTinfo_dhcp_lease_name_get},
    .ops = {.container_gc = KRTinfo_dhcp_leases_gc,
            .container_prepare = KRTinfo_dhcp_leases_prepare,
            .elements_clear = KRTinfo_dhcp_leases_elements_clear,
            .clear = KRTinfo_dhcp_leases_clear,
            .filter_init = KRTinfo_dhcp_leases_filter_init,
            .filter_is_filtered_object = KRTinfo_dhcp_leases_filter_is_filtered_object}};
} // namespace

KRT_DEFINE_TYPE(dhcp_leases, kDhcpLeases);

/* ---- dhcp ------------------------------------------------------------------------------------------------ */

namespace
{
constexpr krt::MemberDecl kDhcpMembers[] = {
    {"failovers", 13, KRTinfo_dhcp_failovers_reflection_init, KRTinfo_init_dhcp_failovers,
     KRTinfo_type__dhcp_failovers},
    {"leases", 8390, KRTinfo_dhcp_leases_reflection_init, KRTinfo_init_dhcp_leases, KRTinfo_type__dhcp_leases},
    {"client-leases", 8397011, KRTinfo_dhcp_client_leases_reflection_init, KRTinfo_init_dhcp_client_leases,
     KRTinfo_type__dhcp_client_leases},
    {"relay", 16785632, KRTinfo_dhcp_relay_reflection_init, KRTinfo_init_dhcp_relay, KRTinfo_type__dhcp_relay},
    {"relay-ipv6", 16785726, KRTinfo_dhcp_relay_ipv6_reflection_init, KRTinfo_init_dhcp_relay_ipv6,
     KRTinfo_type__dhcp_relay_ipv6},
};
static_assert(8390 + krt::size_dhcp_leases == 8397011);
static_assert(8397011 + krt::size_dhcp_client_leases == 16785632);
static_assert(16785726 + 134 == krt::size_dhcp);

const krt::TypeDecl kDhcp{.id = KRTinfo_type__dhcp, .tag = "dhcp", .kind = MAP, .members = kDhcpMembers};
} // namespace

KRT_DEFINE_TYPE(dhcp, kDhcp);
