// Helpers for tests: the per-process scratch folder and small file utilities.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vantrel::testing {

// A fresh folder for this test process, removed when the process ends.
const std::filesystem::path& ScratchDir();

// A new, not yet existing path inside ScratchDir() with the given suffix.
std::filesystem::path ScratchPath(const std::string& suffix = "");

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// Runs a shell command; answers its exit status and fills output with stdout.
int RunCommand(const std::string& command, std::string* output = nullptr);

// True when the program is on PATH (peer tools such as gsf or convert).
bool HaveProgram(const std::string& name);

// Path of a file in the source tree.
std::filesystem::path SourcePath(const std::string& relative);

}  // namespace vantrel::testing
