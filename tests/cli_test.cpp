// The built program end to end: command lines in, bytes and exit status out.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/options.hpp"
#include "output/writer.hpp"
#include "picture.hpp"
#include "run_program.hpp"
#include "terminal_view.hpp"

namespace {

struct Case {
  std::string name;
  Launch launch;
  std::string out;
  std::string err;
  int status = 0;
  bool errIsSuffix = false;  // the parser's own diagnostic comes first and is glibc's wording
  int signal = 0;
  int stops = 0;
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

const std::string noMatch = "No matching [OPTION]!\n";
const std::string usage = "Usage: termflag [OPTION] [VALUE] -f [FLAG]\n";
const std::string help =
    "Usage: termflag [OPTION] [ARGUMENT] -f [FLAG]\n"
    "All options:\n"
    "\t-f, --flag [Flag]\t\tPrints the chosen flag\n"
    "\t-h, --height [Integer]\t\tPrints the flag with the chosen positive integer\n"
    "\t-c, --character '[Char]'\tPrint the chosen flag with the given character (Only supports "
    "ASCII for now)\n"
    "\t--list\t\t\tList all available flags\n"
    "\t--help\t\t\t\tPrints out the help screen\n";
const std::string list = "All available [FLAGS]:\npride\ntrans\nlesbian\ndutch\nbi\n";

// The default window is 40 columns by 12 rows.
Launch args(std::vector<std::string> words) {
  return {.args = std::move(words)};
}
Launch to(Output output, std::vector<std::string> words, std::vector<std::string> env = {}) {
  return {.args = std::move(words), .output = output, .environment = std::move(env)};
}

// The state letter of process `pid` in /proc (T when stopped), or 0 once it has gone.
char processState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t end = line.rfind(") ");
  return end == std::string::npos || end + 2 >= line.size() ? 0 : line[end + 2];
}

std::string invalidFlag(const std::string& word) {
  return "termflag: invalid option '" + word + "'\n" + usage;
}

std::vector<Case> drawingCases() {
  return {
      {"NoArguments", args({}), "", ""},
      {"OneFlag", args({"-f", "pride"}), picture(pride, 2, 40), ""},
      {"EveryFlag", args({"-f", "trans", "-f", "lesbian", "-f", "dutch", "-f", "bi"}),
       picture(trans, 2, 40) + picture(lesbian, 2, 40) + picture(dutch, 4, 40) + picture(bi, 4, 40),
       ""},
      {"CapitalsAreLowered", args({"-f", "PRIDE", "--flag", "Bi"}),
       picture(pride, 2, 40) + picture(bi, 4, 40), ""},
      {"LongAndAbbreviated", args({"--flag", "trans", "--fl", "dutch"}),
       picture(trans, 2, 40) + picture(dutch, 4, 40), ""},
      {"AttachedValues", args({"-fbi", "--flag=dutch", "--fla=Trans"}),
       picture(bi, 4, 40) + picture(dutch, 4, 40) + picture(trans, 2, 40), ""},
      {"StrayWordsAreIgnored", args({"extra", "-f", "bi", "more"}), picture(bi, 4, 40), ""},
      {"DoubleDashEndsOptions", args({"-f", "bi", "--", "-f", "pride"}), picture(bi, 4, 40), ""},
      {"UnknownFlagQuotesTheLoweredWord", args({"-f", "NoPe"}), "", invalidFlag("nope"), 1},
      {"UnknownFlagIsNotTrimmed", args({"-f", "pride "}), "", invalidFlag("pride "), 1},
      {"UnknownFlagAfterADrawnOne", args({"-f", "pride", "-f", "nope", "-f", "bi"}),
       picture(pride, 2, 40), invalidFlag("nope"), 1},
      {"InvocationNameAsTyped",
       {.args = {"-f", "x"}, .argv0 = "./bin/tf"},
       "",
       "./bin/tf: invalid option 'x'\nUsage: ./bin/tf [OPTION] [VALUE] -f [FLAG]\n",
       1},
      {"WriteErrorNamesTheProgramAsTyped",
       {.args = {"-f", "pride"}, .argv0 = "./bin/tf", .output = Output::devFull},
       "",
       "./bin/tf: write error: No space left on device\n",
       1},
      {"UnknownOption", args({"-x", "-f", "bi"}), "", noMatch, 1, true},
      // Longer than any buffer on the way: the parser's diagnostic goes out once, and whole.
      {"LongUnknownOption", args({"--" + std::string(9000, 'x')}), "",
       "termflag: unrecognized option '--" + std::string(9000, 'x') + "'\n" + noMatch, 1},
      {"MissingValue", args({"-f"}), "", noMatch, 1, true},
      {"AmbiguousAbbreviation", args({"--he", "trans"}), "", noMatch, 1, true},
      {"RejectedOptionAfterADrawnFlag", args({"-f", "bi", "--nope"}), picture(bi, 4, 40), noMatch,
       1, true},
      // The terminal's size wins over the environment.
      {"TerminalSizeWins",
       {.args = {"-f", "bi"}, .columns = 3, .rows = 6, .environment = {"COLUMNS=9", "LINES=99"}},
       picture(bi, 2, 3),
       ""},
      // A terminal that says 0 does not know that dimension: it is decided as for a pipe.
      {"TerminalOfNoSize",
       {.args = {"-f", "trans"}, .columns = 0, .rows = 0},
       picture(trans, 4, 80),
       ""},
      {"TerminalOfNoSizeTakesTheEnvironment",
       {.args = {"-f", "bi"}, .columns = 0, .rows = 0, .environment = {"COLUMNS=7", "LINES=10"}},
       picture(bi, 3, 7),
       ""},
      {"TerminalOfNoColumns",
       {.args = {"-f", "bi"}, .columns = 0, .rows = 6},
       picture(bi, 2, 80),
       ""},
      {"TerminalOfNoColumnsTakesColumns",
       {.args = {"-f", "bi"}, .columns = 0, .rows = 6, .environment = {"COLUMNS=5", "LINES=99"}},
       picture(bi, 2, 5),
       ""},
      {"TerminalOfNoRows", {.args = {"-f", "bi"}, .columns = 5, .rows = 0}, picture(bi, 8, 5), ""},
      {"TerminalOfNoRowsTakesLines",
       {.args = {"-f", "bi"}, .columns = 5, .rows = 0, .environment = {"COLUMNS=9", "LINES=3"}},
       picture(bi, 1, 5),
       ""},
      // Output left non-blocking by some earlier program, read slowly: nothing may be lost.
      {"NonBlockingPipe",
       {.args = {"-h", "3000", "-f", "pride", "--list"},
        .output = Output::pipe,
        .environment = {"COLUMNS=40"},
        .nonBlocking = true},
       picture(pride, 500, 40) + list,
       ""},
      {"NonBlockingTerminal",
       {.args = {"-h", "3000", "-f", "pride", "--help"}, .nonBlocking = true},
       picture(pride, 500, 40) + help,
       ""},
      {"PipeTakesTheEnvironment", to(Output::pipe, {"-f", "pride"}, {"COLUMNS=5", "LINES=6"}),
       picture(pride, 1, 5), ""},
      {"PipeWithoutEnvironment", to(Output::pipe, {"-f", "pride"}), picture(pride, 4, 80), ""},
      // Five stripes tell 24 rows (4 a stripe) from 25 (5 a stripe).
      {"PipeFallsBackTo80By24", to(Output::pipe, {"-f", "trans"}), picture(trans, 4, 80), ""},
      {"PipeWithUnusableEnvironment", to(Output::pipe, {"-f", "bi"}, {"COLUMNS=0", "LINES=9x"}),
       picture(bi, 8, 80), ""},
      {"PipeEachVariableOnItsOwn", to(Output::pipe, {"-f", "bi"}, {"COLUMNS=-3", "LINES=3"}),
       picture(bi, 1, 80), ""},
      {"PipeSizeBeyond32Bits", to(Output::pipe, {"-f", "bi"}, {"COLUMNS=2", "LINES=4294967299"}),
       picture(bi, 8, 2), ""},
      {"MessagesKeepTheirPlaceAmongPictures",
       {.args = {"-f", "bi", "-h", "2", "-f", "pride", "-f", "nope"},
        .output = Output::pipe,
        .environment = {"COLUMNS=5", "LINES=3"},
        .errorsToOutput = true},
       picture(bi, 1, 5) + "Integer too small!\n" + invalidFlag("nope"),
       "",
       1},
      {"PipeSizeWithSpaceOrSign", to(Output::pipe, {"-f", "bi"}, {"COLUMNS= 2", "LINES=+3"}),
       picture(bi, 8, 80), ""},
  };
}

std::vector<Case> settingCases() {
  return {
      {"HeightAlone", args({"-h", "20"}), "", "You can't run '-h' alone!\n", 1},
      {"HeightLongAlone", args({"--height", "20"}), "", "You can't run '--height' alone!\n", 1},
      {"HeightAbbreviatedAlone", args({"--hei", "20"}), "", "You can't run '--hei' alone!\n", 1},
      {"HeightAttachedAlone", args({"-h40"}), "", "You can't run '-h40' alone!\n", 1},
      {"HeightLongAttachedAlone", args({"--height=40", "x"}), "",
       "You can't run '--height=40' alone!\n", 1},
      {"CharacterAlone", args({"-c", "#"}), "", "You can't run '-c' alone!\n", 1},
      {"FourWordsPassTheGuard", args({"-h", "20", "extra"}), "", ""},
      {"HeightAppliesToLaterFlags", args({"-h", "20", "-f", "bi"}), picture(bi, 6, 40), ""},
      {"HeightComesTooLate", args({"-f", "bi", "-h", "20"}), picture(bi, 4, 40), ""},
      {"LastHeightWins", args({"-h", "10", "-h", "20", "-f", "bi"}), picture(bi, 6, 40), ""},
      {"HeightAttached", args({"-h9", "--height=6", "-f", "bi", "--hei=3", "-f", "bi"}),
       picture(bi, 2, 40) + picture(bi, 1, 40), ""},
      {"HeightIsDecimal", args({"-h", "010", "-f", "bi"}), picture(bi, 3, 40), ""},
      {"HeightTrailingTextIgnored", args({"-h", "12abc", "-f", "bi"}), picture(bi, 4, 40), ""},
      {"HeightLeadingSpaceAndSign", args({"-h", " +9", "-f", "bi"}), picture(bi, 3, 40), ""},
      {"HeightNotANumber", args({"-h", "abc", "-f", "bi"}), "", "Integer too small!\n"},
      {"HeightNegative", args({"-h", "-4", "-f", "bi"}), "", "Integer too small!\n"},
      {"HeightZeroThenFits", args({"-h", "0", "-f", "bi", "-h", "5", "-f", "pride", "-f", "bi"}),
       picture(bi, 1, 40), "Integer too small!\nInteger too small!\n"},
      {"HeightBelowInt32Saturates", args({"-h", "-4294967290", "-f", "bi"}), "",
       "Integer too small!\n"},
      {"CharacterForeground", args({"-c", "abc", "-f", "trans"}), picture(trans, 2, 40, 'a'), ""},
      {"CharacterBackToSpace", args({"-c", "#", "-f", "bi", "-c", " ", "-f", "bi"}),
       picture(bi, 4, 40, '#') + picture(bi, 4, 40), ""},
      {"CharacterAttached", args({"-c*", "-f", "bi", "--character=+", "-f", "bi"}),
       picture(bi, 4, 40, '*') + picture(bi, 4, 40, '+'), ""},
      {"CharacterLongWithSeparateValue", args({"--character", "#", "-f", "bi"}),
       picture(bi, 4, 40, '#'), ""},
      {"CharacterEmptyIsNul", args({"-c", "", "-f", "bi"}), picture(bi, 4, 40, '\0'), ""},
      {"CharacterMultiByteKeepsTheFirst", args({"-c", "\xC3\xA9", "-f", "bi"}),
       picture(bi, 4, 40, '\xC3'), ""},
      // Rows per stripe beyond 16 bits, drawn in full.
      {"TallFlag",
       {.args = {"-h", "100000", "-f", "bi"}, .output = Output::pipe, .environment = {"COLUMNS=1"}},
       picture(bi, 33333, 1),
       ""},
  };
}

std::vector<Case> screenCases() {
  return {
      {"Help", args({"--help"}), help, ""},
      {"HelpAbbreviated", args({"--hel"}), help, ""},
      {"HelpEndsTheRun", args({"--help", "-f", "pride", "-x"}), help, ""},
      {"HelpAfterAHeight", args({"-h", "20", "--help"}), help, ""},
      {"HelpNamesTheProgramAsTyped",
       {.args = {"--help"}, .argv0 = "/usr/local/bin/termflag"},
       "Usage: /usr/local/bin/termflag" + help.substr(help.find(" [OPTION]")),
       ""},
      {"List", args({"--list"}), list, ""},
      {"ListAbbreviated", args({"--li"}), list, ""},
      {"FlagThenList", args({"-f", "pride", "--list", "-f", "bi"}), picture(pride, 2, 40) + list,
       ""},
      {"ListTakesNoValue", args({"--list=x"}), "", noMatch, 1, true},
      {"HelpTakesNoValue", args({"--help=1"}), "", noMatch, 1, true},
  };
}

std::vector<Case> outputFaultCases() {
  const std::string full = "termflag: write error: No space left on device\n";
  const std::string broken = "termflag: write error: Broken pipe\n";
  const std::string closed = "termflag: write error: Bad file descriptor\n";
  Launch ignoring = to(Output::brokenPipe, {"-h", "2000000000", "-f", "pride"});
  ignoring.ignoredSignal = SIGPIPE;
  const Launch tooBig = {.args = {"-h", "100000", "-f", "pride"},
                         .output = Output::smallFile,
                         .fileLimit = 100000,
                         .environment = {"COLUMNS=200"}};
  Launch tooBigIgnoring = tooBig;
  tooBigIgnoring.ignoredSignal = SIGXFSZ;
  const std::string firstBytes = picture(pride, 16666, 200).substr(0, 100000);
  return {
      {"FullDiskFlag", to(Output::devFull, {"-f", "pride"}), "", full, 1},
      {"FullDiskHelp", to(Output::devFull, {"--help"}), "", full, 1},
      {"FullDiskList", to(Output::devFull, {"--list"}), "", full, 1},
      {"FullDiskStopsBeforeLaterOptions", to(Output::devFull, {"-f", "bi", "-f", "nope"}), "", full,
       1},
      {"FullDiskWithNothingWritten", to(Output::devFull, {}), "", ""},
      {"ClosedOutputFlag", to(Output::closed, {"-f", "pride"}), "", closed, 1},
      {"ClosedOutputNothingWritten", to(Output::closed, {}), "", ""},
      {"ClosedOutputScreenStillBuffered", to(Output::closed, {"--help"}), "", closed, 1},
      {"BrokenPipeIgnoringSigpipe", ignoring, "", broken, 1},
      {"BrokenPipeKills", to(Output::brokenPipe, {"-h", "2000000000", "-f", "pride"}), "", "", -1,
       false, SIGPIPE},
      {"FileSizeLimitKills", tooBig, firstBytes, "", -1, false, SIGXFSZ},
      {"FileSizeLimitIgnoringSigxfsz", tooBigIgnoring, firstBytes,
       "termflag: write error: File too large\n", 1},
      // Heights past 32 bits saturate: a huge flag that the reader cuts short, not a small one.
      {"HeightBeyond32BitsSaturates",
       {.args = {"-h", "4294967302", "-f", "bi"},
        .output = Output::pipeHead,
        .headBytes = 1000,
        .environment = {"COLUMNS=1"}},
       picture(bi, 100, 1).substr(0, 1000),
       "",
       -1,
       false,
       SIGPIPE},
  };
}

// Outputs that take nothing at first, or nothing ever, and a stop while the program waits.
std::vector<Case> blockedCases() {
  const std::string gone = "termflag: write error: Input/output error\n";
  // getopt_long's own diagnostic, written by stdio, waits on a full standard error while a stop
  // comes; the stop must not cut it short.
  Launch stopWhileRejecting = {.args = {"-x", "-f", "bi"},
                               .errorsFullAtStart = true,
                               .errorsBlock = true,
                               .signalAfterMs = 100,
                               .signals = {SIGTSTP},
                               .continueStops = true};
  Launch stopWhileWaiting = {.args = {"-f", "bi", "-h", "2", "-f", "pride", "-h", "12", "-f", "bi"},
                             .errorsFullAtStart = true,
                             .signalAfter = picture(bi, 4, 40).size(),
                             .signals = {SIGTSTP},
                             .continueStops = true};
  // Output stopped (Ctrl-S) while getopt_long's diagnostic waits for it: a stop still stops.
  Launch stopWhileSuspended = {.args = {"--bogus"},
                               .errorsToOutput = true,
                               .signalAfterMs = 100,
                               .signals = {SIGTSTP},
                               .continueStops = true,
                               .suspendedAtStart = true,
                               .hangSeconds = 10};
  // A signal that comes while the program waits to write ends it at once, long before the
  // output moves again (the runner would kill it first).
  Launch termWhileMessageWaits = {.args = {"-f", "nope"},
                                  .errorsFullAtStart = true,
                                  .errorsBlock = true,
                                  .readerDelayMs = 8000,
                                  .signalAfterMs = 100,
                                  .signals = {SIGTERM},
                                  .hangSeconds = 4};
  Launch termOnStoppedTerminal = {.args = {"-f", "bi"},
                                  .signalAfterMs = 100,
                                  .signals = {SIGTERM},
                                  .suspendedAtStart = true,
                                  .hangSeconds = 4};
  Launch interruptWhileRejecting = stopWhileRejecting;
  interruptWhileRejecting.signals = {SIGINT};
  interruptWhileRejecting.hangSeconds = 10;
  return {
      {"DiagnosticIntoFullNonBlockingErrors",
       {.args = {"--bogus"}, .errorsFullAtStart = true},
       "",
       "termflag: unrecognized option '--bogus'\n" + noMatch,
       1},
      {"StopWhileTheDiagnosticWaitsOnSuspendedOutput", stopWhileSuspended,
       "termflag: unrecognized option '--bogus'\n" + noMatch, "", 1, false, 0, 1},
      {"SigintWhileTheDiagnosticWaits", interruptWhileRejecting, "", "", -1, false, SIGINT},
      {"SigtermWhileAMessageWaits", termWhileMessageWaits, "", "", -1, false, SIGTERM},
      {"SigtermBeforeTheFirstWriteToAStoppedTerminal", termOnStoppedTerminal, "", "", -1, false,
       SIGTERM},
      {"TooSmallIntoFullErrors",
       {.args = {"-h", "2", "-f", "pride"}, .errorsFullAtStart = true},
       "",
       "Integer too small!\n"},
      {"UnknownFlagIntoFullErrors",
       {.args = {"-f", "nope"}, .errorsFullAtStart = true},
       "",
       invalidFlag("nope"),
       1},
      {"WriteErrorIntoFullErrors",
       {.args = {"-f", "bi"}, .output = Output::devFull, .errorsFullAtStart = true},
       "",
       "termflag: write error: No space left on device\n",
       1},
      {"HelpIntoAFullPipe",
       {.args = {"--help"}, .output = Output::pipe, .fullAtStart = true},
       help,
       ""},
      {"ListIntoAFullPipe",
       {.args = {"--list"}, .output = Output::pipe, .fullAtStart = true},
       list,
       ""},
      {"HelpOnAFullTerminal", {.args = {"--help"}, .fullAtStart = true}, help, ""},
      {"ListOnAFullTerminal", {.args = {"--list"}, .fullAtStart = true}, list, ""},
      {"HelpOnAHungUpTerminal", to(Output::hungUp, {"--help"}), "", gone, 1},
      {"FlagOnAHungUpTerminal", to(Output::hungUp, {"-f", "bi"}), "", gone, 1},
      // Between two flags nothing is coloured: the stop neither puts anything right nor sets a
      // colour again, and the second flag comes out whole.
      {"StopWhileWaitingOnErrorsBetweenFlags", stopWhileWaiting,
       picture(bi, 4, 40) + picture(bi, 4, 40), "Integer too small!\n", 0, false, 0, 1},
      {"StopWhileTheParserWaitsOnErrors", stopWhileRejecting, "", noMatch, 1, true, 0, 1},
  };
}

// Standard outputs on which opening the terminal once more would reach another file than fd 1,
// or none that the program may write to: the picture goes out through fd 1 itself.
std::vector<Case> unusualTerminalCases() {
  const std::string readOnly = "termflag: write error: Bad file descriptor\n";
  Launch noErrors = to(Output::terminal, {"-f", "nope"});
  noErrors.errorsClosed = true;
  Launch noErrorsDrawing = to(Output::terminal, {"-f", "bi"});
  noErrorsDrawing.errorsClosed = true;
  noErrorsDrawing.inputClosed = true;
  Launch noErrorsIntoAPipe = to(Output::pipe, {"-h", "2", "-f", "pride"});
  noErrorsIntoAPipe.errorsClosed = true;
  return {
      {"PtyMaster", to(Output::ptyMaster, {"-f", "bi"}), picture(bi, 4, 40), ""},
      {"PtyMasterBigDraw", to(Output::ptyMaster, {"-h", "3000", "-f", "pride"}, {"COLUMNS=40"}),
       picture(pride, 500, 40), ""},
      {"DevTtyOfAnotherSession", to(Output::ttyOfAnotherSession, {"-f", "bi"}), picture(bi, 4, 40),
       ""},
      {"ReadOnlyTerminal", to(Output::readOnly, {"-h", "6", "-f", "bi"}), "", readOnly, 1},
      {"ErrorsClosedOnATerminal", noErrors, "", "", 1},
      {"ErrorsClosedOnATerminalDrawing", noErrorsDrawing, picture(bi, 4, 40), ""},
      {"ErrorsClosedIntoAPipe", noErrorsIntoAPipe, "", ""},
  };
}

class CommandLine : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLine, WritesExactBytes) {
  const Case& c = GetParam();
  const Outcome got = runTermflag(c.launch);
  EXPECT_TRUE(got.out == c.out) << "stdout differs: " << got.out.size() << " bytes, expected "
                                << c.out.size() << "\n"
                                << ::testing::PrintToString(got.out.substr(0, 300));
  if (c.errIsSuffix) {
    EXPECT_TRUE(got.err.ends_with(c.err) && got.err.size() > c.err.size()) << got.err;
    EXPECT_TRUE(got.err.starts_with("termflag: ")) << got.err;
  } else {
    EXPECT_EQ(got.err, c.err);
  }
  EXPECT_EQ(got.exitStatus, c.status);
  EXPECT_EQ(got.signal, c.signal);
  EXPECT_EQ(got.stops, c.stops);
  EXPECT_EQ(got.elsewhere, "");
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Drawing, CommandLine, ::testing::ValuesIn(drawingCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Settings, CommandLine, ::testing::ValuesIn(settingCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Screens, CommandLine, ::testing::ValuesIn(screenCases()), caseName);
INSTANTIATE_TEST_SUITE_P(OutputFaults, CommandLine, ::testing::ValuesIn(outputFaultCases()),
                         caseName);
INSTANTIATE_TEST_SUITE_P(Blocked, CommandLine, ::testing::ValuesIn(blockedCases()), caseName);
INSTANTIATE_TEST_SUITE_P(UnusualTerminals, CommandLine, ::testing::ValuesIn(unusualTerminalCases()),
                         caseName);

// A signal in the middle of a draw: a terminal gets its colours back after what was drawn; a
// pipe or file holds only a prefix of the picture, and the signal keeps its inherited action.
TEST(Interrupted, ATerminalIsPutRightAPipeKeepsAPrefix) {
  const std::string cleanUp = "\030\033\\\033[0m";
  const struct {
    const char* name;
    Output output;
    std::vector<int> signals;
    int ignored;
    int killedBy;
  } cases[] = {
      {"SIGINT", Output::terminal, {SIGINT}, 0, SIGINT},
      {"SIGQUIT", Output::terminal, {SIGQUIT}, 0, SIGQUIT},
      {"SIGTERM", Output::terminal, {SIGTERM}, 0, SIGTERM},
      {"SIGHUP", Output::terminal, {SIGHUP}, 0, SIGHUP},
      {"SIGALRM", Output::terminal, {SIGALRM}, 0, SIGALRM},  // timeout(1), say
      {"SIGXCPU", Output::terminal, {SIGXCPU}, 0, SIGXCPU},  // ulimit -t
      {"SIGVTALRM", Output::terminal, {SIGVTALRM}, 0, SIGVTALRM},
      {"SIGPROF", Output::terminal, {SIGPROF}, 0, SIGPROF},
      {"SIGXFSZ", Output::terminal, {SIGXFSZ}, 0, SIGXFSZ},
      {"SIGPIPE", Output::terminal, {SIGPIPE}, 0, SIGPIPE},
      {"SIGIO", Output::terminal, {SIGIO}, 0, SIGIO},
      {"SIGUSR1", Output::terminal, {SIGUSR1}, 0, SIGUSR1},
      {"SIGUSR2", Output::terminal, {SIGUSR2}, 0, SIGUSR2},
      {"SIGPWR", Output::terminal, {SIGPWR}, 0, SIGPWR},
      {"SIGSTKFLT", Output::terminal, {SIGSTKFLT}, 0, SIGSTKFLT},
      {"IgnoredSIGINTStaysIgnored", Output::terminal, {SIGINT, SIGTERM}, SIGINT, SIGTERM},
      {"SIGINTInAPipe", Output::pipe, {SIGINT}, 0, SIGINT},
      {"SIGTERMInAPipe", Output::pipe, {SIGTERM}, 0, SIGTERM},
  };
  for (const auto& c : cases) {
    const Outcome got = runTermflag({.args = {"-h", "6000000", "-f", "pride"},
                                     .output = c.output,
                                     .environment = {"COLUMNS=40"},
                                     .ignoredSignal = c.ignored,
                                     .signalAfter = 100000,
                                     .signals = c.signals});
    EXPECT_EQ(got.signal, c.killedBy) << c.name;
    EXPECT_EQ(got.err, "") << c.name;
    std::string drawn = got.out;
    if (c.output == Output::terminal) {
      EXPECT_TRUE(drawn.ends_with(cleanUp)) << c.name;
      drawn.resize(drawn.size() - std::min(drawn.size(), cleanUp.size()));
    }
    const std::string whole = picture({pride[0]}, static_cast<long>(drawn.size() / 40 + 1), 40);
    EXPECT_GE(drawn.size(), 100000u) << c.name;
    EXPECT_TRUE(whole.starts_with(drawn)) << c.name;
  }
}

// A signal the program was started with blocked stays blocked: sent in the middle of a draw, it
// stays pending, and the whole flag comes out.
TEST(Interrupted, ABlockedSignalStaysBlocked) {
  const Outcome got = runTermflag({.args = {"-h", "3000", "-f", "pride"},
                                   .environment = {"COLUMNS=40"},
                                   .blockedSignal = SIGUSR1,
                                   .signalAfter = 10000,
                                   .signals = {SIGUSR1}});
  EXPECT_EQ(got.signal, 0);
  EXPECT_EQ(got.exitStatus, 0);
  EXPECT_TRUE(got.out == picture(pride, 500, 40));
}

// Output stopped (Ctrl-S) in the middle of a stripe: the clean-up cannot go out, and gives up, and
// the signal still ends the program, well before the runner would kill it.
TEST(Interrupted, OnAStoppedTerminalTheSignalStillEndsTheRun) {
  const Outcome got = runTermflag({.args = {"-h", "6000000", "-f", "pride"},
                                   .environment = {"COLUMNS=40"},
                                   .signalAfter = 100000,
                                   .signals = {SIGTERM},
                                   .suspendFirst = true,
                                   .hangSeconds = 10});
  EXPECT_EQ(got.signal, SIGTERM);
  EXPECT_EQ(got.err, "");
  EXPECT_TRUE(
      picture({pride[0]}, static_cast<long>(got.out.size() / 40 + 1), 40).starts_with(got.out));
}

// A signal ignored at start is never caught, not even for a moment: a flood of them from the
// very start changes nothing.
TEST(Interrupted, AnIgnoredHangupIsIgnoredFromTheStart) {
#ifdef TERMFLAG_UNDER_QEMU
  // Under qemu-user a flood of signals slows the emulated program to a crawl, whatever the
  // program does with them (these runs took minutes): the flood then tests the emulator.
  GTEST_SKIP() << "a flood of signals tests qemu-user, not the program";
#endif
  for (int run = 0; run < 20; ++run) {
    const Outcome got =
        runTermflag({.args = {"-f", "bi"}, .ignoredSignal = SIGHUP, .floodSignal = SIGHUP});
    ASSERT_EQ(got.signal, 0) << "run " << run;
    EXPECT_TRUE(got.out == picture(bi, 4, 40));
    EXPECT_EQ(got.exitStatus, 0);
  }
}

// Of `runs` draws, each sent SIGTSTP and then SIGCONT a gap from `from` to `to` microseconds
// later (spread evenly over the runs), how many are still stopped 60 ms after that.
int leftStopped(int runs, int from, int to) {
  int stopped = 0;
  for (int run = 0; run < runs; ++run) {
    const auto gap = std::chrono::nanoseconds(1000 * from + 1000L * (to - from) * run / runs);
    bool stillStopped = false;
    runTermflag({.args = {"-h", "200000", "-f", "pride"},
                 .columns = 200,
                 .rows = 50,
                 .signalAfter = 100000,
                 .hangSeconds = 20,
                 .signalWith = [&](pid_t pid) {
                   kill(pid, SIGTSTP);
                   const auto until = std::chrono::steady_clock::now() + gap;
                   while (std::chrono::steady_clock::now() < until) {
                   }
                   kill(pid, SIGCONT);
                   std::this_thread::sleep_for(std::chrono::milliseconds(60));
                   stillStopped = processState(pid) == 'T';
                   if (stillStopped) kill(pid, SIGCONT);
                   kill(pid, SIGTERM);
                 }});
    stopped += stillStopped ? 1 : 0;
  }
  return stopped;
}

// A continue sent right after a stop is never lost: a supervisor or script that sends TSTP and
// then CONT never leaves the program stopped for good. Where the stop is lost, it is so at gaps
// of some tens of microseconds.
TEST(Stop, AContinueRightAfterAStopIsNeverLost) {
  EXPECT_EQ(leftStopped(20, 15, 35), 0);
}

// The same, 300 draws a band of gaps, by band; long, so run only when asked for
// (--gtest_also_run_disabled_tests).
TEST(Stop, DISABLED_AContinueRightAfterAStopIsNeverLostByBand) {
  const int bands[][2] = {{0, 5}, {5, 10}, {10, 20}, {20, 30}, {30, 40}, {40, 60}, {60, 100}};
  int total = 0;
  for (const auto& band : bands) {
    const int stopped = leftStopped(300, band[0], band[1]);
    std::printf("%3d-%3d us: %d of 300 left stopped\n", band[0], band[1], stopped);
    total += stopped;
  }
  EXPECT_EQ(total, 0);
}

// A stop in a process group that nothing could continue (orphaned, as a job whose shell has
// gone; here, the session the program leads) is dropped by the kernel: the program neither
// hangs nor loses a byte of the picture.
TEST(Stop, InAnOrphanedProcessGroupTheDrawGoesOn) {
  const Outcome got = runTermflag({.args = {"-h", "3000", "-f", "pride"},
                                   .output = Output::devTty,
                                   .signalAfter = 10000,
                                   .signals = {SIGTSTP},
                                   .hangSeconds = 10});
  EXPECT_EQ(got.exitStatus, 0);
  EXPECT_EQ(got.stops, 0);
  EXPECT_EQ(viewOf(got.out), viewOf(picture(pride, 500, 40)));
}

// A close of standard output that fails (EIO, say, from a terminal or file system gone bad)
// is the write error it reports, once, and the exit status 1; a descriptor closed before the
// run is none.
TEST(CloseOutput, AFailedCloseIsAWriteError) {
  for (const int error : {EIO, EBADF}) {
    static int closeError;
    closeError = error;
    cookie_io_functions_t failing{};
    failing.close = [](void*) {
      errno = closeError;
      return -1;
    };
    std::FILE* out = fopencookie(nullptr, "w", failing);
    std::FILE* err = std::tmpfile();
    ASSERT_NE(out, nullptr);
    clearWriteError();
    const int status = closeOutput("termflag", out, err);
    std::rewind(err);
    char text[200] = {};
    const std::size_t got = std::fread(text, 1, sizeof text - 1, err);
    std::fclose(err);
    EXPECT_EQ(std::string(text, got),
              error == EIO ? "termflag: write error: Input/output error\n" : "")
        << error;
    EXPECT_EQ(status, error == EIO ? 1 : 0);
  }
}

// A small flag costs no more memory than the list screen: the renderer's 64 KiB block is
// touched only as far as a draw needs it. Where the program and its libraries land moves its
// pages by a few from run to run, more on a busy machine, so each takes the fewest of nine
// runs, and a few pages are allowed; a draw that touched the whole block would cost 16 more.
TEST(Memory, ASmallFlagTouchesNoMorePagesThanTheList) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitized program's pages are the sanitizer's";
#endif
#ifdef TERMFLAG_UNDER_QEMU
  // qemu-user's own translated code moves its page count by more than the allowance from run to
  // run (1,294 pages against the list's 1,288 once on arm64), whatever the program touches.
  GTEST_SKIP() << "under qemu-user the pages are mostly the emulator's";
#endif
  long listPages = LONG_MAX;
  long flagPages = LONG_MAX;
  for (int run = 0; run < 9; ++run) {
    listPages = std::min(listPages, runTermflag(args({"--list"})).pageFaults);
    const Outcome flag = runTermflag(args({"-f", "bi"}));
    EXPECT_TRUE(flag.out == picture(bi, 4, 40));
    flagPages = std::min(flagPages, flag.pageFaults);
  }
  EXPECT_LE(flagPages, listPages + 4);
  // 50,000 settings cost no more than as many words that are not options, but for the code that
  // reads them: nothing is kept per option, which would take some 3,000 pages.
  std::vector<std::string> settings(50000, "-h1");
  std::vector<std::string> words(50000, "x");
  for (auto* each : {&settings, &words}) each->insert(each->end(), {"-f", "bi"});
  long settingPages = LONG_MAX;
  long wordPages = LONG_MAX;
  for (int run = 0; run < 5; ++run) {
    settingPages = std::min(settingPages, runTermflag(args(settings)).pageFaults);
    wordPages = std::min(wordPages, runTermflag(args(words)).pageFaults);
  }
  EXPECT_LE(settingPages, wordPages + 64);
}

// A user's locale must not change which words name a flag: in a Turkish single-byte locale,
// tolower('I') is a dotless i, not i.
TEST(Locale, FlagNamesAreLoweredAsAsciiInATurkishLocale) {
  char dir[] = "/tmp/termflag-locale-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string name = "tr_TR.ISO-8859-9";
  const std::string build =
      "localedef -i tr_TR -f ISO-8859-9 " + std::string(dir) + "/" + name + " >/dev/null 2>&1";
  [[maybe_unused]] const int status = std::system(build.c_str());  // it may warn and still build
  // Whether the locale works is left to the program's own run: newlocale here would keep memory
  // that the leak checker reports.
  const bool turkish = access((std::string(dir) + "/" + name + "/LC_CTYPE").c_str(), R_OK) == 0;
  if (turkish) {
    const Outcome got =
        runTermflag({.args = {"-f", "PRIDE", "-f", "BI"},
                     .environment = {"LOCPATH=" + std::string(dir), "LC_ALL=" + name}});
    EXPECT_TRUE(got.out == picture(pride, 2, 40) + picture(bi, 4, 40)) << got.err;
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.exitStatus, 0);
  }
  std::error_code ignored;  // a scratch directory left behind in /tmp fails no test
  std::filesystem::remove_all(dir, ignored);
  if (!turkish) GTEST_SKIP() << "no Turkish locale here: install the locales package";
}

}  // namespace
