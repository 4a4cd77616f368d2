/*
 * Checks that JSON handed over as ready text goes out unchanged, in a reply and in an event sent
 * to the open pages, and that an event from another thread waits for the main one.
 */
#include <gtest/gtest.h>

#include <thread>

#include "tests/fakes.h"
#include "shell/bridge.h"

namespace {

using shell::json;
using shell::Reply;

TEST(ReplyWire, ARawValueIsSplicedInVerbatim) {
  // The keys are unsorted and U+2028 is written as an escape on purpose: parsing and dumping would
  // sort the keys and write the character itself.
  Reply r = Reply::raw(R"({"zeta":1.0,"alpha":[1,2],"mid":"\u2028"})");
  r.id = 7;
  EXPECT_EQ(r.wire(), R"({"id":7,"ok":true,"op":"reply","value":{"zeta":1.0,"alpha":[1,2],"mid":"\u2028"}})");
  // The value form still works, parsed (and sorted) as json does.
  EXPECT_EQ(
      r.to_json(),
      (json{
          {"op", "reply"}, {"id", 7}, {"ok", true}, {"value", {{"alpha", {1, 2}}, {"mid", "\u2028"}, {"zeta", 1.0}}}}));

  // Replies without raw text read as before.
  for (Reply plain :
       {Reply::of(json{{"b", 1}, {"a", nullptr}}), Reply::of(nullptr), Reply::fail("Command x not found")}) {
    plain.id = "q";
    EXPECT_EQ(plain.wire(), plain.to_json().dump());
  }
  Reply failed = Reply::fail("nope");
  failed.raw_value = "{}";  // an error never carries a value
  EXPECT_EQ(failed.wire(), R"({"error":"nope","id":null,"ok":false,"op":"reply"})");
}

TEST(ReplyWire, RawEventsReachEveryPageInOrderFromAnyThread) {
  fakes::MainThread main;
  fakes::Pages pages;
  pages.open = {"dashboard", "mate", "settings"};
  shell::Bridge bridge{main, pages, {"tembrolin://app", shell::Transport::webkit, ""}};
  const std::string expected = R"({"event":"settings-changed","op":"event","payload":{"z":true,"a":null}})";

  bridge.emit_raw("settings-changed", R"({"z":true,"a":null})");
  ASSERT_EQ(pages.delivered.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(pages.delivered[i].first, pages.open[i]);
    EXPECT_EQ(pages.delivered[i].second, expected);
  }

  pages.delivered.clear();
  // The thread is joined before the check, so an empty list means that the event is waiting in the
  // queue, not that the thread hasn't run yet.
  std::thread([&] { bridge.emit_raw("settings-changed", R"({"z":true,"a":null})"); }).join();
  EXPECT_TRUE(pages.delivered.empty());  // delivered on the main thread only
  main.drain();
  ASSERT_EQ(pages.delivered.size(), 3u);
  EXPECT_EQ(pages.delivered[2].second, expected);
}

}  // namespace
