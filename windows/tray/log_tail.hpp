#pragma once
// The end of the service log as the log viewer shows it: at most the last 192 KiB of service.log (or
// service.log.old), cut to whole lines, read as UTF-8 and made ready for a Windows edit control; and
// the viewer's status line and layout.

#include <cstdint>
#include <optional>
#include <string>

#include "common/text.hpp"

namespace vorn::tray {

inline constexpr std::size_t kLogTailBytes = 196608;

// The file calls of one read.
class LogFile {
public:
    virtual ~LogFile() = default;
    // Opens an existing file for reading, sharing read, write and delete: 0 or the error.
    virtual std::uint32_t open(const Text& path) = 0;
    virtual std::optional<std::uint64_t> size(std::uint32_t& error) = 0;
    // Moves to `offset` from the start: 0 or the error.
    virtual std::uint32_t seek(std::uint64_t offset) = 0;
    // Reads up to `bytes`: 0 or the error; `got` is what arrived.
    virtual std::uint32_t read(std::size_t bytes, std::string& got) = 0;
    virtual void close() = 0;
};

struct LogTail {
    std::uint32_t error = 0;
    std::optional<Text> text;  // none when nothing was read or on error
    bool cut = false;          // only the end of the file was read
};

// `log_path` is service.log's path; `previous` asks for the ".old" file.
LogTail read_service_log_tail(LogFile& file, TextView log_path, bool previous);

// The bytes read, made into the text the viewer shows (see read_service_log_tail).
Text log_bytes_to_text(std::string_view bytes, bool cut);

// UTF-8 to UTF-16; every ill-formed sequence becomes U+FFFD.
Text utf8_to_utf16(std::string_view bytes);

// The status line above the log.
Text log_viewer_status(const LogTail& tail, bool previous);
inline const char16_t* previous_button_text(bool previous) { return previous ? u"当前日志" : u"上一份日志"; }
inline constexpr char16_t kLogViewerTitle[] = u"砺衡考勤 VORN Time · 服务日志";
inline constexpr char16_t kLogViewerClass[] = u"VORNTime.Helper.ServiceLog";
inline constexpr char16_t kLogProtectedProgress[] = u"服务日志受保护，正在请求管理员授权…";

// Control ids of the viewer.
enum LogViewerId : int { kLogRefresh = 201, kLogSwitch = 202, kLogClose = 203, kLogEdit = 204, kLogStatus = 205 };

struct Rect {
    int x, y, width, height;
    bool operator==(const Rect&) const = default;
};
struct LogViewerLayout {
    Rect status, edit, refresh, switch_log, close;
};
LogViewerLayout log_viewer_layout(int client_width, int client_height, int dpi);

}  // namespace vorn::tray
