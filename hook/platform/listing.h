// Reading a directory's entries through a descriptor that is already open.
#pragma once

#include <dirent.h>

#include <functional>

namespace zel {

// Called with each entry of a listing; returns whether the listing goes on.
using ListingVisitor = std::function<bool(const struct dirent& entry)>;

// Hands each entry of the directory open for reading at `descriptor` to
// `visit`, in the order the file system gives them, until it returns false
// or the entries end; then closes `descriptor`, which stays open while
// `visit` runs. Returns 0, or the error of the read that failed.
int readDirectory(int descriptor, const ListingVisitor& visit);

}  // namespace zel
