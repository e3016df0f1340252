/*
 * lh.h - the platform's utility library (our stand-in).
 *
 * File-system root: every fixed absolute path that the library and the
 * platform stand-ins open, list, connect to or bind goes through
 * lh_root_path(). When the environment variable KRTINFO_ROOT names a
 * directory, the path is taken under it ("/proc/net/snmp" ->
 * "$KRTINFO_ROOT/proc/net/snmp"); unset or empty, paths are used as given.
 */
#ifndef KRT_PLATFORM_LH_H
#define KRT_PLATFORM_LH_H

#include <stddef.h>
#include <stdio.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the resolved form of the absolute `path` into buf and returns buf;
 * NULL when `path` is NULL or not absolute, or the result does not fit. */
char *lh_root_path(const char *path, char *buf, size_t size);
/* The current root prefix ("" when none). */
const char *lh_root_get(void);

const char *lh_process_self_name_get(void);
unsigned long lh_process_self_pid_get(void);
/* The unit number of this device in a stack (1 on a stand-alone unit;
 * KRTINFO_UNIT_ID overrides). */
int lh_unit_id_get(void);

/* BSD string helpers (glibc 2.36 has none): copy at most size-1 bytes,
 * always terminate when size > 0; return strlen(src) (strlcat: the length
 * it tried to create). */
size_t strlcpy(char *dst, const char *src, size_t size);
size_t strlcat(char *dst, const char *src, size_t size);

/* ------------------------------------------------------------------------
 * Network and mount namespaces. VRFs are the files under /var/run/netns
 * (through lh_root_path). The default namespace is the one the process was
 * in when this library loaded; NULL, "" and "1" all name it. Names must be
 * plain file names (no "/", not "." or ".."): anything else is refused with
 * EINVAL, so no caller can be led outside /var/run/netns.
 * These switch the calling thread only.
 * ---------------------------------------------------------------------- */
int lh_netns_set(const char *name);          /* 0, or -1 (errno) */
int lh_netns_set_default(void);              /* 0, or -1 (errno) */
int lh_netns_is_default(const char *name);   /* 1 or 0 */
int lh_netns_eq(const char *a, const char *b); /* 1 when both name the same namespace */
int lh_netns_name_is_valid(const char *name);  /* 1 for a default name or a plain name */
/* 1 when /var/run/netns/<name> is a network namespace (opened with
 * lh_open_ro, NS_GET_NSTYPE says CLONE_NEWNET), else 0 (errno): a FIFO, an
 * empty stale file, a directory or another namespace's file is none. The
 * default names are always one. lh_netns_set refuses what is none. */
int lh_netns_is_netns(const char *name);
/* Called when a thread fails to return to the default namespace (the
 * library raises the host's reboot flag there); lh_netns_return_failed runs
 * it. NULL: nothing. */
void lh_netns_return_fail_hook_set(void (*fn)(void));
void lh_netns_return_failed(void);

/* Runs fn(arg) in the namespace `name` on a short-lived thread: it enters
 * the VRF's network namespace (flags LH_NSRUN_MOUNT: also a mount namespace
 * of its own with the VRF's /sys, see lh_mntns_set), runs fn, goes back (a
 * failed return runs lh_netns_return_failed) and ends; the calling thread
 * never leaves its namespace. A default name runs fn in the calling thread,
 * unless LH_NSRUN_WORKER asks for a worker anyway (a call without a
 * time-out of its own, waited for in the same bounded rounds). The
 * caller waits in rounds of LH_NETNS_ROUND_SECONDS, calling the wait hook
 * after each (the library feeds the host's watchdog there), at most
 * `rounds` rounds (0: until the worker is done).
 * When the caller gives the worker up, the worker runs `release(arg)`
 * (when not NULL) as it ends, so arg must own what fn works on; in every
 * other case arg is the caller's again when this returns.
 * 0 when fn ran; -1 with errno: EINVAL for a name that is no plain name,
 * the switch's errno when the namespace cannot be entered, ETIMEDOUT when
 * the worker was given up, EAGAIN when no thread could start. */
#define LH_NETNS_ROUND_SECONDS 3
#define LH_NSRUN_MOUNT 0x1
#define LH_NSRUN_WORKER 0x2
int lh_netns_run(const char *name, int flags, void (*fn)(void *arg), void *arg, void (*release)(void *arg),
                 unsigned rounds);
void lh_netns_wait_hook_set(void (*fn)(void));
/* Gives the calling thread a mount namespace of its own (unshare(CLONE_FS)
 * first, so other threads keep theirs) and mounts a fresh sysfs on /sys so
 * /sys/class/net shows the devices of the thread's current network
 * namespace (enter it with lh_netns_set first). `name` is only checked and
 * used as the mount's source label. 0, or -1 (errno). The thread cannot go
 * back: run it in a thread that ends after its work. */
