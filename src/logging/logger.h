#pragma once

#include <cstdarg>
#include <optional>
#include <sstream>
#include <string>

namespace Logging {

enum LogLevel : int { ERROR = 1, WARNING = 2, INFO = 3, DEBUG = 4 };

struct LogFacility;

// One log message: stream into it, and the line is emitted when it is destroyed.
//   Logging::Logger(Logging::DEBUG) << "Reading " << size << " bytes.";
// A message below the configured level, or with nowhere to go, builds no stream: hot paths
// log per file.
class Logger {
 public:
  explicit Logger(int level);
  ~Logger();

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  template <typename T>
  Logger& operator<<(const T& value) {
    if (out) *out << value;
    return *this;
  }
  Logger& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
    if (out) *out << manipulator;
    return *this;
  }
  // The message as a stream, for writers that take any std::ostream.
  std::ostream& stream();

 private:
  int level;
  LogFacility* facility;
  std::optional<std::ostringstream> out;  // only for a message that will be emitted
};

// "ERROR" 1, "WARNING" 2, "INFO" 3, "DEBUG" 4; anything else is reported on stderr and gives 0.
int parse_log_level(const std::string& name);

bool init_logging(const std::string& logfile, int max_level, const std::string& format,
                  bool to_stderr, bool to_syslog);

// printf-style entry into the same path, for C callbacks (LAME's).
void log_printf(int level, const char* prefix, const char* format, va_list ap);

}  // namespace Logging
