/*
 * Seals secrets for storage, opens them again, masks them for display and decides what a save
 * keeps. Sealing trims the text and encrypts it with the first key derived from the environment,
 * in the enc:v2 form; opening goes by the prefix, tries the keys in turn and still reads enc:v1.
 * Text without either prefix passes through as clear. The plain sealing functions signal failure
 * by an empty string, which the variants for saving turn into an error.
 */
#include "core/stored_secret.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <memory>

#include "core/encoding.hpp"
#include "core/env.hpp"
#include "core/text.hpp"

namespace tessaro {

namespace {

// Behind this prefix come 24 hexadecimal digits of nonce, a colon, and the ciphertext with its tag
// in hexadecimal. A 10-byte secret gives (10 + 16) * 2 = 52 digits in the last part.
constexpr std::string_view kV2Prefix = "enc:v2:";
constexpr std::string_view kV1Prefix = "enc:v1:";

// Fixed for good: every process that reads the stored values derives the same keys and binds the
// same associated data. Changing either makes every sealed value in every database unreadable.
constexpr std::string_view kSecretKeyTag = "tessaro:stored-secret:k";
constexpr std::string_view kSecretDataTag = "tessaro:stored-secret";
// Stops the build when an edit changes the length of either text; a change that keeps the length
// is not noticed.
static_assert(kSecretKeyTag.size() == 23 && kSecretDataTag.size() == 21);

constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
constexpr std::size_t kIvBytes = 16;
constexpr std::size_t kBlockBytes = 16;

// The material variables in the order of their keys; the last is the deployment's optional fallback
// phrase, which has no built-in value.
constexpr const char* kMaterialVariables[] = {"RUVODEV_LLM_SECRET", "RUVODEV_LLM_SECRET_PREVIOUS",
                                              "DATABASE_URL", "RUVODEV_SECRET_FALLBACK_PHRASE"};

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The deleter frees the context on every return path, so the callers need no clean-up of their
// own.
CipherCtx new_ctx() {
    return CipherCtx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
}

const unsigned char* bytes_of(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

bool is_ascii(std::string_view s) {
    // Unsigned on purpose: where char is signed, a byte above 0x7F would be negative and pass the
    // test.
    for (unsigned char c : s)
        if (c > 0x7F) return false;
    return true;
}

// SHA-256 over the tag followed by the material; its 32 bytes are the AES-256 key. The material
// must come trimmed, since one extra blank would give a different key.
SecretKey derive_key(std::string_view material) {
    std::string input(kSecretKeyTag);
    input += material;
    SecretKey key{};
    unsigned int n = 0;
    EVP_Digest(input.data(), input.size(), key.data(), &n, EVP_sha256(), nullptr);
    return key;
}

std::string view_as_text(const unsigned char* p, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(p), n);
}

// AES-256-GCM with the data tag as associated data; the tag follows the ciphertext.
std::optional<std::string> gcm_seal(const SecretKey& key, const unsigned char* nonce,
                                    std::string_view plain) {
    CipherCtx ctx = new_ctx();
    if (!ctx) return std::nullopt;
    int len = 0;
    // GCM ciphertext is as long as the plaintext, so 10 bytes of text need 26 here, with the tag
    // written at offset 10.
    std::string out(plain.size() + kTagBytes, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    // The order matters: the cipher is chosen first, then the nonce length, and only then are key
    // and nonce set. The associated data goes in with a null output before any text, and the tag
    // exists only after the final call.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes_of(kSecretDataTag), kSecretDataTag.size()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), o, &len, bytes_of(plain), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), o + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, o + plain.size()) != 1)
        return std::nullopt;
    return out;
}

// The caller must pass at least kTagBytes of sealed data, or the subtraction below wraps around;
// open_v2 checks this, and the nonce's length too.
std::optional<std::string> gcm_open(const SecretKey& key, std::string_view nonce, std::string_view sealed) {
    std::string_view cipher = sealed.substr(0, sealed.size() - kTagBytes);
    std::string tag(sealed.substr(cipher.size()));
    CipherCtx ctx = new_ctx();
    if (!ctx) return std::nullopt;
    std::string out(cipher.size(), '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    int len = 0;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), bytes_of(nonce)) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes_of(kSecretDataTag), kSecretDataTag.size()) != 1 ||
        EVP_DecryptUpdate(ctx.get(), o, &len, bytes_of(cipher), static_cast<int>(cipher.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1)
        return std::nullopt;
    int tail = 0;
    // The final call compares the tag, so the decrypted bytes must not be used before it succeeds.
    // A wrong key, a changed byte or different associated data all end here.
    if (EVP_DecryptFinal_ex(ctx.get(), o + len, &tail) != 1) return std::nullopt;  // authentication failed
    return out;
}

// AES-256-CBC without the library's padding handling, so that the padding rule is checked here.
std::optional<std::string> cbc_open(const SecretKey& key, std::string_view iv, std::string_view cipher) {
    // CBC works on whole blocks. Refusing empty input also ensures that there is a last byte to
    // read as padding below.
    if (cipher.empty() || cipher.size() % kBlockBytes != 0) return std::nullopt;
    CipherCtx ctx = new_ctx();
    if (!ctx) return std::nullopt;
    // One block more than the input, the room OpenSSL asks for in a decryption buffer.
    std::string out(cipher.size() + kBlockBytes, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    int len = 0, tail = 0;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), bytes_of(iv)) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_DecryptUpdate(ctx.get(), o, &len, bytes_of(cipher), static_cast<int>(cipher.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), o + len, &tail) != 1)
        return std::nullopt;
    out.resize(static_cast<std::size_t>(len + tail));
    unsigned char pad = static_cast<unsigned char>(out.back());
    // The last byte tells how many padding bytes there are, from 1 to 16, and each must hold that
    // same number. An 11-byte secret in one block ends in five bytes of value 5; those five are
    // checked and cut off.
    if (pad < 1 || pad > kBlockBytes) return std::nullopt;
    for (std::size_t i = out.size() - pad; i < out.size(); ++i)
        if (static_cast<unsigned char>(out[i]) != pad) return std::nullopt;
    out.resize(out.size() - pad);
    return out;
}

// A version-1 plaintext is taken only when it reads as a real secret: CBC has no authentication, so
// a wrong key gives bytes that usually fail one of these tests.
bool acceptable_v1_plaintext(std::string_view p) {
    if (p.empty() || !text::is_valid_utf8(p)) return false;
    for (std::size_t i = 0; i < p.size();) {
        char32_t c = text::next_code_point(p, i);
        // Covers the control characters below the space, DEL and the range 0x80 to 0x9F; tab, line
        // feed and carriage return are let through because a secret may span lines.
        bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
        if (control && c != U'\t' && c != U'\n' && c != U'\r') return false;
    }
    return true;
}

// The two hexadecimal parts behind the prefix, split at the first ":".
struct SealedParts {
    std::string first, second;
};

std::optional<SealedParts> split_sealed(std::string_view rest) {
    auto colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto first = encoding::hex_decode(rest.substr(0, colon));
    auto second = encoding::hex_decode(rest.substr(colon + 1));
    // Both halves must decode; the callers then check the lengths, which differ between the
    // versions.
    if (!first || !second) return std::nullopt;
    return SealedParts{std::move(*first), std::move(*second)};
}

OpenedSecret open_v2(std::string_view rest) {
    auto parts = split_sealed(rest);
    // A second part of exactly 16 bytes is accepted: it is a tag over an empty text.
    if (!parts || parts->first.size() != kNonceBytes || parts->second.size() < kTagBytes)
        return OpenedSecret::unreadable();
    // Trying each key keeps a value readable after its material moved from RUVODEV_LLM_SECRET to
    // RUVODEV_LLM_SECRET_PREVIOUS. With no usable material the loop does nothing and the value is
    // unreadable.
    for (const SecretKey& key : stored_secret_keys()) {
        auto plain = gcm_open(key, parts->first, parts->second);
        if (plain && text::is_valid_utf8(*plain)) return OpenedSecret::clear(std::move(*plain));
    }
    return OpenedSecret::unreadable();
}

OpenedSecret open_v1(std::string_view rest) {
    auto parts = split_sealed(rest);
    // Only the IV length and an empty ciphertext are tested here; cbc_open tests for whole blocks.
    if (!parts || parts->first.size() != kIvBytes || parts->second.empty()) return OpenedSecret::unreadable();
    for (const SecretKey& key : stored_secret_keys()) {
        auto plain = cbc_open(key, parts->first, parts->second);
        if (plain && acceptable_v1_plaintext(*plain)) return OpenedSecret::clear(std::move(*plain));
    }
    return OpenedSecret::unreadable();
}

bool is_sealed(std::string_view t) {
    return t.starts_with(kV2Prefix) || t.starts_with(kV1Prefix);
}

// Whether a save replaces the stored secret with the submitted one.
bool submits_new_secret(std::optional<std::string_view> submitted, bool clear) {
    // Clearing wins over any submitted text. A blank or masked value means that the user left the
    // field alone, so it does not count as new.
    return !clear && submitted && !text::trim(*submitted).empty() && !is_masked_secret(*submitted);
}

void report_seal_failure() {
    std::fputs(
        "[tessaro] a secret could not be sealed (no key material or the random source failed); the save is "
        "refused\n",
        stderr);
    std::fflush(stderr);
}

}  // namespace

// RAND_bytes may also return 0 or a negative number, so only 1 counts as success.
bool system_random_bytes(unsigned char* out, std::size_t n) {
    return RAND_bytes(out, static_cast<int>(n)) == 1;
}

// Reads the environment on each call and keeps the order of kMaterialVariables: the first key
// seals, all of them open. If the first two variables are unset, DATABASE_URL supplies the sealing
// key, and values sealed that way need the same text to be opened later.
std::vector<SecretKey> stored_secret_keys() {
    std::vector<std::string> materials;
    for (const char* name : kMaterialVariables) {
        env::TextValue v = env::read_text(name);
        // An absent variable and one that is not valid Unicode are both passed over rather than
        // reported.
        if (v.state != env::TextState::Present) continue;
        std::string material = text::trimmed(v.value);
        if (material.empty()) continue;
        if (std::string_view(name) == "RUVODEV_SECRET_FALLBACK_PHRASE" && !is_ascii(material)) continue;
        bool seen = false;
        // Equal materials would give equal keys, so each is kept once, at its earliest position;
        // otherwise opening would try the same key twice.
        for (const auto& m : materials) seen = seen || m == material;
        if (!seen) materials.push_back(std::move(material));
    }
    std::vector<SecretKey> keys;
    keys.reserve(materials.size());
    for (const auto& m : materials) keys.push_back(derive_key(m));
    return keys;
}

// Like the other overloads without a generator, this one only supplies the system's random source.
std::string seal_stored_secret(std::string_view plain) {
    return seal_stored_secret(plain, system_random_bytes);
}

// An empty result has several causes: blank input, no key material, a failed random source or a
// failed cipher. seal_secret_for_save separates the first from the rest.
std::string seal_stored_secret(std::string_view plain, const RandomBytes& random) {
    std::string_view t = text::trim(plain);
    if (t.empty()) return "";
    // Text that already carries a prefix is returned trimmed but otherwise unchanged, so a value
    // is not sealed twice.
    if (is_sealed(t)) return std::string(t);
    std::vector<SecretKey> keys = stored_secret_keys();
    if (keys.empty()) return "";
    // Drawn anew for each sealing, because GCM loses its protection when a nonce is repeated under
    // the same key. The same secret therefore gives a different result each time.
    unsigned char nonce[kNonceBytes];
    if (!random(nonce, sizeof nonce)) return "";
    auto sealed = gcm_seal(keys.front(), nonce, t);
    if (!sealed) return "";
    std::string out(kV2Prefix);
    out += encoding::hex_encode(view_as_text(nonce, sizeof nonce));
    out += ':';
    out += encoding::hex_encode(*sealed);
    return out;
}

OpenedSecret open_stored_secret(std::string_view stored) {
    std::string_view t = text::trim(stored);
    if (t.empty()) return OpenedSecret::empty();
    if (t.starts_with(kV2Prefix)) return open_v2(t.substr(kV2Prefix.size()));
    if (t.starts_with(kV1Prefix)) return open_v1(t.substr(kV1Prefix.size()));
    return OpenedSecret::clear(std::string(t));
}

// Counts code points rather than bytes, so no character is cut in half. Up to 8 characters are
// hidden entirely; of 9, such as "abcdefghi", the first three and last four remain: "abc••••fghi".
std::string mask_secret(std::string_view secret) {
    std::string_view t = text::trim(secret);
    if (t.empty()) return "";
    std::vector<char32_t> chars;
    for (std::size_t i = 0; i < t.size();) chars.push_back(text::next_code_point(t, i));
    if (chars.size() <= 8) return "••••";
    std::string out;
    for (std::size_t i = 0; i < 3; ++i) text::append_utf8(out, chars[i]);
    out += "••••";
    for (std::size_t i = chars.size() - 4; i < chars.size(); ++i) text::append_utf8(out, chars[i]);
    return out;
}

// Recognises what mask_secret produces when a form sends it back, so that the mask is not saved as
// the secret. Text made only of stars or dots counts, even a single one, as do four dots anywhere
// and the two fixed phrases at the start.
bool is_masked_secret(std::string_view submitted) {
    std::string_view t = text::trim(submitted);
    if (t.empty()) return false;
    bool only_marks = true;
    for (std::size_t i = 0; i < t.size() && only_marks;) {
        char32_t c = text::next_code_point(t, i);
        only_marks = c == U'*' || c == U'•';
    }
    if (only_marks) return true;
    return t.find("••••") != std::string_view::npos || t.starts_with("已加密保存") ||
           t.starts_with("已安全加密保存");
}

std::string resolve_secret_update(std::string_view stored, std::optional<std::string_view> submitted,
                                  bool clear) {
    return resolve_secret_update(stored, submitted, clear, system_random_bytes);
}

// Three outcomes: clearing gives an empty string, a new secret is sealed, and anything else keeps
// the stored value, trimmed. A submitted "abc••••fghi" therefore leaves the stored secret in
// place.
std::string resolve_secret_update(std::string_view stored, std::optional<std::string_view> submitted,
                                  bool clear, const RandomBytes& random) {
    if (clear) return "";
    if (submits_new_secret(submitted, clear)) return seal_stored_secret(*submitted, random);
    return text::trimmed(stored);
}

Result<std::string> seal_secret_for_save(std::string_view plain) {
    return seal_secret_for_save(plain, system_random_bytes);
}

Result<std::string> seal_secret_for_save(std::string_view plain, const RandomBytes& random) {
    std::string sealed = seal_stored_secret(plain, random);
    // Blank input rightly seals to an empty string; only an empty result from text that was not
    // blank is a failure.
    if (sealed.empty() && !text::trim(plain).empty()) {
        report_seal_failure();
        return std::unexpected(kSecretSealFailed);
    }
    return sealed;
}

Result<std::string> resolve_secret_update_for_save(std::string_view stored,
                                                   std::optional<std::string_view> submitted, bool clear) {
    return resolve_secret_update_for_save(stored, submitted, clear, system_random_bytes);
}

Result<std::string> resolve_secret_update_for_save(std::string_view stored,
                                                   std::optional<std::string_view> submitted, bool clear,
                                                   const RandomBytes& random) {
    // Only a new secret can fail to be sealed, so it takes the path that reports errors; the call
    // below is then left with clearing or keeping.
    if (submits_new_secret(submitted, clear)) return seal_secret_for_save(*submitted, random);
    return resolve_secret_update(stored, submitted, clear, random);
}

}  // namespace tessaro
