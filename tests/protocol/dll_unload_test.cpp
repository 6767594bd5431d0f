// kro.dll loaded and unloaded by a host while it is connected: FreeLibrary must return (no
// listener is joined under the loader lock) and the listener must not run unmapped code.
// The test program loads its own copy of kro.dll (libkro.so on Linux, below) beside the
// library it links.
#if defined(_WIN32)

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "fake_controller.h"
#include "kro.h"
#include "link_fixture.h"

namespace kro::testing {
namespace {

using Connect = uint32_t(KRO_CALL*)(const char*, const char*, int32_t);
using IsConnected = uint32_t(KRO_CALL*)(void);

// FreeLibrary on a thread of its own; false when it has not returned within `limit` (the
// thread is then left behind: it holds the loader lock, and nothing could end it).
bool UnloadsWithin(HMODULE dll, std::chrono::seconds limit) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> returned = done->get_future();
  std::thread([dll, done] {
    FreeLibrary(dll);
    done->set_value();
  }).detach();
  return returned.wait_for(limit) == std::future_status::ready;
}

TEST(DllUnload, UnloadingWhileConnectedReturnsAndTheListenerCarriesOn) {
  FakeController fake;
  HMODULE dll = LoadLibraryA("kro.dll");
  ASSERT_NE(dll, nullptr) << "kro.dll is not on the DLL search path";
  const auto connect = reinterpret_cast<Connect>(reinterpret_cast<void*>(GetProcAddress(dll, "KRO_SockConnect")));
  const auto isConnected = reinterpret_cast<IsConnected>(reinterpret_cast<void*>(GetProcAddress(dll, "KRO_IsSockConnect")));
  ASSERT_NE(connect, nullptr);
  ASSERT_NE(isConnected, nullptr);
  ASSERT_EQ(connect("127.0.0.1", fake.port().c_str(), 0), KRO_OK);
  ASSERT_TRUE(Eventually([&] { return fake.data1Open(); }));

  ASSERT_TRUE(UnloadsWithin(dll, std::chrono::seconds(5))) << "FreeLibrary hung";
  // A library in use stays loaded, so its listener keeps to code that is there: it still
  // handles what the controller sends, and the link is still up for whoever loads it again.
  EXPECT_NE(GetModuleHandleA("kro.dll"), nullptr);
  fake.push("TaskState|T|2|");
  HMODULE again = LoadLibraryA("kro.dll");
  ASSERT_EQ(again, dll);
  EXPECT_EQ(isConnected(), KRO_OK);
  // The controller going away ends the listener on its own.
  fake.dropData1(Drop::kFin);
  EXPECT_TRUE(Eventually([&] { return isConnected() != KRO_OK; }));
  FreeLibrary(again);
}

}  // namespace
}  // namespace kro::testing

#elif defined(__linux__) && defined(KRO_SHARED_LIBRARY)

// libkro.so loaded and unloaded by a host while it is connected. The library's link lives as
// long as the process, so dlclose must not unmap the code its listener runs: the library stays
// loaded, its listener carries on, and a host that loads it again finds the link up.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "fake_controller.h"
#include "kro.h"
#include "link_fixture.h"

namespace kro::testing {
namespace {

using Connect = uint32_t (*)(const char*, const char*, int32_t);
using IsConnected = uint32_t (*)(void);
using Disconnect = uint32_t (*)(void);
using PrgInfo = uint32_t (*)(const char*, uint32_t, char*, uint32_t*);

template <typename Function>
Function Export(void* library, const char* name) {
  return reinterpret_cast<Function>(dlsym(library, name));
}

TEST(DllUnload, UnloadingWhileConnectedLeavesTheLibraryAndItsListenerInPlace) {
  FakeController fake;
  void* library = dlopen(KRO_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const auto connect = Export<Connect>(library, "KRO_SockConnect");
  const auto isConnected = Export<IsConnected>(library, "KRO_IsSockConnect");
  const auto prgInfo = Export<PrgInfo>(library, "KRO_GetPrgInfo");
  const auto disconnect = Export<Disconnect>(library, "KRO_SockDisconnect");
  ASSERT_NE(connect, nullptr);
  ASSERT_NE(isConnected, nullptr);
  ASSERT_NE(prgInfo, nullptr);
  ASSERT_NE(disconnect, nullptr);
  ASSERT_EQ(connect("127.0.0.1", fake.port().c_str(), 0), KRO_OK);
  ASSERT_TRUE(Eventually([&] { return fake.data1Open(); }));

  ASSERT_EQ(dlclose(library), 0);
  void* again = dlopen(KRO_SHARED_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_EQ(again, library) << "the library was unloaded under its listener";
  fake.push("TaskState|T|2|");
  EXPECT_TRUE(Eventually([&] {
    char state[8];
    uint32_t n = 0;
    return prgInfo("T", KRO_PRGINFO_STATE, state, &n) == KRO_OK && std::string(state, n) == "2";
  })) << "the listener handles what the controller sends";
  EXPECT_EQ(isConnected(), KRO_OK);
  // The controller going away ends the listener on its own.
  fake.dropData1(Drop::kFin);
  EXPECT_TRUE(Eventually([&] { return isConnected() != KRO_OK; }));
  EXPECT_EQ(disconnect(), KRO_OK) << "which waits for the listener that ended";
  dlclose(again);
}

}  // namespace
}  // namespace kro::testing

#endif
