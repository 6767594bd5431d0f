// The listener: what the controller sends on its own on data channel 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <thread>
#include <mutex>
#include <vector>
#include <string>

#include "kro.h"
#include "api/process_link.h"
#include "link_fixture.h"
#include "thread_end.h"
#include "transfer_support.h"

namespace kro::testing {
namespace {

// A copy of the task table, taken under the status lock.
// The task that settles a push: its state message is handled last, and it is left out of the
// task table a test looks at.
constexpr char kSettleTask[] = "~settle";

std::vector<TaskRecord> Tasks() {
  std::vector<TaskRecord> tasks = StatusNow().tasks;
  tasks.erase(std::remove_if(tasks.begin(), tasks.end(), [](const TaskRecord& t) { return t.name == kSettleTask; }),
              tasks.end());
  return tasks;
}

std::string ControllerStatus() { return StatusNow().controllerStatus; }

std::string SettleState() {
  for (const TaskRecord& task : StatusNow().tasks)
    if (task.name == kSettleTask) return task.state;
  return {};
}

class Listener : public LinkTest {
 protected:
  void SetUp() override { Connect(fake); }

  // Pushes the messages, then a marker, and waits until the marker has been handled: every
  // message before it has been handled too. The marker is a task state of its own, so that it
  // overwrites none of the values the messages set.
  void PushAndSettle(std::initializer_list<std::string> messages) {
    for (const auto& m : messages) fake.pushRaw(m.empty() ? std::string("00000000") : FramedPayload(m));
    const std::string marker = std::to_string(++markers_);
    fake.push(std::string("TaskState|") + kSettleTask + "|" + marker + "|");
    ASSERT_TRUE(Eventually([&] { return SettleState() == marker; }));
  }

