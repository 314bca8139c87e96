/*
 * Stores and checks the administrator PIN, and keeps the time at which notifications were last
 * cleared, each in its own small text file in the resources directory. A PIN is written as one
 * prefixed line holding scheme, iteration count, salt and hash. A check reads that line back,
 * picks the matching routine by the scheme text, and rewrites an older unsalted entry once the PIN
 * has proved right. File and parse errors in the writers and in the time reader become a return
 * value or a trace line.
 */
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <stdexcept>

#include "app/ConfigurationManager.h"
#include "app/TextFiles.h"
#include "core/AtomicFile.h"
#include "core/FileStream.h"
#include "core/StringUtils.h"

namespace Trelmar::Configuration {

namespace fs = std::filesystem;
using Halvorn::Core::DateTime;

namespace {

constexpr std::string_view pinPrefix = "ADMIN_PIN=";
// The stored form names its scheme and work factor, so that a later raise of the iteration count still
// reads the PINs stored before it.
constexpr std::string_view pbkdf2Scheme = "pbkdf2-sha256";
// Calibrated so that one check stays well under 50 ms on the target machine (it runs under the manager's
// lock): see the PIN benchmark.
constexpr std::uint32_t pbkdf2Iterations = 100'000;
// Stored forms with a larger count are refused rather than computed: a check must stay quick.
constexpr std::uint64_t pbkdf2MaximumIterations = 1'000'000;
constexpr std::size_t saltSize = 16;
// Also the length matchesPBKDF2 demands of a stored hash, so changing it makes PINs already stored
// unverifiable.
constexpr std::size_t hashSize = 32;

using Hash = std::array<unsigned char, hashSize>;

// The XOR must come before the multiplication, and the product wraps modulo 2^64; stored values
// depend on both. Reading each char as unsigned keeps bytes above 0x7F from being sign-extended
// into the upper bits.
std::uint64_t fnv1a64(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (unsigned char byte : text) {
        hash ^= byte;
        hash *= 1099511628211ULL;
    }
    return hash;
}

// The iteration count is narrowed to int here, so callers keep it within range: writeAdminPIN
// passes the constant, matchesPBKDF2 a count it has capped.
Hash pbkdf2(std::string_view pin, std::span<const unsigned char> salt, std::uint32_t iterations) {
    Hash hash{};
    if (PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()), salt.data(), static_cast<int>(salt.size()),
                          static_cast<int>(iterations), EVP_sha256(), static_cast<int>(hash.size()),
                          hash.data()) != 1) {
        throw std::runtime_error("PBKDF2 failed");
    }
    return hash;
}

std::string toHex(std::span<const unsigned char> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

// Accepts only what toHex writes: lower-case digits in pairs, so "0a" gives the byte 10 while
// "0A", "a" and empty text give nullopt.
std::optional<std::vector<unsigned char>> fromHex(std::string_view text) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    if (text.empty() || text.size() % 2 != 0) return std::nullopt;
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int high = nibble(text[i]);
        int low = nibble(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<unsigned char>(high << 4 | low));
    }
    return bytes;
}

// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>": whether pin gives that hash.
bool matchesPBKDF2(std::string_view pin, std::string_view stored) {
    std::vector<std::string_view> fields = Halvorn::String::split(stored, false, '$');
    // The caller tested only how the text starts, so the scheme is compared whole here:
    // "pbkdf2-sha256x$..." gets this far and is refused.
    if (fields.size() != 4 || fields[0] != pbkdf2Scheme) return false;
    // Digits only, so a sign or a space is refused before the conversion.
    if (fields[1].empty() || fields[1].find_first_not_of("0123456789") != std::string_view::npos) return false;
    std::optional<std::uint64_t> iterations = Halvorn::String::toNumber<std::uint64_t>(fields[1]);
    std::optional<std::vector<unsigned char>> salt = fromHex(fields[2]);
    std::optional<std::vector<unsigned char>> expected = fromHex(fields[3]);
    // These checks come before any hashing: the cap bounds the work and makes the cast to 32 bits
    // lossless, and the size test keeps the comparison inside the decoded hash.
    if (!iterations || *iterations == 0 || *iterations > pbkdf2MaximumIterations || !salt || !expected ||
        expected->size() != hashSize) {
        return false;
    }
    Hash actual = pbkdf2(pin, *salt, static_cast<std::uint32_t>(*iterations));
    // Takes the same time wherever the first difference lies, unlike memcmp.
    return CRYPTO_memcmp(actual.data(), expected->data(), hashSize) == 0;
}

