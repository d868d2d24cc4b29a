/*
 * Turns the host text of a URL into its serialized form. parse_host routes bracketed text through
 * parse_ipv6 and writes the result back in compressed form. Non-special schemes get an opaque
 * host, which is checked for forbidden bytes and percent-encoded. For special schemes the text is
 * percent-decoded, mapped to ASCII by ICU's UTS-46 processor and checked for forbidden bytes. When
 * its last label looks numeric, it is reparsed as an IPv4 address in dotted decimal. The ICU
 * processor is opened once on first use and shared by every later call.
 */
#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "url_parts.hpp"

namespace vantorra_sdk::url::detail {

namespace {

// A '%' without two hex digits after it is kept as is; "a%2Eb" gives "a.b" while "%4" stays "%4".
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

bool forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}
// Domains also exclude all C0 controls, '%' and DEL, on top of the host set.
bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

// One dotted part: decimal, "0x" hexadecimal or leading-zero octal. Values saturate far above
// 2^32, which is enough for every range check.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
  if (in.empty()) return std::nullopt;
  unsigned radix = 10;
  // A bare "0x" leaves nothing after the prefix and yields 0.
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char ch : in) {
    unsigned digit;
    if (radix == 16 && is_hex(ch)) {
      digit = static_cast<unsigned>(hex_value(ch));
    } else if (is_digit(ch) && static_cast<unsigned>(ch - '0') < radix) {
      digit = static_cast<unsigned>(ch - '0');
    } else {
      return std::nullopt;
    }
    if (value < (std::uint64_t{1} << 40)) value = value * radix + digit;
  }
  return value;
}

// Empty parts are kept: "a..b" gives "a", "", "b", and a trailing dot gives a trailing empty part.
std::vector<std::string_view> split_dots(std::string_view in) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dot = in.find('.');
    parts.push_back(in.substr(0, dot));
    if (dot == std::string_view::npos) break;
    in.remove_prefix(dot + 1);
  }
  return parts;
}

// A trailing dot is ignored; "a.1" and "a.0x1f" count as numeric, "example.com" does not.
bool ends_in_number(std::string_view in) {
  auto parts = split_dots(in);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  bool all_digits = !last.empty();
  for (char ch : last) all_digits = all_digits && is_digit(ch);
  return all_digits || parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view in) {
  auto parts = split_dots(in);
  // At most one trailing dot is allowed; with a second, the empty part fails to parse.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  const std::uint64_t last = numbers.back();
  if (last >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = last;
  // Earlier parts fill the bytes from the top: "1.2.3" is 1<<24 + 2<<16 + 3.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return serialize_ipv4(static_cast<std::uint32_t>(address));
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : eof; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // compress records the piece index where the zero run starts.
    compress = ++piece;
  }
  while (at(p) != eof) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // A piece takes at most four hex digits, so "12345" fails on the fifth.
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p, ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != eof) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          const unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!v4) {
            v4 = number;
          } else if (*v4 == 0) {
            return std::nullopt;
          } else {
            v4 = *v4 * 10 + number;
          }
          if (*v4 > 255) return std::nullopt;
          ++p;
        }
        // Two numbers fill one piece: "1.2" gives 0x0102.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single ':' at the very end fails.
      if (at(p) == eof) return std::nullopt;
    } else if (at(p) != eof) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // The pieces written after the zero run move to the end, and zeros are left behind them: in
    // "1::2", compress is 2 and 2 moves from address[2] to address[7].
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece, --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::optional<std::size_t> compress;
  // best starts at 1 so a single zero piece is never compressed; the strict comparison keeps the
  // first of equally long runs.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // At the start both colons are written; elsewhere the previous piece already wrote one, so
      // 1:0:0:0:0:0:0:0 gives "[1::]".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool started = false;
    // Leading zero digits are dropped but at least one digit is written: 0x00a0 gives "a0".
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = (address[i] >> shift) & 0xF;
      if (d != 0 || started || shift == 0) {
        out += digits[d];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// UTS-46 processing as browsers do it: non-transitional, no STD3 rules, hyphen and DNS length
// checks off, bidi and joiner checks on.
struct IdnaDeleter {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

const UIDNA* idna() {
  // The static is initialized once; if opening fails it holds null and every later domain_to_ascii
  // call fails.
  static const std::unique_ptr<UIDNA, IdnaDeleter> instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return std::unique_ptr<UIDNA, IdnaDeleter>(U_SUCCESS(status) ? made : nullptr);
  }();
  return instance.get();
}

std::optional<std::string> domain_to_ascii(const std::string& domain) {
  const UIDNA* processor = idna();
  // ICU takes lengths as int32_t, so longer input is rejected.
  if (processor == nullptr || domain.size() > 0x7FFFFFFF) return std::nullopt;
  // Any reported error outside this set rejects the domain.
  constexpr std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // On a buffer overflow ICU returns the needed length, and one retry with that size is made.
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_nameToASCII_UTF8(processor, domain.data(), static_cast<int32_t>(domain.size()),
                                                  out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~ignored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

std::optional<std::string> parse_opaque_host(std::string_view in) {
  std::string out;
  for (char ch : in) {
    if (forbidden_host(static_cast<unsigned char>(ch))) return std::nullopt;
    percent_encode(out, ch, c0_control_set);
  }
  return out;
}

}  // namespace

std::optional<std::string> parse_host(std::string_view in, bool not_special) {
  if (!in.empty() && in.front() == '[') {
    if (in.size() < 2 || in.back() != ']') return std::nullopt;
    auto address = parse_ipv6(in.substr(1, in.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  // Opaque hosts are not percent-decoded.
  if (not_special) return parse_opaque_host(in);
  const std::string domain = percent_decode(in);
  auto ascii = domain_to_ascii(domain);
  if (!ascii || ascii->empty()) return std::nullopt;
  for (char ch : *ascii)
    if (forbidden_domain(static_cast<unsigned char>(ch))) return std::nullopt;
  // A host that looks numeric must be a valid IPv4 address; otherwise the whole host fails.
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace vantorra_sdk::url::detail
