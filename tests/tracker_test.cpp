// What the terminal holds, followed through bytes as a terminal would read them.
#include "output/tracker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

const std::string pink = "\033[48;2;245;169;184m";  // 19 bytes, as long as the picture's get
const std::string blue = "\033[38;2;0;56;168m";
const std::string reset = "\033[0m";

struct Case {
  const char* name;
  std::vector<std::string> writes;  // sent one after the other
  std::string colour;               // the colour the terminal is left with
  std::string unfinished;           // the head of a sequence it is still reading
};

TerminalState after(const std::vector<std::string>& writes) {
  TerminalState state;
  for (const std::string& bytes : writes) follow(state, bytes);
  return state;
}

}  // namespace

TEST(Tracker, FollowsTheTerminal) {
  const Case cases[] = {
      {"Nothing", {}, "", ""},
      {"Plain text", {"hello"}, "", ""},
      {"A colour", {pink + "   "}, pink, ""},
      {"The last colour counts", {pink + "  " + blue + "##"}, blue, ""},
      {"A reset", {pink + "  " + reset + "\n"}, "", ""},
      {"An empty SGR resets", {pink + "\033[m"}, "", ""},
      {"A colour after a reset", {reset + blue}, blue, ""},
      {"A sequence cut short", {pink + "  \033[38;2;0;5"}, pink, "\033[38;2;0;5"},
      {"Finished in the next write", {"\033[38;2;0", ";56;168m#"}, blue, ""},
      {"Finished three writes on", {"\033", "[38;2;0;56", ";168m"}, blue, ""},
      {"Finished, then another cut", {"\033[38;2;0", ";56;168m##\033[4"}, blue, "\033[4"},
      {"Rows, the last cut in its sequence",
       {pink + "  " + pink + "  \033[48;2;245"},
       pink,
       "\033[48;2;245"},
      {"A lone ESC at the end", {pink + "\033"}, pink, "\033"},
      {"Another ESC abandons it", {"\033[38;2", "\033[0m"}, "", ""},
      {"CAN abandons it", {pink + "\033[38;2;0;56;168\030m"}, pink, ""},
      {"SUB abandons it", {pink, "\033[0\032m"}, pink, ""},
      {"CAN between sequences is text", {pink + "\030"}, pink, ""},
      {"A CSI that is no SGR", {pink + "\033[2J\033[H"}, pink, ""},
      {"A two-byte escape", {pink + "\033c"}, pink, ""},
      {"An over-long CSI is none of ours", {pink + "\033[" + std::string(40, '1') + "m"}, pink, ""},
      {"An unfinished CSI past the room", {blue + "\033[" + std::string(40, '1')}, blue, ""},
  };
  for (const Case& c : cases) {
    const TerminalState state = after(c.writes);
    EXPECT_EQ(state.colour.view(), c.colour) << c.name;
    EXPECT_EQ(state.unfinished.view(), c.unfinished) << c.name;
    EXPECT_EQ(state.clean(), c.colour.empty() && c.unfinished.empty()) << c.name;
  }
}

// However the writes split a sequence, the terminal ends up the same.
TEST(Tracker, AnEscapeSplitAtEveryByte) {
  const std::string bytes = "##" + pink + "  " + reset + blue + "#";
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    const TerminalState state = after({bytes.substr(0, cut), bytes.substr(cut)});
    EXPECT_EQ(state.colour.view(), blue) << cut;
    EXPECT_TRUE(state.unfinished.view().empty()) << cut;
    const TerminalState half = after({bytes.substr(0, cut)});
    const std::string_view sent = std::string_view(bytes).substr(0, cut);
    // Up to the cut: a sequence is unfinished exactly when the cut falls inside one.
    const std::size_t escape = sent.rfind('\033');
    const bool inside = escape != std::string_view::npos && sent.find('m', escape) == sent.npos;
    EXPECT_EQ(half.unfinished.view(), inside ? sent.substr(escape) : "") << cut;
  }
}

TEST(Tracker, WhatAStopResends) {
  // A colour set and a sequence cut short: both are resent, the colour first.
  Resend resend;
  queueResend(resend, after({pink + "  \033[48;2;2"}));
  EXPECT_EQ(resend.view(), pink + "\033[48;2;2");
  // Five bytes of that went out after the clean-up, then a second stop: those five are a
  // sequence begun, queued again ahead of the rest.
  markResent(resend, 5);
  EXPECT_EQ(resend.view(), pink.substr(5) + "\033[48;2;2");
  queueResend(resend, after({pink.substr(0, 5)}));
  EXPECT_EQ(resend.view(), pink + "\033[48;2;2");
  // A terminal in its own colours needs nothing resent.
  Resend none;
  queueResend(none, after({pink + reset}));
  EXPECT_EQ(none.view(), "");
}
