#include "disk_reserve.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace rnr::core {

bool DiskReserve::Take(const std::string &folder, uint64_t bytes) {
  Release();
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // A file system without unnamed files: a named one, unlinked at once.
    std::string name = folder + "/.rnr-reserve-XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    unlink(name.c_str());
  }
  // Blocks taken for real, not a hole that a full disk could not fill later.
  if (posix_fallocate(fd, 0, static_cast<off_t>(bytes)) != 0) {
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void DiskReserve::Release() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
}

}  // namespace rnr::core
