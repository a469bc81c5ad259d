// The prompt's line editing, key by key: each row the keys typed and the
// line and cursor they leave.
#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <string>
#include <vector>

#include "LineEditor.h"

namespace {

EFI_INPUT_KEY ch(CHAR16 c) { return {SCAN_NULL, c}; }
EFI_INPUT_KEY scan(UINT16 code) { return {code, 0}; }

const EFI_INPUT_KEY kLeft = scan(SCAN_LEFT);
const EFI_INPUT_KEY kRight = scan(SCAN_RIGHT);
const EFI_INPUT_KEY kHome = scan(SCAN_HOME);
const EFI_INPUT_KEY kEnd = scan(SCAN_END);
const EFI_INPUT_KEY kUp = scan(SCAN_UP);
const EFI_INPUT_KEY kDown = scan(SCAN_DOWN);
const EFI_INPUT_KEY kDelete = scan(SCAN_DELETE);
const EFI_INPUT_KEY kEsc = scan(SCAN_ESC);
const EFI_INPUT_KEY kBackspace = ch(CHAR_BACKSPACE);
const EFI_INPUT_KEY kEnter = ch(CHAR_CARRIAGE_RETURN);

std::vector<EFI_INPUT_KEY> typed(std::u16string_view text) {
  std::vector<EFI_INPUT_KEY> keys;
  for (char16_t c : text) {
    keys.push_back(ch(c));
  }
  return keys;
}

std::vector<EFI_INPUT_KEY> operator+(std::vector<EFI_INPUT_KEY> a,
                                     const std::vector<EFI_INPUT_KEY> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct EditCase {
  const char *name;
  std::vector<EFI_INPUT_KEY> keys;
  std::u16string text;
  UINTN cursor;
};

const EditCase kEdits[] = {
    {"typing", typed(u"echo hi"), u"echo hi", 7},
    {"backspace at the end", typed(u"echo hix") + std::vector{kBackspace}, u"echo hi", 7},
    {"backspace at the start does nothing", std::vector{kBackspace} + typed(u"ab"), u"ab", 2},
    {"insert in the middle", typed(u"ecoh") + std::vector{kLeft, kLeft} + typed(u"h"), u"echoh", 3},
    {"backspace in the middle", typed(u"abc") + std::vector{kLeft, kBackspace}, u"ac", 1},
    {"delete at the cursor", typed(u"abc") + std::vector{kHome, kDelete}, u"bc", 0},
    {"delete at the end takes the one before, as a serial terminal's backspace",
     typed(u"abc") + std::vector{kDelete}, u"ab", 2},
    {"delete on an empty line does nothing", std::vector{kDelete} + typed(u"a"), u"a", 1},
    {"left stops at the start", typed(u"ab") + std::vector{kLeft, kLeft, kLeft}, u"ab", 0},
    {"right stops at the end", typed(u"ab") + std::vector{kHome, kRight, kRight, kRight}, u"ab", 2},
    {"end", typed(u"ab") + std::vector{kHome, kEnd} + typed(u"c"), u"abc", 3},
    {"escape empties the line", typed(u"abc") + std::vector{kEsc}, u"", 0},
    {"control characters are not taken", typed(u"a\tb\x1b"), u"ab", 2},
};

TEST(Editor, KeysChangeTheLineAndTheCursor) {
  for (const EditCase &row : kEdits) {
    SCOPED_TRACE(row.name);
    auto editor = std::make_unique<SHELL_LINE_EDITOR>();
    ShellEditorInit(editor.get());
    for (const EFI_INPUT_KEY &key : row.keys) {
      EXPECT_NE(ShellEditorKey(editor.get(), key), ShellEditEntered);
    }
    EXPECT_EQ(std::u16string(editor->Text), row.text);
    EXPECT_EQ(editor->Length, row.text.size());
    EXPECT_EQ(editor->Cursor, row.cursor);
  }
}

TEST(Editor, ALineFullTakesNoMore) {
  auto editor = std::make_unique<SHELL_LINE_EDITOR>();
  ShellEditorInit(editor.get());
  for (UINTN i = 0; i < SHELL_EDITOR_LINE + 10; ++i) {
    ShellEditorKey(editor.get(), ch(u'x'));
  }
  EXPECT_EQ(editor->Length, SHELL_EDITOR_LINE - 1);
  EXPECT_EQ(std::u16string(editor->Text), std::u16string(SHELL_EDITOR_LINE - 1, u'x'));
}

// Enters each line in turn, as at the prompt.
void enter(SHELL_LINE_EDITOR *editor, std::u16string_view line) {
  ShellEditorNewLine(editor);
  for (const EFI_INPUT_KEY &key : typed(line)) {
    ShellEditorKey(editor, key);
  }
  ASSERT_EQ(ShellEditorKey(editor, kEnter), ShellEditEntered);
  EXPECT_EQ(std::u16string(editor->Text), line);
}

struct HistoryCase {
  const char *name;
  std::vector<EFI_INPUT_KEY> keys;
  std::u16string text;
};

// After the lines "one", "two", "three" (and "three" again, and an empty
// one, neither of which is kept twice or at all).
const HistoryCase kHistory[] = {
    {"up shows the last line", {kUp}, u"three"},
    {"up twice the one before", {kUp, kUp}, u"two"},
    {"up stops at the oldest", {kUp, kUp, kUp, kUp, kUp}, u"one"},
    {"down comes back", {kUp, kUp, kDown}, u"three"},
    {"down past the newest is an empty line", {kUp, kDown}, u""},
    {"down with nothing shown does nothing", {kDown}, u""},
    {"a line from the history can be edited", {kUp, kBackspace, kBackspace}, u"thr"},
};

TEST(Editor, HistoryUpAndDown) {
  for (const HistoryCase &row : kHistory) {
    SCOPED_TRACE(row.name);
    auto editor = std::make_unique<SHELL_LINE_EDITOR>();
    ShellEditorInit(editor.get());
    for (std::u16string_view line : {u"one", u"two", u"three", u"three", u""}) {
      enter(editor.get(), line);
    }
    EXPECT_EQ(editor->HistoryCount, 3u);
    ShellEditorNewLine(editor.get());
    for (const EFI_INPUT_KEY &key : row.keys) {
      ShellEditorKey(editor.get(), key);
    }
    EXPECT_EQ(std::u16string(editor->Text), row.text);
    EXPECT_EQ(editor->Cursor, row.text.size());
  }
}

TEST(Editor, TheOldestLineMakesRoomWhenTheHistoryIsFull) {
  auto editor = std::make_unique<SHELL_LINE_EDITOR>();
  ShellEditorInit(editor.get());
  for (UINTN i = 0; i < SHELL_EDITOR_HISTORY + 2; ++i) {
    enter(editor.get(), u"line " + std::u16string(1, static_cast<char16_t>(u'a' + i)));
  }
  EXPECT_EQ(editor->HistoryCount, SHELL_EDITOR_HISTORY);
  ShellEditorNewLine(editor.get());
  for (UINTN i = 0; i < SHELL_EDITOR_HISTORY + 5; ++i) {
    ShellEditorKey(editor.get(), kUp);
  }
  EXPECT_EQ(std::u16string(editor->Text), u"line c");
}

// A program's BufferSize, in bytes and from anywhere: what a read of it
// may hold, with room for the NUL after the line.
struct ReadLimitCase {
  UINTN size;
  UINTN limit;
};

constexpr UINTN kAll = static_cast<UINTN>(-1);

const ReadLimitCase kReadLimits[] = {
    {0, 0},
    {1, 0},
    {2, 0}, // a character, and no room for the NUL
    {3, 0},
    {4, 1},
    {5, 1}, // the odd byte is no character
    {6, 2},
    {7, 2},
    {2 * SHELL_EDITOR_LINE - 2, SHELL_EDITOR_LINE - 2},
    {2 * SHELL_EDITOR_LINE - 1, SHELL_EDITOR_LINE - 2},
    {2 * SHELL_EDITOR_LINE, SHELL_EDITOR_LINE - 1},
    {2 * SHELL_EDITOR_LINE + 1, SHELL_EDITOR_LINE - 1},
    {0x7FFFFFFF, SHELL_EDITOR_LINE - 1},
    {0x80000000, SHELL_EDITOR_LINE - 1},
    {0xFFFFFFFF, SHELL_EDITOR_LINE - 1}, // all ones on a 32-bit build
    {kAll, SHELL_EDITOR_LINE - 1},
    {kAll - 1, SHELL_EDITOR_LINE - 1},
    {kAll / 2 + 1, SHELL_EDITOR_LINE - 1},
};

TEST(Editor, AReadTakesWhatTheBufferHoldsBesideItsNulAndNoMoreThanALine) {
  EXPECT_EQ(SHELL_EDITOR_SMALLEST_READ, 4u);
  for (const ReadLimitCase &row : kReadLimits) {
    SCOPED_TRACE(row.size);
    EXPECT_EQ(ShellEditorReadLimit(row.size), row.limit);
    // Never more than the size, whatever the size.
    EXPECT_LE((ShellEditorReadLimit(row.size) + 1) * sizeof(CHAR16),
              std::max<UINTN>(row.size, sizeof(CHAR16)));
  }
}

struct LimitCase {
  const char *name;
  UINTN limit;
  std::vector<EFI_INPUT_KEY> keys;
  std::u16string text;
};

// After the line "a long line" was entered.
const LimitCase kLimits[] = {
    {"typing stops at the limit", 3, typed(u"abcdef"), u"abc"},
    {"a key dropped at the limit, room again after backspace", 3,
     typed(u"abcd") + std::vector{kBackspace} + typed(u"xy"), u"abx"},
    {"insertion in the middle stops too", 3, typed(u"ac") + std::vector{kLeft} + typed(u"bz"),
     u"abc"},
    {"one character", 1, typed(u"xy"), u"x"},
    {"the history's line is cut to the limit", 4, std::vector{kUp}, u"a lo"},
    {"a limit beyond the line is the line's", SHELL_EDITOR_LINE + 100, typed(u"ab"), u"ab"},
};

TEST(Editor, ALimitedLineTakesNoMoreThanItsLimit) {
  for (const LimitCase &row : kLimits) {
    SCOPED_TRACE(row.name);
    auto editor = std::make_unique<SHELL_LINE_EDITOR>();
    ShellEditorInit(editor.get());
    enter(editor.get(), u"a long line");
    ShellEditorNewLine(editor.get());
    ShellEditorLimit(editor.get(), row.limit);
    for (const EFI_INPUT_KEY &key : row.keys) {
      ShellEditorKey(editor.get(), key);
    }
    EXPECT_EQ(std::u16string(editor->Text), row.text);
    EXPECT_EQ(editor->Length, row.text.size());
    // The next line has the whole width again.
    ShellEditorNewLine(editor.get());
    EXPECT_EQ(editor->Limit, SHELL_EDITOR_LINE - 1);
  }
}

TEST(Editor, ALimitBeyondTheLineFillsTheLineAndNoMore) {
  auto editor = std::make_unique<SHELL_LINE_EDITOR>();
  ShellEditorInit(editor.get());
  ShellEditorLimit(editor.get(), kAll);
  for (UINTN i = 0; i < SHELL_EDITOR_LINE + 10; ++i) {
    ShellEditorKey(editor.get(), ch(u'x'));
  }
  EXPECT_EQ(editor->Length, SHELL_EDITOR_LINE - 1);
  EXPECT_EQ(editor->Text[SHELL_EDITOR_LINE - 1], 0);
}

} // namespace
