// Fills tables of a new SQLite file by writing their b-tree pages directly, for rows that come in
// increasing row id order: the merge's output, whose data and notes tables would otherwise cost
// the engine a statement step per row. The engine makes the file, its schema and every other
// row; then, with its connection closed, the writer appends pages for each table's rows, puts
// each tree's top page where the table's root is, and updates the file's header; then the
// engine opens the file again.
//
// The pages are those of the SQLite file format (table b-trees: leaf pages of cells, interior
// pages of keys, overflow chains for payloads too large for a leaf), packed full, every leaf at
// one depth, no free pages; the page the format reserves for locks is never used.
#ifndef RNR_CORE_TABLE_PAGE_WRITER_H
#define RNR_CORE_TABLE_PAGE_WRITER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rnr::core {

// The file and the pages appended to it so far, shared by the trees written into it.
class PageFile {
 public:
  PageFile() = default;
  ~PageFile();
  PageFile(const PageFile &) = delete;
  PageFile &operator=(const PageFile &) = delete;

  // Opens the file the engine has made and closed, and reads its page size and page count.
  // False with *error set when it cannot, or when the file is not one the writer can add to
  // (a file with reserved bytes per page, free pages, or whose size the header does not say).
  bool Open(const std::string &path, std::string *error);
  // Writes the header's page count (and the change counter that makes it valid), and closes.
  bool Finish(std::string *error);

  uint32_t page_size() const { return page_size_; }
  // The next free page number, taken.
  uint32_t NewPage();
  // Writes a whole page at its number.
  bool WritePage(uint32_t number, const uint8_t *page, std::string *error);

 private:
  int fd_ = -1;
  std::string path_;
  uint32_t page_size_ = 0;
  uint32_t page_count_ = 0;  // pages in the file, the lock page included once passed
};

// One table's b-tree, written row by row; the table must be empty, and stays so to the engine
// until Finish.
class TablePageWriter {
 public:
  TablePageWriter(PageFile &file, uint32_t root_page);

  // Appends a row: `record` is its payload in the record format. Row ids must increase.
  bool AddRow(int64_t rowid, const uint8_t *record, size_t record_size, std::string *error);
  // Writes the last leaf and the interior pages above the leaves, the top one at the root.
  bool Finish(std::string *error);

 private:
  struct Child {
    uint32_t page;
    int64_t last_rowid;
  };
  bool FlushLeaf(uint32_t number, std::string *error);
  // Writes one interior page of `children` (at least two) at `number`.
  bool WriteInterior(const Child *children, size_t count, uint32_t number, std::string *error);

  PageFile &file_;
  uint32_t root_page_;
  std::vector<uint8_t> leaf_;     // the leaf being filled
  size_t cell_count_ = 0;
  size_t content_start_ = 0;      // offset of the lowest cell in leaf_
  int64_t last_rowid_ = 0;
  std::vector<Child> leaves_;     // written leaves, in row id order
  std::vector<uint8_t> overflow_;  // one overflow page being written
};

// Record format helpers (inline: they run for every row): a varint, the serial type of an
// integer, its size and its bytes (big-endian).
inline size_t VarintSize(uint64_t value) {
  if (value > 0x00ffffffffffffffULL) return 9;
  size_t n = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++n;
  }
  return n;
}

inline size_t PutVarint(uint8_t *to, uint64_t value) {
  if (value > 0x00ffffffffffffffULL) {
    // Nine bytes: eight of seven bits, the last of all eight.
    to[8] = static_cast<uint8_t>(value);
    value >>= 8;
    for (int i = 7; i >= 0; --i) {
      to[i] = static_cast<uint8_t>((value & 0x7f) | 0x80);
      value >>= 7;
    }
    return 9;
  }
  uint8_t bytes[9];
  size_t n = 0;
  do {
    bytes[n++] = static_cast<uint8_t>((value & 0x7f) | 0x80);
    value >>= 7;
  } while (value != 0);
  bytes[0] &= 0x7f;  // the last byte (written first here) has no continuation bit
  for (size_t i = 0; i < n; ++i) to[i] = bytes[n - 1 - i];
  return n;
}

inline uint64_t IntegerSerialType(int64_t v) {
  if (v >= -128 && v <= 127) return 1;
  if (v >= -32768 && v <= 32767) return 2;
  if (v >= -8388608 && v <= 8388607) return 3;
  if (v >= INT32_MIN && v <= INT32_MAX) return 4;
  if (v >= -140737488355328LL && v <= 140737488355327LL) return 5;
  return 6;
}

inline size_t IntegerSize(uint64_t serial_type) {
  static constexpr size_t kSizes[] = {0, 1, 2, 3, 4, 6, 8};
  return kSizes[serial_type];
}

inline void PutInteger(uint8_t *to, int64_t value, size_t size) {
  const uint64_t v = static_cast<uint64_t>(value);
  for (size_t i = 0; i < size; ++i) to[i] = static_cast<uint8_t>(v >> (8 * (size - 1 - i)));
}


}  // namespace rnr::core

#endif
