// What the program says about itself on the command line: the --help text in
// three languages, the --version line, and which words are switches of the
// program at all. Pure functions over their arguments; the caller supplies
// the per-user paths so that the text shows where this user's files live.
//
// Threads: none of its own; every function may be called from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"

namespace orbivane {

// "Orbivane 1.0.1\n": the build's one version.
std::string version_text();

// The usage text for --help in the language (0 English, 1 German, 2 French,
// anything else English): one line per switch with its value, the
// environment variables the program reads, and where the settings file and
// the tile folder are. Lines are wrapped at 79 columns; the paths are never
// broken.
std::string help_text(uint8_t lang, const std::filesystem::path& settings_file,
                      const std::filesystem::path& tile_dir);

// Every switch the program knows, as typed ("--list", "-h", …), including
// the internal --sdrplay-probe that the help does not show.
std::vector<std::string_view> known_switches();

// The words after the program path that start with "--" and are no switch of
// the program, in the order given. Words with a single dash stay ignored, as
// do values that do not start with "--".
std::vector<std::string> unknown_switches(const Args& args);

// "unknown switch {}; see --help\n" in the language.
std::string unknown_switch_text(std::string_view word, uint8_t lang);

}  // namespace orbivane
