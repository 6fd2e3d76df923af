// Room on a file system kept for later: a file without a name whose blocks are taken now and
// given back when asked, so that a recording whose disk fills up can still write its last rows.
#ifndef RNR_CORE_DISK_RESERVE_H
#define RNR_CORE_DISK_RESERVE_H

#include <cstdint>
#include <string>

namespace rnr::core {

class DiskReserve {
 public:
  DiskReserve() = default;
  ~DiskReserve() { Release(); }
  DiskReserve(const DiskReserve &) = delete;
  DiskReserve &operator=(const DiskReserve &) = delete;

  // Takes `bytes` of the file system that holds the folder `folder`, in a file that no name
  // reaches (the system removes it when the process ends, however it ends). False when the
  // file system cannot give them (a full disk); the reserve then holds nothing.
  bool Take(const std::string &folder, uint64_t bytes);
  // Gives the room back; nothing when none is held.
  void Release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace rnr::core

#endif  // RNR_CORE_DISK_RESERVE_H
