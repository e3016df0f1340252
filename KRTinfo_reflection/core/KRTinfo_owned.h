/*
 * KRTinfo_owned.h - owning handles for the C resources the families read
 * through (library-internal): a FILE, a DIR and a malloc'd block, each
 * released on every path out of its scope.
 */
#pragma once

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <memory>

namespace krt {

struct FileCloser {
    void operator()(FILE *f) const noexcept { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

struct DirCloser {
    void operator()(DIR *d) const noexcept { closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

struct FreeDeleter {
    void operator()(void *p) const noexcept { free(p); }
};
/* A block from malloc/calloc, freed with free(). */
template <class T> using Malloced = std::unique_ptr<T, FreeDeleter>;

} // namespace krt
