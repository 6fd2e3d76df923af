// Keys: the key hash computed from a payload's bytes equals the one Cyclone computes for the
// same sample, for keys that fit 16 bytes and keys longer than that (hashed with MD5), nested keys, keys
// of appendable and mutable types, in XCDR1 and XCDR2. The payloads are the real ones: written
// by a Cyclone writer and taken raw from a reader.
#include <gtest/gtest.h>

#include <cstring>

#include <dds/ddsi/ddsi_keyhash.h>
#include <dds/ddsi/ddsi_serdata.h>
#include <dds/ddsrt/md5.h>

#include "cdr_meta.h"
#include "cyclone_samples.h"
#include "md5.h"
#include "test_samples.h"

namespace rnr::test::types {
namespace {

struct WirePayload {
  std::vector<uint8_t> bytes;
  uint8_t cyclone_hash[16] = {};
};

// Writes `sample` with a writer that offers only `representation` and takes it raw from a
// reader, both in a participant of their own on `domain` (each test has its own domain, so that
// tests running side by side never see each other's samples).
bool WriteAndTake(dds_domainid_t domain, const dds_topic_descriptor_t *desc, const void *sample,
                  dds_data_representation_id_t representation, WirePayload &out) {
  dds_entity_t pp = dds_create_participant(domain, nullptr, nullptr);
  dds_entity_t topic = dds_create_topic(pp, desc, "rnr_types_key_hash", nullptr, nullptr);
  dds_qos_t *qos = dds_create_qos();
  dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_SECS(1));
  dds_qset_history(qos, DDS_HISTORY_KEEP_ALL, 0);
  dds_qset_data_representation(qos, 1, &representation);
  dds_entity_t reader = dds_create_reader(pp, topic, qos, nullptr);
  dds_entity_t writer = dds_create_writer(pp, topic, qos, nullptr);
  dds_delete_qos(qos);
  bool ok = false;
  if (reader > 0 && writer > 0 && dds_write(writer, sample) == DDS_RETCODE_OK) {
    dds_entity_t waitset = dds_create_waitset(pp);
    dds_entity_t cond = dds_create_readcondition(reader, DDS_ANY_STATE);
    dds_waitset_attach(waitset, cond, 0);
    if (dds_waitset_wait(waitset, nullptr, 0, DDS_SECS(5)) > 0) {
      struct ddsi_serdata *sd = nullptr;
      dds_sample_info_t info;
      if (dds_takecdr(reader, &sd, 1, &info, DDS_ANY_STATE) == 1) {
        out.bytes.resize(ddsi_serdata_size(sd));
        ddsi_serdata_to_ser(sd, 0, out.bytes.size(), out.bytes.data());
        ddsi_keyhash_t kh;
        ddsi_serdata_get_keyhash(sd, &kh, false);
        std::memcpy(out.cyclone_hash, kh.value, 16);
        ddsi_serdata_unref(sd);
        ok = true;
      }
    }
  }
  dds_delete(pp);
  return ok;
}

struct KeyCase {
  const char *name;
  const dds_topic_descriptor_t *desc;
  const void *sample;
  bool xcdr1;  // Cyclone writes the type in XCDR1 too
};

TEST(KeyHash, EqualsTheKeyHashCycloneComputesForTheSameSample) {
  const KeyCase cases[] = {
      {"long key", &Rnr_Test_Everything_desc, &EverythingSample(), true},
      {"two keys within 16 bytes", &Rnr_Test_SmallKey_desc, &SmallKeySample(0), true},
      {"negative keys within 16 bytes", &Rnr_Test_SmallKey_desc, &SmallKeySample(1), true},
      {"nested key and short string", &Rnr_Test_NestedKey_desc, &NestedKeySample(0), true},
      {"nested key and long string (MD5)", &Rnr_Test_NestedKey_desc, &NestedKeySample(1), true},
      {"string key of an appendable type", &Rnr_Test_Appendable_desc, &AppendableSample(), false},
      {"key of a mutable type", &Rnr_Test_Mutable_desc, &MutableSample(), false},
  };
  for (const KeyCase &c : cases) {
    Meta meta(MetastringOf(c.desc));
    ASSERT_TRUE(meta) << c.name;
    std::vector<dds_data_representation_id_t> reps = {DDS_DATA_REPRESENTATION_XCDR2};
    if (c.xcdr1) reps.push_back(DDS_DATA_REPRESENTATION_XCDR1);
    for (dds_data_representation_id_t rep : reps) {
      WirePayload wire;
      ASSERT_TRUE(WriteAndTake(42, c.desc, c.sample, rep, wire)) << c.name;
      uint8_t hash[16];
      ASSERT_EQ(cdr_key_hash(meta.get(), wire.bytes.data(), static_cast<uint32_t>(wire.bytes.size()), hash), 0) << c.name;
      EXPECT_EQ(std::vector<uint8_t>(hash, hash + 16), std::vector<uint8_t>(wire.cyclone_hash, wire.cyclone_hash + 16))
          << c.name << (rep == DDS_DATA_REPRESENTATION_XCDR1 ? " XCDR1" : " XCDR2");
      // What travels decodes like what Cyclone's serializer wrote.
      EXPECT_NE(DecodeToJson(meta.get(), wire.bytes), "<decode failed>") << c.name;
    }
  }
}

TEST(KeyHash, TheWireFormOfASampleDecodesToTheSameJson) {
  Meta meta(MetastringOf(&Rnr_Test_Everything_desc));
  ASSERT_TRUE(meta);
  WirePayload wire;
  ASSERT_TRUE(WriteAndTake(43, &Rnr_Test_Everything_desc, &EverythingSample(), DDS_DATA_REPRESENTATION_XCDR1, wire));
  EXPECT_EQ(DecodeToJson(meta.get(), wire.bytes), kEverythingJson);
}

TEST(KeyHash, AnUnkeyedTypeHasTheZeroKeyHash) {
  Meta meta(MetastringOf(&Rnr_Test_Primitives_desc));
  ASSERT_TRUE(meta);
  std::vector<uint8_t> bytes = Serialize(&Rnr_Test_Primitives_desc, &PrimitivesSample(), 2, Order::Little);
  uint8_t hash[16];
  std::memset(hash, 0xaa, sizeof hash);
  ASSERT_EQ(cdr_key_hash(meta.get(), bytes.data(), static_cast<uint32_t>(bytes.size()), hash), 0);
  EXPECT_EQ(std::vector<uint8_t>(hash, hash + 16), std::vector<uint8_t>(16, 0));
}

std::string Hex(const uint8_t *bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0xf];
  }
  return out;
}

// Keys longer than 16 bytes are hashed with the library's own MD5: the RFC's examples, and
// Cyclone's MD5 for every length up to past three blocks (the padding takes one block or two).
TEST(KeyHash, Md5GivesTheDigestsOfTheRfcAndOfCyclone) {
  const struct {
    const char *text;
    const char *digest;
  } rfc[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto &c : rfc) {
    uint8_t digest[16];
    qdds::Md5(reinterpret_cast<const uint8_t *>(c.text), std::strlen(c.text), digest);
    EXPECT_EQ(Hex(digest, 16), c.digest) << '"' << c.text << '"';
  }
  std::vector<uint8_t> bytes(200);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  for (size_t n = 0; n <= bytes.size(); ++n) {
    uint8_t ours[16];
    uint8_t cyclones[16];
    qdds::Md5(bytes.data(), n, ours);
    ddsrt_md5_state_t md5;
    ddsrt_md5_init(&md5);
    ddsrt_md5_append(&md5, bytes.data(), static_cast<unsigned>(n));
    ddsrt_md5_finish(&md5, cyclones);
    EXPECT_EQ(Hex(ours, 16), Hex(cyclones, 16)) << n << " bytes";
  }
}

}  // namespace
}  // namespace rnr::test::types
