/*
 * Builds a record as a single string of its own: the line's kept bytes, then the tail.
 */
#include "fixup/record.h"

namespace quibrel {

void rewrite_record(std::string_view line, std::string& record) {
  const RecordParts parts = record_parts(line);
  // assign drops whatever a reused string held before, so nothing carries over.
  record.assign(parts.kept);
  record.append(parts.tail);
}

std::string rewrite_record(std::string_view line) {
  std::string record;
  rewrite_record(line, record);
  return record;
}

}  // namespace quibrel
