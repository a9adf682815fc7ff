/*
 * Turns a file's bytes into the text the INI object works on, and that text back into bytes.
 * Decoding looks for a byte-order mark first, then tests for valid UTF-8, and takes the ANSI path
 * last. The encoding it reports is what the caller hands to encoding later, so that the mark
 * removed on reading is put back on writing. Both directions share one table of marks and keep no
 * state between calls.
 */
#include "platform/ini/ini_encoding.h"

#include <array>

#include "platform/utf8/utf8.h"

namespace krx::ini {
namespace {

struct ByteOrderMark {
  Encoding encoding;
  std::string_view bytes;
};

constexpr std::array kMarks{
    ByteOrderMark{Encoding::utf8_bom, "\xEF\xBB\xBF"},
    ByteOrderMark{Encoding::utf16le, "\xFF\xFE"},
    ByteOrderMark{Encoding::utf16be, "\xFE\xFF"},
};

std::string_view mark_of(Encoding e) {
  for (const ByteOrderMark& m : kMarks)
    if (m.encoding == e) return m.bytes;
  return {};
}

bool big_endian(Encoding e) { return e == Encoding::utf16be; }

bool decode_utf16(std::string_view bytes, bool big, std::string* text, std::string* why) {
  if (bytes.size() % 2 != 0) {
    *why = "UTF-16 file of an odd number of bytes";
    return false;
  }
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    // Through unsigned char, because a plain char may be signed: 0xE9 would then widen to a
    // negative number and spoil the other half of the unit. Bytes 41 00 give 0x0041 in
    // little-endian order and 0x4100 in big-endian.
    const auto a = static_cast<unsigned char>(bytes[2 * i]);
    const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
    units[i] = static_cast<char16_t>(big ? (a << 8) | b : (b << 8) | a);
  }
  if (utf8::from_utf16(units, text)) return true;
  *why = "UTF-16 file with an unpaired surrogate";
  return false;
}

std::string encode_utf16(std::string_view text, bool big) {
  std::u16string units;
  utf8::to_utf16(text, &units);  // the text was read or put as UTF-8
  std::string out;
  out.reserve(2 * units.size());
  for (char16_t u : units) {
    const auto hi = static_cast<char>(u >> 8);
    const auto lo = static_cast<char>(u & 0xFF);
    out += big ? hi : lo;
    out += big ? lo : hi;
  }
  return out;
}

bool decode_ansi(std::string_view bytes, std::string* text, std::string* why) {
#ifdef _WIN32
  if (utf8::from_ansi(bytes, text)) return true;
  *why = "File is neither UTF-8 nor text of the ANSI code page";
  return false;
#else
  (void)why;
  *text = std::string(bytes);
  // Here the text may hold bytes that are not UTF-8; encode_ansi copies them out unchanged.
  return true;
#endif
}

bool encode_ansi(std::string_view text, std::string* bytes) {
#ifdef _WIN32
  return utf8::to_ansi(text, bytes);
#else
  *bytes = std::string(text);
  return true;
#endif
}

}  // namespace

bool decode_file(std::string_view bytes, std::string* text, Encoding* found, std::string* why) {
  for (const ByteOrderMark& m : kMarks) {
    if (!bytes.starts_with(m.bytes)) continue;
    *found = m.encoding;
    const std::string_view body = bytes.substr(m.bytes.size());
    if (m.encoding != Encoding::utf8_bom) return decode_utf16(body, big_endian(m.encoding), text, why);
    *text = std::string(body);
    return true;
  }
  // Plain ASCII passes this test too, so such a file counts as UTF-8, not ANSI.
  if (utf8::valid(bytes)) {
    *found = Encoding::utf8;
    *text = std::string(bytes);
    return true;
  }
  *found = Encoding::ansi;
  return decode_ansi(bytes, text, why);
}

std::string encode_file(std::string_view text, Encoding encoding, Encoding* used) {
  *used = encoding;
  switch (encoding) {
    case Encoding::utf8: return std::string(text);
    case Encoding::utf8_bom: return std::string(mark_of(encoding)) + std::string(text);
    case Encoding::utf16le:
    case Encoding::utf16be:
      return std::string(mark_of(encoding)) + encode_utf16(text, big_endian(encoding));
    case Encoding::ansi:
      if (std::string bytes; encode_ansi(text, &bytes)) return bytes;
      // The inner call overwrites *used with utf16le. It cannot come back here, as that case never
      // tries ANSI.
      return encode_file(text, Encoding::utf16le, used);
  }
  return std::string(text);
}

}  // namespace krx::ini
