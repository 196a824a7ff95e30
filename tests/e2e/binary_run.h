#pragma once
// The built mirrox run as a shell runs it, in a work directory of its own with
// a private TMPDIR.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "support/test_pc.h"

namespace mirrox {

struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

class BinaryTest : public ::testing::Test {
 protected:
  // Runs the binary in the work directory with a private TMPDIR.
  Result Run(const std::string& arguments, const std::string& input = "") {
    std::filesystem::create_directories(tmp);
    const std::string out = (work.path() / "out.txt").string();
    const std::string err = (work.path() / "err.txt").string();
    const std::string in = (work.path() / "in.txt").string();
    std::ofstream(in) << input;
    const std::string command = "cd '" + work.path().string() + "' && TMPDIR='" + tmp.string() +
                                "' '" + MIRROX_BINARY + "' " + arguments + " <'" + in + "' >'" +
                                out + "' 2>'" + err + "'";
    const int status = std::system(command.c_str());
    Result result;
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = Text(out);
    result.err = Text(err);
    return result;
  }
  static std::string Text(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  std::string Path(const std::string& name) const { return (work.path() / name).string(); }
  // The report the run wrote, once it is checked against its schema.
  nlohmann::json Report(const std::string& name = "r.json") {
    const std::string check = std::string("python3 '") + MIRROX_SOURCE_DIR +
                              "/tests/scripts/check_report.py' '" + MIRROX_SOURCE_DIR +
                              "/doc/report.schema.json' '" + Path(name) + "'";
    const int status = std::system((check + " >&2").c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0)
        << "the report does not fit its schema";
    return nlohmann::json::parse(Text(Path(name)));
  }
  bool TmpIsEmpty() const { return std::filesystem::is_empty(tmp); }
  static int Shell(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // A command's exit status and its output, both streams: "status:output".
  std::string Tool(const std::string& command) {
    const std::string out = Path("tool.txt");
    const int status = std::system(("{ " + command + "; } >'" + out + "' 2>&1").c_str());
    return std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ":" + Text(out);
  }

  testing::TempDir work;
  std::filesystem::path tmp = work.path() / "tmp";
};

}  // namespace mirrox
