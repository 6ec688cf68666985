#pragma once

// Oniguruma's shared library also exports the POSIX names regcomp, regexec, regerror and regfree, with a
// regex_t of its own. Other libraries in the process call those names expecting the C library's: Mesa's
// driver configuration compiles and runs POSIX patterns while a GL context is made, and a pattern compiled
// by one implementation and run by the other hangs or crashes it. Every program that links the regex
// binding therefore carries definitions of the four names that go to the C library, and exports them so
// that they win over Oniguruma's.
namespace vessa {

// The C library's regexec as the process resolves the name; true when the program's definitions are in
// place (used by the tests).
bool libcRegexInstalled();

}  // namespace vessa
