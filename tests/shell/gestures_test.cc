// The pointer gestures and the game start, on a launcher object whose
// update has ended: a drag moves the window, a release over Play starts
// the client once the update is complete, a client that cannot start is an
// error with its icon.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "shell/cmain.h"
#include "shell/layout.h"
#include "support/fake_urlmon.h"
#include "support/pointer_fixture.h"

namespace {

// The gestures on a launcher object whose update has ended; the stand-in
// client is the installation's Orvanel.exe.
class GestureTest : public PointerTest {
 protected:
  void SetUp() override {
    platform::ScopedUrlmonApi noServer(&server_);
    main_ = std::make_unique<CMain>();
    main_->download->WaitForWorker();
    setenv("ORVANEL_CLIENT_SECONDS", "0", 1);
  }
  void TearDown() override {
    delete main_->download;
    main_->download = nullptr;
  }
  void InstallClient() {
    WriteFile("Orvanel.exe", ReadFile(STAND_IN_CLIENT));
    chmod("Orvanel.exe", 0755);
  }
  // Runs one frame's gesture per step.
  void Frames(const std::vector<Position>& steps, BYTE right = 0) {
    for (const Position& p : steps) main_->HandlePointer(p.x, p.y, p.left, right);
  }
  bool Launched() { return FileExists("client-command-line.txt"); }

  FakeUrlmon server_;
  std::unique_ptr<CMain> main_;
};

// The pointer in window coordinates: once the window has moved, the same
// cursor reads the grabbed spot again.
TEST_F(GestureTest, DragMovesTheWindowByThePointersMotionFromTheSecondFrame) {
  Frames({{100, 100, 0x80}});
  EXPECT_EQ(desk_.moves, 0) << "the first frame only records the anchor";
  Frames({{110, 95, 0x80}, {110, 97, 0x80}, {110, 98, 0x80}, {100, 100, 0x80}});
  EXPECT_EQ(desk_.place->x, 112 + 30);
  EXPECT_EQ(desk_.place->y, 84 - 10);
  EXPECT_EQ(desk_.moves, 4) << "also a step without motion sets the place";
  EXPECT_EQ(main_->anchorX, 100) << "the grabbed spot of the window";
  EXPECT_EQ(main_->anchorY, 100);
}

// Through the mouse: the window follows the cursor and the pointer stays on
// the same spot of the window, where the press was.
TEST_F(GestureTest, DraggedWindowFollowsTheCursor) {
  ScriptedMouse& m = dinput_.input.mouse;
  m.reads = {{false, {}}};
  for (int i = 0; i < 8; ++i) m.reads.push_back({true, Motion(0, 0, i < 7 ? 0x80 : 0)});
  ASSERT_EQ(main_->mouse.Create(nullptr, nullptr, 800, 600), 0);
  const POINT path[] = {{412, 384}, {422, 380}, {432, 376}, {442, 374}, {442, 374}, {442, 374},
                        {442, 374}, {442, 374}};
  for (const POINT& cursor : path) {
    desk_.cursor = cursor;
    Position p = PollOnce(&main_->mouse);
    EXPECT_EQ(p.x, cursor.x - desk_.place->x) << "the pointer is under the cursor";
    main_->HandlePointer(p.x, p.y, p.left, 0);
    EXPECT_EQ(cursor.x - desk_.place->x, 300) << "the grabbed spot follows the cursor";
    EXPECT_EQ(cursor.y - desk_.place->y, 300);
  }
  EXPECT_EQ(desk_.place->x, 112 + 30);
  EXPECT_EQ(desk_.place->y, 84 - 10);
  EXPECT_EQ(main_->gestureState, 0);
}

TEST_F(GestureTest, RightButtonAloneDoesNotDragBothButtonsDo) {
  for (int i = 0; i < 3; ++i) main_->HandlePointer(static_cast<int16_t>(100 + 10 * i), 100, 0, 0x80);
  EXPECT_EQ(desk_.moves, 0);
  main_->HandlePointer(120, 100, 0, 0);  // release
  // The cursor 10 further each frame, read in the window that follows it.
  for (int16_t x : {200, 210, 210}) main_->HandlePointer(x, 100, 0x80, 0x80);
  EXPECT_EQ(desk_.place->x, 112 + 20);
}

struct ReleaseCase {
  int16_t x, y;
  bool upToDate;
  bool launches;
};

TEST_F(GestureTest, ReleaseOverPlayStartsTheClientOnceUpToDate) {
  InstallClient();
  const layout::Rectangle& play = layout::kPlay;
  const int16_t right = play.right, bottom = play.bottom, left = play.left, top = play.top;
  const ReleaseCase cases[] = {
      {right, bottom, true, true},      {left, top, true, true},
      {700, 540, true, true},           {int16_t(right + 1), bottom, true, false},
      {right, int16_t(bottom + 1), true, false}, {int16_t(left - 1), top, true, false},
      {700, 540, false, false},
  };
  for (const ReleaseCase& c : cases) {
    remove("client-command-line.txt");
    main_->download->upToDate = c.upToDate ? 1 : 0;
    Frames({{10, 10, 0x80}, {c.x, c.y, 0}});
    EXPECT_EQ(Launched(), c.launches) << c.x << "," << c.y << " upToDate " << c.upToDate;
    EXPECT_EQ(main_->gestureState, 0);
  }
  EXPECT_EQ(ReadFile("client-command-line.txt"), "");
}

TEST_F(GestureTest, LaunchHidesTheWindowAndPassesTheCommandLine) {
  InstallClient();
  main_->download->upToDate = 0;
  Frames({{700, 540, 0x80}});
  main_->download->upToDate = 1;  // the update completes while the button is down
  Frames({{700, 540, 0}});
  EXPECT_EQ(desk_.hides, 1);
  EXPECT_EQ(ReadFile("client-command-line.txt"), "Orvanel Launcher");
}

TEST_F(GestureTest, RightClickOnPlayCountsToo) {
  InstallClient();
  main_->download->upToDate = 1;
  main_->HandlePointer(700, 540, 0, 0x80);
  main_->HandlePointer(700, 540, 0, 0);
  EXPECT_TRUE(Launched());
}

TEST_F(GestureTest, MissingClientIsAnErrorWithTheErrorIcon) {
  main_->download->upToDate = 1;
  Frames({{700, 540, 0x80}, {700, 540, 0}});
  EXPECT_EQ(desk_.hides, 1) << "hidden before the start";
  EXPECT_EQ(desk_.BoxTexts(), std::vector<std::string>{"Failed to execute game client."});
  EXPECT_EQ(desk_.BoxIcons(), std::vector<UINT>{MB_ICONERROR});
}

}  // namespace
