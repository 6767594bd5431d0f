// The library connected to an in-process simulator with a fresh store, and a PC directory
// for the files that travel.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "kro.h"
#include "kro_sim/simulator.h"
#include "link_fixture.h"

namespace kro::e2e {

using kro::testing::Eventually;
using kro::testing::Item;

// The simulator's own codes, as docs/simulator.md lists them.
constexpr uint32_t kSimUnknownCommand = 0xA0000001;
constexpr uint32_t kSimBadArgument = 0xA0000002;
constexpr uint32_t kSimNotFound = 0xA0000003;
constexpr uint32_t kSimCompileError = 0xA0000005;
constexpr uint32_t kSimNotCompiled = 0xA0000006;
constexpr uint32_t kSimTaskBusy = 0xA0000007;
constexpr uint32_t kSimWrongPassword = 0xA000000A;
constexpr uint32_t kSimNotDebugging = 0xA000000B;
constexpr uint32_t kSimNoStatement = 0xA000000C;

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root = std::filesystem::temp_directory_path() /
           ("kro-e2e-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "pc");
    pc = (root / "pc").string();
    options.storeDirectory = (root / "flash").string();
  }

  void TearDown() override {
    KRO_SockDisconnect();
    simulator.reset();
    std::filesystem::remove_all(root);
  }

  // Starts the simulator with the options as the test has set them and connects to it.
  void StartAndConnect() {
    simulator = std::make_unique<kro::sim::Simulator>(options);
    simulator->start();
    ASSERT_EQ(Connect(), KRO_OK);
  }
  uint32_t Connect() { return KRO_SockConnect("127.0.0.1", std::to_string(simulator->commandPort()).c_str(), 0); }

  void WritePc(const std::string& name, const std::string& content) {
    std::filesystem::create_directories((root / "pc" / name).parent_path());
    std::ofstream(root / "pc" / name, std::ios::binary) << content;
  }
  std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path Flash() const { return simulator->storeDirectory(); }

  // Sends a program to the controller through the library.
  void Download(const std::string& name, const std::string& source) {
    WritePc(name, source);
    ASSERT_EQ(KRO_FileDownload(pc.c_str(), name.c_str()), KRO_OK) << name;
  }

  // The task's state as the listener has it ("0" before the controller reports one).
  static std::string State(const char* program) {
    char info[64] = {};
    uint32_t length = 0;
    if (KRO_GetPrgInfo(program, 3, info, &length) != KRO_OK) return "<failed>";
    return std::string(info, length);
  }
  static bool WaitForState(const char* program, const std::string& state) {
    return Eventually([&] { return State(program) == state; });
  }
  // What the task printed since the last read.
  static std::string Messages(const char* program) {
    static char info[1 << 16];
    uint32_t length = 0;
    const uint32_t code = KRO_GetPrgInfo(program, 2, info, &length);
    if (code == KRO_E_NO_TASK_MESSAGES) return "";
    if (code != KRO_OK) return "<failed>";
    return std::string(info, length);
  }

  std::filesystem::path root;
  std::string pc;
  kro::sim::SimulatorOptions options;
  std::unique_ptr<kro::sim::Simulator> simulator;
};

}  // namespace kro::e2e
