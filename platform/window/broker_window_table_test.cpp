/*
 * Checks the window table through its public calls, on a small shell of a desktop and a topmost
 * taskbar that the fixture builds before each of its tests. Windows are added with a chosen owner
 * and parent, and the z-order is read back as a list of titles through Relative, so the order
 * checks also exercise the sibling walk. The last test uses a bare table, as it looks only at
 * handles.
 */
#include "platform/window/broker_window_table.h"

#include <gtest/gtest.h>

#include "platform/window/window_constants.h"

namespace ce::broker {
namespace {

// A table with the shell's three windows, as the broker starts it.
class WindowTableTest : public ::testing::Test {
 protected:
  // The desktop comes first, so each later normal window is inserted in front of it and it stays
  // at the back until something is sent to the bottom.
  void SetUp() override {
    desktop = Add(u"DesktopExplorerWindow", u"Desktop", 0);
    table.SetDesktop(desktop);
    taskbar = Add(u"HHTaskBar", u"HHTaskBar", 0, WS_EX_TOPMOST);
  }
  std::uint32_t Add(const char16_t* cls, const char16_t* title, std::uint32_t owner,
                    std::uint32_t exStyle = 0, std::uint32_t parent = 0) {
    WindowRecord r;
    r.className = cls;
    r.title = title;
    r.owner = owner;
    r.style = WS_VISIBLE;
    r.exStyle = exStyle;
    r.parent = parent;
    return table.Create(r);
  }
  // Titles met by the walk from the desktop: first window, then next ones.
  std::vector<std::u16string> Walk() {
    std::vector<std::u16string> titles;
    // GW_HWNDFIRST works from any sibling, so starting at the desktop still gives the front
    // window; the 0 after the last one ends the loop.
    for (std::uint32_t h = table.Relative(desktop, GW_HWNDFIRST); h; h = table.Relative(h, GW_HWNDNEXT)) {
      titles.push_back(table.Get(h)->title);
    }
    return titles;
  }
  WindowTable table;
  std::uint32_t desktop = 0;
  std::uint32_t taskbar = 0;
};

TEST_F(WindowTableTest, NewWindowsGoBelowTheTopmostBandAndAboveTheDesktop) {
  Add(u"KSPOOLER", u"KSPOOLER", 1);
  Add(u"WD", u"WD", 2);
  // The newer WD stands before KSPOOLER, and both stay behind the topmost taskbar.
  EXPECT_EQ(Walk(), (std::vector<std::u16string>{u"HHTaskBar", u"WD", u"KSPOOLER", u"Desktop"}));
  EXPECT_EQ(table.Relative(desktop, GW_CHILD), taskbar) << "the desktop's children are the top-level windows";
  EXPECT_EQ(table.Relative(taskbar, GW_HWNDLAST), desktop);
}

TEST_F(WindowTableTest, SetPosMovesInZOrderOnlyWithoutNoZOrder) {
  std::uint32_t a = Add(u"A", u"A", 1);
  Add(u"B", u"B", 1);
  // Insert-after 0 would bring A to the front of its band, but SWP_NOZORDER makes the table ignore
  // it; only the size changes.
  ASSERT_TRUE(table.SetPos(a, 0, 0, 0, 10, 10, SWP_NOMOVE | SWP_NOZORDER));
  EXPECT_EQ(Walk(), (std::vector<std::u16string>{u"HHTaskBar", u"B", u"A", u"Desktop"}));
  ASSERT_TRUE(table.SetPos(a, 0, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
  EXPECT_EQ(Walk(), (std::vector<std::u16string>{u"HHTaskBar", u"A", u"B", u"Desktop"}));
  // The bottom is behind even the desktop, which is an ordinary sibling in the list.
  ASSERT_TRUE(table.SetPos(a, 1, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
  EXPECT_EQ(Walk().back(), u"A") << "HWND_BOTTOM";
  ASSERT_TRUE(table.SetPos(a, -1, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
  EXPECT_EQ(Walk().front(), u"A") << "HWND_TOPMOST";
}

TEST_F(WindowTableTest, SetPosKeepsWhatItsFlagsProtect) {
  std::uint32_t a = Add(u"A", u"A", 1);
  table.SetPos(a, 0, 5, 6, 100, 50, SWP_NOZORDER);
  // The size is applied to the corner kept from the first call: 5 + 320 = 325 and 6 + 240 = 246.
  table.SetPos(a, 0, 0, 0, 320, 240, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  const RECT& r = table.Get(a)->rect;
  EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{5, 6, 325, 246}));
}

TEST_F(WindowTableTest, DestroyAndOwnerRemovalTakeChildrenAlong) {
  std::uint32_t parent = Add(u"P", u"P", 1);
  std::uint32_t child = Add(u"C", u"C", 1, 0, parent);
  std::uint32_t other = Add(u"O", u"O", 2);
  EXPECT_EQ(table.Relative(parent, GW_CHILD), child);
  EXPECT_EQ(table.Create(WindowRecord{.className = {}, .title = {}, .parent = 0xDEAD}), 0u)
      << "unknown parent";
  // Two handles whichever of P and C the search meets first: P takes C along, while C alone leaves
  // P for the next round. O belongs to connection 2 and stays.
  auto removed = table.RemoveOwner(1);
  EXPECT_EQ(removed.size(), 2u);
  EXPECT_EQ(table.Get(child), nullptr);
  EXPECT_NE(table.Get(other), nullptr);
  EXPECT_EQ(table.Destroy(other).size(), 1u);
  EXPECT_TRUE(table.Destroy(other).empty());
}

TEST_F(WindowTableTest, FindComparesNamesWithoutCaseAndInZOrder) {
  Add(u"PEER", u"Старт", 1);
  std::uint32_t upper = Add(u"PEER", u"kspooler", 2);
  std::u16string title = u"KSPOOLER";
  std::u16string cls = u"peer";
  std::u16string cyrillic = u"СТАРТ";
  // Both windows have the class, so the title decides; with the class alone, the newer one wins
  // because it stands in front.
  EXPECT_EQ(table.Find(&cls, &title), upper);
  EXPECT_NE(table.Find(nullptr, &cyrillic), 0u);
  EXPECT_EQ(table.Find(&cls, nullptr), upper) << "the front one of the class";
  std::u16string none = u"NONE";
  EXPECT_EQ(table.Find(&none, nullptr), 0u);
}

TEST_F(WindowTableTest, VisibilityFollowsParentsAndForegroundSkipsTheShell) {
  std::uint32_t parent = Add(u"P", u"P", 1);
  std::uint32_t child = Add(u"C", u"C", 1, 0, parent);
  EXPECT_TRUE(table.IsVisible(child));
  table.SetVisible(parent, false, nullptr);
  // The child still carries its own WS_VISIBLE; the hidden parent alone makes it invisible.
  EXPECT_FALSE(table.IsVisible(child));
  // P is hidden, C is not top-level, and the desktop and taskbar have owner 0, so no candidate is
  // left.
  EXPECT_EQ(table.Foreground(), 0u) << "the shell is never the foreground";
  std::uint32_t shown = Add(u"S", u"S", 2);
  EXPECT_EQ(table.Foreground(), shown);
  bool wasEnabled = false;
  table.SetEnabled(shown, false, &wasEnabled);
  EXPECT_TRUE(wasEnabled);
  EXPECT_EQ(table.Foreground(), 0u) << "a disabled window takes no keys";
}

// Destroying the first window before creating the second would expose a handle given out again;
// here they are 0x10000 and 0x10004.
TEST(WindowTableHandles, AreNeverZeroOrTheBroadcastValueAndNotReused) {
  WindowTable table;
  std::uint32_t first = table.Create(WindowRecord{});
  table.Destroy(first);
  std::uint32_t second = table.Create(WindowRecord{});
  EXPECT_NE(first, second);
  EXPECT_NE(first, 0u);
  EXPECT_NE(first, 0xFFFFu);
}

}  // namespace
}  // namespace ce::broker
