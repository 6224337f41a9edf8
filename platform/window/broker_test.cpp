// The window manager across the processes of one device.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/kernel/kernel.h"
#include "platform/window/broker_wire.h"
#include "platform/window/host_commands.h"
#include "platform/window/typed_keys.h"
#include "platform/window/window.h"
#include "platform/window/window_test_support.h"

namespace ce {
namespace {

using namespace ce::testing;

// Counts the WM_DEVICECHANGE messages that reach TESTER; the hard disk test sets it back to 0
// before it starts.
std::atomic<int> g_deviceChanges{0};

// Answers kAsked with ten times wParam, so a test can tell from the number which question was
// answered: 5 gives 50.
LRESULT TesterProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kAsked:
      return static_cast<LRESULT>(wParam) * 10;
    case WM_DEVICECHANGE:
      ++g_deviceChanges;
      return 1;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// The test process has a window "TESTER" on the test's thread.
class BrokerTest : public ::testing::Test {
 protected:
  // The class is registered once for the suite, while each test creates and destroys its own
  // window.
  static void SetUpTestSuite() {
    TestDevice::Get();
    WNDCLASSW wc{};
    wc.lpfnWndProc = TesterProc;
    wc.lpszClassName = u"TESTER";
    RegisterClassW(&wc);
  }
  void SetUp() override {
    tester = CreateWindowExW(0, u"TESTER", u"TESTER", WS_VISIBLE, 0, 0, 128, 64, nullptr, nullptr, nullptr,
                             nullptr);
    ASSERT_NE(tester, nullptr);
  }
  void TearDown() override { DestroyWindow(tester); }

