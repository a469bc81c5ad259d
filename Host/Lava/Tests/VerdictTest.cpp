// The verdict on real lava-run logs (Fixtures/, captured from the QEMU job
// and the stand-in board's UEFI-shell job on X64 and the U-Boot job on
// AArch64) and on those logs with one fault put in, on another
// application's log against its expected.txt, and the readers under it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "Checks.h"
#include "Json.h"
#include "Verdict.h"

namespace velmora::lava {
namespace {

std::string fixture(const char *name) {
  std::ifstream in(std::string(VELMORA_LAVA_FIXTURES) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Expected labels() {
  const Expected table = readLabelTable(VELMORA_LABELS_FILE);
  EXPECT_EQ(table.error, "");
  return table;
}

// Text with its one occurrence of From replaced by To.
std::string replaced(std::string text, const std::string &from, const std::string &to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The log's lines that hold Needle removed.
std::string without(const std::string &text, const std::string &needle) {
  std::istringstream lines(text);
  std::string line, out;
  while (std::getline(lines, line)) {
    if (line.find(needle) == std::string::npos) {
      out += line + "\n";
    }
  }
  return out;
}

Verdict judgeText(const std::string &text, VerdictOptions options = {}) {
  return judge(parseJobLog(text), labels(), options);
}

std::string faults(const Verdict &verdict) {
  std::string all;
  for (const std::string &fault : verdict.faults) {
    all += fault + "\n";
  }
  return all;
}

TEST(Verdict, PassesTheCapturedJobs) {
  // The OVMF console's sequences, the stock UEFI Shell's coloured prompt
  // after ours, and U-Boot's console (attributes in one sequence, its
  // cursor hidden and its size asked for).
  for (const char *name : {"x64-stick.log", "x64-board-uefi.log", "aarch64-uboot.log"}) {
    const Verdict verdict = judgeText(fixture(name));
    EXPECT_TRUE(verdict.passed) << name << "\n" << faults(verdict);
  }
}

// A log that ends inside the shell's last prompt, after its own colour and
// before the reset that follows it (the job ends as the prompt is seen):
// the labels are judged against the attribute in force as the run began,
// not the prompt's.
TEST(Verdict, ALogEndingInsideThePromptsColourStillPasses) {
  const std::string log =
      replaced(fixture("x64-board-uefi.log"), R"([18;01H[1m[33m[40mFS0:\\> [0m[37m[40m")",
               R"([18;01H[1m[33m[40mFS0:\\> ")");
  const Verdict verdict = judgeText(log);
  EXPECT_TRUE(verdict.passed) << faults(verdict);
}

// Each fault in the log, and the one fault the verdict must name for it.
struct Fault {
  const char *what;
  std::string log;
  const char *named;
};

TEST(Verdict, NamesEachFault) {
  const std::string log = fixture("x64-stick.log");
  const std::string blueResult =
      R"({"case": "odrix-blue-color", "definition": "0_velmora", "duration": "0.00", "result": "pass"})";
  const Fault cases[] = {
      {"a failed check",
       replaced(
           log, blueResult,
           R"({"case": "odrix-blue-color", "definition": "0_velmora", "duration": "0.00", "result": "fail"})"),
       "odrix-blue-color: failed"},
      {"a check never recorded", without(log, "\"case\": \"status\""), "status: not recorded"},
      {"a check recorded by another test",
       replaced(
           log, blueResult,
           R"({"case": "odrix-blue-color", "definition": "0_other", "duration": "0.00", "result": "pass"})"),
       "odrix-blue-color: not recorded"},
      {"a job that failed",
       replaced(
           log, R"({"case": "job", "definition": "lava", "result": "pass"})",
           R"({"case": "job", "definition": "lava", "error_msg": "timed out", "result": "fail"})"),
       "job: fail (timed out)"},
      {"a log that ends early", without(log, "\"case\": \"job\""),
       "job: no result recorded (the log ends early)"},
      {"a label in another colour",
       replaced(log, "[0m[34m[40mODRIX [blue color]", "[0m[36m[40mODRIX [blue color]"),
       "screen: odrix-blue-color in attribute 0x03, not 0x01"},
      {"a label not bright",
       replaced(log, "[1m[37m[40mODRIX [highlight]", "[0m[37m[40mODRIX [highlight]"),
       "screen: odrix-highlight in attribute 0x07, not 0x0F"},
      {"a label one column out", replaced(log, "[11;11HODRIX [normal]", "[11;12HODRIX [normal]"),
       "screen: odrix-normal not at column 10, row 10 (there: \" ODRIX [normal\")"},
  };
  for (const Fault &fault : cases) {
    const Verdict verdict = judgeText(fault.log);
    EXPECT_FALSE(verdict.passed) << fault.what;
    ASSERT_EQ(verdict.faults.size(), 1u) << fault.what << "\n" << faults(verdict);
    EXPECT_EQ(verdict.faults[0], fault.named) << fault.what;
  }
}

TEST(Verdict, AConsoleWithoutPlacesIsAFaultUnlessTextsOnly) {
  // The same log as a plain-text console would give it: no sequences.
  std::string log = fixture("x64-stick.log");
  for (const char *sequence : {"[2J", "[01;01H", "[=3h", "[05;05H", "[07;07H", "[09;09H", "[11;11H",
                               "[13;13H", "[0m", "[1m", "[37m", "[40m", "[34m", "[32m", "[33m"}) {
    for (std::size_t at; (at = log.find(sequence)) != std::string::npos;) {
      log.erase(at, std::string_view(sequence).size());
    }
  }
  const Verdict strict = judgeText(log);
  EXPECT_FALSE(strict.passed);
  ASSERT_EQ(strict.faults.size(), 1u) << faults(strict);
  EXPECT_TRUE(strict.faults[0].starts_with("screen: the console log holds no cursor places"));
  VerdictOptions textsOnly;
  textsOnly.textsOnly = true;
  EXPECT_TRUE(judgeText(log, textsOnly).passed);
}

TEST(Verdict, AnotherAppsChecksAreItsOwn) {
  VerdictOptions other;
  other.app = "Other";
  const Verdict verdict = judgeText(fixture("x64-stick.log"), other);
  EXPECT_FALSE(verdict.passed);
  EXPECT_NE(faults(verdict).find("odrix-highlight: not recorded"), std::string::npos);
}

// An expected.txt in a file of its own, as the verdict reads one.
Expected applicationExpectation(const std::string &text) {
  const std::filesystem::path file =
      std::filesystem::path(testing::TempDir()) /
      (std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
       std::to_string(getpid()) + ".txt");
  std::ofstream(file, std::ios::binary) << text;
  return readApplicationExpectation(file);
}

TEST(Verdict, JudgesAnApplicationByItsExpectedTxt) {
  const JobLog log = parseJobLog(fixture("hello-stick.log"));
  const std::string expected = fixture("hello-expected.txt");
  VerdictOptions hello;
  hello.app = "Hello";
  // Each change of the expectation, and the one fault the verdict must
  // name for it (none: it passes).
  const struct {
    const char *from;
    const char *to;
    const char *named;
  } cases[] = {
      {"", "", nullptr},
      {"2 2 0x0E in yellow", "2 2 0x0F in yellow", "screen: in-yellow in attribute 0x0E, not 0x0F"},
      {"2 2 0x0E in yellow", "2 2 0x6E in yellow", "screen: in-yellow in attribute 0x0E, not 0x6E"},
      {"2 2 0x0E in yellow", "2 2 any in yellow", nullptr},
      {"0 0 any Hello from Hello", "0 0 0x07 Hello from Hello", nullptr},
      {"0 0 any Hello from Hello", "1 0 any Hello from Hello",
       "screen: hello-from-hello not at column 1, row 0 (there: \"ello from Hello \")"},
      {"0 0 any Hello from Hello", "0 0 any Hello from Hell", "hello-from-hell: not recorded"},
  };
  for (const auto &each : cases) {
    const Expected expectation =
        applicationExpectation(*each.from ? replaced(expected, each.from, each.to) : expected);
    ASSERT_EQ(expectation.error, "") << each.to;
    const Verdict verdict = judge(log, expectation, hello);
    if (!each.named) {
      EXPECT_TRUE(verdict.passed) << each.to << "\n" << faults(verdict);
      continue;
    }
    ASSERT_EQ(verdict.faults.size(), 1u) << each.to << "\n" << faults(verdict);
    EXPECT_EQ(verdict.faults[0], each.named) << each.to;
  }
  // Velmora's checks are not the application's.
  EXPECT_FALSE(judge(log, applicationExpectation(expected), VerdictOptions{}).passed);
}

// Where Pattern (a check's, as LAVA reads it) first matches Text.
std::size_t firstMatch(const std::string &pattern, const std::string &text) {
  std::smatch match;
  return std::regex_search(text, match, std::regex(pattern)) ? match.position(0)
                                                             : std::string::npos;
}

// The prompt after the status line, however many empty lines, sequences
// and line ends come between (a typed CR LF's second Enter gives an empty
// line while the script runs); a prompt before it, or none, is no prompt of
// the run's.
TEST(Checks, ThePromptFollowsTheStatusLineAcrossEmptyLines) {
  const std::string status = "Velmora.efi returned 0x0 (0x0 is success)";
  const struct {
    std::string console;
    bool prompt;
  } cases[] = {
      {status + "\r\nFS0:\\> ", true},
      {status + "\r\n\r\n\x1b[15;01H\x1b[1m\x1b[33m\x1b[40mFS0:\\> ", true},
      {status + "\r\r\n\r\r\nShell> ", true},
      {status + "\r\n\r\x1b[0m\x1b[37m\x1b[40m\r\nFS0:\\> ", true},
      {"FS0:\\> " + status + "\r\n", false},
      {status + "\r\n", false},
      {status + " FS0:\\> ", false},
  };
  for (const auto &each : cases) {
    EXPECT_EQ(firstMatch(promptPattern(), each.console) != std::string::npos, each.prompt)
        << each.console;
  }
}

TEST(Checks, TheStatusIsTheExpectationsOwn) {
  // LAVA takes whichever of a check's patterns matches first along the
  // console: the status check passes only on the status expected.
  const std::string console = "Hello.efi returned 0x0 (0x0 is success)\r\nFS0:\\> ";
  const std::string failed = "Hello.efi returned 0x8000000000000003 (0x0 is success)\r\nFS0:\\> ";
  const struct {
    const char *status;
    const std::string *console;
    bool passes;
  } cases[] = {
      {"0x0", &console, true},
      {"0x8000000000000003", &console, false},
      {"0x8000000000000003", &failed, true},
      {"0x0", &failed, false},
      {"0x80000000", &failed, false},
  };
  for (const auto &each : cases) {
    const Expected expectation =
        applicationExpectation(std::string("status ") + each.status + "\n0 0 any Hello\n");
    ASSERT_EQ(expectation.error, "") << each.status;
    const std::vector<Check> checks = checksFor("Hello", expectation.labels, expectation.status);
    ASSERT_EQ(checks[1].name, "status");
    const std::size_t success = firstMatch(checks[1].success, *each.console);
    const std::size_t failure = firstMatch(checks[1].failure, *each.console);
    EXPECT_EQ(success != std::string::npos && success < failure, each.passes)
        << each.status << " on " << *each.console;
  }
}

TEST(Checks, ReadsAnApplicationsExpectationThroughItsOneReader) {
  const Expected read = applicationExpectation("status 0xE\n4 3 0x1F A [b]\n");
  ASSERT_EQ(read.error, "");
  EXPECT_EQ(read.status, 0xEu);
  ASSERT_EQ(read.labels.size(), 1u);
  EXPECT_EQ(read.labels[0].text, "A [b]");
  EXPECT_EQ(attributeFor(read.labels[0], 0x07), 0x1Fu);
  // Its faults are the reader's, with the line; a file with no text
  // leaves nothing to check on a console.
  EXPECT_NE(applicationExpectation("status 0x0\n0 0 0x80 x\n").error.find(".txt:2: "),
            std::string::npos);
  EXPECT_NE(applicationExpectation("status 0x0\n").error.find("no text to check"),
            std::string::npos);
}

TEST(ConsoleBytes, PutsBackTheSequencesAndLeavesTheBrackets) {
  EXPECT_EQ(consoleBytes({"[05;05H[1m[37m[40mODRIX [highlight][0m", "[=3h[?25lA [b] [12m"}),
            "\x1b[05;05H\x1b[1m\x1b[37m\x1b[40mODRIX [highlight]\x1b[0m\r\n"
            "\x1b[=3h\x1b[?25lA [b] \x1b[12m\r\n");
}

TEST(JobLog, ReadsRecordsAndPassesOverTheRest) {
  const JobLog log = parseJobLog(
      "lava-run: a wrapper's line\n"
      R"({"dt": "t", "lvl": "target", "msg": "say \\\"hi\\\""})"
      "\n"
      R"(- {"dt": "t", "lvl": "results", "msg": {"case": "c", "definition": "0_x", "result": "pass", "size": ! "12"}})"
      "\n"
      R"({"dt": "t", "lvl": "results", "msg": {"case": )"
      "\n");
  ASSERT_EQ(log.console.size(), 1u);
  EXPECT_EQ(log.console[0], "say \"hi\"");
  ASSERT_EQ(log.results.size(), 1u);
  EXPECT_EQ(log.results[0].name, "c");
  EXPECT_EQ(log.results[0].definition, "0_x");
  EXPECT_EQ(log.unreadLines, 1);
}

TEST(Json, RefusesWhatIsNotOneValue) {
  for (const char *text :
       {"", "{", "{\"a\": }", "{\"a\": 1} x", "\"\\q\"", "\"\\u12\"", "[1,]", "{\"a\" 1}"}) {
    EXPECT_FALSE(parseJson(text)) << text;
  }
  std::string deep(100, '[');
  deep += std::string(100, ']');
  EXPECT_FALSE(parseJson(deep));
  const auto value = parseJson(R"({"a": "\u00e9\ud83d\ude00\ud800", "b": [true, null, -1.5e3]})");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->text("a"), "\xc3\xa9\xf0\x9f\x98\x80\xef\xbf\xbd");
}

TEST(LabelTable, ReadsRowsAndNamesTheFaultyLine) {
  const Expected table = parseLabelTable("# comment\n\n4 4 %H%S 0x0F  A [b]\n10 10 %N%S start x\n");
  ASSERT_EQ(table.error, "");
  ASSERT_EQ(table.labels.size(), 2u);
  EXPECT_EQ(table.labels[0].text, "A [b]");
  EXPECT_EQ(table.labels[0].foreground, 0x0Fu);
  EXPECT_FALSE(table.labels[1].foreground);
  EXPECT_EQ(attributeFor(table.labels[0], 0x17), 0x1Fu);
  EXPECT_EQ(attributeFor(table.labels[1], 0x17), 0x17u);
  for (const char *faulty :
       {"4 4 %H%S 0x1F A\n", "4 %H%S 0x0F A\n", "99999 4 %H%S 0x0F A\n", "# only a comment\n"}) {
    EXPECT_NE(parseLabelTable(faulty).error, "") << faulty;
  }
  EXPECT_EQ(parseLabelTable("1 2 f 0x0F a\nnot a row\n").error,
            "line 2 is not a label row: not a row");
}

TEST(Checks, NamesAndPatternsFromTheLabels) {
  EXPECT_EQ(checkName("ODRIX [blue color]"), "odrix-blue-color");
  EXPECT_EQ(checkName("[]"), "label");
  EXPECT_EQ(literalPattern("a.b [c] (d)|*"), R"(a\.b \[c\] \(d\)\|\*)");
  // Two labels of one text, and one named like a check of its own, keep
  // a result each.
  const std::vector<ExpectedLabel> table = {
      {0, 0, {}, "Status", {}, false}, {0, 1, {}, "x y", {}, false}, {0, 2, {}, "x-y", {}, false}};
  std::vector<std::string> names;
  for (const Check &check : checksFor("App", table, 0)) {
    names.push_back(check.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"status-1", "x-y", "x-y-3", "status", "prompt"}));
}

} // namespace
} // namespace velmora::lava
