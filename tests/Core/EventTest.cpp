// Events, TPLs, timers and event groups through the boot services table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeHost.h"

using namespace krosim;
using namespace krosim::test;

namespace {

std::vector<std::string> gOrder;

VOID EFIAPI Record(EFI_EVENT, VOID* context) { gOrder.push_back(static_cast<const char*>(context)); }

struct EventTest : ::testing::Test {
  void SetUp() override { gOrder.clear(); }
  FakeHost host;
  DxeCore core{host, 1};
  EFI_BOOT_SERVICES* bs = core.BootServices();

  EFI_EVENT Make(UINT32 type, EFI_TPL tpl, const char* tag, const EFI_GUID* group = nullptr) {
    EFI_EVENT e = nullptr;
    EXPECT_EQ(bs->CreateEventEx(type, tpl, Record, tag, group, &e), EFI_SUCCESS);
    return e;
  }
};

TEST_F(EventTest, PendingNotificationsRunHighestTplFirstThenInSignalOrder) {
  EFI_EVENT a = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "cb1");
  EFI_EVENT b = Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, "notify");
  EFI_EVENT c = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "cb2");
  EFI_TPL old = bs->RaiseTPL(TPL_HIGH_LEVEL);
  EXPECT_EQ(old, static_cast<EFI_TPL>(TPL_APPLICATION));
  bs->SignalEvent(a);
  bs->SignalEvent(b);
  bs->SignalEvent(c);
  bs->SignalEvent(a);  // already pending: runs once
  EXPECT_TRUE(gOrder.empty());
  bs->RestoreTPL(old);
  EXPECT_EQ(gOrder, (std::vector<std::string>{"notify", "cb1", "cb2"}));
  EXPECT_EQ(core.CurrentTpl(), static_cast<EFI_TPL>(TPL_APPLICATION));
}

TEST_F(EventTest, SignalAtCallbackDefersSameTplButRunsHigherAtOnce) {
  EFI_EVENT cb = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "cb");
  EFI_EVENT nt = Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, "notify");
  EFI_TPL old = bs->RaiseTPL(TPL_CALLBACK);
  bs->SignalEvent(cb);
  EXPECT_TRUE(gOrder.empty());
  bs->SignalEvent(nt);
  EXPECT_EQ(gOrder, (std::vector<std::string>{"notify"}));
  bs->RestoreTPL(old);
  EXPECT_EQ(gOrder, (std::vector<std::string>{"notify", "cb"}));
}

TEST_F(EventTest, RaisingBelowCurrentTplIsReportedAsMisuse) {
  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  bs->RaiseTPL(TPL_CALLBACK);
  bs->RestoreTPL(old);
  ASSERT_FALSE(core.Misuse().empty());
  EXPECT_NE(core.Misuse()[0].find("RaiseTPL"), std::string::npos);
}

TEST_F(EventTest, SignallingOneGroupMemberSignalsAllAndClosedMembersDropOut) {
  const EFI_GUID group = kProtoA;
  EFI_EVENT a = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "a", &group);
  Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "b", &group);
  EFI_EVENT c = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "c", &group);
  Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "other");
  bs->CloseEvent(c);
  bs->SignalEvent(a);
  EXPECT_EQ(gOrder, (std::vector<std::string>{"a", "b"}));
  gOrder.clear();
  core.SignalEventGroup(group);
  EXPECT_EQ(gOrder, (std::vector<std::string>{"a", "b"}));
}

TEST_F(EventTest, CloseEventRemovesPendingNotification) {
  EFI_EVENT a = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "a");
  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  bs->SignalEvent(a);
  EXPECT_EQ(bs->CloseEvent(a), EFI_SUCCESS);
  bs->RestoreTPL(old);
  EXPECT_TRUE(gOrder.empty());
  EXPECT_EQ(bs->SignalEvent(a), EFI_INVALID_PARAMETER);
}

TEST_F(EventTest, ExitBootServicesSignalsItsGroupThenRefusesBootServices) {
  Make(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, "ebs-type");
  const EFI_GUID ebs = EFI_EVENT_GROUP_EXIT_BOOT_SERVICES;
  Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, "ebs-group", &ebs);
  EFI_EVENT late = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "late");
  // A stale map key is refused.
  EXPECT_EQ(bs->ExitBootServices(nullptr, 0xDEAD), EFI_INVALID_PARAMETER);
  UINTN size = 0, key = 0, descSize = 0;
  UINT32 version = 0;
  EXPECT_EQ(bs->GetMemoryMap(&size, nullptr, &key, &descSize, &version), EFI_BUFFER_TOO_SMALL);
  std::vector<uint8_t> map(size);
  ASSERT_EQ(bs->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(map.data()), &key, &descSize, &version),
            EFI_SUCCESS);
  EXPECT_EQ(bs->ExitBootServices(nullptr, key), EFI_SUCCESS);
  EXPECT_EQ(gOrder, (std::vector<std::string>{"ebs-group", "ebs-type"}));
  EXPECT_EQ(bs->SignalEvent(late), EFI_UNSUPPORTED);
  EXPECT_FALSE(core.Misuse().empty());
}