  // Empties this thread's queue without blocking. Peeking also lets sends from other processes run
  // TesterProc, which tests need while a peer waits for an answer.
  void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  // The peer's records, once it holds `count` of them.
  std::vector<LRESULT> Records(HWND peer, LRESULT count) {
    std::vector<LRESULT> records;
    // Posted messages arrive in their own time, so the count is polled first. If it is never
    // reached the list stays empty and the caller's comparison fails.
    if (!WaitFor([&] { return SendMessageW(peer, kRecordCount, 0, 0) >= count; })) return records;
    // Reads only the first `count` records; later ones go unnoticed.
    for (LRESULT i = 0; i < count; ++i)
      records.push_back(SendMessageW(peer, kRecordAt, static_cast<WPARAM>(i), 0));
    return records;
  }
  HWND tester = nullptr;
};

TEST_F(BrokerTest, SendMessageReturnsTheOtherProcesssResultAndServesSendsBack) {
  Peer peer("PEER1");
  HWND w = peer.Window();
  ASSERT_NE(w, nullptr);
  // Twice 20 and one is 41; the reply can only come from the peer's window procedure.
  EXPECT_EQ(SendMessageW(w, kTwiceAndOne, 20, 0), 41);
  // The peer sends to TESTER while this thread waits inside SendMessageW.
  EXPECT_EQ(SendMessageW(w, kAskBack, 5, 0), 1050);
  DWORD_PTR result = 0;
  EXPECT_TRUE(SendMessageTimeoutW(w, kTwiceAndOne, 1, 0, SMTO_NORMAL, 10000, &result));
  EXPECT_EQ(result, 3u);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  // The handle must lead to the peer's process, not to this one.
  EXPECT_EQ(pid, static_cast<DWORD>(peer.pid()));
}

TEST_F(BrokerTest, SendMessageTimeoutWithBlockHandlesNoSendsWhileItWaits) {
  Peer peer("PEERB");
  HWND w = peer.Window();
  ASSERT_NE(w, nullptr);
  // The peer asks TESTER back; with SMTO_BLOCK this thread does not answer,
  // so the call can only end by its bound.
  DWORD_PTR result = 0;
  // The peer is left waiting for TESTER's answer, and that state is what the next step starts
  // from.
  EXPECT_FALSE(SendMessageTimeoutW(w, kAskBack, 4, 0, SMTO_BLOCK, 300, &result));
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  // Pumping answers the peer's question; the peer works on afterwards.
  EXPECT_TRUE(WaitFor([&] {
    // Pump first, then send: the peer cannot take the new message until its open question is
    // answered. The short bound of 100 ms lets the loop come back to pumping if one round was too
    // early.
    Pump();
    DWORD_PTR r = 0;
    return SendMessageTimeoutW(w, kTwiceAndOne, 1, 0, SMTO_BLOCK, 100, &r) && r == 3;
  }));
  // Without SMTO_BLOCK the same question is answered during the wait: TesterProc returns 40 for 4,
  // and the peer's result is 1040.
  EXPECT_TRUE(SendMessageTimeoutW(w, kAskBack, 4, 0, SMTO_NORMAL, 10000, &result));
  EXPECT_EQ(result, 1040u);
}

TEST_F(BrokerTest, PostedMessagesAndTypedKeysArriveInOrder) {
  Peer peer("PEER2");
  HWND w = peer.Window();
  ASSERT_NE(w, nullptr);
  // The values 11 to 55 are all different, so a lost, doubled or swapped message shows in the
  // list.
  for (WPARAM i = 1; i <= 5; ++i) ASSERT_TRUE(PostMessageW(w, kRecord, i * 11, 0));
  std::string error;
  // Five keys: four letters and Enter.
  auto keys = host::ParseTypedKeys("MENU{Enter}", &error);
  ASSERT_TRUE(keys);
  ASSERT_TRUE(host::TypeKeysInto(TestDevice::Get().RunFolder(), u"PEER2", *keys, &error)) << error;
  // The posts come first because they were made before the keys were typed. A key is recorded as
  // 0x10000 plus its key code, so M (0x4D) is 0x1004D and Enter (0x0D) is 0x1000D.
  EXPECT_EQ(Records(w, 10),
            (std::vector<LRESULT>{11, 22, 33, 44, 55, 0x1004D, 0x10045, 0x1004E, 0x10055, 0x1000D}));
}

TEST_F(BrokerTest, HostCommandsPostByNameAndSayWhatIsMissing) {
  Peer peer("KSPOOLER");
  HWND w = peer.Window();
  ASSERT_NE(w, nullptr);
  std::string error;
  ASSERT_TRUE(host::PostToNamedWindow(TestDevice::Get().RunFolder(), u"KSPOOLER", kRecord, 600, 0, &error))
      << error;
  // No window has this title, so the class PEER is matched, without regard to case.
  ASSERT_TRUE(host::PostToNamedWindow(TestDevice::Get().RunFolder(), u"peer", kRecord, 601, 0, &error))
      << "by class when no title matches: " << error;
  EXPECT_EQ(Records(w, 2), (std::vector<LRESULT>{600, 601}));
  EXPECT_FALSE(host::PostToNamedWindow(TestDevice::Get().RunFolder(), u"NOBODY", WM_CLOSE, 0, 0, &error));
  EXPECT_EQ(error, "the device has no window named \"NOBODY\"");
  // A folder where no device runs must give a different message from a missing window, so the user
  // can tell the two apart.
  EXPECT_FALSE(
      host::PostToNamedWindow(TestDevice::Get().Root() + "/nowhere", u"KSPOOLER", WM_CLOSE, 0, 0, &error));
  EXPECT_NE(error.find("no device runs at"), std::string::npos) << error;
  std::vector<host::BrokerWindowInfo> windows;
  ASSERT_TRUE(host::ListDeviceWindows(TestDevice::Get().RunFolder(), &windows, &error)) << error;
  ASSERT_FALSE(windows.empty());
  // The list runs from front to back, with the desktop at the end.
  EXPECT_EQ(windows.back().className, u"DesktopExplorerWindow");
}

TEST_F(BrokerTest, SendMessageTimeoutToAProcessThatNeverPumpsReturnsAfterItsBound) {
  Peer peer("PEERH", /*hang=*/true);
  HWND w = peer.Window();
  ASSERT_NE(w, nullptr);
  // Starts at a value other than 0, so the check below proves that the failed call wrote the
  // result.
  DWORD_PTR result = 77;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(SendMessageTimeoutW(w, WM_CLOSE, 0, 0, SMTO_NORMAL, 300, &result));
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  EXPECT_EQ(result, 0u);
  // Allows 10 ms less than the bound, so small timing differences do not fail the test.
  EXPECT_GE(waited, std::chrono::milliseconds(290));
  // The late answer (here: the process's end) must not disturb later calls.
  peer.Kill();
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(w); }));
  // A send within this process must get its own answer, 20, and not the one left over from the
  // timed-out call.
  EXPECT_EQ(SendMessageW(tester, kAsked, 2, 0), 20);
}

