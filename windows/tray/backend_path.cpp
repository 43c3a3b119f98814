/*
 * Locates the backend by reading the service's registered command line and replacing the program's
 * file name with the backend's. The service configuration is read through ServiceManager, and its
 * handles are closed before the text is examined. split_command_line then has to yield the program
 * alone, with the expected name. The new path is returned only if its attributes can be read.
 */
#include "tray/backend_path.hpp"

#include "common/product.hpp"
#include "common/win32_codes.hpp"

namespace vorn::tray {

namespace {
bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }
}  // namespace

std::vector<Text> split_command_line(TextView line) {
    std::vector<Text> args;
    std::size_t i = 0, n = line.size();
    if (n == 0) return args;

    // The program name: quoted up to the next quote, or up to the first blank.
    Text first;
    if (line[0] == u'"') {
        ++i;
        while (i < n && line[i] != u'"') first.push_back(line[i++]);
        if (i < n) ++i;
    } else {
        while (i < n && !is_blank(line[i])) first.push_back(line[i++]);
    }
    args.push_back(std::move(first));

    for (;;) {
        while (i < n && is_blank(line[i])) ++i;
        if (i >= n) break;
        Text arg;
        bool in_quotes = false;
        while (i < n && (in_quotes || !is_blank(line[i]))) {
            std::size_t slashes = 0;
            while (i < n && line[i] == u'\\') {
                ++slashes;
                ++i;
            }
            if (i < n && line[i] == u'"') {
                // Three backslashes and a quote give one backslash and a literal quote; two and a
                // quote give one backslash and a toggle.
                arg.append(slashes / 2, u'\\');
                if (slashes % 2 == 1) {
                    arg.push_back(u'"');
                    ++i;
                } else if (in_quotes && i + 1 < n && line[i + 1] == u'"') {
                    arg.push_back(u'"');
                    i += 2;
                } else {
                    in_quotes = !in_quotes;
                    ++i;
                }
            } else {
                arg.append(slashes, u'\\');
                // The character after the backslashes is copied here so the loop moves on; a blank
                // outside quotes is left to end the argument.
                if (i < n && (in_quotes || !is_blank(line[i]))) arg.push_back(line[i++]);
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

std::expected<Text, std::uint32_t> find_backend_path(ServiceManager& scm, FileProbe& files) {
    auto manager = scm.open_manager();
    if (!manager) return std::unexpected(manager.error());
    auto service = scm.open_service(*manager, kServiceName, kServiceQueryConfig);
    if (!service) {
        scm.close(*manager);
        return std::unexpected(service.error());
    }
    std::uint32_t needed = 0;
    scm.query_config_size(*service, needed);
    std::expected<ServiceConfigRead, std::uint32_t> config = std::unexpected(kErrorInvalidData);
    // A failed size query leaves needed at 0, so the preset invalid-data error stands.
    if (needed != 0 && needed <= kMaxServiceConfigBytes) config = scm.query_config(*service, needed);
    scm.close(*service);
    scm.close(*manager);
    if (!config) return std::unexpected(config.error());

    auto args = split_command_line(config->binary_path);
    // Extra arguments are refused, and so is an unquoted path with blanks: C:\My Apps\x.exe splits
    // into two.
    if (args.size() != 1) return std::unexpected(kErrorInvalidName);
    const Text& program = args[0];
    auto slash = program.rfind(u'\\');
    // The npos test comes first, because npos + 1 wraps to 0 and would compare the whole text.
    if (slash == Text::npos || !equals_ignore_case(TextView(program).substr(slash + 1), kServiceExecutable))
        return std::unexpected(kErrorInvalidName);

    auto backend = fitting(program.substr(0, slash) + u"\\" + kBackendExecutable, kPathCapacity);
    if (!backend) return std::unexpected(kErrorFilenameExcedRange);
    if (std::uint32_t error = files.attributes_error(*backend); error != 0) return std::unexpected(error);
    return *backend;
}

}  // namespace vorn::tray