TEST_F(EventTest, CreateEventRejectsBadCombinations) {
  EFI_EVENT e;
  const EFI_GUID g = kProtoA;
  struct Case {
    UINT32 type;
    EFI_TPL tpl;
    EFI_EVENT_NOTIFY fn;
    const EFI_GUID* group;
  } cases[] = {
      {EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, Record, nullptr},
      {EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr, nullptr},
      {EVT_NOTIFY_SIGNAL, TPL_APPLICATION, Record, nullptr},
      {EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, Record, nullptr},
      {EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, Record, &g},
      {0x00001000, TPL_CALLBACK, Record, nullptr},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bs->CreateEventEx(c.type, c.tpl, c.fn, nullptr, c.group, &e), EFI_INVALID_PARAMETER)
        << "type " << std::hex << c.type;
}

TEST_F(EventTest, TimersFireWhenStallAdvancesTheVirtualClock) {
  EFI_EVENT once = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "once");
  EFI_EVENT tick = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "tick");
  ASSERT_EQ(bs->SetTimer(once, TimerRelative, 100000), EFI_SUCCESS);  // 10 ms
  ASSERT_EQ(bs->SetTimer(tick, TimerPeriodic, 40000), EFI_SUCCESS);   // 4 ms
  bs->Stall(9000);
  EXPECT_EQ(gOrder, (std::vector<std::string>{"tick", "tick"}));
  EXPECT_EQ(host.clock.NowNs(), 9'000'000u);
  bs->Stall(2000);
  EXPECT_EQ(gOrder, (std::vector<std::string>{"tick", "tick", "once"}));
  bs->SetTimer(tick, TimerCancel, 0);
  bs->Stall(100000);
  EXPECT_EQ(gOrder.size(), 3u);
}

TEST_F(EventTest, WaitForEventJumpsToTheTimerWithoutSleeping) {
  EFI_EVENT t = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &t), EFI_SUCCESS);
  ASSERT_EQ(bs->SetTimer(t, TimerRelative, 5ull * 10'000'000), EFI_SUCCESS);  // 5 s
  UINTN index = 99;
  EXPECT_EQ(bs->WaitForEvent(1, &t, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 0u);
  EXPECT_GE(host.clock.NowNs(), 5'000'000'000u);
  EXPECT_LT(host.clock.NowNs(), 5'100'000'000u);
  // Signal state was consumed.
  EXPECT_EQ(bs->CheckEvent(t), EFI_NOT_READY);
  EFI_TPL old = bs->RaiseTPL(TPL_CALLBACK);
  EXPECT_EQ(bs->WaitForEvent(1, &t, &index), EFI_UNSUPPORTED);
  bs->RestoreTPL(old);
}

TEST_F(EventTest, WaitForEventWithNothingToWakeItIsAHang) {
  EFI_EVENT e = nullptr;
  ASSERT_EQ(bs->CreateEvent(0, 0, nullptr, nullptr, &e), EFI_SUCCESS);
  core.SetPollQuantumNs(60ull * 1'000'000'000);  // keep the test fast
  UINTN index;
  EXPECT_THROW(bs->WaitForEvent(1, &e, &index), MachineHang);
}

int gWaitPolls = 0;
VOID EFIAPI SignalOnThirdPoll(EFI_EVENT event, VOID*) {
  if (++gWaitPolls == 3) DxeCore::Current()->BootServices()->SignalEvent(event);
}

TEST_F(EventTest, CheckEventRunsTheWaitNotificationUntilSignalled) {
  gWaitPolls = 0;
  EFI_EVENT e = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, SignalOnThirdPoll, nullptr, &e), EFI_SUCCESS);
  EXPECT_EQ(bs->CheckEvent(e), EFI_NOT_READY);  // polls 1 and 2
  EXPECT_EQ(bs->CheckEvent(e), EFI_SUCCESS);    // poll 3 signals
  EXPECT_EQ(gWaitPolls, 3);
  EFI_EVENT s = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "s");
  EXPECT_EQ(bs->CheckEvent(s), EFI_INVALID_PARAMETER);
}

}  // namespace