TEST_F(BrokerTest, WindowsOfAKilledProcessDisappearAndItsPendingSendReturns) {
  Peer killed("PEERK");
  HWND w = killed.Window();
  ASSERT_NE(w, nullptr);
  killed.Kill();
  // The broker learns of the death only after the kill, so this is polled. Once the window cannot
  // be found, its old handle must be refused at once by the two calls below.
  EXPECT_TRUE(WaitFor([&] { return FindWindowW(nullptr, u"PEERK") == nullptr; }));
  EXPECT_FALSE(IsWindow(w));
  EXPECT_FALSE(PostMessageW(w, kRecord, 1, 0));

  Peer dying("PEERD");
  HWND d = dying.Window();
  ASSERT_NE(d, nullptr);
  // The process ends inside the window procedure: the sender is answered 0.
  EXPECT_EQ(SendMessageW(d, kDie, 0, 0), 0);
  // The answer to the send may come before the window is removed, hence the wait.
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(d); }));
}

TEST_F(BrokerTest, TheWalkFromTheDesktopMeetsEveryProcesssTopLevelWindows) {
  Peer spooler("KSPOOLER");
  ASSERT_NE(spooler.Window(), nullptr);
  // As the watchdog looks for the spooler: first window, then each next one,
  // comparing titles of up to 256 characters.
  HWND desktop = FindWindowW(u"DesktopExplorerWindow", nullptr);
  ASSERT_NE(desktop, nullptr);
  std::vector<std::u16string> titles;
  for (HWND h = GetWindow(desktop, GW_HWNDFIRST); h; h = GetWindow(h, GW_HWNDNEXT)) {
    // Room for 256 characters and the terminating zero.
    WCHAR title[257];
    GetWindowTextW(h, title, 257);
    titles.emplace_back(title);
  }
  // Gives the position of a title, or the size of the list if it is absent; the two assertions
  // below therefore check that both were found before their order is compared.
  auto at = [&](const std::u16string& t) {
    return std::find(titles.begin(), titles.end(), t) - titles.begin();
  };
  ASSERT_LT(at(u"KSPOOLER"), static_cast<long>(titles.size()));
  ASSERT_LT(at(u"TESTER"), static_cast<long>(titles.size()));
  // SetUp created TESTER before the peer started, so the peer's window is the newer one.
  EXPECT_LT(at(u"KSPOOLER"), at(u"TESTER")) << "the newer window is in front";
  EXPECT_EQ(titles.back(), u"Desktop");
  EXPECT_EQ(GetWindow(desktop, GW_CHILD), GetWindow(desktop, GW_HWNDFIRST));
  // The class and the title must both match, and case does not matter.
  EXPECT_EQ(FindWindowW(u"PEER", u"kspooler"), spooler.Window());
}

TEST_F(BrokerTest, HardDiskAppearingOrChangingSendsDeviceChangeToEveryTopLevelWindow) {
  Peer peer("PEERC");
  HWND w = peer.Window();
  ASSERT_NE(w, nullptr);
  g_deviceChanges = 0;
  std::string medium = TestDevice::Get().ObjectStore() + "/Hard Disk";
  // Fails if the folder already exists, since the test needs to see it appear.
  ASSERT_EQ(::mkdir(medium.c_str(), 0755), 0);
  EXPECT_TRUE(WaitFor([&] { return SendMessageW(w, kDeviceChanges, 0, 0) >= 1; }));
  // TESTER belongs to this thread, so its message is handled only while the thread pumps.
  EXPECT_TRUE(WaitFor([&] {
    Pump();
    return g_deviceChanges >= 1;
  }));
  // The count is taken before the file is written and only has to grow, because one change may be
  // announced more than once.
  LRESULT before = SendMessageW(w, kDeviceChanges, 0, 0);
  std::ofstream(medium + "/KSpooler.exe") << "new program";
  EXPECT_TRUE(WaitFor([&] { return SendMessageW(w, kDeviceChanges, 0, 0) > before; }));
  // Taking the medium out is a change as well.
  before = SendMessageW(w, kDeviceChanges, 0, 0);
  std::filesystem::remove_all(medium);
  EXPECT_TRUE(WaitFor([&] { return SendMessageW(w, kDeviceChanges, 0, 0) > before; }));
}

