#pragma once
// Secrets kept in database columns (API keys, platform and connector secrets, terminal credentials,
// webhook secrets, the speech and language-model keys) are stored sealed and opened only where they
// are used. Sealing writes "enc:v2:" + nonce + ":" + AES-256-GCM ciphertext and tag, in hexadecimal;
// the older "enc:v1:" form (AES-256-CBC) is still read; any other text is a secret kept in clear.
//
// The keys come from the environment on every call (RUVODEV_LLM_SECRET, RUVODEV_LLM_SECRET_PREVIOUS,
// DATABASE_URL, then the optional RUVODEV_SECRET_FALLBACK_PHRASE): the first seals, all are tried when
// opening, so a key is rotated by moving the old material to RUVODEV_LLM_SECRET_PREVIOUS. Nothing here
// holds state, logs a secret or throws.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"

namespace tessaro {

// What a stored text opens to. `Empty`: nothing is stored; `Text`: the secret in clear (possibly the
// empty text of a sealed empty secret); `Unreadable`: a sealed text that is malformed or that no key
// of the environment opens.
struct OpenedSecret {
    enum class Kind { Empty, Text, Unreadable };
    Kind kind = Kind::Empty;
    std::string text;  // the secret when kind is Text

    static OpenedSecret empty() { return {}; }
    static OpenedSecret unreadable() { return {Kind::Unreadable, {}}; }
    static OpenedSecret clear(std::string t) { return {Kind::Text, std::move(t)}; }

    bool is_text() const { return kind == Kind::Text; }
    // The secret, or "" when nothing is stored or it cannot be opened: how the users of a credential
    // read it (both cases mean "no stored secret" to them).
    const std::string& text_or_empty() const { return text; }
};

using SecretKey = std::array<unsigned char, 32>;

// Fills the buffer from a cryptographic random source; false when the source fails.
using RandomBytes = std::function<bool(unsigned char* out, std::size_t n)>;
// The operating system's cryptographic random source.
bool system_random_bytes(unsigned char* out, std::size_t n);

// The ordered candidate keys of the environment, at most four, without duplicates; empty when no
// material is present.
std::vector<SecretKey> stored_secret_keys();

// The text to store for a plain secret (trimmed first): "" for a blank one; a text already sealed
// ("enc:v1:" or "enc:v2:") unchanged; otherwise the version-2 form under the first key. "" also when
// there is no key or the random source fails, the only failure signal; savers use
// `seal_secret_for_save` or `resolve_secret_update_for_save`, which turn that into a refusal.
std::string seal_stored_secret(std::string_view plain);
std::string seal_stored_secret(std::string_view plain, const RandomBytes& random);

OpenedSecret open_stored_secret(std::string_view stored);

// The form shown in place of a secret: "" for a blank one, "••••" up to 8 characters, else the first
// 3 characters, "••••" and the last 4.
std::string mask_secret(std::string_view secret);

// Whether a submitted secret is only the masked form handed back: all "*" and "•", or containing
// "••••", or beginning with "已加密保存" or "已安全加密保存".
bool is_masked_secret(std::string_view submitted);

// The text to store in a secret column when a form is saved: "" when cleared; the sealed form of a
// new submitted value; else the stored text, trimmed (nothing, blank or the mask submitted).
std::string resolve_secret_update(std::string_view stored, std::optional<std::string_view> submitted,
                                  bool clear);
std::string resolve_secret_update(std::string_view stored, std::optional<std::string_view> submitted,
                                  bool clear, const RandomBytes& random);

// The refusal of a save whose non-blank secret could not be sealed: storing the empty seal would
// clear the secret while the save reported success.
inline constexpr ApiError kSecretSealFailed{500, "密钥加密保存失败，未保存任何更改"};

// The same as the two functions above for the savers of secrets: a non-blank secret whose seal comes
// out empty fails the save with kSecretSealFailed (and one line on standard error, without the
// secret), so the caller stores nothing.
Result<std::string> seal_secret_for_save(std::string_view plain);
Result<std::string> seal_secret_for_save(std::string_view plain, const RandomBytes& random);
Result<std::string> resolve_secret_update_for_save(std::string_view stored,
                                                   std::optional<std::string_view> submitted, bool clear);
Result<std::string> resolve_secret_update_for_save(std::string_view stored,
                                                   std::optional<std::string_view> submitted, bool clear,
                                                   const RandomBytes& random);

}  // namespace tessaro
