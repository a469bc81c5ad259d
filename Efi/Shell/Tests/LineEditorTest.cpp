// The prompt's line editing, key by key: each row the keys typed and the
// line and cursor they leave.
#include <gtest/gtest.h>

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

} // namespace