TEST_F(BrokerTest, DamagedFramesAreRefusedAndTheBrokerServesOn) {
  int fd = wire::ConnectToBroker(TestDevice::Get().RunFolder());
  ASSERT_GE(fd, 0);
  // True only if all the bytes went out. MSG_NOSIGNAL turns a connection closed by the broker into
  // an error here instead of a signal that would end the test process.
  auto sendRaw = [&](const std::vector<std::uint8_t>& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  };
  // A text claiming more units than the frame holds, and a key count far
  // beyond the frame: both answered BadRequest.
  wire::Writer longText(wire::Kind::Find, 7);
  // Claims 0x7FFFFFFF units and then sends none.
  longText.U32(1).U32(0x7FFFFFFF);
  wire::Writer manyKeys(wire::Kind::TypeKeys, 8);
  manyKeys.Text(u"").U32(0xFFFFFFFF);
  ASSERT_TRUE(wire::SendFrame(fd, longText));
  ASSERT_TRUE(wire::SendFrame(fd, manyKeys));
  std::vector<std::uint8_t> answer;
  // The answers must come in the order of the requests and carry their numbers. The second also
  // shows that the connection survived the first bad frame.
  for (std::uint32_t expected : {7u, 8u}) {
    ASSERT_TRUE(wire::ReceiveFrame(fd, answer));
    wire::Reader in(answer.data(), answer.size());
    EXPECT_EQ(in.kind(), wire::Kind::Reply);
    EXPECT_EQ(in.request(), expected);
    EXPECT_EQ(static_cast<wire::Status>(in.U32()), wire::Status::BadRequest);
  }
  // Then any bytes at all, of any length.
  std::mt19937 random(1234);
  for (int i = 0; i < 2000; ++i) {
    // Lengths from 0 to 63; empty ones are skipped below because there is nothing to send.
    std::vector<std::uint8_t> junk(random() % 64);
    for (auto& b : junk) b = static_cast<std::uint8_t>(random());
    // In odd rounds the first four bytes become a number from 1 to 20, low byte first; the even
    // rounds stay fully random.
    if (junk.size() >= 4 && i % 2)
      junk[0] = static_cast<std::uint8_t>(1 + random() % 20), junk[1] = junk[2] = junk[3] = 0;
    if (junk.empty()) continue;
    // The broker may close this connection at some point, which ends the loop and is not a
    // failure.
    if (!sendRaw(junk)) break;
  }
  ::close(fd);
  // Both a lookup and a send must still work for this process after the damaged connection is
  // closed.
  EXPECT_NE(FindWindowW(u"DesktopExplorerWindow", nullptr), nullptr);
  EXPECT_EQ(SendMessageW(tester, kAsked, 3, 0), 30);
}

TEST_F(BrokerTest, AProcessOfADeviceWithoutBrokerRunsOneItself) {
  char pattern[] = "/tmp/ploven-window-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  std::string root = pattern;
  {
    // The inner block ends the peer before its device folder is deleted.
    Peer alone("ALONE", false, root);
    std::vector<host::BrokerWindowInfo> windows;
    std::string error;
    // Listing fails until the peer has its broker running, and the window may appear later still,
    // so both are polled together.
    ASSERT_TRUE(WaitFor([&] {
      if (!host::ListDeviceWindows(root + "/run", &windows, &error)) return false;
      return std::any_of(windows.begin(), windows.end(), [](const auto& w) { return w.title == u"ALONE"; });
    })) << error;
    EXPECT_TRUE(std::any_of(windows.begin(), windows.end(),
                            [](const auto& w) { return w.className == u"DesktopExplorerWindow"; }));
    // This process asks its own device's broker, which must not know the other device's window.
    EXPECT_EQ(FindWindowW(nullptr, u"ALONE"), nullptr) << "another device's window";
    ASSERT_TRUE(host::PostToNamedWindow(root + "/run", u"ALONE", WM_CLOSE, 0, 0, &error)) << error;
    // WM_CLOSE makes the peer leave normally, with exit code 0.
    EXPECT_EQ(alone.Reap(), 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

TEST_F(BrokerTest, ADeviceRootDeeperThanASocketAddressStillHasItsBroker) {
  char pattern[] = "/tmp/ploven-window-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  std::string root = pattern;
  // Two names of 60 characters bring the path to 151, past the 108 bytes a Linux socket address
  // can hold.
  std::string run = root + "/" + std::string(60, 'd') + "/" + std::string(60, 'e') + "/run";
  ASSERT_GT(run.size(), 108u);
  {
    auto started = host::WindowBroker::Start(run);
    ASSERT_TRUE(started.broker) << started.error;
    std::vector<host::BrokerWindowInfo> windows;
    std::string error;
    ASSERT_TRUE(host::ListDeviceWindows(run, &windows, &error)) << error;
    // No program has a window on this device, so only the broker's own are listed.
    EXPECT_EQ(windows.size(), 3u) << "the shell's windows";
    // Started while the first still holds the folder, so it must be refused with a reason.
    auto second = host::WindowBroker::Start(run);
    EXPECT_FALSE(second.broker);
    EXPECT_NE(second.error.find("another window broker"), std::string::npos) << second.error;
  }
  // The error code overload does not throw, so a failed cleanup cannot fail the test.
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

}  // namespace
}  // namespace ce
