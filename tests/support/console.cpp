/*
 * Reads run console text for tests: banner joins two constants, and line_after cuts out what
 * follows the first "name: " prefix.
 */
#include "support/console.h"

#include "app/run.h"

namespace kestrel::test {

std::string banner() { return std::string(kBannerTitle) + kBannerFormats; }

std::string line_after(const std::string& out, const std::string& name) {
  const std::string prefix = name + ": ";
  const size_t at = out.find(prefix);
  if (at == std::string::npos) return "";
  const size_t start = at + prefix.size();
  const size_t end = out.find('\n', start);
  // Keeps the newline; with none after start, the whole tail of the output is returned.
  return out.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
}

}  // namespace kestrel::test