  int markers_ = 0;
};

TEST_F(Listener, TaskMessagesAndStatesBuildTheTaskTable) {
  PushAndSettle({"TaskState|main|2|", "TaskMessage|A|ab|", "TaskMessage|A|cd|", "TaskMessage|B||",
                 "TaskState|Main|5|", "TaskState|main|3|x|"});
  const auto tasks = Tasks();
  ASSERT_EQ(tasks.size(), 4u);
  EXPECT_EQ(tasks[0].name, "main");
  EXPECT_EQ(tasks[0].state, "3");
  EXPECT_EQ(tasks[0].messages, "");
  EXPECT_EQ(tasks[1].name, "A");
  EXPECT_EQ(tasks[1].state, "0");
  EXPECT_EQ(tasks[1].messages, "abcd");
  EXPECT_EQ(tasks[2].name, "B");
  EXPECT_EQ(tasks[2].messages, "");
  EXPECT_EQ(tasks[3].name, "Main") << "names are case-sensitive";
}

TEST_F(Listener, WritesTheDiagnosticLines) {
  ::testing::internal::CaptureStdout();
  PushAndSettle({"TaskMessage|A|ab|", "TaskMessage|A|cd|", "Foo|1|", ""});
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "Read_Return_Info:TaskMessage|A|ab|\n"
            "Read_Return_Infoab\n"
            "Read_Return_Info:TaskMessage|A|cd|\n"
            "Read_Return_Infoabcd\n"
            "Read_Return_Info:Foo|1|\n"
            "Read_Return_Info:TaskState|~settle|1|\n");
}

// Lines a diagnostic handler collects, and what it reads back through the library from the
// listener thread while it runs.
struct Collected {
  std::mutex lock;
  std::vector<std::string> lines;
  std::string statusSeen;
  static void KRO_CALL Handle(void* user, const char* line, uint32_t length) {
    auto* self = static_cast<Collected*>(user);
    const std::string status = Item(setting::kControllerStatus);  // no lock of the library is held
    std::lock_guard<std::mutex> hold(self->lock);
    self->lines.emplace_back(line, length);
    self->statusSeen = status;
  }
  static void KRO_CALL Ignore(void*, const char*, uint32_t) {}
};

TEST_F(Listener, ADiagnosticHandlerTakesTheLinesInsteadOfStandardOutput) {
  Collected collected;
  ASSERT_EQ(KRO_SetDiagnosticHandler(&Collected::Handle, &collected), KRO_OK);
  ::testing::internal::CaptureStdout();
  PushAndSettle({"TaskMessage|A|ab|", "CtrlStatus|RUN|"});
  EXPECT_EQ(KRO_SetDiagnosticHandler(&Collected::Ignore, nullptr), KRO_OK);
  PushAndSettle({"CtrlStatus|SILENT|"});
  EXPECT_EQ(KRO_SetDiagnosticHandler(nullptr, nullptr), KRO_OK);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "nothing reached standard output";
  {
    std::lock_guard<std::mutex> hold(collected.lock);
    EXPECT_EQ(collected.lines, (std::vector<std::string>{"Read_Return_Info:TaskMessage|A|ab|", "Read_Return_Infoab",
                                                         "Read_Return_Info:CtrlStatus|RUN|",
                                                         "Read_Return_Info:TaskState|~settle|1|"}));
    EXPECT_EQ(collected.statusSeen, "RUN") << "the handler ran after the state was updated";
  }
  ::testing::internal::CaptureStdout();
  PushAndSettle({"CtrlStatus|LOUD|"});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Read_Return_Info:CtrlStatus|LOUD|\nRead_Return_Info:TaskState|~settle|3|\n")
      << "a null handler restores standard output";
}

// What an event handler is told, with the state a poll reads at that moment.
struct Events {
  struct Event {
    uint32_t kind;
    std::string name, text, polled;
    bool operator==(const Event& o) const {
      return kind == o.kind && name == o.name && text == o.text && polled == o.polled;
    }
  };
  std::mutex lock;
  std::vector<Event> seen;
  uint32_t reconnect = 0;
  static void KRO_CALL Handle(void* user, uint32_t kind, const char* name, const char* text, uint32_t length) {
    auto* self = static_cast<Events*>(user);
    std::string polled;
    if (kind == KRO_EVENT_TASK_STATE) {
      char state[16];
      uint32_t n = 0;
      if (KRO_GetPrgInfo(name, KRO_PRGINFO_STATE, state, &n) == KRO_OK) polled.assign(state, n);
    } else if (kind == KRO_EVENT_CONTROLLER_STATUS) {
      polled = Item(KRO_ITEM_CONTROLLER_STATUS);
      self->reconnect = KRO_SockDisconnect();
    }
    std::lock_guard<std::mutex> hold(self->lock);
    self->seen.push_back({kind, name, std::string(text, length), polled});
  }
};

TEST_F(Listener, AnEventHandlerIsToldOfEveryReportAfterTheStateIsUpdated) {
  TempDir up;
  fake.reply("GetKROFiles", "GetKROFiles|00000000|0|");
  uint64_t total = 0;
  ASSERT_EQ(KRO_GetKROFiles(up.str().c_str(), &total), KRO_OK);
  Events events;
  ASSERT_EQ(KRO_SetEventHandler(&Events::Handle, &events), KRO_OK);
  fake.pushRaw(FramedPayload("UploadFile|f.txt|2") + "hi");
  PushAndSettle({"TaskMessage|A|ab|", "TaskState|A|1|", "LastError|12|Overrun|", "CtrlStatus|RUN|"});
  fake.pushRaw(FramedPayload("UploadFile|../out.txt|1") + "x");
  PushAndSettle({});
  ASSERT_EQ(KRO_SetEventHandler(nullptr, nullptr), KRO_OK);
  std::lock_guard<std::mutex> hold(events.lock);
  using E = Events::Event;
  const std::vector<E> expected = {
      {KRO_EVENT_PUSHED_FILE, "f.txt", up / "f.txt", ""}, {KRO_EVENT_TASK_MESSAGE, "A", "ab", ""},
      {KRO_EVENT_TASK_STATE, "A", "1", "1"},             {KRO_EVENT_LAST_ERROR, "12", "Overrun", ""},
      {KRO_EVENT_CONTROLLER_STATUS, "", "RUN", "RUN"},
  };
  const std::vector<E> dropped = {{KRO_EVENT_PUSHED_FILE, "../out.txt", "", ""}};
  ASSERT_GE(events.seen.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), events.seen.begin()));
  EXPECT_TRUE(std::find(events.seen.begin(), events.seen.end(), dropped[0]) != events.seen.end())
      << "a dropped file is reported with no path";
  EXPECT_EQ(events.reconnect, KRO_E_INVALID_ARGUMENT) << "the link cannot be closed from its own listener";
  EXPECT_EQ(ProcessLink().state(), 1);
  EXPECT_EQ(Item(KRO_ITEM_LAST_ERROR_TEXT), "Overrun") << "polling still sees the same";
}

