/*
 * Reads the end of a log file through LogFile and turns its bytes into text for an edit control,
 * along with the viewer's status line and layout. read_service_log_tail opens, measures, seeks and
 * reads, then hands the bytes to log_bytes_to_text, which trims the start, decodes through
 * utf8_to_utf16 and repairs line ends. The resulting LogTail carries error, text and cut, from
 * which log_viewer_status picks its sentence.
 */
#include "tray/log_tail.hpp"

#include "common/product.hpp"
#include "common/win32_codes.hpp"
#include "tray/look.hpp"

namespace vorn::tray {

LogTail read_service_log_tail(LogFile& file, TextView log_path, bool previous) {
    LogTail tail;
    Text path = clipped(Text(log_path) + (previous ? u".old" : u""), 264);
    if ((tail.error = file.open(path)) != 0) return tail;

    std::string bytes;
    std::uint32_t error = 0;
    auto size = file.size(error);
    if (!size) {
        file.close();
        tail.error = error;
        return tail;
    }
    // A file of 200000 bytes is read from offset 3392, leaving exactly 196608 bytes. A file of
    // exactly the limit is read whole and not marked as cut.
    if (*size > kLogTailBytes) {
        tail.cut = true;
        error = file.seek(*size - kLogTailBytes);
    }
    // The read stays bounded by the limit even if the service appends to the log after its size
    // was taken.
    if (error == 0) error = file.read(kLogTailBytes, bytes);
    file.close();
    if (error != 0) {
        tail.error = error;
        tail.cut = false;
        return tail;
    }
    // An empty file leaves text unset with error 0, which log_viewer_status reports as empty, not
    // as a failure.
    if (bytes.empty()) return tail;
    tail.text = log_bytes_to_text(bytes, tail.cut);
    return tail;
}

Text log_bytes_to_text(std::string_view bytes, bool cut) {
    std::string_view rest = bytes;
    // A cut inside a character leaves its continuation bytes (0x80 to 0xBF) in front; undropped,
    // each would show as U+FFFD.
    auto skip_continuations = [&] {
        while (!rest.empty() && static_cast<unsigned char>(rest.front()) >= 0x80 &&
               static_cast<unsigned char>(rest.front()) <= 0xBF)
            rest.remove_prefix(1);
    };
    if (cut) {
        auto lf = rest.find('\n');
        // The cut lands inside a line: start at the first whole line. When the only line feed is the
        // last byte, that would leave nothing of a readable file, so the end of that line is shown.
        if (lf != std::string_view::npos && lf + 1 < rest.size())
            rest.remove_prefix(lf + 1);
        else
            skip_continuations();
    } else if (rest.size() > 2 && rest.substr(0, 3) == "\xEF\xBB\xBF") {
        // A byte order mark stands only at the start of a file, so it is looked for only when
        // nothing was cut off.
        rest.remove_prefix(3);
    }

    Text decoded = utf8_to_utf16(rest);
    Text out;
    out.reserve(decoded.size() + decoded.size() / 16);
    char16_t previous = 0;
    // The edit control breaks lines at CR LF, so a lone LF gains a CR while an existing CR LF
    // stays as it is. A NUL would end the text early and is replaced.
    for (char16_t c : decoded) {
        if (c == u'\n' && previous != u'\r') out.push_back(u'\r');
        out.push_back(c == 0 ? u'\uFFFD' : c);
        previous = c;
    }
    return out;
}

Text utf8_to_utf16(std::string_view bytes) {
    Text out;
    out.reserve(bytes.size());
    std::size_t i = 0, n = bytes.size();
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < n) {
        unsigned char b = byte(i);
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        int length = 0;
        char32_t cp = 0;
        // These bounds apply to the second byte only. They refuse overlong forms after E0 and F0,
        // surrogates after ED, and values above U+10FFFF after F4; later bytes use 80 to BF.
        unsigned char low = 0x80, high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            cp = b & 0x0F;
            if (b == 0xE0) low = 0xA0;
            if (b == 0xED) high = 0x9F;  // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            cp = b & 0x07;
            if (b == 0xF0) low = 0x90;
            if (b == 0xF4) high = 0x8F;
        }
        if (length == 0) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        // The longest well-formed beginning of a sequence is replaced by one U+FFFD.
        std::size_t k = 1;
        bool complete = true;
        for (; k < static_cast<std::size_t>(length); ++k) {
            if (i + k >= n) {
                complete = false;
                break;
            }
            unsigned char c = byte(i + k);
            unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
            if (c < lo || c > hi) {
                complete = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!complete) {
            // Only the k accepted bytes are skipped, so the offending byte is decoded afresh: E4
            // BD 41 gives one U+FFFD and then "A". As k is at least 1, the loop moves on.
            out.push_back(u'\uFFFD');
            i += k;
            continue;
        }
        // U+1F600 becomes 0xF600 after the subtraction; its upper ten bits give D83D and its lower
        // ten DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += static_cast<std::size_t>(length);
    }
    return out;
}

Text log_viewer_status(const LogTail& tail, bool previous) {
    Text name = previous ? u"上一份服务日志" : u"当前服务日志";
    Text status;
    if (tail.error == kErrorFileNotFound || tail.error == kErrorPathNotFound)
        status = name + u"尚未生成。启动服务后点“刷新”。";
    else if (tail.error == kErrorAccessDenied)
        status = u"无法读取日志。此文件需要管理员权限。";
    else if (tail.error != 0)
        status = u"读取" + name + u"失败（Windows 错误 " + decimal(tail.error) + u"）。";
    else if (tail.text && !tail.text->empty())
        status = name + (tail.cut ? u" · 仅显示末尾 192 KB" : u"");
    else
        status = name + u"为空。";
    return clipped(status, 220);
}

LogViewerLayout log_viewer_layout(int w, int h, int dpi) {
    int m = scale_for_dpi(12, dpi), row = scale_for_dpi(32, dpi), b = scale_for_dpi(108, dpi);
    LogViewerLayout l;
    // At 96 DPI a 600 × 400 client gives an edit box from y 44 to 344 and buttons at y 356, one
    // margin of 12 apart. The close button spans x 492 to 588, keeping that margin on the right.
    l.status = {m, m, w - 2 * m, row};
    l.edit = {m, m + row, w - 2 * m, h - 3 * m - 2 * row};
    int y = h - row - m;
    l.refresh = {m, y, b - m, row};
    l.switch_log = {m + b, y, b - m, row};
    l.close = {w - b, y, b - m, row};
    return l;
}

}  // namespace vorn::tray
