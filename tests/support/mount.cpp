/*
 * Runs the built binary as a mount daemon on a fresh temporary mount point, with its output
 * captured to a temporary file. It waits until /proc/self/mountinfo lists the mount, then unmounts
 * with fusermount and reaps the process. A Mount is constructed, used, optionally unmounted, and
 * destroyed; destruction reports a non-zero exit as a test failure. Generic helpers run commands
 * or Python scripts under a timeout, read files through raw descriptors, and list directories in
 * sorted order.
 */
#include "support/mount.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

constexpr int mount_timeout_ms = 30000;  // sanitizer builds start slowly
constexpr int unmount_timeout_ms = 10000;
constexpr int exit_timeout_ms = 10000;

// Follows the shell convention of 128 + signal for a killed child, so SIGKILL gives 137; -1
// otherwise.
int status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

// Polls waitpid until the child ends or the time is up.
bool wait_for(pid_t pid, int timeout_ms, int& status) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    int wait_status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs. A negative result, such as no child to
    // wait for, ends the wait at once, and status is left untouched whenever the result is false.
    const pid_t done = waitpid(pid, &wait_status, WNOHANG);
    if (done == pid) {
      status = status_of(wait_status);
      return true;
    }
    if (done < 0 || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void kill_and_reap(pid_t pid, int& status) {
  // SIGKILL cannot be caught, so the blocking waitpid that follows returns once the child is gone.
  kill(pid, SIGKILL);
  int wait_status = 0;
  if (waitpid(pid, &wait_status, 0) == pid) status = status_of(wait_status);
}

// Returns the child's pid to the parent, or -1 if fork fails. In the child, stdin reads /dev/null
// and stdout and stderr both append to the output file, or go to /dev/null. execvp searches PATH,
// and exit code 127 means the exec failed.
pid_t spawn(const std::vector<std::string>& argv, const std::string& output_path) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int in = open("/dev/null", O_RDONLY);
  const int out = output_path.empty()
                      ? open("/dev/null", O_WRONLY)
                      : open(output_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  dup2(in, STDIN_FILENO);
  dup2(out, STDOUT_FILENO);
  dup2(out, STDERR_FILENO);
  std::vector<char*> args;
  // The pointers stay valid because exec replaces the process or _exit ends it.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

// A missing file reads as an empty string.
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Returns an empty string on failure. The file is created and closed at once so the name is
// reserved before the child appends to it.
std::string temp_path(const char* pattern_text, bool directory) {
  std::string pattern = pattern_text;
  if (directory) return mkdtemp(pattern.data()) ? pattern : "";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) return "";
  close(fd);
  return pattern;
}

}  // namespace

// Output is captured only when output is given. A timeout kills the child and reports -1, and
// whatever was written before the kill is still returned.
int run_command(const std::vector<std::string>& argv, int timeout_ms, std::string* output) {
  const std::string output_path = output ? temp_path("/tmp/olvex-cmd-XXXXXX", false) : "";
  const pid_t pid = spawn(argv, output_path);
  if (pid < 0) return -1;
  int status = -1;
  if (!wait_for(pid, timeout_ms, status)) {
    kill_and_reap(pid, status);
    status = -1;
  }
  if (output) {
    *output = read_text(output_path);
    unlink(output_path.c_str());
  }
  return status;
}

bool is_mounted(const std::string& path) {
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    // The fifth field of a mountinfo line is the mount point, compared here as an exact string.
    fields >> id >> parent >> device >> root >> point;
    if (point == path) return true;
  }
  return false;
}

bool Mount::fuse_available() {
  return access("/dev/fuse", R_OK | W_OK) == 0;
}

Mount::Mount(const std::string& source, const std::vector<std::string>& options) {
  point_ = temp_path("/tmp/olvex-mnt-XXXXXX", true);
  output_path_ = temp_path("/tmp/olvex-out-XXXXXX", false);
  // If a temporary path cannot be made or /dev/fuse is unusable, no process is started.
  if (point_.empty() || output_path_.empty() || !fuse_available()) return;

  std::vector<std::string> argv = {OLVEX_BINARY, "-f"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(source);
  argv.push_back(point_);
  pid_ = spawn(argv, output_path_);
  if (pid_ > 0) live_ = wait_until_live();
}

// Polls every 20 ms for up to 30 s and gives up early if the process has already exited, with its
// status recorded by reap.
bool Mount::wait_until_live() {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(mount_timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (is_mounted(point_)) return true;
    if (reap(0)) return false;  // the process ended without mounting
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// True once the process has ended (and its status is recorded).
bool Mount::reap(int timeout_ms) {
  // A pid_ of zero or less means nothing was started or it was already reaped. Setting it to -1
  // keeps later calls and signal() away from a reused pid.
  if (pid_ <= 0) return true;
  if (!wait_for(pid_, timeout_ms, exit_status_)) return false;
  pid_ = -1;
  return true;
}

// Tries a plain unmount and falls back to a lazy one, then waits up to 10 s for the process to
// exit before killing it. Returns the recorded exit status, and a second call returns the same
// status.
int Mount::unmount() {
  if (is_mounted(point_)) {
    if (run_command({"fusermount", "-u", point_}, unmount_timeout_ms) != 0) {
      run_command({"fusermount", "-uz", point_}, unmount_timeout_ms);
    }
  }
  live_ = false;
  if (!reap(exit_timeout_ms) && pid_ > 0) {
    kill_and_reap(pid_, exit_status_);
    pid_ = -1;
  }
  // A killed daemon leaves its mount behind as a dead end; detach it.
  if (is_mounted(point_)) run_command({"fusermount", "-uz", point_}, unmount_timeout_ms);
  return exit_status_;
}

std::string Mount::output() const {
  return read_text(output_path_);
}

void Mount::signal(int number) const {
  // Does nothing once the process has been reaped.
  if (pid_ > 0) kill(pid_, number);
}

Mount::~Mount() {
  // A test that did not unmount itself still learns how the process ended: a
  // sanitizer's leak report or a crash at exit shows only in the exit status.
  if (pid_ > 0) {
    const int status = unmount();
    if (status != 0) ADD_FAILURE() << "olvex exited with status " << status << ":\n" << output();
  }
  // Covers a process already reaped while its mount is still present.
  unmount();
  // rmdir succeeds only on an empty directory, which is why it comes after the unmount.
  if (!point_.empty()) rmdir(point_.c_str());
  if (!output_path_.empty()) unlink(output_path_.c_str());
}

// Returns 0, or the errno from open or read. bytes is cleared first, so after a read error it
// holds what was read up to then. O_CLOEXEC keeps the descriptor out of spawned children.
int read_all(const std::string& path, std::vector<uint8_t>& bytes) {
  bytes.clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char chunk[65536];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0) {
      const int error = errno;
      close(fd);
      return error;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  close(fd);
  return 0;
}

int run_python(const std::string& script, const std::vector<std::string>& args,
               std::string* output) {
  // With -c, the args become sys.argv[1:]; the command gets a 60 s timeout.
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv, 60000, output);
}

std::vector<std::string> sorted_listing(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.c_str());
  if (!dir) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  // Sorted by byte value; a missing directory gives an empty list, and "." and ".." are never
  // included.
  std::sort(names.begin(), names.end());
  return names;
}