// The older form: the unsigned decimal 64-bit FNV-1a hash of the PIN.
bool matchesFNV(std::string_view pin, std::string_view stored) {
    std::optional<std::uint64_t> expected = Halvorn::String::toNumber<std::uint64_t>(stored);
    if (!expected) return false;
    std::uint64_t actual = fnv1a64(pin);
    return CRYPTO_memcmp(&actual, &*expected, sizeof actual) == 0;
}

void trace(std::string_view message) { traceConfiguration(message); }

}  // namespace

fs::path ConfigurationManager::adminPinPath() const { return settings.resourcesDirectory / "admin_pin.conf"; }

fs::path ConfigurationManager::clearNotificationTimePath(const fs::path& resourcesDirectory) {
    return resourcesDirectory / "clearNotificationTime.kif";
}

// Draws a fresh salt each time, so storing the same PIN twice gives different lines. Returns false
// on any failure; if no random bytes are to be had, the file is not touched.
bool ConfigurationManager::writeAdminPIN(const std::string& pin) {
    std::array<unsigned char, saltSize> salt{};
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return false;
    try {
        Hash hash = pbkdf2(pin, salt, pbkdf2Iterations);
        std::string line = std::string(pinPrefix) + std::string(pbkdf2Scheme) + "$" + std::to_string(pbkdf2Iterations) +
                           "$" + toHex(salt) + "$" + toHex(hash) + "\n";
        Halvorn::Core::writeFileAtomically(adminPinPath(), line, fs::perms::owner_read | fs::perms::owner_write);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// An empty PIN, a missing first line or a line without a value after the prefix all count as a
// failed check.
bool ConfigurationManager::validatePIN(const std::string& pin) {
    if (pin.empty()) return false;
    std::optional<std::string> firstLine = readFirstLine(adminPinPath());
    if (!firstLine) return false;
    const std::string& line = *firstLine;
    if (line.size() <= pinPrefix.size() || !line.starts_with(pinPrefix)) return false;
    std::string_view stored = std::string_view(line).substr(pinPrefix.size());
    // A value that starts with the scheme name is never tried as the older form, even when it is
    // malformed.
    if (stored.starts_with(pbkdf2Scheme)) return matchesPBKDF2(pin, stored);
    if (!matchesFNV(pin, stored)) return false;
    // The older form falls to a brute-force search at once; now that the PIN is known it is stored salted.
    if (!writeAdminPIN(pin)) trace("Could not store the administrator PIN in its salted form");
    // Reached even if the rewrite failed, because the PIN itself was right.
    return true;
}

void ConfigurationManager::writeClearNotificationTime(const DateTime& time) {
    try {
        Halvorn::Core::writeFileAtomically(clearNotificationTimePath(settings.resourcesDirectory),
                                           time.toString() + "\n");
    } catch (const std::exception&) {
        trace("Could not write to clearNotificationsTime file");
    }
}

// The last valid line wins, and a file without one gives nullopt. Blank lines are skipped.
std::optional<DateTime> ConfigurationManager::readClearNotificationTime(const fs::path& directory) {
    Halvorn::Core::InputFile file(clearNotificationTimePath(directory));
    std::optional<DateTime> result;
    std::string line;
    while (std::getline(file, line)) {
        dropCarriageReturn(line);
        if (line.empty()) continue;
        try {
            DateTime time = DateTime::parseDMY(line);
            if (time.valid) result = time;
        } catch (const std::exception& error) {
            // A damaged line costs only itself: the engine still starts with the last good time.
            trace("Skipped a bad line of the clearNotificationTime file: '" + line + "' (" + error.what() + ")");
        }
    }
    return result;
}

}  // namespace Trelmar::Configuration
