// The end of the service log as the viewer shows it, and the viewer's status line and layout.
#include <gtest/gtest.h>

#include <map>

#include "common/win32_codes.hpp"
#include "tray/log_tail.hpp"

namespace vorn::tray {
namespace {

// Keeps the log files in memory, by path. A test chooses the failing step through open_error or
// read_error, and open_now shows whether the reader has closed the file again.
class FakeLogFile final : public LogFile {
public:
    std::map<Text, std::string> files;
    std::uint32_t open_error = 0;  // e.g. 5 for a protected log
    std::uint32_t read_error = 0;
    // Points into files and is null until an open succeeds. size and read use it without a check,
    // so they may be called only after that, and the entry must not be erased meanwhile.
    const std::string* current = nullptr;
    std::uint64_t offset = 0;
    bool open_now = false;

    std::uint32_t open(const Text& path) override {
        // Checked before the lookup, so a protected log needs no entry in files. A failed open
        // leaves open_now false, as there is nothing to close.
        if (open_error) return open_error;
        auto it = files.find(path);
        if (it == files.end()) return kErrorFileNotFound;
        current = &it->second;
        offset = 0;
        open_now = true;
        return 0;
    }
    std::optional<std::uint64_t> size(std::uint32_t&) override { return current->size(); }
    std::uint32_t seek(std::uint64_t to) override {
        offset = to;
        return 0;
    }
    // Reads from the last seek position, and substr shortens the result at the end of the content.
    // The offset does not advance, so a second read without a seek returns the same bytes again.
    std::uint32_t read(std::size_t bytes, std::string& got) override {
        if (read_error) return read_error;
        got = current->substr(offset, bytes);
        return 0;
    }
    void close() override { open_now = false; }
};

const Text kLog = u"C:\\ProgramData\\VORN-Time\\service.log";

// Stores the content under the name the reader should pick, with .old added for the previous log.
// Each call also checks that the file was closed.
LogTail tail_of(const std::string& content, bool previous = false) {
    FakeLogFile f;
    f.files[previous ? kLog + u".old" : kLog] = content;
    LogTail t = read_service_log_tail(f, kLog, previous);
    EXPECT_FALSE(f.open_now);
    return t;
}

// 196608 is 192 times 1024. The limit itself still counts as whole, so no line is skipped and the
// status has no note about a cut.
TEST(LogTail, ALogOfExactly192KiBIsShownWhole) {
    std::string content(196608, 'a');
    content[0] = 'S';
    LogTail t = tail_of(content);
    ASSERT_TRUE(t.text);
    EXPECT_FALSE(t.cut);
    EXPECT_EQ(t.text->size(), 196608u);
    EXPECT_EQ(log_viewer_status(t, false), u"当前服务日志");
}

// With one byte too many the tail begins at offset 1, inside the long first line. That partial
// line is skipped up to its line feed, and the text starts with the second line.
TEST(LogTail, OneByteMoreStartsAtTheFirstWholeLineOfTheEnd) {
    std::string content = "0123456789" + std::string(1000, 'p') + "\nsecond\nthird";
    // Pads the last line so that the total is exactly one byte over the limit.
    content.resize(196609, 'z');
    LogTail t = tail_of(content);
    ASSERT_TRUE(t.text);
    EXPECT_TRUE(t.cut);
    EXPECT_TRUE(t.text->starts_with(u"second\r\nthird")) << narrow_ascii(t.text->substr(0, 20));
    EXPECT_EQ(log_viewer_status(t, false), u"当前服务日志 · 仅显示末尾 192 KB");
}

// The content has 196610 bytes, so the tail starts at offset 2 with B7 A5. With no line feed to
// skip to, only these two leftover bytes go and the 196606 letters remain.
TEST(LogTail, ACutWithoutALineFeedSkipsOnlyTheBrokenCharacter) {
    // The last 192 KiB begin in the middle of "工" (E5 B7 A5).
    std::string content = "A\xE5\xB7\xA5" + std::string(196606, 'q');
    LogTail t = tail_of(content);
    ASSERT_TRUE(t.text);
    EXPECT_TRUE(t.cut);
    EXPECT_EQ(t.text->size(), 196606u);
    EXPECT_EQ((*t.text)[0], u'q');
}

// Skipping past the only line feed would leave an empty view. The partial line is kept instead:
// 196607 letters, plus two characters because the line feed becomes CR LF.
TEST(LogTail, ACutWhoseOnlyLineFeedEndsTheFileShowsThatLinesEnd) {
    std::string content = "A" + std::string(196607, 'r') + "\n";
    LogTail t = tail_of(content);
    ASSERT_TRUE(t.text);
    EXPECT_EQ(t.text->size(), 196607u + 2u) << "the line's end and its CR LF";
    EXPECT_TRUE(t.text->ends_with(u"r\r\n"));
}

// An edit control breaks lines only at CR LF and ends its text at a zero character. Single line
// feeds are therefore expanded, existing CR LF pairs are not doubled, and a zero becomes a
// replacement character.
TEST(LogTail, TheTextIsMadeReadyForTheEditControl) {
    LogTail bom = tail_of("\xEF\xBB\xBFline one\nline two\r\nthree");
    EXPECT_EQ(*bom.text, u"line one\r\nline two\r\nthree");
    // The explicit length keeps the embedded zero; without it the string would end after the first
    // letter.
    LogTail zeros = tail_of(std::string("a\0b", 3));
    EXPECT_EQ(*zeros.text, u"a\uFFFDb");
    LogTail chinese = tail_of("工作进程已启动\n");
    EXPECT_EQ(*chinese.text, u"工作进程已启动\r\n");
    LogTail only_bom = tail_of("\xEF\xBB\xBF");
    EXPECT_EQ(log_viewer_status(only_bom, false), u"当前服务日志为空。") << "an empty text, not a conversion error";
    LogTail short_bom = tail_of("\xEF\xBB");
    EXPECT_EQ(*short_bom.text, u"\uFFFD") << "two bytes are no byte-order mark";
}

// The number of replacements matters. A cut-off but valid beginning such as E2 82 gives one, while
// in ED A0 80 and C0 AF no two bytes form a valid beginning, so each byte gives its own.
TEST(LogTail, InvalidUtf8BecomesReplacementCharacters) {
    // The literal is split because b is a hexadecimal digit and would otherwise be read as part of
    // the escape.
    EXPECT_EQ(utf8_to_utf16("a\xFF" "b"), u"a\uFFFDb");
    EXPECT_EQ(utf8_to_utf16("\xC3\xA9\xE2\x82"), u"\u00E9\uFFFD");
    EXPECT_EQ(utf8_to_utf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD") << "no surrogates from UTF-8";
    EXPECT_EQ(utf8_to_utf16("\xF0\x9F\x98\x80"), u"\U0001F600");
    EXPECT_EQ(utf8_to_utf16("\xC0\xAF"), u"\uFFFD\uFFFD") << "over-long forms";
    // The broken character must not swallow the x that follows it.
    EXPECT_EQ(utf8_to_utf16("\xE5\xB7" "x"), u"\uFFFDx");
}

TEST(LogTail, TheStatusLineSaysWhatIsShownOrWhyNothingIs) {
    FakeLogFile none;
    LogTail missing = read_service_log_tail(none, kLog, false);
    EXPECT_EQ(missing.error, 2u);
    EXPECT_EQ(log_viewer_status(missing, false), u"当前服务日志尚未生成。启动服务后点“刷新”。");
    LogTail previous_missing = read_service_log_tail(none, kLog, true);
    EXPECT_EQ(log_viewer_status(previous_missing, true), u"上一份服务日志尚未生成。启动服务后点“刷新”。");
    // Error 3, a missing folder, is shown like error 2: before the first start neither the folder
    // nor the file needs to exist.
    EXPECT_EQ(log_viewer_status(LogTail{3, std::nullopt, false}, false), u"当前服务日志尚未生成。启动服务后点“刷新”。");

    FakeLogFile protected_log;
    protected_log.open_error = 5;
    EXPECT_EQ(log_viewer_status(read_service_log_tail(protected_log, kLog, false), false),
              u"无法读取日志。此文件需要管理员权限。");

    // Here the open succeeds and the read fails, so the status gives the error number instead of
    // the hint about rights.
    FakeLogFile broken;
    broken.files[kLog] = "x";
    broken.read_error = 23;
    EXPECT_EQ(log_viewer_status(read_service_log_tail(broken, kLog, false), false),
              u"读取当前服务日志失败（Windows 错误 23）。");

    // An empty file has no text at all, whereas one with only a byte-order mark has an empty text.
    // Both show the same status.
    LogTail empty = tail_of("");
    EXPECT_FALSE(empty.text.has_value());
    EXPECT_EQ(log_viewer_status(empty, false), u"当前服务日志为空。");
    LogTail old = tail_of("old\n", true);
    EXPECT_EQ(log_viewer_status(old, true), u"上一份服务日志");
    // The button names the log it switches to, so it offers the current log while the previous one
    // is shown.
    EXPECT_EQ(Text(previous_button_text(true)), u"当前日志");
    EXPECT_EQ(Text(previous_button_text(false)), u"上一份日志");
}

// The margin is 12 and a button 96 by 32. The button row starts at 436 - 12 - 32 = 392, the second
// button at 12 + 96 + 12 = 120, and the last one is placed from the right: 704 - 12 - 96 = 596.
// The edit field ends at 380, one margin above the row.
TEST(LogViewerLayout, PlacesTheControlsByMarginRowAndButtonStep) {
    LogViewerLayout l = log_viewer_layout(704, 436, 96);
    EXPECT_EQ(l.status, (Rect{12, 12, 680, 32}));
    EXPECT_EQ(l.edit, (Rect{12, 44, 680, 436 - 36 - 64}));
    EXPECT_EQ(l.refresh, (Rect{12, 392, 96, 32}));
    EXPECT_EQ(l.switch_log, (Rect{120, 392, 96, 32}));
    EXPECT_EQ(l.close, (Rect{596, 392, 96, 32}));
    // The size is given in real pixels and is not scaled; only the margin and control sizes grow
    // by one half, to 18, 144 and 48.
    LogViewerLayout big = log_viewer_layout(1056, 654, 144);
    EXPECT_EQ(big.status, (Rect{18, 18, 1020, 48}));
    EXPECT_EQ(big.close, (Rect{1056 - 162, 654 - 48 - 18, 144, 48}));
}

}  // namespace
}  // namespace vorn::tray
