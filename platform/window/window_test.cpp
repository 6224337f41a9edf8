// The window manager within one process of a test device.
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/kernel/kernel.h"
#include "platform/window/host_commands.h"
#include "platform/window/typed_keys.h"
#include "platform/window/window.h"
#include "platform/window/window_test_support.h"

namespace ce {
namespace {

using testing::TestDevice;
using testing::WaitFor;

// What the test window procedure saw, in order.
thread_local std::vector<UINT>* t_seen = nullptr;
// Atomic because windows of the recording class are also created on other threads.
std::atomic<int> g_createCount{0};
// Borrowed from the creating call and not copied; the tests pass string literals, so it can still
// be read after the call returns.
const char16_t* g_createdName = nullptr;

// Notes each message in the list of the thread it runs on. Threads other than the test's own have
// a null t_seen and record nothing.
LRESULT RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (t_seen) t_seen->push_back(message);
  switch (message) {
    // Creation succeeds only at a width of 128, which proves that CREATESTRUCTW arrives filled in.
    // Every window of this class must therefore be made 128 wide.
    case WM_CREATE: {
      ++g_createCount;
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
      g_createdName = cs->lpszName;
      // The window is known to the device while WM_CREATE runs.
      return IsWindow(window) && cs->cx == 128 ? 0 : -1;
    }
    // A result that depends on the argument shows that the answer comes back to the sender: 14
    // gives 42 and 5 gives 15.
    case WM_USER:
      return static_cast<LRESULT>(wParam) * 3;
    case WM_USER + 1:
      return InSendMessage() ? 1 : 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// Refuses creation but passes the rest on, so the WM_DESTROY that follows a refusal is handled in
// the default way.
LRESULT RefusingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) return -1;
  return DefWindowProcW(window, message, wParam, lParam);
}

class WindowTest : public ::testing::Test {
 protected:
  // Runs once for the suite, because registering the same class name twice in a process fails. The
  // device is brought up before the first window call.
  static void SetUpTestSuite() {
    TestDevice::Get();
    WNDCLASSW wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = u"RECORDER";
    RegisterClassW(&wc);
    wc.lpfnWndProc = RefusingProc;
    wc.lpszClassName = u"REFUSER";
    RegisterClassW(&wc);
  }
  // The list belongs to the fixture, so TearDown has to clear the pointer before the fixture goes;
  // a later message would otherwise be written into a dead vector.
  void SetUp() override { t_seen = &seen; }
  void TearDown() override { t_seen = nullptr; }

