// Playlists through the real mount: each format read back as the bytes expected, stat agreeing
// with them, an edit seen at the next stat, --playlists=off giving the source, and MPD loading a
// rewritten playlist and finding its songs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"
#include "support/mount.h"

namespace {

// Zero attribute and entry timeouts make the kernel ask the mount at every stat and lookup instead
// of reusing a size it already holds, which is what lets a changed playlist show its new size at
// once.
const std::vector<std::string> kNoKernelCache = {"-o", "attr_timeout=0,entry_timeout=0"};

// Two tracks of two seconds in one image, with the sheet beside it.
const std::string kSheet =
    "FILE \"Album.flac\" WAVE\n"
    "  TRACK 01 AUDIO\n    TITLE \"\xC3\x96ne\"\n    INDEX 01 00:00:00\n"
    "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 01 00:02:00\n";

// A name whose MP3 name is cut to 255 bytes.
const std::string kLongStem(252, 'x');

// The string's bytes go into the file unchanged, so CRLF line ends, a BOM and bytes that are not
// UTF-8 reach the source exactly as written.
bool write_text(const std::string& path, const std::string& text) {
  return fixtures::write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// A failed read is reported but still returns whatever bytes were gathered, so the comparison that
// follows fails as well instead of stopping the test.
std::string read_text(const std::string& path) {
  std::vector<uint8_t> bytes;
  EXPECT_EQ(read_all(path, bytes), 0) << path;
  return std::string(bytes.begin(), bytes.end());
}

off_t size_of(const std::string& path) {
  struct stat record = {};
  // When stat fails the record stays zeroed, so 0 is returned after the failure is reported.
  EXPECT_EQ(stat(path.c_str(), &record), 0) << path;
  return record.st_size;
}

// path is relative to both the source and the mount, source holds the bytes written there, and
// shown holds the bytes the mount must serve in their place.
struct PlaylistCase {
  std::string path;
  std::string source;
  std::string shown;
};

class PlaylistsMounted : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_FUSE();
    ASSERT_EQ(mkdir((source / "album").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((source / "lists").c_str(), 0755), 0);
    fixtures::AudioSpec spec;
    // Half a second of audio at the spec's rate for each plain song; the four-second image below
    // is split by the sheet into two two-second tracks, which is why one Album.flac line becomes
    // two entries in every rewritten playlist.
    spec.total_samples = spec.sample_rate / 2;
    ASSERT_TRUE(fixtures::write_flac(source / "album/Caf\xC3\xA9.flac", spec, {"TITLE=Cafe"}));
    ASSERT_TRUE(fixtures::write_flac(source / "album/two.flac", spec, {"TITLE=Two"}));
    spec.total_samples = 4 * spec.sample_rate;
    ASSERT_TRUE(fixtures::write_flac(source / "album/Album.flac", spec, {"TITLE=Album"}));
    ASSERT_TRUE(write_text(source / "album/Album.cue", kSheet));
  }

  // The playlists of every format, as written and as the mount at point shows them.
  std::vector<PlaylistCase> cases(const std::string& point) const {
    // Absolute entries in the written playlists name the source directory, and their rewritten
    // form names the mount point instead.
    const std::string in = source.path();
    return {
        {"album/cp1252.m3u",
         "#EXTM3U\r\n#EXTINF:1,Caf\xE9\r\nCaf\xE9.flac\r\n\r\n#EXTINF:4,Album\r\nAlbum.flac\r\n"
         "cover.jpg\r\n",
         "#EXTM3U\r\n#EXTINF:1,Caf\xE9\r\nCaf\xE9.mp3\r\n\r\n#EXTINF:2,\xD6ne\r\n"
         "01 - \xD6ne.mp3\r\n#EXTINF:2,Two\r\n02 - Two.mp3\r\ncover.jpg\r\n"},
        {"lists/mix.m3u8",
         "\xEF\xBB\xBF#EXTM3U\n../album/two.flac\n" + in + "/album/Caf\xC3\xA9.flac\n" +
             "../album/missing.ogg\n../album/" + kLongStem +
             ".wv\n"
             "http://radio.example/live.flac\n../album/Album.flac\n../../outside.flac\n",
         "\xEF\xBB\xBF#EXTM3U\n../album/two.mp3\n" + point + "/album/Caf\xC3\xA9.mp3\n" +
             "../album/missing.mp3\n../album/" + kLongStem.substr(0, 251) +
             ".mp3\n"
             "http://radio.example/live.flac\n../album/01 - \xC3\x96ne.mp3\n"
             "../album/02 - Two.mp3\n../../outside.flac\n"},
        {"album/album.pls",
         "[playlist]\nFile1=two.flac\nTitle1=Two\nFile2=Album.flac\nLength2=4\n"
         "NumberOfEntries=2\nVersion=2\n",
         "[playlist]\nFile1=two.mp3\nTitle1=Two\nFile2=01 - \xC3\x96ne.mp3\nFile3=02 - Two.mp3\n"
         "Length2=2\nLength3=2\nNumberOfEntries=3\nVersion=2\n"},
        {"lists/mix.XSPF",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<playlist version=\"1\" "
         "xmlns=\"http://xspf.org/ns/0/\">\n<trackList>\n"
         "<track><location>file://" +
             in +
             "/album/Caf%C3%A9.flac</location></track>\n"
             "<track><location>../album/two.flac</location></track>\n"
             "</trackList>\n</playlist>\n",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<playlist version=\"1\" "
         "xmlns=\"http://xspf.org/ns/0/\">\n<trackList>\n"
         "<track><location>file://" +
             point +
             "/album/Caf%C3%A9.mp3</location></track>\n"
             "<track><location>../album/two.mp3</location></track>\n"
             "</trackList>\n</playlist>\n"},
    };
  }

  bool write_cases() const {
    // Only the source bytes are written, and the mount point appears only in the shown text, so an
    // empty point serves here.
    for (const PlaylistCase& c : cases("")) {
      if (!write_text(source / c.path, c.source)) return false;
    }
    return true;
  }

  fixtures::TempDir source;
};

TEST_F(PlaylistsMounted, EachFormatReadsAsItsRewrittenBytesAndStatsTheirSize) {
  ASSERT_TRUE(write_cases());
  Mount mount(source.path(), kNoKernelCache);
  ASSERT_TRUE(mount.live()) << mount.output();
  // Built with the live mount point, so the absolute entries in the expected text name the mount.
  for (const PlaylistCase& c : cases(mount.point())) {
    const std::string shown = read_text(mount / c.path);
    EXPECT_EQ(shown, c.shown) << c.path;
    // The size stat reports must equal the bytes actually read, so a reader that sizes its buffer
    // from stat gets the whole rewritten playlist.
    EXPECT_EQ(size_of(mount / c.path), static_cast<off_t>(shown.size())) << c.path;
  }
}

TEST_F(PlaylistsMounted, SwitchedOffEveryPlaylistIsTheSourceBytes) {
  ASSERT_TRUE(write_cases());
  std::vector<std::string> options = kNoKernelCache;
  options.push_back("--playlists=off");
  Mount mount(source.path(), options);
  ASSERT_TRUE(mount.live()) << mount.output();
  for (const PlaylistCase& c : cases(mount.point())) {
    // Content and size must both be the source's unchanged, including entries that still name the
    // source directory.
    EXPECT_EQ(read_text(mount / c.path), c.source) << c.path;
    EXPECT_EQ(size_of(mount / c.path), static_cast<off_t>(c.source.size())) << c.path;
  }
}

TEST_F(PlaylistsMounted, AnEditInPlaceShowsAtTheNextStat) {
  ASSERT_TRUE(write_text(source / "album/edit.m3u", "two.flac\n"));
  Mount mount(source.path(), kNoKernelCache);
  ASSERT_TRUE(mount.live()) << mount.output();
  EXPECT_EQ(read_text(mount / "album/edit.m3u"), "two.mp3\n");
  // Written through the same inode, so the directory's times do not move.
  const int fd = open((source / "album/edit.m3u").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // The 20 new bytes cover all 9 old ones ("two.flac\n"), so writing from offset 0 leaves no stale
  // byte and no truncation is needed.
  const std::string edited = "Album.flac\ntwo.flac\n";
  ASSERT_EQ(pwrite(fd, edited.data(), edited.size(), 0), static_cast<ssize_t>(edited.size()));
  close(fd);
  const std::string expected = "01 - \xC3\x96ne.mp3\n02 - Two.mp3\ntwo.mp3\n";
  // Stat comes before the read, so the size must be worked out from the edited source rather than
  // from the rewrite the earlier read produced.
  EXPECT_EQ(size_of(mount / "album/edit.m3u"), static_cast<off_t>(expected.size()));
  EXPECT_EQ(read_text(mount / "album/edit.m3u"), expected);
}

// --- MPD ---------------------------------------------------------------------------------

constexpr int kMpdTimeoutMs = 60000;

// A free port on loopback, as the kernel hands one out.
int free_port() {
  // The address is bound with port 0, so the kernel picks one and getsockname reads it back; the
  // socket is closed before returning so MPD can bind that port, and -1 is returned when bind or
  // getsockname fails.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

// MPD in the foreground on a config of its own; killed and reaped when it goes.
class MpdProcess {
 public:
  explicit MpdProcess(const std::string& config) {
    // The child sends all three standard streams to /dev/null and replaces itself with mpd from
    // the PATH, exiting with 127 if that exec fails; a failed fork leaves pid at -1.
    pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      execlp("mpd", "mpd", "--no-daemon", config.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  // SIGKILL followed by waitpid, so no child is left running or unreaped once the test ends; pid
  // <= 0 covers a fork that failed.
  ~MpdProcess() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  MpdProcess(const MpdProcess&) = delete;
  MpdProcess& operator=(const MpdProcess&) = delete;

 private:
  pid_t pid = -1;
};

// One client connection speaking MPD's line protocol, every wait bounded by a deadline.
class MpdClient {
 public:
  // Each failed connect closes its socket and retries 50 ms later on a fresh one; if the deadline
  // passes first, fd stays -1 and no greeting is read.
  MpdClient(int port, std::chrono::steady_clock::time_point deadline) : deadline(deadline) {
    while (std::chrono::steady_clock::now() < deadline) {
      fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address = {};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) break;
      close(fd);
      fd = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // MPD is still starting
    }
    if (fd >= 0) greeting = read_reply();
  }
  ~MpdClient() {
    if (fd >= 0) close(fd);
  }
  MpdClient(const MpdClient&) = delete;
  MpdClient& operator=(const MpdClient&) = delete;

  bool connected() const { return fd >= 0 && greeting.starts_with("OK MPD"); }

  // The reply up to and including its "OK" or "ACK" line; empty when the deadline passed.
  std::string command(const std::string& line) {
    const std::string sent = line + "\n";
    // A short or failed write gives the same empty reply as a timeout.
    if (write(fd, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size())) return {};
    return read_reply();
  }

 private:
  // Bytes accumulate until the reply holds a line beginning "OK" or "ACK" and ends with a newline;
  // for "volume: 0\nOK\n" the check passes and the whole text is returned, and the greeting "OK
  // MPD ..." ends the same way.
  std::string read_reply() {
    std::string reply;
    while (true) {
      if (reply.starts_with("OK") || reply.find("\nOK\n") != std::string::npos ||
          reply.starts_with("ACK") || reply.find("\nACK") != std::string::npos) {
        if (reply.ends_with("\n")) return reply;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd waiting = {fd, POLLIN, 0};
      // The time left is recomputed every round, so every wait of this client, connection
      // included, is bounded by one deadline; a timeout, poll error or closed connection discards
      // any partial reply and returns empty.
      if (left.count() <= 0 || poll(&waiting, 1, static_cast<int>(left.count())) <= 0) return {};
      char buffer[4096];
      const ssize_t count = read(fd, buffer, sizeof(buffer));
      if (count <= 0) return {};
      reply.append(buffer, static_cast<size_t>(count));
    }
  }

  std::chrono::steady_clock::time_point deadline;
  int fd = -1;
  std::string greeting;
};

TEST_F(PlaylistsMounted, MpdLoadsTheRewrittenPlaylistAndFindsItsSongs) {
  // Without mpd on the PATH the test is skipped rather than failed.
  if (run_command({"sh", "-c", "command -v mpd"}, 10000) != 0)
    GTEST_SKIP() << "\n*** mpd is missing (tools/install-deps installs it): MPD test NOT RUN ***\n";
  ASSERT_TRUE(
      write_text(source / "album/album.m3u", "#EXTM3U\ntwo.flac\nAlbum.flac\nCaf\xC3\xA9.flac\n"));
  Mount mount(source.path());
  ASSERT_TRUE(mount.live()) << mount.output();

  // MPD's config, database, log and playlist directory all live in this temporary directory, and
  // its music directory is the mount, so MPD sees only the mirrored names.
  fixtures::TempDir state;
  ASSERT_EQ(mkdir((state / "playlists").c_str(), 0755), 0);
  const int port = free_port();
  ASSERT_GT(port, 0);
  ASSERT_TRUE(
      write_text(state / "mpd.conf", "music_directory \"" + mount.point() +
                                         "\"\n"
                                         "playlist_directory \"" +
                                         state / "playlists" +
                                         "\"\n"
                                         "db_file \"" +
                                         state / "database" +
                                         "\"\n"
                                         "log_file \"" +
                                         state / "log" +
                                         "\"\n"
                                         "bind_to_address \"127.0.0.1\"\n"
                                         "port \"" +
                                         std::to_string(port) +
                                         "\"\n"
                                         "zeroconf_enabled \"no\"\n"
                                         "audio_output {\n  type \"null\"\n  name \"none\"\n}\n"));
  // Declared after the mount and before the client, so the client closes first, then MPD is
  // killed, and the mount outlives both.
  MpdProcess mpd(state / "mpd.conf");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMpdTimeoutMs);
  MpdClient client(port, deadline);
  ASSERT_TRUE(client.connected()) << "MPD did not answer on port " << port;

  // The database holds the mirror's songs once the update is over; MPD tells of no event
  // that came before an idle, so its status is asked until then.
  ASSERT_NE(client.command("update").find("updating_db:"), std::string::npos);
  // An empty status means the deadline passed; otherwise polling stops once the updating_db field
  // is gone.
  while (true) {
    const std::string status = client.command("status");
    ASSERT_FALSE(status.empty()) << "MPD did not finish its update in time";
    if (status.find("updating_db:") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The playlist path is relative to MPD's music directory, which is the mount point.
  EXPECT_EQ(client.command("load \"album/album.m3u\""), "OK\n");
  const std::string listed = client.command("playlistinfo");
  std::vector<std::string> files;
  // Later matches point at the newline before "file: ", so start searches again from at; for
  // "file: a\nTitle: x\nfile: b\n" the first start is 6, giving "a", and the second match at 16
  // gives start 23 and "b".
  for (size_t at = listed.find("file: "); at != std::string::npos;
       at = listed.find("\nfile: ", at + 1)) {
    const size_t start = listed.find("file: ", at) + 6;
    files.push_back(listed.substr(start, listed.find('\n', start) - start));
  }
  // Album.flac is replaced in place by its two tracks, so four songs come back from three source
  // lines.
  EXPECT_EQ(files, (std::vector<std::string>{"album/two.mp3", "album/01 - \xC3\x96ne.mp3",
                                             "album/02 - Two.mp3", "album/Caf\xC3\xA9.mp3"}))
      << listed;
}

}  // namespace
