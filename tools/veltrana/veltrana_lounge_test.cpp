// Two copies of the real executable started the way the lounge starts them: each gets a pipe
// holding its role record ("--lounge FD FD2") and its own per-user folders. The guest starts once
// the host's listening socket shows in the kernel's table (never by connecting to it, which the
// host would take for its peer). Both must pass the handshake, reach the engine loop and end on
// the frame budget; a host alone must end silently on the lounge's quit record. Anything still
// running past the deadline is killed and the test fails.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/lounge/lounge.h"
#include "framework/msw_socket.h"
#include "tools/veltrana/testing/child_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = std::chrono::seconds(120);

using veltest::ReadText;

// One copy of the game: its folders, its pipes and its process.
struct Game : veltest::ChildProcess {
  explicit Game(std::string n) : name(std::move(n)) {}

  std::string name;
  fs::path home;
  int recordWrite = -1;  // our end of the record pipe

  fs::path log() const { return home / "data" / "Veltrana" / "veltrana.log"; }
  fs::path err() const { return home / "err"; }

  void writeRecord(const LoungeRecord& r) const {
    ASSERT_EQ(write(recordWrite, r.bytes, sizeof r.bytes), ssize_t(sizeof r.bytes)) << name;
  }

  // Starts the executable with the role record already waiting in its pipe.
  void start(const LoungeRecord& first) {
    home = fs::path(VEL_TEST_WORK) / name;
    fs::remove_all(home);
    fs::create_directories(home / "data" / "Veltrana");
    fs::create_directories(home / "config");
    int records[2], reply[2];
    ASSERT_EQ(pipe2(records, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(reply, O_CLOEXEC), 0);
    recordWrite = records[1];
    writeRecord(first);
    std::vector<std::string> env = {
        "HOME=" + home.string(),
        "XDG_DATA_HOME=" + (home / "data").string(),
        "XDG_CONFIG_HOME=" + (home / "config").string(),
        "SDL_VIDEODRIVER=dummy",
        "SDL_AUDIODRIVER=dummy",
        "VEL_LISTEN_LOOPBACK=1",
        "VEL_CLOSE_AFTER_FRAMES=20",
    };
    const std::string fd1 = std::to_string(records[0]), fd2 = std::to_string(reply[1]);
    // Only the two handles of the command line are inherited.
    ASSERT_TRUE(spawn(VEL_EXE, {"--lounge", fd1, fd2}, env, home.string(), (home / "out").string(), err().string(),
                      {records[0], reply[1]}));
    close(records[0]);
    close(reply[0]);
    close(reply[1]);
  }

  ~Game() {
    kill();
    if (recordWrite >= 0) close(recordWrite);
  }
};

// The inodes of the sockets listening on the game's port on 127.0.0.1 (the kernel's table).
std::set<std::string> ListeningInodes() {
  std::set<std::string> inodes;
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the heading
  char want[32];
  std::snprintf(want, sizeof want, "0100007F:%04X", unsigned(TSL_MSW_GAME_PORT));
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
    f >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
    if (local == want && state == "0A") inodes.insert(inode);
  }
  return inodes;
}

// True when one of the game's own descriptors is a socket listening on the port; another program
// holding the port would not do.
bool Listens(const Game& g) {
  const std::set<std::string> inodes = ListeningInodes();
  if (inodes.empty()) return false;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(g.pid) + "/fd", ec)) {
    const std::string target = fs::read_symlink(e.path(), ec).string();
    if (target.rfind("socket:[", 0) != 0) continue;
    if (inodes.count(target.substr(8, target.size() - 9))) return true;
  }
  return false;
}

// Waits until the host listens; false (with the reason) when it ended first or the deadline passed.
::testing::AssertionResult WaitListening(Game& host, Clock::time_point deadline) {
  while (Clock::now() < deadline) {
    if (Listens(host)) return ::testing::AssertionSuccess();
    if (host.ended())
      return ::testing::AssertionFailure() << "the host ended with status " << host.status
                                           << " before listening; standard error: " << ReadText(host.err());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ::testing::AssertionFailure() << "the host never listened on port " << TSL_MSW_GAME_PORT;
}

// Waits for every game to end; past the deadline kills what still runs and fails.
::testing::AssertionResult WaitEnded(std::vector<Game*> games, Clock::time_point deadline) {
  for (;;) {
    bool all = true;
    for (Game* g : games) all = g->ended() && all;
    if (all) return ::testing::AssertionSuccess();
    if (Clock::now() >= deadline) {
      std::string running;
      for (Game* g : games)
        if (g->pid >= 0) running += " " + g->name;
      for (Game* g : games) g->kill();
      return ::testing::AssertionFailure() << "killed past the deadline:" << running;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The fatal texts of the lounge connection, as the log writes them.
const char* const kLoungeErrors[] = {
    "ソケットの作成に失敗しました", "対戦相手の待ち受けに失敗しました", "対戦相手への接続に失敗しました",
    "ネットワークが切断されました", "メモリ不足です",                   "不正な接続です",
    "バージョンが違います",         "エラーが発生しました",             "ラウンジとの通信エラー",
};

void ExpectNoLoungeError(const Game& g) {
  const std::string log = ReadText(g.log()), err = ReadText(g.err());
  for (const char* text : kLoungeErrors) {
    EXPECT_EQ(log.find(text), std::string::npos) << g.name << " logged \"" << text << "\":\n" << log;
    EXPECT_EQ(err.find(text), std::string::npos) << g.name << " wrote \"" << text << "\":\n" << err;
  }
}

TEST(VeltranaLounge, HostAndGuestConnectAndRunTheEngineLoop) {
  const auto deadline = Clock::now() + kDeadline;
  Game host("host"), guest("guest");
  host.start(loungeMakeRecord(kLoungeRoleHost));
  ASSERT_TRUE(WaitListening(host, deadline));
  guest.start(loungeMakeRecord(kLoungeRoleGuest, "127.0.0.1"));
  ASSERT_TRUE(WaitEnded({&host, &guest}, deadline));
  for (const Game* g : {&host, &guest}) {
    EXPECT_EQ(g->status, 1) << g->name << "; standard error: " << ReadText(g->err());
    const std::string log = ReadText(g->log());
    // The parameter file's line comes last in the start-up, right before the engine loop.
    EXPECT_NE(log.find("parameter file"), std::string::npos) << g->name << " never reached the engine loop:\n"
                                                             << log;
    ExpectNoLoungeError(*g);
  }
}

TEST(VeltranaLounge, HostAloneEndsSilentlyOnTheQuitRecord) {
  const auto deadline = Clock::now() + kDeadline;
  Game host("alone");
  host.start(loungeMakeRecord(kLoungeRoleHost));
  ASSERT_TRUE(WaitListening(host, deadline));
  host.writeRecord(loungeMakeRecord(kLoungeRoleNone));
  ASSERT_TRUE(WaitEnded({&host}, deadline));
  const std::string log = ReadText(host.log()), err = ReadText(host.err());
  EXPECT_EQ(host.status, 1) << "standard error: " << err;
  EXPECT_EQ(log.find("Error"), std::string::npos) << log;
  EXPECT_EQ(err.find("Error"), std::string::npos) << err;
  EXPECT_EQ(log.find("parameter file"), std::string::npos) << "the host went on past the lounge:\n" << log;
  ExpectNoLoungeError(host);
}

}  // namespace