  // The width of 128 is the one that RecordingProc accepts.
  HWND Make(const char16_t* title, DWORD style = WS_VISIBLE) {
    return CreateWindowExW(0, u"RECORDER", title, style, 0, 0, 128, 64, nullptr, nullptr, nullptr, nullptr);
  }
  // Pumps whatever is queued for this thread.
  void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  std::vector<UINT> seen;
};

TEST_F(WindowTest, CreateDeliversWmCreateInsideTheCallAndDestroyWmDestroy) {
  // Compared as a difference because the counter runs on through all tests in the process.
  int before = g_createCount;
  HWND w = Make(u"Created");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(g_createCount, before + 1);
  EXPECT_EQ(std::u16string(g_createdName), u"Created");
  ASSERT_FALSE(seen.empty());
  // The message was recorded before CreateWindowExW returned, with no pumping in between.
  EXPECT_EQ(seen.front(), WM_CREATE);
  EXPECT_TRUE(IsWindow(w));
  EXPECT_TRUE(DestroyWindow(w));
  EXPECT_EQ(seen.back(), WM_DESTROY);
  EXPECT_FALSE(IsWindow(w));
  // The local record is gone and the broker no longer knows the handle, so this is an invalid
  // handle and not a denied access.
  EXPECT_FALSE(DestroyWindow(w));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowTest, CreateFailsCleanlyForRefusalsAndBadArguments) {
  HWND refused = CreateWindowExW(0, u"REFUSER", u"No", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(refused, nullptr);
  // The window existed in the broker while WM_CREATE ran, so this checks that the refusal took it
  // away there too.
  EXPECT_EQ(FindWindowW(u"REFUSER", nullptr), nullptr) << "a refused window does not stay behind";
  EXPECT_EQ(CreateWindowExW(0, u"NO SUCH CLASS", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(CreateWindowExW(0, nullptr, u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  WNDCLASSW again{};
  again.lpfnWndProc = RecordingProc;
  again.lpszClassName = u"recorder";
  EXPECT_EQ(RegisterClassW(&again), 0) << "class names compare without case";
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  EXPECT_EQ(RegisterClassW(nullptr), 0);
}

TEST_F(WindowTest, TextAndClassNameAreCutToTheBufferWithSentinelsIntact) {
  HWND w = Make(u"KSPOOLER");
  WCHAR buffer[8];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  // Of the eight characters, four fit beside the terminator at index 4, so index 5 must still hold
  // its mark.
  EXPECT_EQ(GetWindowTextW(w, buffer, 5), 4);
  EXPECT_EQ(std::u16string(buffer), u"KSPO");
  EXPECT_EQ(buffer[5], u'#') << "nothing written past the given size";
  // The eight letters of the class name miss an eight-character buffer by one, as the terminator
  // needs the last place.
  EXPECT_EQ(GetClassNameW(w, buffer, 8), 7);
  EXPECT_EQ(std::u16string(buffer), u"RECORDE");
  // An unknown handle still leaves an empty string, not the text of the call before.
  EXPECT_EQ(GetWindowTextW(reinterpret_cast<HWND>(0x123456), buffer, 8), 0);
  EXPECT_EQ(buffer[0], u'\0');
  DestroyWindow(w);
}

TEST_F(WindowTest, ChildWindowsFollowTheirParent) {
  HWND parent = Make(u"Parent");
  HWND child = CreateWindowExW(0, u"RECORDER", u"Child", WS_CHILD | WS_VISIBLE, 0, 0, 128, 20, parent,
                               nullptr, nullptr, nullptr);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(GetParent(child), parent);
  EXPECT_EQ(GetWindow(parent, GW_CHILD), child);
  EXPECT_EQ(FindWindowW(nullptr, u"Child"), nullptr) << "FindWindow looks at top-level windows only";
  EXPECT_EQ(
      CreateWindowExW(0, u"RECORDER", u"Orphan", WS_CHILD, 0, 0, 128, 20, nullptr, nullptr, nullptr, nullptr),
      nullptr)
      << "a child needs its parent";
  // Only the parent gets the command; the child's own style is unchanged, so its visibility must
  // be worked out from the parent's.
  ShowWindow(parent, SW_HIDE);
  EXPECT_FALSE(IsWindowVisible(child)) << "hidden with its parent";
  seen.clear();
  DestroyWindow(parent);
  // One for the parent and one for the child, though only the parent was destroyed by name.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), WM_DESTROY), 2);
  EXPECT_FALSE(IsWindow(child));
}

TEST_F(WindowTest, ShowUpdateAndPaintFollowTheDevice) {
  // Style 0 creates it hidden, with no painting due until ShowWindow.
  HWND w = Make(u"Painted", 0);
  EXPECT_FALSE(IsWindowVisible(w));
  EXPECT_FALSE(ShowWindow(w, SW_SHOWNORMAL)) << "was hidden";
  EXPECT_TRUE(IsWindowVisible(w));
  seen.clear();
  // The default procedure paints through BeginPaint, which clears the mark; the second
  // UpdateWindow below therefore finds nothing to do.
  UpdateWindow(w);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), WM_PAINT), 1);
  seen.clear();
  UpdateWindow(w);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), WM_PAINT), 0) << "painting validated the window";
  InvalidateRect(w, nullptr, TRUE);
  // InvalidateRect only marks the window, so WM_PAINT comes when the queue is pumped.
  Pump();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), WM_PAINT), 1);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), WM_ERASEBKGND), 1);
  EXPECT_TRUE(ShowWindow(w, SW_HIDE));
  DestroyWindow(w);
}

TEST_F(WindowTest, SendWithinTheThreadCallsTheProcedureAndAcrossThreadsWaitsForIt) {
  HWND w = Make(u"Sender");
  EXPECT_EQ(SendMessageW(w, WM_USER, 14, 0), 42);
  EXPECT_EQ(SendMessageW(w, WM_USER + 1, 0, 0), 0) << "a call on the own thread is no inter-thread send";
  std::atomic<LRESULT> fromThread{-1};
  std::atomic<LRESULT> inSend{-1};
  // A send from another thread waits until this thread handles it, so this thread has to pump
  // before it joins; joining first would block both.
  std::thread other([&] {
    fromThread = SendMessageW(w, WM_USER, 5, 0);
    inSend = SendMessageW(w, WM_USER + 1, 0, 0);
  });
  ASSERT_TRUE(WaitFor([&] {
    Pump();
    // inSend is stored last, so once it has changed both results are in.
    return inSend != -1;
  }));
  other.join();
  EXPECT_EQ(fromThread, 15);
  EXPECT_EQ(inSend, 1);
  DestroyWindow(w);
}

