/*
 * Makes single blocking HTTP requests with libcurl, each on a fresh handle, so no connection or
 * cookie carries over between calls. While a transfer runs, two callbacks fill the body and the
 * cookie list of the returned HttpCall. Signing in builds on this and picks the session token out
 * of the collected cookies. A transport failure shows as status 0, not as an exception.
 */
#include "driver/http_calls.hpp"

#include <ctime>

#include <curl/curl.h>

#include <chrono>
#include <mutex>

#include <nlohmann/json.hpp>

namespace tessaro::bench {

namespace {

// libcurl aborts the transfer unless the callback returns the full byte count it was handed.
std::size_t append_body(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// Runs once per header line. Header names are case-insensitive, so the name is lowered before
// comparing: "Set-Cookie: a=1; Path=/" is stored as "a=1; Path=/".
std::size_t collect_cookie(char* data, std::size_t size, std::size_t n, void* out) {
    std::string line(data, size * n);
    constexpr std::string_view kName = "set-cookie:";
    if (line.size() > kName.size()) {
        std::string head = line.substr(0, kName.size());
        for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (head == kName) {
            auto value = line.substr(kName.size());
            while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
            while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
            static_cast<std::vector<std::string>*>(out)->push_back(value);
        }
    }
    return size * n;
}

}  // namespace

HttpCall http_call(const std::string& method, const std::string& url, const std::vector<std::string>& headers,
                   const std::string& body, long timeout_seconds) {
    // Global setup must happen once, before the first handle, even when several threads make their
    // first call together.
    static std::once_flag init;
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    HttpCall call;
    CURL* curl = curl_easy_init();
    if (!curl) return call;
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_seconds);
    // Keeps libcurl from using signals for timeouts, which is not safe in a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &call.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_cookie);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &call.set_cookies);
    // CUSTOMREQUEST changes only the verb, so an empty POST still needs these fields to be sent as
    // one. libcurl keeps the pointer without copying, so the body must outlive the transfer.
    if (!body.empty() || method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    auto start = std::chrono::steady_clock::now();
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &call.status);
    call.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return call;
}

std::optional<std::string> sign_in(const std::string& base_url, int org_num, const std::string& username,
                                   const std::string& password) {
    nlohmann::json body{{"username", username}, {"password", password}, {"org_num", org_num}};
    auto call = http_call("POST", base_url + "/api/session",
                          {"Content-Type: application/json", "x-meeting-action: 1"}, body.dump());
    if (call.status != 200) return std::nullopt;
    constexpr std::string_view kCookie = "ruvodev_session=";
    for (const auto& c : call.set_cookies) {
        if (!c.starts_with(kCookie)) continue;
        // For "ruvodev_session=abc; Path=/" the prefix is 16 long and ';' is at 19, which leaves 3
        // characters, "abc". Without a ';' the count stays huge and substr takes the rest.
        auto token = c.substr(kCookie.size(), c.find(';') - kCookie.size());
        if (!token.empty()) return token;
    }
    return std::nullopt;
}

std::string local_today() {
    // Shifting the clock by 8 hours and formatting it as UTC ignores the machine's time zone:
    // 17:30 UTC on the 1st gives the 2nd.
    std::time_t t = std::time(nullptr) + 8 * 3600;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

}  // namespace tessaro::bench
