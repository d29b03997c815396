// Parsing a newer front end's command line with CLI11, the same way for
// every program: --help prints the help and --version the version, either
// ending the run with 0; a bad command line prints CLI11's reason and ends
// it with the program's "cannot start" code. The reason quotes the user's
// arguments, which may hold any byte: it is shown with escape_for_terminal.
#pragma once

#include <CLI/CLI.hpp>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "core/utf8.h"

namespace vorkel::frontend {

// --version: prints the project's version, the one the frame data's meta
// gives (VORKEL_VERSION, from the build), and ends the run with 0.
inline void add_version_flag(CLI::App& app) {
    app.set_version_flag("--version", std::string(VORKEL_VERSION), "Print the version and exit");
}

// --include and --exclude, as every newer front end chooses its files below
// SOURCE (select_files): each takes one pattern, so SOURCE may follow them,
// and may be given again. `what` says what is done with the files chosen.
inline void add_selection_options(CLI::App& app, std::vector<std::string>& include, std::vector<std::string>& exclude,
                                  const std::string& what) {
    app.add_option("--include", include, what + " only files whose path below SOURCE matches this glob (repeatable)")
        ->allow_extra_args(false);
    app.add_option("--exclude", exclude, "Leave out files whose path below SOURCE matches this glob (repeatable)")
        ->allow_extra_args(false);
}

// Parses the command line. nullopt when the run goes on; otherwise the exit
// code to end it with. `check`, when given, runs after parsing for rules
// CLI11 cannot state and throws a CLI::ParseError when one is broken.
inline std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv, int bad_usage_code,
                                             const std::function<void()>& check = {}) {
    try {
        app.parse(argc, argv);
        if (check) check();
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // CLI11's own message, with the reason (the part that quotes the
        // arguments) escaped and its hint after it as it is.
        const std::string message = CLI::FailureMessage::simple(&app, e);
        const std::size_t reason = std::min(std::strlen(e.what()), message.size());
        std::cerr << escape_for_terminal(std::string_view(message).substr(0, reason)) << message.substr(reason)
                  << std::flush;
        return bad_usage_code;
    }
    return std::nullopt;
}

}  // namespace vorkel::frontend
