/*
 * Checks the two channel kinds. A chunk channel delivers chunks in send order, then reports closed
 * once the sender is gone. A bounded wait reports timed_out, and send fails after the receiver
 * closes. A start channel yields its one report, or no value when closed empty.
 */
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "call/recorder_channels.h"

namespace norv {
namespace {

using std::chrono::milliseconds;

TEST(ChunkChannel, DeliversInOrderThenTheEndOnceTheSenderIsDropped) {
  auto [sender, receiver] = make_chunk_channel();
  std::thread producer([s = std::move(sender)]() mutable {
    for (std::uint8_t i = 1; i <= 3; ++i) {
      EXPECT_TRUE(s.send(AudioChunk{i, i}));
      std::this_thread::sleep_for(milliseconds(5));
    }
  });  // the sender is dropped when the thread's function ends
  for (std::uint8_t i = 1; i <= 3; ++i) {
    auto got = receiver.receive_for(milliseconds(5000));
    ASSERT_EQ(got.outcome, ReceiveOutcome::item);
    EXPECT_EQ(*got.item, (AudioChunk{i, i}));
  }
  // Closed is expected only after all three chunks have been taken; the 5 s limit only keeps a
  // failing test from hanging.
  EXPECT_EQ(receiver.receive_for(milliseconds(5000)).outcome, ReceiveOutcome::closed);
  producer.join();
}

TEST(ChunkChannel, SendFailsOnceTheReceiverIsGoneAndWaitsAreBounded) {
  auto [sender, receiver] = make_chunk_channel();
  // Nothing was sent and the sender still exists, so the 20 ms wait ends as timed_out rather than
  // closed.
  EXPECT_EQ(receiver.receive_for(milliseconds(20)).outcome, ReceiveOutcome::timed_out);
  receiver.close();
  EXPECT_FALSE(sender.send(AudioChunk{1}));
}

TEST(StartChannel, CarriesTheReportOrSaysThatNoneCame) {
  auto [sender, receiver] = make_start_channel();
  std::thread recorder([s = std::move(sender)]() mutable {
    s.send(RecorderStart(error("Norv can't hear this computer: a, and b.")));
  });
  auto report = receiver.receive();
  ASSERT_TRUE(report.has_value());
  ASSERT_FALSE(report->ok());
  EXPECT_EQ(report->error(), "Norv can't hear this computer: a, and b.");
  recorder.join();

  auto [silent, waiting] = make_start_channel();
  silent.close();
  EXPECT_FALSE(waiting.receive().has_value());
}

}  // namespace
}  // namespace norv
