#pragma once

#include <cstdint>
#include <string>

namespace vessa {

// What a screen file holds, what happens with its path, and how it is formatted; the content's word also
// names the file (screen.txt, history.html, ...).
enum class ScreenFileContent : std::uint8_t { screen = 0, history = 1, selection = 2 };
enum class ScreenFileAction : std::uint8_t { copy = 0, paste = 1, open = 2 };
enum class ScreenFileFormat : std::uint8_t { plain = 0, vt = 1, html = 2 };

// The file's name in its directory: the content word, a dot, and html or txt (VT output is text too).
std::string screenFileName(ScreenFileContent content, ScreenFileFormat format);

// A fresh directory name: 16 random bytes in URL-safe base64 without padding (22 characters).
std::string screenFileDirectoryName();

}  // namespace vessa
