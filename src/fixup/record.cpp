#include "fixup/record.h"

#include <algorithm>

namespace quibrel {

void rewrite_record(std::string_view line, std::string& record) {
  const std::string_view kept = line.substr(0, std::min(line.size(), kKeptPrefixLength));
  record.assign(kept);
  record.append(kRecordTail);
}

std::string rewrite_record(std::string_view line) {
  std::string record;
  rewrite_record(line, record);
  return record;
}

}  // namespace quibrel