int lh_mntns_set(const char *name);

/* ------------------------------------------------------------------------
 * Files. Paths are used as given: resolve fixed absolute paths with
 * lh_root_path first.
 * ---------------------------------------------------------------------- */
/* Opens a file the library does not own for reading, so that whatever sits
 * at the path cannot block or redirect the open: O_RDONLY | O_CLOEXEC |
 * O_NOFOLLOW | O_NONBLOCK, then fstat: the kind the caller expects
 * (LH_OPEN_REG a regular file, LH_OPEN_CHR a character device such as
 * /dev/board_*), then the non-blocking flag off again. The descriptor, or
 * -1 with errno: ELOOP for a symlink, EINVAL for a file of another kind
 * (a FIFO, a directory, a socket, a device where a file is expected). */
#define LH_OPEN_REG 0
#define LH_OPEN_CHR 1
int lh_open_ro(const char *path, int kind);
/* The same as a stdio stream ("r", close-on-exec); NULL with errno. */
FILE *lh_fopen_ro(const char *path);

/* The caps of the bounded reads: a line of a kernel or daemon file (large
 * enough for the 1 KiB+ TcpExt lines of /proc/net/netstat) and a whole
 * file read line by line. */
#define LH_LINE_MAX (64u * 1024u)
#define LH_FILE_MAX (4u * 1024u * 1024u)
/* getline with a bound: the next line (with its '\n', terminated) into a
 * buffer grown up to max + 1 bytes (*buf and *cap as for getline; free
 * *buf). Its length; -1 at the end of the file or on a read error; -2 (errno
 * EOVERFLOW) for a line longer than max, which is then not read on. */
ssize_t lh_getline_bounded(char **buf, size_t *cap, FILE *f, size_t max);

int lh_file_is_exist(const char *path);      /* 1 when it exists (any type), else 0 */
int lh_file_rm(const char *path);            /* unlink: 0, or -1 (errno) */
/* The first line without its line end into buf; 0, or -1 when the file
 * cannot be read, is empty or the line does not fit (buf emptied). */
int lh_file_read_line(const char *path, char *buf, size_t size);
/* The whole file as a NUL-terminated text (free() it), its length in *len
 * when len is not NULL; NULL on failure or above 64 MiB. */
char *lh_file_text_alloc(const char *path, size_t *len);
/* Copies src to dst through a temporary file in dst's directory and a
 * rename, so readers never see half a file; never follows a symlink at src
 * or dst. `append` non-zero appends to dst's current content instead;
 * `sync` non-zero flushes to disk before the rename. 0, or -1 (errno). */
int lh_fast_copy_file(const char *src, const char *dst, int append, int sync);

/* Directory walk. Options: LH_DIR_RECURSIVE descends into directories,
 * LH_DIR_RM_FILES removes every entry that is not a directory,
 * LH_DIR_RM_DIRS removes emptied directories and, with both, `path` itself.
 * Symlinks are never followed (a link is removed, not its target). cb, when
 * not NULL, is called for each entry before any removal; a non-zero result
 * stops the walk and is returned. 0, or -1 (errno). */
#define LH_DIR_RECURSIVE 0x01
#define LH_DIR_RM_FILES 0x02
#define LH_DIR_RM_DIRS 0x04
typedef struct {
    unsigned char flags;
    unsigned char reserved[7];
    void *arg; /* handed to cb */
} lh_dir_lookup_opts_t;
typedef int (*lh_dir_lookup_cb_t)(const char *path, int is_dir, void *arg);
int lh_dir_lookup(const char *path, const lh_dir_lookup_opts_t *opts, lh_dir_lookup_cb_t cb);

/* Processors online; KRTINFO_NPROCS (1 to 4096) overrides, for tests. */
int lh_sysinfo_get_nprocs(void);

/* ------------------------------------------------------------------------
 * Small platform helpers.
 * ---------------------------------------------------------------------- */
/* strtol for int: clears errno first; ERANGE (clamped) when out of int
 * range, EINVAL when no digits were read. */
int strtoi(const char *nptr, char **endptr, int base);
/* Reverse the byte order of an n-byte field in place (n 1 leaves it). */
void bswap_int(void *field, size_t n);
void bswap_float(void *field);   /* 4 bytes */
void bswap_double(void *field);  /* 8 bytes */
/* Copies src to dst: no shell; O_NOFOLLOW on both; a temporary file and a
 * rename. 0, or -1 (errno). */
int fsa_file_cp(const char *src, const char *dst);
/* Removes a file; an absent file is no failure. 0, or -1 (errno). */
int fsa_file_remove(const char *path);
/* deadline = now + timeout (microseconds normalised). */
struct timeval;
void clocktimerset(struct timeval *deadline, const struct timeval *now, const struct timeval *timeout);

#ifdef __cplusplus
}
#endif

#endif
