/* Names of return codes, and the GUID that a built-in instance handle designates. */
#include "queltdds/types.h"

#include <string.h>

/* Turns a return code into printable text and rebuilds a GUID from the bytes of an instance
   handle; the names are static strings that the caller must not free. */
const char *dds_ReturnCode_to_string(dds_ReturnCode_t code) {
  static const char *const names[] = {
      "dds_RETCODE_OK",
      "dds_RETCODE_ERROR",
      "dds_RETCODE_UNSUPPORTED",
      "dds_RETCODE_BAD_PARAMETER",
      "dds_RETCODE_PRECONDITION_NOT_MET",
      "dds_RETCODE_OUT_OF_RESOURCES",
      "dds_RETCODE_NOT_ENABLED",
      "dds_RETCODE_IMMUTABLE_POLICY",
      "dds_RETCODE_INCONSISTENT_POLICY",
      "dds_RETCODE_ALREADY_DELETED",
      "dds_RETCODE_TIMEOUT",
      "dds_RETCODE_NO_DATA",
      "dds_RETCODE_ILLEGAL_OPERATION",
  };
  /* The value is the index, so the table must keep the enum's order: 13 names cover codes 0 to 12,
     and 13 or -1 is unknown. */
  if (code < 0 || (size_t)code >= sizeof names / sizeof names[0]) {
    return "dds_RETCODE_UNKNOWN";
  }
  return names[code];
}

dds_GUID dds_InstanceHandle_to_guid(const dds_InstanceHandle_t *handle) {
  dds_GUID guid;
  memset(&guid, 0, sizeof guid);
  if (handle == NULL) return guid;
  memcpy(guid.prefix, handle->value, sizeof guid.prefix);
  /* Big-endian on every host: bytes 00 00 01 C1 give 0x000001C1. */
  guid.entity_id = ((uint32_t)handle->value[12] << 24) | ((uint32_t)handle->value[13] << 16) |
                   ((uint32_t)handle->value[14] << 8) | (uint32_t)handle->value[15];
  return guid;
}
