/*
 * Tests the choice of CPU painting for WebKit. DriFolder fills a per-process temporary directory
 * with empty files named like DRI device nodes. lacks_gpu_render_node and
 * prefer_cpu_painting_without_gpu are then pointed at that directory and judged on its listing.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

struct DriFolder {
  fs::path path = fs::temp_directory_path() / ("velmora-dri-" + std::to_string(::getpid()));
  explicit DriFolder(const std::vector<std::string>& nodes) {
    fs::remove_all(path);
    fs::create_directories(path);
    for (const auto& node : nodes) std::ofstream(path / node).put('\n');
  }
  ~DriFolder() { fs::remove_all(path); }
};

TEST(CpuPainting, OnlyARenderNodeCountsAsAGpu) {
  struct Case {
    std::vector<std::string> nodes;
    bool lacks;
  };
  // Only a renderD entry clears the verdict. Card nodes, other entries, an empty folder or a
  // missing one all count as lacking a GPU.
  for (const auto& c : std::vector<Case>{{{}, true},
                                         {{"card0"}, true},
                                         {{"by-path", "card0"}, true},
                                         {{"card0", "renderD128"}, false},
                                         {{"renderD129"}, false}}) {
    DriFolder dri(c.nodes);
    EXPECT_EQ(lacks_gpu_render_node(dri.path), c.lacks) << ::testing::PrintToString(c.nodes);
  }
  EXPECT_TRUE(lacks_gpu_render_node(fs::temp_directory_path() / "velmora-no-such-dri-folder"));
}

// The variable is set to "1" only when it was unset and no render node exists. Any existing value,
// even "0", is kept. The variable is unset at the end because setenv affects the whole test
// process.
TEST(CpuPainting, IsChosenWithoutAGpuAndNeverOverridesTheEnvironment) {
  constexpr const char* kVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
  ::unsetenv(kVariable);
  {
    DriFolder dri({"card0", "renderD128"});
    prefer_cpu_painting_without_gpu(dri.path);
    EXPECT_EQ(std::getenv(kVariable), nullptr) << "a machine with a GPU paints as WebKit chooses";
  }
  {
    DriFolder dri({});
    prefer_cpu_painting_without_gpu(dri.path);
    ASSERT_NE(std::getenv(kVariable), nullptr);
    EXPECT_STREQ(std::getenv(kVariable), "1");
  }
  ::setenv(kVariable, "0", 1);
  {
    DriFolder dri({});
    prefer_cpu_painting_without_gpu(dri.path);
    EXPECT_STREQ(std::getenv(kVariable), "0") << "the user's choice stands";
  }
  ::unsetenv(kVariable);
}

}  // namespace
}  // namespace velmora::platform