TEST_F(Listener, ARemovedHandlerIsNeverCalledAgain) {
  struct Count {
    std::atomic<int> calls{0};
    static void KRO_CALL Handle(void* user, uint32_t, const char*, const char*, uint32_t) {
      ++static_cast<Count*>(user)->calls;
    }
  };
  auto count = std::make_unique<Count>();
  ASSERT_EQ(KRO_SetEventHandler(&Count::Handle, count.get()), KRO_OK);
  PushAndSettle({"TaskMessage|A|x|"});
  EXPECT_GE(count->calls, 2) << "the message and the settling state";

  // Set and removed over and over while messages arrive (the sanitizer builds watch this).
  std::atomic<bool> pushing{true};
  std::thread pusher([&] {
    for (int i = 0; pushing && i < 2000; ++i) fake.push("TaskMessage|A|x|");
  });
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(KRO_SetEventHandler(&Count::Handle, count.get()), KRO_OK);
    ASSERT_EQ(KRO_SetEventHandler(nullptr, nullptr), KRO_OK);
  }
  const int afterRemoval = count->calls;
  pushing = false;
  pusher.join();
  PushAndSettle({"TaskMessage|A|more|"});
  EXPECT_EQ(count->calls, afterRemoval) << "no call after the removal returned";
  count.reset();  // what the handler used may go once the removal has returned
}

TEST_F(Listener, ReplacingTheDiagnosticHandlerWaitsForItsCallInProgress) {
  // The old handler holds its call open on the listener thread while the host replaces it. If
  // the replacement returned at once, the handler would see that within its grace time; it
  // must not, since the host may free what the handler uses as soon as it has returned.
  struct Blocking {
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool replaced = false;
    bool replacedDuringCall = false;
    bool done = false;
    static void KRO_CALL Handle(void* user, const char*, uint32_t) {
      auto* self = static_cast<Blocking*>(user);
      std::unique_lock<std::mutex> hold(self->lock);
      if (self->entered) return;
      self->entered = true;
      self->changed.notify_all();
      self->replacedDuringCall =
          self->changed.wait_for(hold, std::chrono::milliseconds(300), [self] { return self->replaced; });
      self->done = true;
      self->changed.notify_all();
    }
  };
  auto blocking = std::make_unique<Blocking>();
  ASSERT_EQ(KRO_SetDiagnosticHandler(&Blocking::Handle, blocking.get()), KRO_OK);
  fake.push("CtrlStatus|RUN|");
  {
    std::unique_lock<std::mutex> hold(blocking->lock);
    ASSERT_TRUE(blocking->changed.wait_for(hold, std::chrono::seconds(5), [&] { return blocking->entered; }));
  }
  ASSERT_EQ(KRO_SetDiagnosticHandler(&Collected::Ignore, nullptr), KRO_OK);
  {
    std::unique_lock<std::mutex> hold(blocking->lock);
    blocking->replaced = true;
    blocking->changed.notify_all();
    ASSERT_TRUE(blocking->changed.wait_for(hold, std::chrono::seconds(5), [&] { return blocking->done; }));
    EXPECT_FALSE(blocking->replacedDuringCall) << "the replacement returned while the old handler ran";
  }
  blocking.reset();  // what the handler used may go once the replacement has returned
  PushAndSettle({"CtrlStatus|AFTER|"});
  EXPECT_EQ(KRO_SetDiagnosticHandler(nullptr, nullptr), KRO_OK);
}

TEST_F(Listener, ErrorsAndStatusGoToTheirItems) {
  PushAndSettle({"LastError|1234|Overrun|", "CtrlStatus|RUN|"});
  EXPECT_EQ(Item(setting::kLastErrorCode), "1234");
  EXPECT_EQ(Item(setting::kLastErrorText), "Overrun");
  EXPECT_EQ(Item(setting::kControllerStatus), "RUN");
  PushAndSettle({"CtrlStatus|STOP|x|"});
  EXPECT_EQ(Item(setting::kControllerStatus), "STOP") << "fields after the status are ignored";
}

