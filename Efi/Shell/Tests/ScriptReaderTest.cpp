// The script reader: a script's bytes into lines, variables put in and
// comments cut off, and the redirections taken out with their targets.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ScriptReader.h"

namespace {

using Bytes = std::vector<UINT8>;

Bytes ascii(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes ucs2(std::u16string_view text) {
  Bytes bytes = {0xFF, 0xFE};
  for (char16_t c : text) {
    bytes.push_back(static_cast<UINT8>(c));
    bytes.push_back(static_cast<UINT8>(c >> 8));
  }
  return bytes;
}

std::vector<std::u16string> lines(const Bytes &script, UINTN capacity = SHELL_MAX_LINE) {
  std::vector<std::u16string> got;
  UINTN offset = 0;
  std::vector<CHAR16> line(capacity);
  while (true) {
    EFI_STATUS status =
        ShellReadScriptLine(script.data(), script.size(), &offset, line.data(), capacity);
    if (status == EFI_END_OF_FILE) {
      return got;
    }
    got.push_back(status == EFI_SUCCESS ? std::u16string(line.data()) : u"<too long>");
  }
}

TEST(ScriptLines, AsciiAndUcs2WithEitherLineEnd) {
  const std::vector<std::u16string> expected = {u"@echo -off", u"fs0:", u"", u"Velmora.efi"};
  EXPECT_EQ(lines(ascii("@echo -off\r\nfs0:\r\n\r\nVelmora.efi\r\n")), expected);
  EXPECT_EQ(lines(ascii("@echo -off\nfs0:\n\nVelmora.efi")), expected);
  EXPECT_EQ(lines(ucs2(u"@echo -off\r\nfs0:\r\n\r\nVelmora.efi\r\n")), expected);
  EXPECT_EQ(lines(ucs2(u"")), std::vector<std::u16string>{});
  EXPECT_EQ(lines(ascii("")), std::vector<std::u16string>{});
}

TEST(ScriptLines, ALineTooLongIsSkippedWholeAndTheNextOneRead) {
  EXPECT_EQ(lines(ascii("short\nmuch too long\nok\n"), 8),
            (std::vector<std::u16string>{u"short", u"<too long>", u"ok"}));
}

// Variables as the shell has them: lasterror and one set; and the
// arguments of the script that runs, if one does (the context).
const std::map<std::u16string, std::u16string> kVariables = {{u"lasterror", u"0x0"},
                                                              {u"Kept", u"x y"}};

struct Arguments {
  std::vector<CHAR16 *> argv;
};

std::u16string gRun = u"run.nsh", gFirst = u"first", gQuoted = u"\"two words\"";
Arguments gScript = {{gRun.data(), gFirst.data(), gQuoted.data()}};

const CHAR16 *lookUp(const CHAR16 *name, UINTN length, VOID *context) {
  if (length == 1 && name[0] >= u'0' && name[0] <= u'9') {
    const auto *script = static_cast<const Arguments *>(context);
    return script == nullptr ? ShellPositionalParameter(name[0] - u'0', 0, nullptr)
                             : ShellPositionalParameter(name[0] - u'0', script->argv.size(),
                                                        script->argv.data());
  }
  auto found = kVariables.find(std::u16string(name, length));
  return found == kVariables.end() ? nullptr : found->second.c_str();
}

struct ExpandCase {
  std::u16string line;
  std::u16string expanded;
  bool inScript = true; // run.nsh first "two words"; else at the prompt
};

const ExpandCase kExpansions[] = {
    {u"echo VELMORA-EXIT %lasterror%", u"echo VELMORA-EXIT 0x0"},
    {u"echo %Kept%-%Kept%", u"echo x y-x y"},
    {u"echo %missing%.", u"echo ."},
    // A parameter keeps its quotes; one not given is an empty argument.
    {u"echo %0 %1 %2 [%3]", u"echo run.nsh first \"two words\" [\"\"]"},
    {u"x.nsh %4 %1", u"x.nsh \"\" first"},
    // At the prompt no script gives %n a meaning: it stays as written.
    {u"echo [%1] %0", u"echo [%1] %0", false},
    {u"echo %lasterror% %Kept%", u"echo 0x0 x y", false},
    {u"echo 100% sure", u"echo 100% sure"},
    {u"echo %lasterror", u"echo %lasterror"},
    {u"echo a%", u"echo a%"},
    {u"echo ^%lasterror^%", u"echo ^%lasterror^%"},
    {u"echo ^%H ^%E", u"echo ^%H ^%E"},
    {u"echo \"%lasterror%\"", u"echo \"0x0\""},
    {u"Velmora.efi # a comment", u"Velmora.efi "},
    {u"# only a comment", u""},
    {u"echo ^# kept", u"echo ^# kept"},
    {u"echo \"#\" gone", u"echo \""},
};

// A case prints as its line, not as its bytes.
void PrintTo(const ExpandCase &Case, std::ostream *Out) {
  *Out << std::string(Case.line.begin(), Case.line.end());
}

class Expand : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(Expand, PutsInTheVariablesAndCutsTheComment) {
  CHAR16 out[SHELL_MAX_LINE];
  ASSERT_EQ(ShellExpandLine(GetParam().line.c_str(), out, SHELL_MAX_LINE, lookUp,
                            GetParam().inScript ? &gScript : nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(std::u16string(out), GetParam().expanded);
}

INSTANTIATE_TEST_SUITE_P(Lines, Expand, ::testing::ValuesIn(kExpansions));

TEST(ExpandRefuses, AResultLongerThanTheBuffer) {
  CHAR16 out[8];
  EXPECT_EQ(ShellExpandLine(u"1234567", out, 8, lookUp, nullptr), EFI_SUCCESS);
  EXPECT_EQ(ShellExpandLine(u"12345678", out, 8, lookUp, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(ShellExpandLine(u"a %Kept% bc", out, 8, lookUp, nullptr), EFI_BUFFER_TOO_SMALL);
}

struct Redirected {
  SHELL_STREAM stream;
  bool append;
  bool ascii;
  std::u16string target;
  bool operator==(const Redirected &) const = default;
};

struct RedirectCase {
  std::u16string line;
  std::u16string rest; // the line without them, its blanks run together
  std::vector<Redirected> redirections;
};

const RedirectCase kRedirections[] = {
    {u"Velmora.efi", u"Velmora.efi", {}},
    {u"Velmora.efi > out.txt", u"Velmora.efi", {{ShellStreamOutput, false, false, u"out.txt"}}},
    {u"Velmora.efi >a out.txt", u"Velmora.efi", {{ShellStreamOutput, false, true, u"out.txt"}}},
    {u"Velmora.efi 1> out.txt", u"Velmora.efi", {{ShellStreamOutput, false, false, u"out.txt"}}},
    {u"Velmora.efi >> out.txt", u"Velmora.efi", {{ShellStreamOutput, true, false, u"out.txt"}}},
    {u"x 2>>a err.txt y", u"x y", {{ShellStreamError, true, true, u"err.txt"}}},
    {u"x > \"my file.txt\"", u"x", {{ShellStreamOutput, false, false, u"my file.txt"}}},
    {u"x > o 2> e",
     u"x",
     {{ShellStreamOutput, false, false, u"o"}, {ShellStreamError, false, false, u"e"}}},
    // Escaped or quoted, '>' is only a character.
    {u"echo ^> \">\" a^>b", u"echo ^> \">\" a^>b", {}},
};

void PrintTo(const RedirectCase &Case, std::ostream *Out) {
  *Out << std::string(Case.line.begin(), Case.line.end());
}

class Redirect : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(Redirect, TakesOutTheOperatorsAndTheirTargets) {
  std::u16string line = GetParam().line;
  SHELL_REDIRECTION found[SHELL_MAX_REDIRECTIONS];
  UINTN count = 99;
  ASSERT_EQ(ShellTakeRedirections(line.data(), found, &count), EFI_SUCCESS);
  std::vector<Redirected> got;
  for (UINTN index = 0; index < count; ++index) {
    got.push_back({found[index].Stream, found[index].Append != 0, found[index].Ascii != 0,
                   found[index].Target});
  }
  EXPECT_EQ(got, GetParam().redirections);
  std::u16string rest;
  for (char16_t c : line) {
    if (c != u' ' || (!rest.empty() && rest.back() != u' ')) {
      rest += c;
    }
  }
  while (!rest.empty() && rest.back() == u' ') {
    rest.pop_back();
  }
  EXPECT_EQ(rest, GetParam().rest);
}

INSTANTIATE_TEST_SUITE_P(Lines, Redirect, ::testing::ValuesIn(kRedirections));

// NUL, in any case, throws the output away; only that whole name does.
TEST(RedirectTargets, NulIsNoFile) {
  const std::pair<std::u16string, bool> rows[] = {
      {u"NUL", true},      {u"nul", true},      {u"Nul", true},   {u"NUL.txt", false},
      {u"NULL", false},    {u"NU", false},      {u"", false},     {u"\\NUL", false},
      {u"fs0:NUL", false}, {u"sub\\nul", false}, {u"xNUL", false},
  };
  for (const auto &[target, nul] : rows) {
    EXPECT_EQ(ShellIsNulTarget(target.c_str()) != 0, nul)
        << std::string(target.begin(), target.end());
  }
}

TEST(RedirectRefuses, WhatTheShellDoesNotDoOrCannotRead) {
  const std::pair<std::u16string, EFI_STATUS> rows[] = {
      {u"Velmora.efi | echo piped", EFI_UNSUPPORTED},
      {u"x < in.txt", EFI_UNSUPPORTED},
      {u"x >", EFI_INVALID_PARAMETER},
      {u"x >   ", EFI_INVALID_PARAMETER},
      {u"x > a > b", EFI_INVALID_PARAMETER},
      {u"x 1> a >> b", EFI_INVALID_PARAMETER},
      {u"x >out.txt", EFI_INVALID_PARAMETER},
      // An operator is a whole argument of its own.
      {u"x a>b", EFI_INVALID_PARAMETER},
      {u"x 3> y", EFI_INVALID_PARAMETER},
      {u"x > \"\"", EFI_INVALID_PARAMETER},
      {u"x > \"open", EFI_INVALID_PARAMETER},
      {u"x > " + std::u16string(SHELL_MAX_TARGET, u'a'), EFI_BUFFER_TOO_SMALL},
  };
  for (const auto &[text, status] : rows) {
    std::u16string line = text;
    SHELL_REDIRECTION found[SHELL_MAX_REDIRECTIONS];
    UINTN count = 0;
    EXPECT_EQ(ShellTakeRedirections(line.data(), found, &count), status)
        << std::string(text.begin(), text.end());
  }
}

// The commands that choose which line runs next, in any case, and only
// they.
TEST(FlowCommands, AreTheSevenInAnyCase) {
  const std::pair<std::u16string, bool> rows[] = {
      {u"if", true},      {u"IF", true},     {u"Else", true},     {u"endif", true},
      {u"for", true},     {u"EndFor", true}, {u"goto", true},     {u"SHIFT", true},
      {u"iff", false},    {u"i", false},     {u"", false},        {u"end", false},
      {u"fo", false},     {u"forx", false},  {u"exit", false},    {u":label", false},
      {u"if.nsh", false}, {u"goto:", false}, {u"\u0130f", false},
  };
  for (const auto &[name, flow] : rows) {
    EXPECT_EQ(ShellIsFlowCommand(name.c_str()) != 0, flow) << std::string(name.begin(), name.end());
  }
}

struct FlowCase {
  const char *name;
  Bytes script;
  UINTN line;             // 0: none
  std::u16string command; // as written
};

const FlowCase kFlowScripts[] = {
    {"None", ascii("@echo -off\r\nVelmora.efi\r\necho if for goto\r\n"), 0, u""},
    {"TheFirstOfSeveral", ascii("echo a\r\nif %1 == a then\r\n  goto x\r\nendif\r\n"), 2, u"if"},
    {"InAnyCase", ascii("echo a\nFor %a in 1 2\nendfor\n"), 2, u"For"},
    {"AfterBlanksAndAnAt", ascii("echo a\n \t@  shift\n"), 2, u"shift"},
    {"QuotedOrEscaped", ascii("echo a\n\"go\"to x\n"), 2, u"goto"},
    {"Escaped", ascii("i^f x\n"), 1, u"if"},
    {"AfterARedirection", ascii("> out.txt else\n"), 1, u"else"},
    {"AVariableIsNothing", ascii("i%nothing%f x == y\n"), 1, u"if"},
    {"ACommentIsNot", ascii("# if x\necho a # goto b\n"), 0, u""},
    {"BehindAComment", ascii("echo a\n#\nendif#x\n"), 3, u"endif"},
    {"AParameterIsNotKnownYet", ascii("%1 a == b\n"), 0, u""},
    {"ALabelIsNot", ascii(":end\necho a\n"), 0, u""},
    {"Ucs2", ucs2(u"echo a\r\necho b\r\nIF x == y\r\n"), 3, u"IF"},
    // A line that does not read is passed over, the next one seen.
    {"AfterALineThatDoesNotRead", ascii("echo \"open\nif x\n"), 2, u"if"},
    {"ALineTooLongToRun", ascii("if " + std::string(SHELL_MAX_LINE, 'x') + "\necho a\n"), 0, u""},
    {"AfterALineTooLongToRun", ascii("echo " + std::string(SHELL_MAX_LINE, 'x') + "\nshift\n"), 2,
     u"shift"},
    {"NamesThatAreNot", ascii("iff\nif.nsh\nfs0:\\goto\necho ifs\n"), 0, u""},
    {"Empty", ascii(""), 0, u""},
};

void PrintTo(const FlowCase &Case, std::ostream *Out) { *Out << Case.name; }

class FlowScripts : public ::testing::TestWithParam<FlowCase> {};

TEST_P(FlowScripts, AreFoundAtTheirFirstFlowLine) {
  SHELL_FLOW_SCAN scan;
  const FlowCase &flow = GetParam();
  UINTN line = ShellFindFlowLine(flow.script.data(), flow.script.size(), &scan);
  EXPECT_EQ(line, flow.line);
  if (line != 0) {
    EXPECT_EQ(std::u16string(scan.Argv[0]), flow.command);
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, FlowScripts, ::testing::ValuesIn(kFlowScripts),
                         [](const auto &Info) { return std::string(Info.param.name); });

} // namespace
