/* Basic types of the queltdds DDS library: return codes, GUIDs, time, instance handles. */
#ifndef QUELTDDS_TYPES_H
#define QUELTDDS_TYPES_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(__cplusplus)
extern "C" {
#endif

#if defined(__GNUC__)
#define QUELTDDS_EXPORT __attribute__((visibility("default")))
#else
#define QUELTDDS_EXPORT
#endif

/* Every reporting operation returns one of these; 0 is success. */
typedef int32_t dds_ReturnCode_t;
enum {
  dds_RETCODE_OK = 0,
  dds_RETCODE_ERROR = 1,
  dds_RETCODE_UNSUPPORTED = 2,
  dds_RETCODE_BAD_PARAMETER = 3,
  dds_RETCODE_PRECONDITION_NOT_MET = 4,
  dds_RETCODE_OUT_OF_RESOURCES = 5,
  dds_RETCODE_NOT_ENABLED = 6,
  dds_RETCODE_IMMUTABLE_POLICY = 7,
  dds_RETCODE_INCONSISTENT_POLICY = 8,
  dds_RETCODE_ALREADY_DELETED = 9,
  dds_RETCODE_TIMEOUT = 10,
  dds_RETCODE_NO_DATA = 11,
  dds_RETCODE_ILLEGAL_OPERATION = 12
};

/* The name of a return code ("dds_RETCODE_OK", ...); a static string, never null. */
QUELTDDS_EXPORT const char *dds_ReturnCode_to_string(dds_ReturnCode_t code);

typedef int32_t dds_DomainId_t;   /* 0 to 233 */
typedef uint32_t dds_StatusMask;
#define dds_DATA_AVAILABLE_STATUS 0x400u

typedef uint32_t dds_SampleStateMask;
typedef uint32_t dds_ViewStateMask;
typedef uint32_t dds_InstanceStateMask;
#define dds_ANY_SAMPLE_STATE 0xFFFFu
#define dds_ANY_VIEW_STATE 0xFFFFu
#define dds_ANY_INSTANCE_STATE 0xFFFFu

/* A GUID: the 12-byte prefix of the participant and a 32-bit entity id held as a native
 * integer whose least significant byte is the entity kind. */
typedef struct dds_GUID {
  uint8_t prefix[12];
  uint32_t entity_id;
} dds_GUID;

/* Entity kinds (the entity id's least significant byte). Writers of keyed types have the low
 * four bits 2 (user) or 7 (built-in). */
#define dds_ENTITYKIND_WRITER_WITH_KEY 0x02u
#define dds_ENTITYKIND_WRITER_NO_KEY 0x03u
#define dds_ENTITYKIND_READER_NO_KEY 0x04u
#define dds_ENTITYKIND_READER_WITH_KEY 0x07u

typedef struct dds_Duration_t {
  int32_t sec;
  uint32_t nanosec;
} dds_Duration_t;

#define dds_DURATION_INFINITE_SEC 0x7fffffff
#define dds_DURATION_INFINITE_NSEC 0x7fffffffu

typedef struct dds_Time_t {
  int32_t sec;
  uint32_t nanosec;
} dds_Time_t;

/* An instance handle: 16 bytes. For a sample of the built-in publications reader it holds the
 * announced writer's GUID (prefix, then the entity id most significant byte first); for other
 * readers it identifies the sample's instance. */
typedef struct dds_InstanceHandle_t {
  uint8_t value[16];
} dds_InstanceHandle_t;

/* The GUID an instance handle of the built-in publications reader designates. */
QUELTDDS_EXPORT dds_GUID dds_InstanceHandle_to_guid(const dds_InstanceHandle_t *handle);

/* Releases a block that the library handed out (strings, dumps). A plain free(). */
void dds_free(void *ptr);

#if defined(__cplusplus)
}
#endif

#endif