TEST_F(Listener, MessagesWithTooFewFieldsAreIgnored) {
  PushAndSettle({"CtrlStatus|BEFORE|"});
  PushAndSettle({"TaskState|main", "TaskMessage|A", "LastError|99", "CtrlStatus"});
  EXPECT_TRUE(Tasks().empty());
  EXPECT_EQ(Item(setting::kLastErrorCode), "0");
  EXPECT_EQ(Item(setting::kControllerStatus), "BEFORE") << "a bare CtrlStatus changes nothing";
}

TEST_F(Listener, UnfinishedHugeFrameDoesNotEndTheProcess) {
  // A header that claims almost 4 GiB, followed by more bytes than the two ends' socket buffers
  // hold unread, and then silence: the push returns only once the listener has read far into
  // the frame, so it took the header without failing, and it waits for the rest without having
  // reserved it. When the controller drops the channel the link ends as after any read failure.
  std::string start = "FFFFFFFE";
  start.append(std::size_t{16} << 20, 'a');
  fake.pushRaw(start);
  EXPECT_EQ(ProcessLink().state(), 1);
  EXPECT_TRUE(fake.data1Open());
  fake.dropData1();
  EXPECT_TRUE(Eventually([] { return ProcessLink().state() == 0; }));
  EXPECT_TRUE(Eventually([&] { return fake.openCommandConnections() == 0; })) << "all channels closed";
}

TEST_F(Listener, ReadFailureEndsTheLink) {
  fake.dropData1();
  EXPECT_TRUE(Eventually([] { return ProcessLink().state() == 0; }));
  EXPECT_TRUE(Eventually([&] { return fake.openCommandConnections() == 0; }));
}

TEST_F(Listener, StateZeroEndsTheListenerAfterTheMessageItWaitsFor) {
  ThreadEnd listener;
  const DiagnosticsTakeThread taking(listener);
  ASSERT_TRUE(taking.set());
  PushAndSettle({});
  ASSERT_TRUE(listener.taken());
  ASSERT_EQ(KRO_SetCtrInfo(setting::kConnectionState, "0", 1), KRO_OK);
  fake.push("CtrlStatus|AFTER|");
  fake.push("CtrlStatus|IGNORED|");
  EXPECT_TRUE(Eventually([] { return ControllerStatus() == "AFTER"; })) << "the waited-for message is handled";
  // Once its thread is gone the listener can handle nothing more.
  EXPECT_TRUE(Eventually([&] { return listener.ended(); })) << "the listener went on reading";
  EXPECT_EQ(ControllerStatus(), "AFTER") << "the listener ended before its next read";
  EXPECT_TRUE(fake.data1Open()) << "and closed nothing";
}

// A disconnect returns only once the listener's thread has ended, so that a host that exits or
// unloads the library right after it never ends the process under a library thread that is
// still finishing (on Windows such a thread can hold a lock the process's exit then waits
// for). The handler keeps the listener busy until the disconnect has closed data channel 1,
// and takes hold of the listener's thread so that the test can tell whether it has ended.
class ListenerEnd {
 public:
  explicit ListenerEnd(FakeController& fake) : fake_(fake) {}

  static void KRO_CALL Handle(void* user, const char*, uint32_t) {
    auto* self = static_cast<ListenerEnd*>(user);
    if (self->entered_.load()) return;
    self->thread_.take();
    self->entered_ = true;
    Eventually([self] { return !self->fake_.data1Open(); });
  }

  bool entered() const { return entered_.load(); }
  bool threadEnded() const { return thread_.ended(); }

 private:
  FakeController& fake_;
  std::atomic<bool> entered_{false};
  ThreadEnd thread_;
};

TEST_F(Listener, DisconnectReturnsOnceTheListenerThreadHasEnded) {
  ListenerEnd end(fake);
  ASSERT_EQ(KRO_SetDiagnosticHandler(&ListenerEnd::Handle, &end), KRO_OK);
  fake.push("CtrlStatus|RUN|");
  ASSERT_TRUE(Eventually([&] { return end.entered(); }));
  EXPECT_EQ(KRO_SockDisconnect(), KRO_OK);
  EXPECT_TRUE(end.threadEnded()) << "the listener's thread was still running when the disconnect returned";
  EXPECT_EQ(KRO_SetDiagnosticHandler(nullptr, nullptr), KRO_OK);
  EXPECT_EQ(ProcessLink().state(), 0);
}

}  // namespace
}  // namespace kro::testing
