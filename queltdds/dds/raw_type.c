/* The raw sertype and serdata: Cyclone hands us serialized samples as fragment chains and we
 * keep each as one contiguous copy of the payload; writing goes the other way. No sample is ever
 * converted to or from a typed representation. */
#include "raw_type.h"

#include <stdlib.h>
#include <string.h>

#include <dds/ddsi/q_radmin.h>

#include "cdr_meta.h"

typedef struct qdds_raw_sertype {
  struct ddsi_sertype c;
  const cdr_meta *key_meta; /* borrowed; null: key hashes only as received */
} qdds_raw_sertype;

/* A sample of the raw type as Cyclone's typed paths see it (never used by the library itself,
 * which only reads and writes serialized data). */
typedef struct qdds_raw_sample {
  const void *data;
  uint32_t size;
} qdds_raw_sample;

static uint32_t hash_bytes(const unsigned char *p, size_t n, uint32_t h) {
  /* FNV-1a: the hash only spreads instances over Cyclone's instance map. */
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 16777619u;
  return h;
}

/* Counts the samples made in this process; a sample's number is its place in arrival order. */
static ddsrt_atomic_uint64_t arrivals = DDSRT_ATOMIC_UINT64_INIT(0);

/* What this thread last lent out with to_ser_ref. Cyclone's delivery to a reader of this process
 * whose raw sertype differs converts a sample with to_ser_ref then from_ser_iov on one thread;
 * the copy keeps the key hash and the place in arrival order that the bytes alone do not carry.
 * Held by value and used once: nothing here points at a serdata that may be gone. */
static __thread struct {
  const void *payload;
  uint32_t size;
  bool has_keyhash;
  unsigned char keyhash[16];
  uint64_t arrival;
} lent;

static size_t padded(uint32_t size) { return ((size_t)size + 3u) & ~(size_t)3u; }

/* One block: the serdata, then the payload and its padding. */
static qdds_raw_serdata *serdata_new(const struct ddsi_sertype *type, enum ddsi_serdata_kind kind, uint32_t size) {
  const size_t room = padded(size) ? padded(size) : 4;
  qdds_raw_serdata *d = malloc(sizeof *d + room);
  if (d == NULL) return NULL;
  ddsi_serdata_init(&d->c, type, kind);
  d->payload = (unsigned char *)(d + 1);
  d->arrival = ddsrt_atomic_inc64_nv(&arrivals);
  d->size = size;
  d->has_keyhash = false;
  d->writer_sn = 0;
  memset(d->keyhash, 0, sizeof d->keyhash);
  memset(d->payload + size, 0, room - size);
  return d;
}

static struct ddsi_serdata *serdata_finish(qdds_raw_serdata *d) {
  d->c.hash = d->c.type->serdata_basehash;
  if (!d->c.type->typekind_no_key) d->c.hash = hash_bytes(d->keyhash, sizeof d->keyhash, d->c.hash ^ 2166136261u);
  return &d->c;
}

static bool serdata_eqkey(const struct ddsi_serdata *a, const struct ddsi_serdata *b) {
  const qdds_raw_serdata *x = (const qdds_raw_serdata *)a, *y = (const qdds_raw_serdata *)b;
  if (a->type->typekind_no_key || b->type->typekind_no_key) return true;
  return memcmp(x->keyhash, y->keyhash, sizeof x->keyhash) == 0;
}

static uint32_t serdata_get_size(const struct ddsi_serdata *d) { return ((const qdds_raw_serdata *)d)->size; }

/* The writerSN of the DATA or DATA_FRAG submessage that the first fragment came in: after the
 * submessage header (4 bytes), extraFlags and octetsToInlineQos (2 + 2), readerId and writerId
 * (4 + 4), as a high signed and a low unsigned 32-bit word in the submessage's byte order (flag
 * bit 0 set: little endian). The receive path has checked the submessage's length. */
