#include "table_page_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>

namespace rnr::core {

namespace {

uint32_t Get32(const uint8_t *p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
void Put32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
void Put16(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

constexpr uint8_t kLeafTablePage = 0x0d;
constexpr uint8_t kInteriorTablePage = 0x05;
constexpr size_t kLeafHeader = 8, kInteriorHeader = 12;
// The page that holds the byte at 1 GiB is the file's lock page: it belongs to nothing.
constexpr uint64_t kLockByteOffset = 0x40000000;

bool WriteAll(int fd, const uint8_t *data, size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

PageFile::~PageFile() {
  if (fd_ >= 0) close(fd_);
}

bool PageFile::Open(const std::string &path, std::string *error) {
  path_ = path;
  fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  uint8_t header[100];
  struct stat st {};
  if (pread(fd_, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) || fstat(fd_, &st) != 0) {
    *error = "cannot read the header of " + path;
    return false;
  }
  const uint32_t size_field = (uint32_t{header[16]} << 8) | header[17];
  page_size_ = size_field == 1 ? 65536 : size_field;
  page_count_ = Get32(header + 28);
  const bool count_valid = Get32(header + 24) == Get32(header + 92);
  // Rollback-journal format (every page in this file, none in a write-ahead log), no bytes
  // reserved at page ends, no free pages, no pointer-map pages, a page count the header vouches
  // for and the file's size agrees with.
  const bool as_made = header[18] == 1 && header[19] == 1 && header[20] == 0 && Get32(header + 36) == 0 &&
                       Get32(header + 52) == 0 && count_valid &&
                       static_cast<uint64_t>(st.st_size) == uint64_t{page_count_} * page_size_;
  if (page_size_ < 512 || (page_size_ & (page_size_ - 1)) != 0 || !as_made) {
    *error = "cannot add pages to " + path + ": the file is not as the engine was asked to make it";
    return false;
  }
  return true;
}

uint32_t PageFile::NewPage() {
  ++page_count_;
  if (uint64_t{page_count_} == kLockByteOffset / page_size_ + 1) ++page_count_;
  return page_count_;
}

bool PageFile::WritePage(uint32_t number, const uint8_t *page, std::string *error) {
  assert(number >= 1 && number <= page_count_);
  if (!WriteAll(fd_, page, page_size_, static_cast<off_t>(number - 1) * page_size_)) {
    *error = "cannot write " + path_ + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool PageFile::Finish(std::string *error) {
  uint8_t counters[100];
  if (pread(fd_, counters, sizeof counters, 0) != static_cast<ssize_t>(sizeof counters)) {
    *error = "cannot read the header of " + path_;
    return false;
  }
  // The page count is trusted only with the change counter equal to the "valid for" number.
  const uint32_t change = Get32(counters + 24) + 1;
  Put32(counters + 24, change);
  Put32(counters + 28, page_count_);
  Put32(counters + 92, change);
  const bool ok = WriteAll(fd_, counters + 24, 8, 24) && WriteAll(fd_, counters + 92, 4, 92);
  if (!ok) *error = "cannot write " + path_ + ": " + std::strerror(errno);
  const bool closed = close(fd_) == 0;
  fd_ = -1;
  if (ok && !closed) *error = "cannot write " + path_ + ": " + std::strerror(errno);
  return ok && closed;
}

// ---------------------------------------------------------------------------------------------

TablePageWriter::TablePageWriter(PageFile &file, uint32_t root_page)
    : file_(file), root_page_(root_page), leaf_(file.page_size()), content_start_(file.page_size()) {}

bool TablePageWriter::AddRow(int64_t rowid, const uint8_t *record, size_t record_size, std::string *error) {
  assert(cell_count_ == 0 && leaves_.empty() ? true : rowid > last_rowid_);
  const size_t usable = file_.page_size();
  // How much of the payload stays in the leaf (the file format's rule for table leaves).
  const size_t max_local = usable - 35;
  size_t local = record_size;
  if (record_size > max_local) {
    const size_t min_local = (usable - 12) * 32 / 255 - 23;
    const size_t k = min_local + (record_size - min_local) % (usable - 4);
    local = k <= max_local ? k : min_local;
  }
  const bool spills = local < record_size;
  const size_t cell_size = VarintSize(record_size) + VarintSize(static_cast<uint64_t>(rowid)) + local + (spills ? 4 : 0);
  if (kLeafHeader + 2 * (cell_count_ + 1) + cell_size > content_start_) {
    if (!FlushLeaf(file_.NewPage(), error)) return false;
  }
  uint32_t first_overflow = 0;
  if (spills) {
    // The chain: each page the next one's number, then as much of the rest as fits.
    overflow_.resize(usable);
    first_overflow = file_.NewPage();
    uint32_t page = first_overflow;
    size_t at = local;
    while (at < record_size) {
      const size_t n = std::min(record_size - at, usable - 4);
      const uint32_t next = at + n < record_size ? file_.NewPage() : 0;
      Put32(overflow_.data(), next);
      std::memcpy(overflow_.data() + 4, record + at, n);
      std::memset(overflow_.data() + 4 + n, 0, usable - 4 - n);
      if (!file_.WritePage(page, overflow_.data(), error)) return false;
      at += n;
      page = next;
    }
  }
  content_start_ -= cell_size;
  uint8_t *cell = leaf_.data() + content_start_;
  size_t at = PutVarint(cell, record_size);
  at += PutVarint(cell + at, static_cast<uint64_t>(rowid));
  std::memcpy(cell + at, record, local);
  if (spills) Put32(cell + at + local, first_overflow);
  Put16(leaf_.data() + kLeafHeader + 2 * cell_count_, static_cast<uint32_t>(content_start_));
  ++cell_count_;
  last_rowid_ = rowid;
  return true;
}

bool TablePageWriter::FlushLeaf(uint32_t number, std::string *error) {
  const size_t usable = file_.page_size();
  leaf_[0] = kLeafTablePage;
  Put16(&leaf_[1], 0);  // no free blocks
  Put16(&leaf_[3], static_cast<uint32_t>(cell_count_));
  Put16(&leaf_[5], content_start_ == 65536 ? 0 : static_cast<uint32_t>(content_start_));
  leaf_[7] = 0;  // no fragmented bytes: the cells lie end to end
  const size_t array_end = kLeafHeader + 2 * cell_count_;
  std::memset(leaf_.data() + array_end, 0, content_start_ - array_end);
  if (!file_.WritePage(number, leaf_.data(), error)) return false;
  leaves_.push_back({number, last_rowid_});
  cell_count_ = 0;
  content_start_ = usable;
  return true;
}

bool TablePageWriter::WriteInterior(const Child *children, size_t count, uint32_t number, std::string *error) {
  assert(count >= 2);
  const size_t usable = file_.page_size();
  std::vector<uint8_t> page(usable, 0);
  size_t content = usable;
  // A key per child but the last, which is the right-most pointer: the largest row id under it.
  for (size_t i = 0; i + 1 < count; ++i) {
    const size_t size = 4 + VarintSize(static_cast<uint64_t>(children[i].last_rowid));
    content -= size;
    Put32(page.data() + content, children[i].page);
    PutVarint(page.data() + content + 4, static_cast<uint64_t>(children[i].last_rowid));
    Put16(page.data() + kInteriorHeader + 2 * i, static_cast<uint32_t>(content));
  }
  page[0] = kInteriorTablePage;
  Put16(&page[3], static_cast<uint32_t>(count - 1));
  Put16(&page[5], content == 65536 ? 0 : static_cast<uint32_t>(content));
  Put32(&page[8], children[count - 1].page);
  return file_.WritePage(number, page.data(), error);
}

bool TablePageWriter::Finish(std::string *error) {
  if (leaves_.empty()) {
    // One leaf at most: it is the root (a table without rows keeps its empty root).
    return cell_count_ == 0 || FlushLeaf(root_page_, error);
  }
  if (cell_count_ > 0 && !FlushLeaf(file_.NewPage(), error)) return false;
  std::vector<Child> level = std::move(leaves_);
  assert(level.size() >= 2);  // a second leaf is begun only with a row for it
  const size_t usable = file_.page_size();
  while (true) {
    // Children per interior page: as many as their keys fit, and never one alone.
    std::vector<size_t> group_ends;
    size_t used = kInteriorHeader, start = 0;
    for (size_t i = 0; i < level.size(); ++i) {
      const size_t size = 2 + 4 + VarintSize(static_cast<uint64_t>(level[i].last_rowid));
      if (i > start && used + size > usable) {
        group_ends.push_back(i);  // child i - 1 is the page's right-most pointer
        start = i;
        used = kInteriorHeader;
      }
      used += size;
    }
    group_ends.push_back(level.size());
    if (group_ends.size() >= 2) {
      const size_t last_start = group_ends[group_ends.size() - 2];
      if (level.size() - last_start == 1) --group_ends[group_ends.size() - 2];
    }
    if (group_ends.size() == 1) return WriteInterior(level.data(), level.size(), root_page_, error);
    std::vector<Child> parents;
    size_t begin = 0;
    for (size_t end : group_ends) {
      const uint32_t number = file_.NewPage();
      if (!WriteInterior(level.data() + begin, end - begin, number, error)) return false;
      parents.push_back({number, level[end - 1].last_rowid});
      begin = end;
    }
    level = std::move(parents);
  }
}

}  // namespace rnr::core