TEST_F(WindowTest, PostedMessagesArriveInOrderAndQuitEndsTheLoop) {
  HWND w = Make(u"Poster");
  for (UINT i = 0; i < 5; ++i) PostMessageW(w, WM_USER + 10 + i, i, 0);
  // Posted before the loop starts, yet it must not overtake the five messages already waiting.
  PostQuitMessage(7);
  std::vector<UINT> got;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0)) got.push_back(msg.message);
  EXPECT_EQ(got, (std::vector<UINT>{WM_USER + 10, WM_USER + 11, WM_USER + 12, WM_USER + 13, WM_USER + 14}));
  // GetMessageW fills in the message even when it returns 0, so the exit code can be read after
  // the loop.
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_FALSE(PostMessageW(reinterpret_cast<HWND>(0x7777000), WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  DestroyWindow(w);
}

TEST_F(WindowTest, AThreadThatStopsPumpingGetsAFullQueueNotEndlessMemory) {
  // The bound of 20000 keeps the loop finite should the queue take everything; the expected limit
  // is 10000.
  int accepted = 0;
  while (accepted < 20000 && PostMessageW(nullptr, WM_USER, 0, 0)) ++accepted;
  EXPECT_EQ(accepted, 10000);
  EXPECT_EQ(GetLastError(), 1816u) << "ERROR_NOT_ENOUGH_QUOTA";
  MSG msg;
  int taken = 0;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ++taken;
  EXPECT_EQ(taken, 10000);
  EXPECT_TRUE(PostMessageW(nullptr, WM_USER, 0, 0)) << "room again once taken";
  // Takes out the last message, as the next tests share this thread's queue.
  Pump();
}

std::atomic<int> g_ticks{0};
std::atomic<UINT_PTR> g_tickId{0};
void CountTick(HWND, UINT message, UINT_PTR id, DWORD) {
  if (message == WM_TIMER) {
    ++g_ticks;
    g_tickId = id;
  }
}

// Counted apart from g_ticks, so the witness can tick without hiding a late tick of the killed
// timer.
std::atomic<int> g_witnessTicks{0};
void CountWitnessTick(HWND, UINT message, UINT_PTR, DWORD) {
  if (message == WM_TIMER) ++g_witnessTicks;
}

TEST_F(WindowTest, ThreadTimersCallTheirRoutineUntilKilled) {
  g_ticks = 0;
  UINT_PTR first = SetTimer(nullptr, 0, 20, CountTick);
  // Its period is far longer than the first timer's and it is killed before the wait, so the ticks
  // counted should all carry the first identifier.
  UINT_PTR second = SetTimer(nullptr, 0, 1000, CountTick);
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  EXPECT_NE(first, second) << "identifiers are unique";
  // Passing an identifier that exists resets that timer; no second one appears.
  EXPECT_EQ(SetTimer(nullptr, first, 20, CountTick), first) << "an existing thread timer is replaced";
  EXPECT_TRUE(KillTimer(nullptr, second));
  MSG msg;
  ASSERT_TRUE(WaitFor([&] {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    return g_ticks >= 3;
  }));
  EXPECT_EQ(g_tickId, first);
  EXPECT_TRUE(KillTimer(nullptr, first));
  // The second kill finds nothing, which shows that the first one removed the timer.
  EXPECT_FALSE(KillTimer(nullptr, first));
  // Once killed, no tick comes: a witness timer of the same period ticks
  // five times meanwhile.
  const int ticks = g_ticks;
  g_witnessTicks = 0;
  const UINT_PTR witness = SetTimer(nullptr, 0, 20, CountWitnessTick);
  ASSERT_NE(witness, 0u);
  ASSERT_TRUE(WaitFor([&] {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    return g_witnessTicks >= 5;
  }));
  EXPECT_TRUE(KillTimer(nullptr, witness));
  EXPECT_EQ(g_ticks, ticks);
}

TEST_F(WindowTest, WindowTimersQueueWmTimerAndDieWithTheirWindow) {
  HWND w = Make(u"Timed");
  // A window's timer keeps the identifier its caller chose, whereas the thread timers above got
  // theirs from the call.
  EXPECT_EQ(SetTimer(w, 9, 10, nullptr), 9u);
  MSG msg{};
  // The filter lets only this window's timer message through, so other queued messages cannot
  // satisfy the wait.
  ASSERT_TRUE(GetMessageW(&msg, w, WM_TIMER, WM_TIMER));
  EXPECT_EQ(msg.hwnd, w);
  EXPECT_EQ(msg.wParam, 9u);
  DestroyWindow(w);
  EXPECT_FALSE(KillTimer(w, 9)) << "destroying the window killed its timer";
}

TEST_F(WindowTest, APostedTimerMessageCannotCallAnArbitraryRoutine) {
  g_ticks = 0;
  // The message carries the routine's address but names a timer that was never set, so dispatching
  // it must not call the routine.
  PostMessageW(nullptr, WM_TIMER, 12345, reinterpret_cast<LPARAM>(&CountTick));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  DispatchMessageW(&msg);
  EXPECT_EQ(g_ticks, 0);
}

TEST_F(WindowTest, ShellWindowsCanBeArrangedLikeTheSpoolerDoes) {
  HWND desktop = FindWindowW(u"DesktopExplorerWindow", nullptr);
  ASSERT_NE(desktop, nullptr);
  EXPECT_EQ(GetDesktopWindow(), desktop);
  // The position is ignored because of SWP_NOMOVE. The edges checked below equal the screen size
  // only because the desktop starts at 0, 0.
  ASSERT_TRUE(SetWindowPos(desktop, nullptr, 0, 0, GetSystemMetrics(SM_CXSCREEN),
                           GetSystemMetrics(SM_CYSCREEN), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE));
  RECT r{};
  ASSERT_TRUE(GetWindowRect(desktop, &r));
  EXPECT_EQ(r.right, 320);
  EXPECT_EQ(r.bottom, 240);
  for (const char16_t* name : {u"HHTaskBar", u"MS_SIPBUTTON"}) {
    HWND w = FindWindowW(name, nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(FindWindowW(nullptr, name), w) << "found by title as well";
    // The result says whether the window was disabled before, so FALSE here means that it was
    // enabled.
    EXPECT_FALSE(EnableWindow(w, FALSE)) << "was enabled";
    EXPECT_TRUE(ShowWindow(w, SW_HIDE)) << "was visible";
    // The window is hidden by now; the call still succeeds because the window exists.
    EXPECT_TRUE(UpdateWindow(w));
    EXPECT_FALSE(IsWindowEnabled(w));
    EXPECT_FALSE(IsWindowVisible(w));
  }
  // The device's own view agrees.
  for (const auto& info : TestDevice::Get().Broker().Windows()) {
    if (info.className == u"HHTaskBar" || info.className == u"MS_SIPBUTTON") {
      EXPECT_FALSE(info.visible);
      EXPECT_FALSE(info.enabled);
    }
  }
  EXPECT_EQ(SendMessageW(FindWindowW(u"HHTaskBar", nullptr), WM_CLOSE, 0, 0), 0);
}

TEST_F(WindowTest, CursorCountPositionAndScreenMetrics) {
  int count = 0;
  // The first hide should already give -1 and end the loop; the limit of ten only guards against a
  // count that never falls.
  int calls = 0;
  while (calls < 10 && (count = ShowCursor(FALSE)) >= 0) ++calls;
  EXPECT_EQ(count, -1) << "the count starts at 0";
  // Brings the count back to 0 for whatever runs next in this process.
  EXPECT_EQ(ShowCursor(TRUE), 0);
  // One past the last pixel in both directions: 320, 240 has to be held at 319, 239.
  SetCursorPos(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  POINT p{};
  ASSERT_TRUE(GetCursorPos(&p));
  EXPECT_EQ(p.x, 319) << "kept on the screen";
  EXPECT_EQ(p.y, 239);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 320);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 240);
}

TEST_F(WindowTest, AcceleratorTranslationLeavesEveryMessage) {
  MSG msg{};
  msg.message = WM_KEYDOWN;
  EXPECT_EQ(TranslateAcceleratorW(nullptr, nullptr, &msg), 0);
}

struct BoxCase {
  UINT type;
  const char* keys;
  int expected;
  // Cases that leave this out type into whichever window is in front, which should be the box.
  const char16_t* typedInto = u"";  // "": the device's foreground window
};

class MessageBoxAnswers : public WindowTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(MessageBoxAnswers, ComeFromKeysTypedIntoTheDevice) {
  const BoxCase& c = GetParam();
  // Gives the case that types into "BoxOwner" a window of that title; the box itself is shown
  // without an owner.
  HWND owner = Make(u"BoxOwner");
  std::atomic<int> answer{-1};
  // MessageBoxW does not return until it is answered, so it runs on its own thread while this one
  // types.
  std::thread shown([&] { answer = MessageBoxW(nullptr, u"42", u"TCP 9100 Thread Create Error", c.type); });
  // Keys typed before the box exists would go to another window, so the test waits for it first.
  ASSERT_TRUE(WaitFor([] { return FindWindowW(u"Dialog", u"TCP 9100 Thread Create Error") != nullptr; }));
  EXPECT_EQ(GetForegroundWindow(), FindWindowW(u"Dialog", nullptr)) << "the box takes the device's keys";
  std::string error;
  auto keys = host::ParseTypedKeys(c.keys, &error);
  ASSERT_TRUE(keys);
  ASSERT_TRUE(host::TypeKeysInto(TestDevice::Get().RunFolder(), c.typedInto, *keys, &error)) << error;
  ASSERT_TRUE(WaitFor([&] { return answer != -1; }));
  shown.join();
  // In the case with {Esc}{Enter} a Yes/No box has no cancel, so Esc must not end it; Enter then
  // takes the second button, No.
  EXPECT_EQ(answer, c.expected);
  EXPECT_EQ(FindWindowW(u"Dialog", nullptr), nullptr) << "the box is gone";
  DestroyWindow(owner);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, MessageBoxAnswers,
    ::testing::Values(BoxCase{MB_OK, "{Enter}", IDOK},
                      // Letters are not answers; the box waits on.
                      BoxCase{MB_OK, "xy{Enter}", IDOK}, BoxCase{MB_OK, "{Esc}", IDOK},
                      BoxCase{MB_OKCANCEL, "{Esc}", IDCANCEL},
                      BoxCase{MB_YESNO | MB_DEFBUTTON2, "{Esc}{Enter}", IDNO},
                      // Typed into a window of the box's process: the box has the keyboard.
                      BoxCase{MB_OK, "{Enter}", IDOK, u"BoxOwner"}));

TEST_F(WindowTest, ThreadMessagesReachTheThreadAndKeysGiveCharacters) {
  // Set only after the thread has its queue, so a nonzero id means that messages can be posted to
  // it.
  std::atomic<DWORD> id{0};
  std::vector<MSG> got;
  std::thread pumping([&] {
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the thread's queue
    id = GetCurrentThreadId();
    while (GetMessageW(&msg, nullptr, 0, 0)) {
      // Stored before translation, so the list has the key ahead of its character. The test reads
      // the list only after joining the thread.
      got.push_back(msg);
      TranslateMessage(&msg);
    }
  });
  ASSERT_TRUE(WaitFor([&] { return id != 0; }));
  EXPECT_TRUE(PostThreadMessageW(id, WM_KEYDOWN, 'M', 1));
  EXPECT_TRUE(PostThreadMessageW(id, WM_KEYUP, 'M', 0));
  EXPECT_TRUE(PostThreadMessageW(id, WM_QUIT, 0, 0));
  pumping.join();
  // Two messages were posted and one was made from the key; WM_QUIT ends the loop and is not
  // stored.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].message, WM_KEYDOWN);
  EXPECT_EQ(got[1].message, WM_CHAR) << "the character comes right after its key";
  EXPECT_EQ(got[1].wParam, static_cast<WPARAM>(u'm'));
  EXPECT_EQ(got[2].message, WM_KEYUP);
  EXPECT_FALSE(PostThreadMessageW(0xFFFFFFF0u, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

// The window is created on this thread, so it belongs to it and must go when the thread is ended.
// No one posts WM_QUIT, so the loop does not end by itself.
DWORD PumpForever(LPVOID parameter) {
  auto* window = static_cast<std::atomic<HWND>*>(parameter);
  *window = CreateWindowExW(0, u"RECORDER", u"Pumper", WS_VISIBLE, 0, 0, 128, 64, nullptr, nullptr, nullptr,
                            nullptr);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
  return 0;
}

TEST_F(WindowTest, TerminateThreadEndsAThreadBlockedInGetMessageAndItsWindowsGo) {
  std::atomic<HWND> window{nullptr};
  HANDLE thread = CreateThread(nullptr, 0, PumpForever, &window, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(WaitFor([&] { return window.load() != nullptr; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it block in GetMessageW
  EXPECT_TRUE(TerminateThread(thread, 0));
  EXPECT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0);
  // Polled rather than checked once, because the window may disappear a little after the thread
  // has ended.
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(window); }));
  CloseHandle(thread);
}

}  // namespace
}  // namespace ce
