// The text encodings of an INI file, as editors and the private-profile calls of
// Windows write them: UTF-8 with or without a byte-order mark, UTF-16 with its
// byte-order mark (Notepad's "Unicode"), and on Windows the ANSI code page (bytes
// that are not valid UTF-8). The INI object reads a file as UTF-8 text and writes it
// back in the encoding it was found in.
#pragma once

#include <string>
#include <string_view>

namespace krx::ini {

enum class Encoding {
  utf8,      // no byte-order mark
  utf8_bom,  // EF BB BF
  utf16le,   // FF FE, then UTF-16 little-endian
  utf16be,   // FE FF, then UTF-16 big-endian
  ansi,      // not valid UTF-8: the ANSI code page on Windows, bytes as they are elsewhere
};

// The encoding of a new file: UTF-8 without a byte-order mark.
constexpr Encoding kNewFileEncoding = Encoding::utf8;

// The UTF-8 text of a file's bytes, with the encoding found; false (and *why) for
// bytes that are no text of that encoding (an unpaired surrogate, an odd length).
bool decode_file(std::string_view bytes, std::string* text, Encoding* found, std::string* why);

// The bytes of `text` in `encoding`. Text that the ANSI code page cannot hold goes
// out as UTF-16 with its byte-order mark instead, which Windows reads alike: a
// character is never replaced; *used says which encoding was written.
std::string encode_file(std::string_view text, Encoding encoding, Encoding* used);

}  // namespace krx::ini