static uint64_t writer_sn_of(const struct nn_rdata *fragchain) {
  if (fragchain == NULL || fragchain->submsg_zoff == 0) return 0;
  const unsigned char *sm = NN_RMSG_PAYLOADOFF(fragchain->rmsg, NN_RDATA_SUBMSG_OFF(fragchain));
  if (sm[0] != 0x15 && sm[0] != 0x16) return 0; /* DATA, DATA_FRAG */
  const bool little = (sm[1] & 0x01) != 0;
  uint32_t w[2];
  for (int k = 0; k < 2; k++) {
    const unsigned char *b = sm + 16 + 4 * k;
    w[k] = little ? ((uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24)
                  : ((uint32_t)b[3] | (uint32_t)b[2] << 8 | (uint32_t)b[1] << 16 | (uint32_t)b[0] << 24);
  }
  return ((uint64_t)w[0] << 32) | w[1];
}

static struct ddsi_serdata *serdata_from_ser(const struct ddsi_sertype *type, enum ddsi_serdata_kind kind,
                                             const struct nn_rdata *fragchain, size_t size) {
  if (size > UINT32_MAX - 8) return NULL;
  qdds_raw_serdata *d = serdata_new(type, kind, (uint32_t)size);
  if (d == NULL) return NULL;
  /* Fragments may overlap: copy each one's bytes beyond what is already there. */
  uint32_t off = 0;
  for (const struct nn_rdata *f = fragchain; f != NULL; f = f->nextfrag) {
    if (f->maxp1 > off && f->min <= off) {
      const unsigned char *src = NN_RMSG_PAYLOADOFF(f->rmsg, NN_RDATA_PAYLOAD_OFF(f));
      uint32_t end = f->maxp1 < size ? f->maxp1 : (uint32_t)size;
      memcpy(d->payload + off, src + (off - f->min), end - off);
      off = end;
    }
  }
  const ddsi_keyhash_t *kh = ddsi_serdata_keyhash_from_fragchain(fragchain);
  if (kh != NULL) {
    memcpy(d->keyhash, kh->value, sizeof d->keyhash);
    d->has_keyhash = true;
  }
  d->writer_sn = writer_sn_of(fragchain);
  return serdata_finish(d);
}

static struct ddsi_serdata *make_from_iov(const struct ddsi_sertype *type, enum ddsi_serdata_kind kind,
                                          ddsrt_msg_iovlen_t niov, const ddsrt_iovec_t *iov, size_t size, bool converted) {
  if (size > UINT32_MAX - 8) return NULL;
  qdds_raw_serdata *d = serdata_new(type, kind, (uint32_t)size);
  if (d == NULL) return NULL;
  size_t off = 0;
  for (ddsrt_msg_iovlen_t i = 0; i < niov && off < size; i++) {
    size_t n = iov[i].iov_len;
    if (n > size - off) n = size - off;
    memcpy(d->payload + off, iov[i].iov_base, n);
    off += n;
  }
  const qdds_raw_sertype *tp = (const qdds_raw_sertype *)type;
  if (converted && lent.payload != NULL && niov == 1 && iov[0].iov_base == lent.payload && size == lent.size) {
    memcpy(d->keyhash, lent.keyhash, sizeof d->keyhash);
    d->has_keyhash = lent.has_keyhash;
    d->arrival = lent.arrival;
    lent.payload = NULL;
  } else if (!type->typekind_no_key && tp->key_meta != NULL && kind == SDK_DATA &&
      cdr_key_hash(tp->key_meta, d->payload, d->size, d->keyhash) == 0) {
    d->has_keyhash = true;
  }
  return serdata_finish(d);
}

static struct ddsi_serdata *serdata_from_ser_iov(const struct ddsi_sertype *type, enum ddsi_serdata_kind kind,
                                                 ddsrt_msg_iovlen_t niov, const ddsrt_iovec_t *iov, size_t size) {
  return make_from_iov(type, kind, niov, iov, size, true);
}

static struct ddsi_serdata *serdata_from_keyhash(const struct ddsi_sertype *type, const struct ddsi_keyhash *keyhash) {
  qdds_raw_serdata *d = serdata_new(type, SDK_KEY, 4);
  if (d == NULL) return NULL;
  memset(d->payload, 0, 4);
  d->payload[1] = 0x01; /* XCDR1 little endian: an empty body */
  memcpy(d->keyhash, keyhash->value, sizeof d->keyhash);
  d->has_keyhash = true;
  return serdata_finish(d);
}

static struct ddsi_serdata *serdata_from_sample(const struct ddsi_sertype *type, enum ddsi_serdata_kind kind, const void *sample) {
  const qdds_raw_sample *s = sample;
  ddsrt_iovec_t iov = {.iov_base = (void *)s->data, .iov_len = s->size};
  return make_from_iov(type, kind, 1, &iov, s->size, false);
}

static void serdata_to_ser(const struct ddsi_serdata *d, size_t off, size_t sz, void *buf) {
  memcpy(buf, ((const qdds_raw_serdata *)d)->payload + off, sz);
}

static struct ddsi_serdata *serdata_to_ser_ref(const struct ddsi_serdata *d, size_t off, size_t sz, ddsrt_iovec_t *ref) {
  const qdds_raw_serdata *x = (const qdds_raw_serdata *)d;
  lent.payload = x->payload + off;
  lent.size = x->size;
  lent.has_keyhash = x->has_keyhash;
  memcpy(lent.keyhash, x->keyhash, sizeof lent.keyhash);
  lent.arrival = x->arrival;
  ref->iov_base = x->payload + off;
  ref->iov_len = (ddsrt_iov_len_t)sz;
  return ddsi_serdata_ref(d);
}

static void serdata_to_ser_unref(struct ddsi_serdata *d, const ddsrt_iovec_t *ref) {
  (void)ref;
  if (lent.payload == ((const qdds_raw_serdata *)d)->payload) lent.payload = NULL;
  ddsi_serdata_unref(d);
}

/* The typed view of a raw sample points into the serdata; valid while the serdata lives. */
static bool serdata_to_sample(const struct ddsi_serdata *d, void *sample, void **bufptr, void *buflim) {
  (void)bufptr;
  (void)buflim;
  qdds_raw_sample *s = sample;
  s->data = ((const qdds_raw_serdata *)d)->payload;
  s->size = ((const qdds_raw_serdata *)d)->size;
  return true;
}

/* The key-only copy that Cyclone keeps per instance. */
static struct ddsi_serdata *serdata_to_untyped(const struct ddsi_serdata *d) {
  const qdds_raw_serdata *src = (const qdds_raw_serdata *)d;
  qdds_raw_serdata *k = serdata_new(d->type, SDK_KEY, 4);
  if (k == NULL) return NULL;
  memcpy(k->payload, src->payload, src->size >= 4 ? 4 : src->size);
  memcpy(k->keyhash, src->keyhash, sizeof k->keyhash);
  k->has_keyhash = src->has_keyhash;
  k->c.hash = d->hash;
  return &k->c;
}

static bool serdata_untyped_to_sample(const struct ddsi_sertype *type, const struct ddsi_serdata *d, void *sample,
                                      void **bufptr, void *buflim) {
  (void)type;
  return serdata_to_sample(d, sample, bufptr, buflim);
}

static void serdata_free(struct ddsi_serdata *d) { free(d); }

static size_t serdata_print(const struct ddsi_sertype *type, const struct ddsi_serdata *d, char *buf, size_t size) {
  (void)type;
  int n = snprintf(buf, size, "(raw %u bytes)", (unsigned)((const qdds_raw_serdata *)d)->size);
  return n < 0 ? 0 : (size_t)n;
}

static void serdata_get_keyhash(const struct ddsi_serdata *d, struct ddsi_keyhash *buf, bool force_md5) {
  (void)force_md5; /* key hashes of the raw type are already in their final form */
  memcpy(buf->value, ((const qdds_raw_serdata *)d)->keyhash, sizeof buf->value);
}

static const struct ddsi_serdata_ops raw_serdata_ops = {
    .eqkey = serdata_eqkey,
    .get_size = serdata_get_size,
    .from_ser = serdata_from_ser,
    .from_ser_iov = serdata_from_ser_iov,
    .from_keyhash = serdata_from_keyhash,
    .from_sample = serdata_from_sample,
    .to_ser = serdata_to_ser,
    .to_ser_ref = serdata_to_ser_ref,
    .to_ser_unref = serdata_to_ser_unref,
    .to_sample = serdata_to_sample,
    .to_untyped = serdata_to_untyped,
    .untyped_to_sample = serdata_untyped_to_sample,
    .free = serdata_free,
    .print = serdata_print,
    .get_keyhash = serdata_get_keyhash,
#ifdef DDS_HAS_SHM
    .get_sample_size = NULL,
    .from_iox_buffer = NULL,
#endif
};

static void sertype_free(struct ddsi_sertype *tp) {
  ddsi_sertype_fini(tp);
  free(tp);
}

static void sertype_zero_samples(const struct ddsi_sertype *d, void *samples, size_t count) {
  (void)d;
  memset(samples, 0, count * sizeof(qdds_raw_sample));
}

static void sertype_realloc_samples(void **ptrs, const struct ddsi_sertype *d, void *old, size_t oldcount, size_t count) {
  (void)d;
  qdds_raw_sample *s = realloc(old, (count ? count : 1) * sizeof *s);
  if (s != NULL && count > oldcount) memset(s + oldcount, 0, (count - oldcount) * sizeof *s);
  for (size_t i = 0; i < count; i++) ptrs[i] = s ? &s[i] : NULL;
}

static void sertype_free_samples(const struct ddsi_sertype *d, void **ptrs, size_t count, dds_free_op_t op) {
  (void)d;
  (void)count;
  if ((op & DDS_FREE_ALL_BIT) && ptrs != NULL) free(ptrs[0]);
}

static bool sertype_equal(const struct ddsi_sertype *a, const struct ddsi_sertype *b) {
  return ((const qdds_raw_sertype *)a)->key_meta == ((const qdds_raw_sertype *)b)->key_meta;
}

static uint32_t sertype_hash(const struct ddsi_sertype *tp) {
  uintptr_t m = (uintptr_t)((const qdds_raw_sertype *)tp)->key_meta;
  return hash_bytes((const unsigned char *)&m, sizeof m, 2166136261u);
}

static size_t sertype_get_serialized_size(const struct ddsi_sertype *d, const void *sample) {
  (void)d;
  return ((const qdds_raw_sample *)sample)->size;
}

static bool sertype_serialize_into(const struct ddsi_sertype *d, const void *sample, void *dst, size_t dst_size) {
  (void)d;
  const qdds_raw_sample *s = sample;
  if (dst_size < s->size) return false;
  memcpy(dst, s->data, s->size);
  return true;
}

static const struct ddsi_sertype_ops raw_sertype_ops = {
    .version = ddsi_sertype_v0,
    .arg = NULL,
    .free = sertype_free,
    .zero_samples = sertype_zero_samples,
    .realloc_samples = sertype_realloc_samples,
    .free_samples = sertype_free_samples,
    .equal = sertype_equal,
    .hash = sertype_hash,
    .type_id = NULL,
    .type_map = NULL,
    .type_info = NULL,
    .derive_sertype = NULL,
    .get_serialized_size = sertype_get_serialized_size,
    .serialize_into = sertype_serialize_into,
};

struct ddsi_sertype *qdds_raw_sertype_new(const char *type_name, bool keyed, const cdr_meta *key_meta) {
  qdds_raw_sertype *st = calloc(1, sizeof *st);
  if (st == NULL) return NULL;
  /* A keyed raw reader asks Cyclone writers for the key hash, so instances stay apart. */
  uint32_t flags = keyed ? DDSI_SERTYPE_FLAG_REQUEST_KEYHASH : DDSI_SERTYPE_FLAG_TOPICKIND_NO_KEY;
  ddsi_sertype_init_flags(&st->c, type_name, &raw_sertype_ops, &raw_serdata_ops, flags);
  st->key_meta = keyed ? key_meta : NULL;
  return &st->c;
}

struct ddsi_serdata *qdds_raw_serdata_for_write(const struct ddsi_sertype *type, const void *payload, uint32_t size) {
  if (size < 4) return NULL;
  ddsrt_iovec_t iov = {.iov_base = (void *)payload, .iov_len = size};
  return make_from_iov(type, SDK_DATA, 1, &iov, size, false);
}
