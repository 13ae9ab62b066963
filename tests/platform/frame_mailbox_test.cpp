// The hand-over of frames to an output's thread: the newest frame that is
// due, none before its time when the pictures are held back for the sound.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/out/frame_mailbox.h"

namespace {

using namespace std::chrono_literals;

machine::Frame FrameNumber(uint64_t number) {
  machine::Frame frame;
  frame.number = number;
  return frame;
}

TEST(FrameMailbox, HandsOverTheNewestFrameAtOnceWithoutADelay) {
  out::FrameMailbox mailbox;
  out::FrameCopy taken;
  EXPECT_FALSE(mailbox.Take(taken, 5ms));
  mailbox.Post(FrameNumber(1));
  mailbox.Post(FrameNumber(2));
  ASSERT_TRUE(mailbox.Take(taken, 5ms));
  EXPECT_EQ(taken.frame.number, 2u);  // the older one was dropped
  mailbox.Done();
  EXPECT_FALSE(mailbox.Take(taken, 5ms));
}

TEST(FrameMailbox, HeldBackFramesComeWhenTheyAreDue) {
  out::FrameMailbox mailbox;
  mailbox.SetDelay([] { return std::chrono::duration_cast<out::FrameMailbox::Clock::duration>(200ms); });
  const auto posted = out::FrameMailbox::Clock::now();
  mailbox.Post(FrameNumber(1));
  std::this_thread::sleep_for(100ms);
  mailbox.Post(FrameNumber(2));
  out::FrameCopy taken;
  EXPECT_FALSE(mailbox.Take(taken, 20ms)) << "shown before its time";
  // Waiting long enough gives the first frame once due, then the second.
  ASSERT_TRUE(mailbox.Take(taken, 1000ms));
  EXPECT_GE(out::FrameMailbox::Clock::now() - posted, 200ms);
  EXPECT_EQ(taken.frame.number, 1u);
  mailbox.Done();
  ASSERT_TRUE(mailbox.Take(taken, 1000ms));
  EXPECT_EQ(taken.frame.number, 2u);
  mailbox.Done();
}

}  // namespace
