#pragma once

#include <optional>

class QTranslator;

namespace tw::ProgramFlags {

// `--help` and `--version` are answered before anything else starts: before Qt wants a
// display and before a running instance is asked to open its panel. Returns the exit status
// when one of them was given; every other argument is left to the program and to Qt. The help
// is in the translator's language, English without one.
std::optional<int> handle(int argc, const char* const* argv,
                          const QTranslator* translator = nullptr);

// `--verbose`: the debug lines of the log categories too.
bool verbose(int argc, const char* const* argv);

} // namespace tw::ProgramFlags
