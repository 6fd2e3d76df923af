// Builds serialized payloads byte by byte for forms that Cyclone does not write: the
// encapsulation header, then the body with CDR alignment counted from the body's start (or from
// the start of the current parameter, as XCDR1 parameter lists do).
#ifndef RNR_TESTS_TYPES_PAYLOAD_BUILDER_H
#define RNR_TESTS_TYPES_PAYLOAD_BUILDER_H

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace rnr::test::types {

class PayloadBuilder {
 public:
  PayloadBuilder(uint16_t encapsulation_id, bool big_endian, size_t max_align = 8)
      : big_(big_endian), max_align_(max_align) {
    bytes_ = {static_cast<uint8_t>(encapsulation_id >> 8), static_cast<uint8_t>(encapsulation_id), 0, 0};
    origin_ = 4;
  }

  const std::vector<uint8_t> &bytes() const { return bytes_; }

  void Align(size_t n) {
    if (n > max_align_) n = max_align_;
    while ((bytes_.size() - origin_) % n) bytes_.push_back(0);
  }
  void U8(uint8_t v) { bytes_.push_back(v); }
  void U16(uint16_t v) { Put(v, 2); }
  void U32(uint32_t v) { Put(v, 4); }
  void U64(uint64_t v) { Put(v, 8); }
  // Eight bytes in the payload's order with no alignment.
  void U64Raw(uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * (big_ ? 7 - i : i))));
  }
  void F32(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    U32(v);
  }
  void F64(double d) {
    uint64_t v;
    std::memcpy(&v, &d, 8);
    U64(v);
  }
  void Str(const std::string &s) {
    U32(static_cast<uint32_t>(s.size() + 1));
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    bytes_.push_back(0);
  }

  // An XCDR1 parameter: header (id, length), then what `body` writes, aligned from its start.
  void Param(uint16_t id, const std::function<void(PayloadBuilder &)> &body) {
    Align(4);
    U16(id);
    size_t length_at = bytes_.size();
    U16(0);
    size_t saved_origin = origin_;
    origin_ = bytes_.size();
    body(*this);
    Align(4);
    size_t length = bytes_.size() - origin_;
    origin_ = saved_origin;
    PutAt(length_at, static_cast<uint16_t>(length), 2);
  }
  void ExtendedParam(uint32_t id, const std::function<void(PayloadBuilder &)> &body) {
    Align(4);
    U16(0x3f01);
    U16(8);
    U32(id);
    size_t length_at = bytes_.size();
    U32(0);
    size_t saved_origin = origin_;
    origin_ = bytes_.size();
    body(*this);
    Align(4);
    size_t length = bytes_.size() - origin_;
    origin_ = saved_origin;
    PutAt(length_at, length, 4);
  }
  void ListEnd() {
    Align(4);
    U16(0x3f02);
    U16(0);
  }

 private:
  void Put(uint64_t v, size_t n) {
    Align(n);
    size_t at = bytes_.size();
    bytes_.resize(at + n);
    PutAt(at, v, n);
  }
  void PutAt(size_t at, uint64_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) bytes_[at + i] = static_cast<uint8_t>(v >> (8 * (big_ ? n - 1 - i : i)));
  }

  std::vector<uint8_t> bytes_;
  bool big_;
  size_t max_align_;
  size_t origin_;
};

}  // namespace rnr::test::types

#endif
