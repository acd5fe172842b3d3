#include "ui/programflags.h"

#include "ui/translation.h"

#include <cstdio>
#include <cstring>

namespace tw::ProgramFlags {

namespace {

constexpr const char* helpText = QT_TRANSLATE_NOOP(
    "tw::ProgramFlags",
    "Usage: twinhollow [--no-tray] [--verbose]\n"
    "\n"
    "Shares one keyboard and mouse between two paired computers. Runs as a tray icon whose\n"
    "panel pairs, switches and shows the link; one program per user session. Starting it\n"
    "again opens the running program's panel.\n"
    "\n"
    "Options:\n"
    "  --no-tray      run without the tray icon (as a user service); drive it with\n"
    "                 twinhollowctl\n"
    "  --verbose      also log debug lines (to standard error, the journal under\n"
    "                 the user service)\n"
    "  -h, --help     this text\n"
    "  --version      the version\n");

} // namespace

std::optional<int> handle(int argc, const char* const* argv, const QTranslator* translator) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--") == 0)
            break;
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::fputs(
                Translation::text(translator, "tw::ProgramFlags", helpText).toUtf8().constData(),
                stdout);
            return 0;
        }
        if (std::strcmp(arg, "--version") == 0) {
            std::fputs("twinhollow " TW_VERSION "\n", stdout);
            return 0;
        }
    }
    return std::nullopt;
}

bool verbose(int argc, const char* const* argv) {
    // With `-- --verbose` the loop ends at i = 1 and the answer is false.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--verbose") == 0)
            return true;
    }
    return false;
}

} // namespace tw::ProgramFlags
