// Inside the library: the sequences behind the public handles, and the loans they carry.
#ifndef QUELTDDS_DDS_SEQUENCES_H
#define QUELTDDS_DDS_SEQUENCES_H

#include <vector>

#include "queltdds/entities.h"

struct ddsi_serdata;

struct _dds_DataSeq {
  std::vector<void *> items;
  // While a take's loan is out: the reader it came from and what keeps the items alive.
  dds_DataReader *loaner = nullptr;
  std::vector<ddsi_serdata *> serdatas;                    // raw samples
  std::vector<void *> builtin;  // built-in samples, each one malloc'ed block (names inside)
};

struct _dds_SampleInfoSeq {
  std::vector<dds_SampleInfo> items;
};

struct _dds_UnsignedLongSeq {
  std::vector<uint32_t> items;
};

#endif
