#include "logging/logger.h"

#include <cstdio>

#include "logging/log_facility.h"

namespace Logging {

Logger::Logger(int level) : level(level), facility(active_facility) {
  if (facility != nullptr && facility->any_sink && level <= facility->max_level) out.emplace();
}

Logger::~Logger() {
  if (out && facility != nullptr) emit(*facility, level, out->str());
}

std::ostream& Logger::stream() {
  // A dropped message still needs somewhere to go; it is thrown away unread.
  if (!out) {
    out.emplace();
    facility = nullptr;
  }
  return *out;
}

void log_printf(int level, const char* prefix, const char* format, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  const int length = std::vsnprintf(nullptr, 0, format, ap);
  if (length < 0) {
    // Unformattable: keep the raw format rather than lose the message.
    va_end(copy);
    Logger(level) << prefix << format;
    return;
  }
  std::string text(static_cast<std::size_t>(length), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, copy);
  va_end(copy);
  Logger(level) << prefix << text;
}

}  // namespace Logging
