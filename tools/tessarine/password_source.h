#pragma once

// Where the tool gets a device password: never from the command line, so that it stays out of
// process lists and shell histories. In order: --no-password, --password-file, the environment
// variable TESSARINE_PASSWORD, a prompt on the terminal with echo off.

#include <string>

namespace tessarine::tool {

inline constexpr const char* kPasswordEnvironment = "TESSARINE_PASSWORD";

struct PasswordOptions {
    bool none = false;  // the device has no password
    std::string file;   // read the first line of this file
};

// Fills `password`, or says why not (`error`). A file readable by other users gets a warning in
// `warning`. The environment variable's value is wiped in place and the variable removed once read,
// so neither child processes nor /proc/PID/environ show it.
bool ObtainPassword(const PasswordOptions& options, const std::string& prompt, std::string& password,
                    std::string& error, std::string& warning);

// The first line of the file, without its line end. An empty file gives an empty password.
bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error,
                      std::string& warning);

// Asks on the controlling terminal with echo off; false when there is none.
bool PromptPassword(const std::string& prompt, std::string& password, std::string& error);

}  // namespace tessarine::tool
