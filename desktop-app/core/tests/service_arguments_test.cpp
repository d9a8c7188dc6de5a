#include "ravo/desktop/service_arguments.h"

#include <gtest/gtest.h>

namespace ravo::desktop {
namespace {

struct ArgumentCase {
  const char* name;
  ServiceLaunchMode mode;
  std::vector<std::string> expected;
  const char* dataFolder;
};

class ServiceArgumentsTest : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ServiceArgumentsTest, ListsTheArgumentsInTheServicesOrder) {
  const ArgumentCase& c = GetParam();
  const std::filesystem::path runtime = "/tmp/ravo-desktop-X";
  const std::filesystem::path dataFolder = serviceDataFolder(c.mode, runtime, "/home/g/.local/share/RavoTone");
  EXPECT_EQ(dataFolder, c.dataFolder);
  EXPECT_EQ(serviceArguments(c.mode, runtime / "ready.json", 4242, dataFolder), c.expected);
}

const std::vector<std::string> kCommon = {"--no-browser", "--port", "0", "--ready-file",
                                          "/tmp/ravo-desktop-X/ready.json", "--parent-pid", "4242"};

std::vector<std::string> with(std::vector<std::string> head, std::vector<std::string> tail = {}) {
  head.insert(head.end(), kCommon.begin(), kCommon.end());
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ServiceArgumentsTest,
    ::testing::Values(
        ArgumentCase{"normal", ServiceLaunchMode::normal, with({"--desktop", "--companion"}),
                     "/home/g/.local/share/RavoTone"},
        ArgumentCase{"studio", ServiceLaunchMode::studioSmoke,
                     with({"--desktop", "--studio"}, {"--data-dir", "/tmp/ravo-desktop-X/test-data"}),
                     "/tmp/ravo-desktop-X/test-data"},
        ArgumentCase{"companion", ServiceLaunchMode::companionSmoke,
                     with({"--desktop", "--companion"}, {"--data-dir", "/tmp/ravo-desktop-X/test-data"}),
                     "/tmp/ravo-desktop-X/test-data"},
        ArgumentCase{"readOnly", ServiceLaunchMode::readOnlyCompanionSmoke,
                     with({"--desktop", "--companion"},
                          {"--data-dir", "/tmp/ravo-desktop-X/test-data", "--no-auto-connect"}),
                     "/tmp/ravo-desktop-X/test-data"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(ServiceExecutableTest, LiesInTheServiceFolderOfTheResources) {
  EXPECT_EQ(serviceExecutable("/opt/ravo/resources"), "/opt/ravo/resources/service/RavoToneService/RavoToneService");
}

}  // namespace
}  // namespace ravo::desktop
